#include "RulesetPaths.h"

#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace rulesetpaths {

namespace {

// As deep as pfctl follows included files.
constexpr int kMaxDepth = 16;
constexpr qint64 kMaxRulesetBytes = 256LL * 1024 * 1024;

struct Token {
    enum Kind { Word, String, Punct };
    QString text;
    Kind kind = Word;
    bool word() const { return kind == Word; }
};

// One logical line split as pfctl splits it: quoted strings are one token,
// words end at blanks and at the characters of the grammar, "#" outside
// quotes ends the line.
QList<Token> tokens(const QString &line)
{
    static const QString special = QStringLiteral("{}(),!<>=\"'#");
    QList<Token> out;
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar ch = line[i];
        if (ch.isSpace()) {
            ++i;
        } else if (ch == QLatin1Char('#')) {
            break;
        } else if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            qsizetype end = line.indexOf(ch, i + 1);
            if (end < 0)
                end = n;
            out.append({line.mid(i + 1, end - i - 1), Token::String});
            i = end + 1;
        } else if (special.contains(ch)) {
            out.append({QString(ch), Token::Punct});
            ++i;
        } else {
            qsizetype j = i;
            while (j < n && !line[j].isSpace() && !special.contains(line[j]))
                ++j;
            out.append({line.mid(i, j - i), Token::Word});
            i = j;
        }
    }
    return out;
}

struct Named {
    int line = 0;
    QString path;
    bool ruleset = false;   // read as rules (include, load anchor), not as table entries
};

// Every file a ruleset text names. A word "file" or "include" names the
// text after it; in a "load" statement, so does the word "from".
QList<Named> namedFiles(const QString &text)
{
    QList<Named> found;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int first = int(i) + 1;
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
            line.chop(1);
            line += QLatin1Char(' ') + lines[++i];
        }
        // Most lines of a large tables file name nothing.
        if (!line.contains(QLatin1String("file")) && !line.contains(QLatin1String("include"))
            && !line.contains(QLatin1String("from")))
            continue;
        const QList<Token> toks = tokens(line);
        const bool load = !toks.isEmpty() && toks[0].word() && toks[0].text == QLatin1String("load");
        for (qsizetype t = 0; t + 1 < toks.size(); ++t) {
            if (!toks[t].word())
                continue;
            const QString &w = toks[t].text;
            const bool names = w == QLatin1String("file") || w == QLatin1String("include")
                || (load && w == QLatin1String("from"));
            if (names && toks[t + 1].kind != Token::Punct)
                found.append({first, toks[t + 1].text, w != QLatin1String("file")});
        }
    }
    return found;
}

bool beneath(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

const QStringList &allowedFolders()
{
    static const QStringList folders{
        QStringLiteral("/etc/tarvo/"),
        QStringLiteral("/Library/Application Support/Tarvo/"),
        // The system's own anchors, which the base rules load.
        QStringLiteral("/etc/pf.anchors/"),
    };
    return folders;
}

bool isAllowedPath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    const QString clean = QDir::cleanPath(path);
    for (const QString &folder : allowedFolders()) {
        if (!clean.startsWith(folder))
            continue;
        // What the text names, with its links followed: the deepest part
        // of it that exists must still lie in the folder.
        QString existing = sysPath(clean);
        while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
            const QString parent = QFileInfo(existing).path();
            if (parent == existing)
                return false;
            existing = parent;
        }
        const QString realFolder = QFileInfo(sysPath(folder)).canonicalFilePath();
        // Nothing lies in a folder that is not there: pfctl finds no file.
        if (realFolder.isEmpty())
            return !QFileInfo(sysPath(folder)).isSymLink();
        const QString real = QFileInfo(existing).canonicalFilePath();
        return !real.isEmpty() && beneath(real, realFolder);
    }
    return false;
}

std::optional<QString> rulesetOnDisk(const QString &path)
{
    QFile file(sysPath(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxRulesetBytes)
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

QString outsidePathProblem(const QString &path, const RulesetSource &source,
                           const std::function<bool(const QString &path)> &alsoAllowed)
{
    QSet<QString> seen{QDir::cleanPath(path)};
    QList<std::pair<QString, int>> pending{{path, 0}};
    while (!pending.isEmpty()) {
        const auto [file, depth] = pending.takeFirst();
        const std::optional<QString> text = source(file);
        if (!text)
            continue;
        for (const Named &named : namedFiles(*text)) {
            if (!isAllowedPath(named.path) && !(alsoAllowed && alsoAllowed(named.path)))
                return QStringLiteral("%1:%2: %3 is not a file of the suite's folders")
                    .arg(file)
                    .arg(named.line)
                    .arg(named.path);
            const QString clean = QDir::cleanPath(named.path);
            if (named.ruleset && depth + 1 < kMaxDepth && !seen.contains(clean)) {
                seen.insert(clean);
                pending.append({clean, depth + 1});
            }
        }
    }
    return {};
}

} // namespace rulesetpaths
