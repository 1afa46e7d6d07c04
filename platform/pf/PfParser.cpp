/*
 * Reads the packet-filter rule language and turns it into rulesets, one for the main rules and one
 * per anchor, each holding rules and tables. Text is cut into logical lines, each line into
 * tokens, and a cursor over those tokens passes through small parsers that either consume what
 * they recognise or fail. A rule is first gathered in a draft that keeps its lists whole, then
 * expanded into one rule per matching combination. Errors are collected with their file and line
 * and parsing goes on with the next statement, so one run can report several. Anchor files are
 * only queued while a file is being read; finish loads them and then fills the caller's request,
 * so it has to run last.
 */
#include "PfParser.h"

#include "platform/foundation/SysPath.h"

#include <QFile>
#include <QRegularExpression>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <set>
#include <sys/socket.h>

namespace {

// Files nested in one another share this limit, which also ends a file that includes itself. The
// starting file has depth 0, so an include is still accepted in a file at depth 15 and refused in
// one at depth 16.
constexpr int kMaxIncludeDepth = 16;
// Files are read into memory whole, so each one is measured against this limit of 268435456 bytes
// after opening and before reading.
constexpr qint64 kMaxFileSize = 256LL * 1024 * 1024;

// Judges by the shape of the word alone and does not ask the system whether the interface exists.
// "en0:network" gives the name "en0" with *network set, while "any" or a host name that ends in a
// letter is refused for lack of a final digit. *name is written only on success, but *network may
// change even when the answer is false.
bool isInterfaceName(const QString &w, QString *name, bool *network)
{
    QString base = w;
    *network = false;
    if (base.endsWith(QLatin1String(":network"))) {
        base.chop(8);
        *network = true;
    }
    // System interface names hold at most 15 characters plus the terminating zero. The emptiness
    // test must stay first, because the tests after it index the first and last character.
    if (base.isEmpty() || base.size() >= 16 || !base[0].isLetter() || !base.back().isDigit())
        return false;
    for (QChar ch : base)
        if (!ch.isLetterOrNumber() && ch != QLatin1Char('_'))
            return false;
    *name = base;
    return true;
}

// Accepts plain digits only, so a sign, a blank or a unit makes it fail. *out is left alone on
// failure, which lets callers keep a default there.
bool parseNumber(const QString &w, qint64 max, qint64 *out)
{
    // Twelve digits reach 999999999999 at most, far inside qint64, so the conversion below cannot
    // overflow before the value is compared with max.
    if (w.isEmpty() || w.size() > 12)
        return false;
    for (QChar ch : w)
        if (!ch.isDigit())
            return false;
    const qint64 v = w.toLongLong();
    if (v > max)
        return false;
    *out = v;
    return true;
}

// Tries a number first, then the system's service names for tcp and after that for udp, so a name
// known to both takes its tcp port. "ssh" gives 22 where the services database has its usual
// entry.
bool parsePortNumber(const QString &w, uint16_t *out)
{
    qint64 v = 0;
    if (parseNumber(w, 65535, &v)) {
        *out = uint16_t(v);
        return true;
    }
    servent ent{};
    servent *res = nullptr;
    char buf[1024];
    const QByteArray raw = w.toLatin1();
    // The lookup can answer 0 and still find nothing, in which case res stays null, so both are
    // tested. s_port is in network byte order, hence ntohs.
    if (getservbyname_r(raw.constData(), "tcp", &ent, buf, sizeof buf, &res) == 0 && res) {
        *out = ntohs(uint16_t(res->s_port));
        return true;
    }
    if (getservbyname_r(raw.constData(), "udp", &ent, buf, sizeof buf, &res) == 0 && res) {
        *out = ntohs(uint16_t(res->s_port));
        return true;
    }
    return false;
}

bool validAnchorName(const QString &name)
{
    if (name.isEmpty() || name.size() > 1000)
        return false;
    QString n = name;
    if (n.endsWith(QLatin1String("/*")))
        n.chop(2);
    if (n.isEmpty() || n.startsWith(QLatin1Char('_')))
        return false;
    for (QChar ch : n)
        if (!(ch.isLetterOrNumber() || ch == QLatin1Char('.') || ch == QLatin1Char('-') || ch == QLatin1Char('_')
              || ch == QLatin1Char('/')))
            return false;
    return true;
}

// A leading slash makes the name absolute. With the parent "a", the name "b" gives "a/b", whereas
// "/b" gives "b".
QString joinAnchor(const QString &parent, const QString &name)
{
    QString n = name;
    while (n.startsWith(QLatin1Char('/')))
        n.remove(0, 1);
    // This looks at name and not at n, since the slashes that mark an absolute name have already
    // been removed from n.
    if (parent.isEmpty() || name.startsWith(QLatin1Char('/')))
        return n;
    return parent + QLatin1Char('/') + n;
}

} // namespace

// Asks the system each time it is called, so the answer reflects the addresses at that moment. An
// interface that is missing or has no IP address, and a failed query, all give an empty list. With
// network set, each address is replaced by the network its mask describes.
std::vector<PfIp> pfInterfaceAddresses(const QString &ifname, bool network)
{
    std::vector<PfIp> out;
    // Rulesets call the loopback interface lo0, whereas the system queried here names it lo.
    const QByteArray want = (ifname == QLatin1String("lo0") ? QStringLiteral("lo") : ifname).toLatin1();
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        // The system also lists interfaces without an address, and for those ifa_addr is null and
        // must not be read.
        if (!i->ifa_addr || std::strcmp(i->ifa_name, want.constData()) != 0)
            continue;
        const int fam = i->ifa_addr->sa_family;
        if (fam != AF_INET && fam != AF_INET6)
            continue;
        // The address fields are in network byte order, so they can be read as plain bytes, 4 for
        // IPv4 and 16 for IPv6.
        const auto *a = fam == AF_INET
            ? reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr)
            : reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr);
        PfIp ip = pfHostIp(uint8_t(pfAfFromNative(fam)), a);
        if (network && i->ifa_netmask) {
            const auto *m = fam == AF_INET
                ? reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr)
                : reinterpret_cast<const uint8_t *>(
                      &reinterpret_cast<const sockaddr_in6 *>(i->ifa_netmask)->sin6_addr);
            int bits = 0;
            for (int b = 0; b < (fam == AF_INET ? 4 : 16); ++b)
                bits += __builtin_popcount(m[b]);
            PfIp net;
            parsePfIp(ip.toString() + QLatin1Char('/') + QString::number(bits), &net);
            ip = net;
        }
        out.push_back(ip);
    }
    freeifaddrs(list);
    return out;
}

// Strips the system root from a path so that messages show it as seen from inside that root. With
// the root "/mnt/sys", "/mnt/sys/etc/pf.conf" becomes "/etc/pf.conf".
QString pfReportedPath(const QString &path)
{
    const QString root = systemRoot();
    // The added slash makes the prefix end at a directory boundary, so "/mnt/system/x" is not cut
    // for the root "/mnt/sys".
    if (!root.isEmpty() && path.startsWith(root + QLatin1Char('/')))
        return path.mid(root.size());
    return path;
}

// The kind carries what the text no longer shows: a String has lost its quotes and a Table its
// angle brackets. Quoted text is therefore never mistaken for a keyword by Cursor::isWord, nor a
// table name for a host.
struct PfParser::Token {
    enum Kind { Word, String, Table, Punct } kind = Word;
    QString text;
};

// Reading position in the tokens of one logical line, with the place to name in errors. The accept
// methods and takeText move only when they match, so a caller can try one alternative after
// another without having to step back. The pointer from peek points into toks and holds as long as
// toks is unchanged.
struct PfParser::Cursor {
    std::vector<Token> toks;
    size_t pos = 0;
    QString file;
    int line = 0;
    // Set once a specific message has been reported for this line, so that parseStatement does not
    // add a plain "syntax error" to it.
    bool failed = false;

    bool atEnd() const { return pos >= toks.size(); }
    const Token *peek(size_t ahead = 0) const { return pos + ahead < toks.size() ? &toks[pos + ahead] : nullptr; }
    bool isWord(const char *w, size_t ahead = 0) const
    {
        // Past the last token peek answers null, so these tests are simply false at the end of the
        // line and need no check by the caller.
        const Token *t = peek(ahead);
        return t && t->kind == Token::Word && t->text == QLatin1String(w);
    }
    bool isPunct(const char *p, size_t ahead = 0) const
    {
        const Token *t = peek(ahead);
        return t && t->kind == Token::Punct && t->text == QLatin1String(p);
    }
    bool acceptWord(const char *w)
    {
        if (!isWord(w))
            return false;
        ++pos;
        return true;
    }
    bool acceptPunct(const char *p)
    {
        if (!isPunct(p))
            return false;
        ++pos;
        return true;
    }
    // A word or a quoted string.
    bool takeText(QString *out)
    {
        const Token *t = peek();
        if (!t || (t->kind != Token::Word && t->kind != Token::String))
            return false;
        *out = t->text;
        ++pos;
        return true;
    }
};

namespace {

using Token = PfParser::Token;

// Splits one logical line into tokens; false on an unterminated quote or a
// character the grammar has no use for.
bool tokenize(const QString &line, std::vector<Token> *out)
{
    const int n = int(line.size());
    int i = 0;
    auto isWordChar = [](QChar ch) {
        if (ch.isSpace())
            return false;
        static const QString special = QStringLiteral("{}(),!<>=\"'#");
        return !special.contains(ch);
    };
    while (i < n) {
        const QChar ch = line[i];
        if (ch.isSpace()) {
            ++i;
            continue;
        }
        // An unquoted # ends the line. One inside quotes never gets here, because the whole quoted
        // text is taken in one step.
        if (ch == QLatin1Char('#'))
            break;
        Token t;
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            // The text runs to the next quote of the same sort, so the other sort may appear
            // inside it. There are no escape sequences.
            const int end = int(line.indexOf(ch, i + 1));
            if (end < 0)
                return false;
            t.kind = Token::String;
            t.text = line.mid(i + 1, end - i - 1);
            i = end + 1;
        } else if (ch == QLatin1Char('<')) {
            // A "<" may open a table name or be a comparison, and only the closing ">" straight
            // after the name tells them apart. "<web>" becomes the table web, "<= 80" starts with
            // the operator "<=", and "<>" has no name between its brackets and stays an operator.
            int j = i + 1;
            while (j < n && (line[j].isLetterOrNumber() || line[j] == QLatin1Char('_') || line[j] == QLatin1Char('-')
                             || line[j] == QLatin1Char('.')))
                ++j;
            if (j > i + 1 && j < n && line[j] == QLatin1Char('>')) {
                t.kind = Token::Table;
                t.text = line.mid(i + 1, j - i - 1);
                i = j + 1;
            } else {
                t.kind = Token::Punct;
                if (i + 1 < n && (line[i + 1] == QLatin1Char('=') || line[i + 1] == QLatin1Char('>'))) {
                    t.text = line.mid(i, 2);
                    i += 2;
                } else {
                    t.text = QStringLiteral("<");
                    ++i;
                }
            }
        } else if (ch == QLatin1Char('>') || ch == QLatin1Char('!')) {
            t.kind = Token::Punct;
            // Recognises ">=", "!=" and "><" as one token each. A "!" before anything but "="
            // stands alone, so "!<web>" gives a negation followed by a table.
            const bool two = i + 1 < n
                && (line[i + 1] == QLatin1Char('=') || (ch == QLatin1Char('>') && line[i + 1] == QLatin1Char('<')));
            t.text = line.mid(i, two ? 2 : 1);
            i += two ? 2 : 1;
        } else if (ch == QLatin1Char('-') && i + 1 < n && line[i + 1] == QLatin1Char('>')) {
            t.kind = Token::Punct;
            t.text = QStringLiteral("->");
            i += 2;
        } else if (QStringLiteral("{}(),=").contains(ch)) {
            t.kind = Token::Punct;
            t.text = ch;
            ++i;
        } else {
            int j = i;
            // A hyphen belongs to a word unless it starts an arrow: "static-port" stays whole and
            // "a->b" splits into a, -> and b. Each character that could stop this loop at once has
            // been handled above, so at least one is consumed and the outer loop advances.
            while (j < n && isWordChar(line[j]) && !(line[j] == QLatin1Char('-') && j + 1 < n && line[j + 1] == QLatin1Char('>')))
                ++j;
            t.kind = Token::Word;
            t.text = line.mid(i, j - i);
            i = j;
        }
        out->push_back(std::move(t));
    }
    return true;
}

// Items of a "{ … }" list up to the closing brace (the opening one already
// taken), with commas and/or blanks between them.
template <typename F>
bool parseListItems(PfParser::Cursor &c, F one)
{
    // The callback must consume something or answer false, or this loop would not end. Repeated
    // and trailing commas are skipped and "{ }" succeeds without a call, so callers that need an
    // item check their result for emptiness.
    while (!c.acceptPunct("}")) {
        if (c.atEnd())
            return false;
        if (c.acceptPunct(","))
            continue;
        if (!one())
            return false;
    }
    return true;
}

// One rule as written, before its lists are expanded. The address, port and icmp type lists start
// with a single default entry, because expandRule multiplies the lists and an empty one would
// yield no rule at all. Parsers that read such a list clear that default first. Protocols start
// empty so that parseRule can see whether any were given, and settleRuleDefaults adds the neutral
// entry.
struct Draft {
    PfRule base;
    std::vector<uint8_t> protos;
    std::vector<PfAddr> srcs{PfAddr()}, dsts{PfAddr()};
    std::vector<PfPort> sports{PfPort()}, dports{PfPort()};
    std::vector<int> icmpTypes{-1};
    bool hasPorts = false;
    bool hasPipe = false;
};

} // namespace

// The default resolver asks this machine for an interface's plain addresses. parseTable uses it
// for names without ":network"; names with it go to pfInterfaceAddresses directly.
PfParser::PfParser()
    : m_resolver([](const QString &name) { return pfInterfaceAddresses(name); })
{
}

// Only records the message; parsing goes on unless the caller returns. The entry points derive
// their result from whether this list is empty.
void PfParser::error(const Cursor &c, const QString &message)
{
    m_errors << QStringLiteral("%1:%2: %3").arg(c.file).arg(c.line).arg(message);
}

// Finds the ruleset of an anchor or appends a new one, so the rulesets stand in the order of first
// use. The empty name is the main ruleset.
PfRulesetLoad &PfParser::ruleset(const QString &anchor)
{
    for (PfRulesetLoad &rl : m_rulesets)
        if (rl.anchor == anchor)
            return rl;
    m_rulesets.emplace_back();
    m_rulesets.back().anchor = anchor;
    return m_rulesets.back();
}

bool PfParser::parseMainFile(const QString &path, PfLoadRequest *out)
{
    // Creating the ruleset before reading makes it part of the result even when the file holds no
    // rules.
    ruleset(QString());
    parseFileInto(path, pfReportedPath(path), QString(), 0);
    // The request is filled in even after errors, so the caller has to look at the returned value
    // before using it.
    finish(out);
    return m_errors.isEmpty();
}

bool PfParser::parseAnchorFile(const QString &path, const QString &anchor, PfLoadRequest *out)
{
    ruleset(anchor);
    parseFileInto(path, pfReportedPath(path), anchor, 0);
    finish(out);
    return m_errors.isEmpty();
}

bool PfParser::parseText(const QString &text, const QString &fileName, const QString &anchor, PfLoadRequest *out)
{
    ruleset(anchor);
    // Paths inside the text are still opened through sysPath, just as for a file; fileName only
    // serves the messages.
    parseLines(text, fileName, anchor, 0);
    finish(out);
    return m_errors.isEmpty();
}

bool PfParser::parseFileInto(const QString &path, const QString &reportName, const QString &anchor, int depth)
{
    // The file is opened under the system root, whereas messages use reportName. No line has been
    // read at this point, so the message carries the path alone and does not go through error.
    QFile f(sysPath(path));
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileSize) {
        m_errors << QStringLiteral("pfctl: %1: %2").arg(reportName, f.errorString());
        return false;
    }
    parseLines(QString::fromUtf8(f.readAll()), reportName, anchor, depth);
    return true;
}

void PfParser::parseLines(const QString &text, const QString &fileName, const QString &anchor, int depth)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int first = i + 1;
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // A backslash at the end joins the next line with a blank between, so words on both sides
        // stay apart. On the last line of the text there is nothing to join and the backslash
        // remains as a word character.
        while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
            line.chop(1);
            line += QLatin1Char(' ') + lines[++i];
        }
        Cursor c;
        c.file = fileName;
        c.line = first;
        if (!tokenize(line, &c.toks)) {
            error(c, QStringLiteral("syntax error"));
            // A line that cannot be split is dropped whole, and reading resumes after its
            // continuation lines, since i has already moved past them.
            continue;
        }
        if (c.toks.empty())
            continue;
        parseStatement(c, anchor, depth);
    }
}

// Chooses the parser by the first word; anything that is not a set, table, include or load
// statement is tried as a rule. A parser that answers false without having reported a reason gets
// the general syntax error at the end.
void PfParser::parseStatement(Cursor &c, const QString &anchor, int depth)
{
    // Quoted text cannot start a statement. parseRuleAction relies on this check when it reads its
    // first word without testing the result.
    if (c.toks[0].kind != Token::Word) {
        error(c, QStringLiteral("syntax error"));
        return;
    }
    const QString &w = c.toks[0].text;
    bool ok = false;
    if (w == QLatin1String("set")) {
        ok = parseOption(c);
    } else if (w == QLatin1String("table")) {
        ok = parseTable(c, anchor);
    } else if (w == QLatin1String("include")) {
        QString path;
        ++c.pos;
        if (!c.takeText(&path) || !c.atEnd()) {
            error(c, QStringLiteral("syntax error"));
            return;
        }
        if (depth >= kMaxIncludeDepth) {
            error(c, QStringLiteral("include files nested too deeply"));
            return;
        }
        QFile f(sysPath(path));
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileSize) {
            error(c, QStringLiteral("cannot open include file %1: %2").arg(path, f.errorString()));
            return;
        }
        // The included lines are parsed on the spot and into the same anchor, so their rules land
        // exactly where the include stands.
        parseLines(QString::fromUtf8(f.readAll()), path, anchor, depth + 1);
        return;
    } else if (w == QLatin1String("load")) {
        QString name, file;
        ++c.pos;
        if (!c.acceptWord("anchor") || !c.takeText(&name) || !c.acceptWord("from") || !c.takeText(&file)
            || !c.atEnd() || !validAnchorName(name) || name.endsWith(QLatin1String("/*"))) {
            error(c, QStringLiteral("syntax error"));
            return;
        }
        // The file is only queued, with the place of this statement for later messages. A relative
        // name is placed under the current anchor: "b" loaded while reading anchor "a" becomes
        // "a/b".
        m_pending.push_back({joinAnchor(anchor, name), file, c.file, c.line, depth});
        return;
    } else {
        ok = parseRule(c, anchor);
    }
    if (!ok && !c.failed)
        error(c, QStringLiteral("syntax error"));
}

// Handles the set statements. A few options change the parser's state, while the others are
// checked for a known form and then dropped. An unknown option or leftover tokens make the
// statement fail.
bool PfParser::parseOption(Cursor &c)
{
    c.pos = 1;
    QString opt;
    if (!c.takeText(&opt))
        return false;
    // Answers the word if it is one of those allowed and an empty string otherwise, so a missing
    // value and a wrong one look the same to the caller.
    auto oneOf = [&](std::initializer_list<const char *> words) {
        QString v;
        if (!c.takeText(&v))
            return QString();
        for (const char *w : words)
            if (v == QLatin1String(w))
                return v;
        return QString();
    };
    // "{ a n, b m }" or "a n": name/value pairs.
    auto pairs = [&](std::vector<std::pair<QString, qint64>> *out) {
        // Without braces the loop runs exactly once. With them it goes on to the closing brace,
        // and an empty "{ }" fails because the first name is missing.
        const bool braces = c.acceptPunct("{");
        do {
            QString name, value;
            qint64 v = 0;
            if (!c.takeText(&name) || !c.takeText(&value) || !parseNumber(value, 0x7FFFFFFF, &v))
                return false;
            out->emplace_back(name, v);
            c.acceptPunct(",");
        } while (braces && !c.isPunct("}") && !c.atEnd());
        return !braces || c.acceptPunct("}");
    };
    if (opt == QLatin1String("limit")) {
        std::vector<std::pair<QString, qint64>> limits;
        if (!pairs(&limits))
            return false;
        // Only the limit for table entries is kept. The other known names pass without effect, and
        // an unknown one fails the statement.
        for (auto &[name, v] : limits) {
            if (name == QLatin1String("table-entries"))
                m_tableEntriesLimit = v;
            else if (name != QLatin1String("states") && name != QLatin1String("frags")
                     && name != QLatin1String("src-nodes") && name != QLatin1String("tables"))
                return false;
        }
    } else if (opt == QLatin1String("timeout")) {
        std::vector<std::pair<QString, qint64>> timeouts;
        if (!pairs(&timeouts))
            return false;
    } else if (opt == QLatin1String("block-policy")) {
        const QString v = oneOf({"drop", "return"});
        if (v.isEmpty())
            return false;
        // Takes effect for block rules read from here on that name no policy themselves; earlier
        // rules keep theirs. Anchor files are read after the whole starting file, so they begin
        // with the last value set there.
        m_blockPolicy = v == QLatin1String("drop") ? PfRule::PolicyDrop : PfRule::PolicyReturn;
    } else if (opt == QLatin1String("fingerprints")) {
        QString path;
        // The file is the user's business; it is not needed to load rules.
        if (!c.takeText(&path))
            return false;
    } else if (opt == QLatin1String("skip")) {
        if (!c.acceptWord("on"))
            return false;
        const bool braces = c.acceptPunct("{");
        do {
            QString ifname;
            if (!c.takeText(&ifname))
                return false;
            // Names are collected as written, over all skip statements, and handed over by finish.
            m_skip << ifname;
            c.acceptPunct(",");
        } while (braces && !c.isPunct("}") && !c.atEnd());
        if (braces && !c.acceptPunct("}"))
            return false;
    } else if (opt == QLatin1String("optimization")) {
        if (oneOf({"normal", "high-latency", "satellite", "aggressive", "conservative"}).isEmpty())
            return false;
    } else if (opt == QLatin1String("loginterface")) {
        QString v;
        if (!c.takeText(&v))
            return false;
    } else if (opt == QLatin1String("state-policy")) {
        if (oneOf({"if-bound", "floating"}).isEmpty())
            return false;
    } else if (opt == QLatin1String("ruleset-optimization")) {
        if (oneOf({"none", "basic", "profile"}).isEmpty())
            return false;
    } else if (opt == QLatin1String("debug")) {
        if (oneOf({"none", "urgent", "misc", "loud"}).isEmpty())
            return false;
    } else {
        return false;
    }
    // Checking for the end here covers each option above, so none of them has to look for surplus
    // tokens itself.
    return c.atEnd();
}

// Reads a table definition, gathering entries from braces and files in any number and order into
// one list without duplicates. The table joins the ruleset only after the whole statement has
// parsed, so a failed definition leaves none of its entries behind.
bool PfParser::parseTable(Cursor &c, const QString &anchor)
{
    c.pos = 1;
    const Token *t = c.peek();
    // Table names are limited to 31 characters; the same limit applies wherever a rule names a
    // table.
    if (!t || t->kind != Token::Table || t->text.size() >= 32)
        return false;
    const QString name = t->text;
    ++c.pos;
    PfTableDef def;
    def.name = name;
    // Tells a real definition from the bare entry that referenceRuleTables makes for a table that
    // is used but not yet defined.
    def.defined = true;
    std::set<PfIp> seen;
    // An entry read from a table file is named by its file and line only:
    // the file may be one the ruleset's author could not read.
    QString entryFile;
    int entryLine = 0;
    // Tries the word as an address first and as an interface name second. The set seen drops
    // repeats while def.entries keeps the order of first appearance.
    auto addEntry = [&](const QString &w) {
        PfIp ip;
        if (parsePfIp(w, &ip)) {
            if (seen.insert(ip).second)
                def.entries.push_back(ip);
            return true;
        }
        QString ifname;
        bool network = false;
        if (isInterfaceName(w, &ifname, &network)) {
            // An interface stands for its addresses at load time; one that
            // this machine lacks adds nothing.
            for (const PfIp &a : network ? pfInterfaceAddresses(ifname, true) : m_resolver(ifname))
                if (seen.insert(a).second)
                    def.entries.push_back(a);
            return true;
        }
        // entryFile is filled only while a table file is being read, and so decides which of the
        // two messages is used.
        if (entryFile.isEmpty())
            error(c, QStringLiteral("cannot resolve %1").arg(w));
        else
            m_errors << QStringLiteral("%1:%2: cannot resolve an entry of the table <%3>")
                            .arg(entryFile)
                            .arg(entryLine)
                            .arg(name);
        c.failed = true;
        return false;
    };
    while (!c.atEnd()) {
        if (c.acceptWord("persist") || c.acceptWord("const") || c.acceptWord("counters"))
            continue;
        if (c.acceptWord("file")) {
            QString path;
            if (!c.takeText(&path))
                return false;
            QFile f(sysPath(path));
            if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileSize) {
                error(c, QStringLiteral("cannot load \"%1\": %2").arg(path, f.errorString()));
                c.failed = true;
                return false;
            }
            static const QRegularExpression blanks(QStringLiteral("\\s+"));
            const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            entryFile = path;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                entryLine = int(i) + 1;
                // Several entries may share a line. A # counts as a comment only at the start of a
                // word, where it ends the rest of that line.
                for (const QString &w : lines[i].split(blanks, Qt::SkipEmptyParts)) {
                    if (w.startsWith(QLatin1Char('#')))
                        break;
                    if (!addEntry(w))
                        return false;
                }
            }
            // Entries in braces may follow a file in the same statement, and their errors must
            // again name the ruleset's own line.
            entryFile.clear();
            continue;
        }
        if (c.acceptPunct("{")) {
            if (!parseListItems(c, [&]() {
                    QString w;
                    return c.takeText(&w) && addEntry(w);
                }))
                return false;
            continue;
        }
        return false;
    }
    PfRulesetLoad &rs = ruleset(anchor);
    for (PfTableDef &existing : rs.tables)
        if (existing.name == name) {
            // A rule may use a table before it is defined. The bare entry left by that rule is
            // replaced in place, while a second real definition is an error.
            if (existing.defined) {
                error(c, QStringLiteral("table <%1> already defined").arg(name));
                c.failed = true;
                return false;
            }
            existing = std::move(def);
            return true;
        }
    rs.tables.push_back(std::move(def));
    return true;
}

namespace {

bool parseAddrItem(PfParser::Cursor &c, PfAddr *a, QString *bad);

// A single port item: "= 22", "22", "6000:6010", "1 >< 5", "ssh".
bool parsePortItem(PfParser::Cursor &c, PfPort *p)
{
    static const std::pair<const char *, uint8_t> ops[] = {
        {"=", PF_OP_EQ}, {"!=", PF_OP_NE}, {"<", PF_OP_LT}, {"<=", PF_OP_LE}, {">", PF_OP_GT}, {">=", PF_OP_GE},
    };
    // A leading operator takes exactly one port, so "!= 22" sets a to 22 and leaves b alone. The
    // tokenizer has already joined two-character operators, so "<=" is not read as "<" here.
    for (auto &[text, op] : ops)
        if (c.acceptPunct(text)) {
            QString w;
            if (!c.takeText(&w) || !parsePortNumber(w, &p->a))
                return false;
            p->op = op;
            return true;
        }
    QString w;
    if (!c.takeText(&w))
        return false;
    const int colon = int(w.indexOf(QLatin1Char(':')));
    // The range arrives as a single word: "6000:6010" gives a = 6000 and b = 6010, both included,
    // and "6010:6000" is refused. Either end may also be a service name.
    if (colon > 0) {
        if (!parsePortNumber(w.left(colon), &p->a) || !parsePortNumber(w.mid(colon + 1), &p->b) || p->a > p->b)
            return false;
        p->op = PF_OP_RRG;
        return true;
    }
    if (!parsePortNumber(w, &p->a))
        return false;
    p->op = PF_OP_EQ;
    // For "1 >< 5" the first port is already in a, the operator is the next token and 5 goes into
    // b. Without such an operator the single port means equality.
    if (c.isPunct("><") || c.isPunct("<>")) {
        p->op = c.isPunct("><") ? PF_OP_IRG : PF_OP_XRG;
        ++c.pos;
        QString hi;
        if (!c.takeText(&hi) || !parsePortNumber(hi, &p->b))
            return false;
    }
    return true;
}

bool parsePorts(PfParser::Cursor &c, std::vector<PfPort> *out)
{
    // Removes the draft's default entry, which would otherwise stay beside the ports given and add
    // a rule without a port condition.
    out->clear();
    if (c.acceptPunct("{")) {
        return parseListItems(c, [&]() {
                   PfPort p;
                   if (!parsePortItem(c, &p))
                       return false;
                   out->push_back(p);
                   return true;
               })
            && !out->empty();
    }
    PfPort p;
    if (!parsePortItem(c, &p))
        return false;
    out->push_back(p);
    return true;
}

// Recognises one host by trying the forms in a fixed order: table, interface in parentheses,
// keywords, address, and a bare interface name last. Interfaces are stored by name and not looked
// up here. *bad is set only when a word fits none of the forms, which lets parseRule tell an
// unknown host from a syntax error.
bool parseAddrItem(PfParser::Cursor &c, PfAddr *a, QString *bad)
{
    *a = PfAddr();
    if (c.acceptPunct("!"))
        a->neg = true;
    const Token *t = c.peek();
    if (!t)
        return false;
    if (t->kind == Token::Table) {
        if (t->text.size() >= 32)
            return false;
        a->kind = PfAddr::Table;
        a->name = t->text;
        ++c.pos;
        return true;
    }
    // "(en0)" and "en0" are stored as different kinds, DynIf and IfAddr, so the parentheses are
    // not mere grouping.
    if (c.acceptPunct("(")) {
        QString w, name;
        bool network = false;
        if (!c.takeText(&w) || !isInterfaceName(w, &name, &network) || !c.acceptPunct(")"))
            return false;
        a->kind = PfAddr::DynIf;
        a->name = name;
        a->network = network;
        return true;
    }
    QString w;
    if (!c.takeText(&w))
        return false;
    if (w == QLatin1String("any")) {
        a->kind = PfAddr::Any;
        return true;
    }
    if (w == QLatin1String("no-route")) {
        a->kind = PfAddr::NoRoute;
        return true;
    }
    if (w == QLatin1String("urpf-failed")) {
        a->kind = PfAddr::UrpfFailed;
        return true;
    }
    if (parsePfIp(w, &a->ip)) {
        a->kind = PfAddr::Block;
        return true;
    }
    QString name;
    bool network = false;
    if (isInterfaceName(w, &name, &network)) {
        a->kind = PfAddr::IfAddr;
        a->name = name;
        a->network = network;
        return true;
    }
    *bad = w;
    return false;
}

bool parseAddrs(PfParser::Cursor &c, std::vector<PfAddr> *out, QString *bad)
{
    out->clear();
    // Looks two tokens ahead, because "!" before a brace applies to the list, while before a
    // single host it belongs to parseAddrItem.
    const bool neg = c.isPunct("!") && c.isPunct("{", 1);
    if (neg)
        ++c.pos;
    if (c.acceptPunct("{")) {
        return parseListItems(c, [&]() {
                   PfAddr a;
                   if (!parseAddrItem(c, &a, bad))
                       return false;
                   a.neg = a.neg != neg;
                   out->push_back(a);
                   return true;
               })
            && !out->empty();
    }
    PfAddr a;
    if (!parseAddrItem(c, &a, bad))
        return false;
    out->push_back(a);
    return true;
}

// Reads an optional comparison and then a user, by number or by name. With no operator the
// comparison is equality.
bool parseUser(PfParser::Cursor &c, PfRule *r)
{
    static const std::pair<const char *, uint8_t> ops[] = {
        {"=", PF_OP_EQ}, {"!=", PF_OP_NE}, {"<", PF_OP_LT}, {"<=", PF_OP_LE}, {">", PF_OP_GT}, {">=", PF_OP_GE},
    };
    r->userOp = PF_OP_EQ;
    for (auto &[text, op] : ops)
        if (c.acceptPunct(text)) {
            r->userOp = op;
            break;
        }
    QString w;
    if (!c.takeText(&w))
        return false;
    qint64 uid = 0;
    // The upper bound is 4294967295, the largest value uid can hold, so the cast below loses
    // nothing.
    if (parseNumber(w, 0xFFFFFFFF, &uid)) {
        r->uid = uint32_t(uid);
    } else {
        passwd pw{};
        passwd *res = nullptr;
        char buf[4096];
        // An unknown account can be answered with 0 and a null res, hence both tests. The strings
        // of the entry live in buf, so only the number is taken from it, and the name is kept as
        // it was written.
        if (getpwnam_r(w.toLocal8Bit().constData(), &pw, buf, sizeof buf, &res) != 0 || !res)
            return false;
        r->uid = res->pw_uid;
        r->userName = w;
    }
    r->hasUser = true;
    return true;
}

// The parenthesised part is optional, and without it the rule keeps its defaults. Inside, options
// may come in any order, separated by commas or blanks, and an unknown one fails the rule.
bool parseStateOptions(PfParser::Cursor &c, PfRule *r)
{
    if (!c.acceptPunct("("))
        return true;
    while (!c.acceptPunct(")")) {
        if (c.atEnd())
            return false;
        if (c.acceptPunct(","))
            continue;
        QString w, v;
        if (!c.takeText(&w))
            return false;
        qint64 n = 0;
        // The bound 0x7FFFFFFF is the largest int, so the narrowing cannot change the value.
        auto number = [&](int *out) {
            if (!c.takeText(&v) || !parseNumber(v, 0x7FFFFFFF, &n))
                return false;
            *out = int(n);
            return true;
        };
        if (w == QLatin1String("max")) {
            if (!number(&r->maxStates))
                return false;
        } else if (w == QLatin1String("max-src-conn")) {
            if (!number(&r->maxSrcConn))
                return false;
        } else if (w == QLatin1String("max-src-states")) {
            if (!number(&r->maxSrcStates))
                return false;
        } else if (w == QLatin1String("max-src-nodes")) {
            if (!number(&r->maxSrcNodes))
                return false;
        } else if (w == QLatin1String("max-src-conn-rate")) {
            qint64 a = 0, b = 0;
            if (!c.takeText(&v))
                return false;
            const int slash = int(v.indexOf(QLatin1Char('/')));
            // Splits a single word at its slash: "15/5" gives 15 connections in 5 seconds. Both
            // sides must be numbers.
            if (slash <= 0 || !parseNumber(v.left(slash), 0x7FFFFFFF, &a) || !parseNumber(v.mid(slash + 1), 0x7FFFFFFF, &b))
                return false;
            r->maxSrcConnRate = int(a);
            r->maxSrcConnRateSeconds = int(b);
        } else if (w == QLatin1String("overload")) {
            const Token *t = c.peek();
            if (!t || t->kind != Token::Table || t->text.size() >= 32)
                return false;
            r->overloadTable = t->text;
            ++c.pos;
            // The value is 0 steps deeper per word: "flush global" gives 2 and "flush" alone gives
            // 1, while without flush the field is not touched.
            if (c.acceptWord("flush"))
                r->overloadFlush = c.acceptWord("global") ? 2 : 1;
        } else if (w == QLatin1String("source-track")) {
            r->sourceTrack = true;
            // A bare source-track is allowed too. Which of the two words follows is not recorded.
            if (!c.acceptWord("rule"))
                c.acceptWord("global");
        } else if (w == QLatin1String("no-sync") || w == QLatin1String("sloppy") || w == QLatin1String("if-bound")
                   || w == QLatin1String("floating") || w == QLatin1String("pflow")) {
            // Accepted; nothing here depends on them.
        } else {
            return false;
        }
    }
    return true;
}

// The action that starts a rule: its kind, a block rule's policy and an
// anchor rule's name.
bool parseRuleAction(PfParser::Cursor &c, PfRule::BlockPolicy defaultBlockPolicy, PfRule *r)
{
    QString w;
    // The result needs no test, since parseStatement has made sure that the first token is a word.
    c.takeText(&w);
    if (w == QLatin1String("no")) {
        QString what;
        if (!c.takeText(&what))
            return false;
        if (what == QLatin1String("dummynet"))
            r->kind = PfRule::NoDummynet;
        else if (what == QLatin1String("nat"))
            r->kind = PfRule::NoNat;
        else if (what == QLatin1String("rdr"))
            r->kind = PfRule::NoRdr;
        else
            return false;
    } else if (w == QLatin1String("pass")) {
        r->kind = PfRule::Pass;
    } else if (w == QLatin1String("block")) {
        r->kind = PfRule::Block;
        // The default from the block-policy option comes first, and an explicit word below
        // replaces it.
        r->policy = defaultBlockPolicy;
        if (c.acceptWord("drop")) {
            r->policy = PfRule::PolicyDrop;
        } else if (c.acceptWord("return")) {
            r->policy = PfRule::PolicyReturn;
        } else if (c.acceptWord("return-rst")) {
            r->policy = PfRule::PolicyReturnRst;
            if (c.acceptPunct("(")) {
                QString n;
                // The ttl value is consumed so that the rest of the rule can be read, but it is
                // not stored.
                if (!c.acceptWord("ttl") || !c.takeText(&n) || !c.acceptPunct(")"))
                    return false;
            }
        } else if (c.acceptWord("return-icmp") || c.acceptWord("return-icmp6")) {
            r->policy = PfRule::PolicyReturnIcmp;
            if (c.acceptPunct("(")) {
                // The icmp codes are skipped up to the closing parenthesis. Using w as scratch
                // space is harmless, because the action has already been chosen.
                while (!c.acceptPunct(")"))
                    if (c.atEnd() || !(c.acceptPunct(",") || c.takeText(&w)))
                        return false;
            }
        }
    } else if (w == QLatin1String("scrub")) {
        r->kind = PfRule::Scrub;
    } else if (w == QLatin1String("nat")) {
        r->kind = PfRule::Nat;
    } else if (w == QLatin1String("rdr")) {
        r->kind = PfRule::Rdr;
    } else if (w == QLatin1String("dummynet")) {
        r->kind = PfRule::Dummynet;
    } else if (w == QLatin1String("anchor") || w == QLatin1String("scrub-anchor") || w == QLatin1String("nat-anchor")
               || w == QLatin1String("rdr-anchor") || w == QLatin1String("dummynet-anchor")) {
        r->kind = w == QLatin1String("anchor") ? PfRule::AnchorCall
            : w == QLatin1String("scrub-anchor") ? PfRule::ScrubAnchor
            : w == QLatin1String("nat-anchor")   ? PfRule::NatAnchor
            : w == QLatin1String("rdr-anchor")   ? PfRule::RdrAnchor
                                                 : PfRule::DummynetAnchor;
        if (!c.takeText(&r->anchorCall) || !validAnchorName(r->anchorCall))
            return false;
    } else {
        return false;
    }
    return true;
}

// "log", or "log (user, all, to <if>)".
bool parseLogClause(PfParser::Cursor &c, PfRule *r)
{
    // The level is 1 for a plain log, 2 with user and 3 with all. User wins in either order: "all,
    // user" goes from 3 to 2, and "user, all" stays at 2.
    r->log = 1;
    if (!c.acceptPunct("("))
        return true;
    while (!c.acceptPunct(")")) {
        QString opt;
        if (c.acceptPunct(","))
            continue;
        if (!c.takeText(&opt))
            return false;
        if (opt == QLatin1String("user"))
            r->log = 2;
        else if (opt == QLatin1String("all"))
            r->log = r->log == 2 ? 2 : 3;
        else if (opt == QLatin1String("to")) {
            if (!c.takeText(&opt))
                return false;
        } else
            return false;
    }
    return true;
}

// The header after the action: direction, log and quick, interface, family
// and protocols.
bool parseRuleHeader(PfParser::Cursor &c, Draft &d)
{
    // The parts are tried in one fixed order and each is optional. A part out of place is not
    // consumed here; it stays in the cursor and makes a later step fail.
    PfRule &r = d.base;
    const bool translation = r.kind == PfRule::Nat || r.kind == PfRule::Rdr || r.kind == PfRule::NoNat
        || r.kind == PfRule::NoRdr || r.kind == PfRule::NatAnchor || r.kind == PfRule::RdrAnchor;
    if ((r.kind == PfRule::Nat || r.kind == PfRule::Rdr) && c.acceptWord("pass"))
        r.natPass = true;
    // Translation rules take neither a direction nor quick. Those words stay unread for them, and
    // parseRuleOptions then rejects them.
    if (!translation) {
        if (c.acceptWord("in"))
            r.direction = PF_IN;
        else if (c.acceptWord("out"))
            r.direction = PF_OUT;
    }
    // Two rounds allow either order: "log quick" is taken in the first, and "quick log" needs the
    // second for its log.
    for (int round = 0; round < 2; ++round) {
        if (c.acceptWord("log") && !parseLogClause(c, &r))
            return false;
        if (!translation && c.isWord("quick")) {
            ++c.pos;
            r.quick = true;
        }
    }
    if (c.acceptWord("on")) {
        r.ifneg = c.acceptPunct("!");
        if (!c.takeText(&r.ifname) || r.ifname.size() >= 16)
            return false;
    }
    if (c.acceptWord("inet"))
        r.af = PF_AF_INET;
    else if (c.acceptWord("inet6"))
        r.af = PF_AF_INET6;
    if (c.acceptWord("proto")) {
        // Shared by the single form and the braces, so "proto tcp" and "proto { tcp udp }" fill
        // the same list.
        auto one = [&]() {
            QString p;
            uint8_t n = 0;
            if (!c.takeText(&p) || !pfProtoNumber(p, &n))
                return false;
            d.protos.push_back(n);
            return true;
        };
        if (c.acceptPunct("{")) {
            if (!parseListItems(c, one) || d.protos.empty())
                return false;
        } else if (!one()) {
            return false;
        }
    }
    return true;
}

// "all", or "from <hosts> [port <ports>]" and "to <hosts> [port <ports>]".
// *bad names a host that could not be resolved when that is why it failed.
bool parseRuleHosts(PfParser::Cursor &c, Draft &d, QString *bad)
{
    // The word all leaves both sides at the draft's defaults, as does a rule that names no hosts.
    if (c.acceptWord("all"))
        return true;
    const struct {
        const char *word;
        std::vector<PfAddr> *hosts;
        std::vector<PfPort> *ports;
    } sides[] = {{"from", &d.srcs, &d.sports}, {"to", &d.dsts, &d.dports}};
    // The order of the array is the order demanded of the text, so "to" may stand alone but may
    // not come before "from".
    for (const auto &side : sides) {
        if (!c.acceptWord(side.word))
            continue;
        if (!parseAddrs(c, side.hosts, bad))
            return false;
        if (c.acceptWord("port")) {
            if (!parsePorts(c, side.ports)) {
                // An empty bad makes parseRule treat a wrong port as a syntax error and not as a
                // host without an address.
                bad->clear();
                return false;
            }
            d.hasPorts = true;
        }
    }
    return true;
}

// Unknown means that the option is not one of this group and that nothing after its name was
// consumed, so another group may still try it. Bad means that the option was recognised but its
// value was wrong, which ends the rule.
enum class Clause { Taken, Unknown, Bad };

Clause taken(bool ok)
{
    return ok ? Clause::Taken : Clause::Bad;
}

// Options of filter rules (pass, block, anchor and dummynet rules).
Clause parseFilterOption(PfParser::Cursor &c, Draft &d, const QString &opt)
{
    PfRule &r = d.base;
    qint64 n = 0;
    QString v;
    if (opt == QLatin1String("tagged"))
        return taken(c.takeText(&r.tagged));
    if (opt == QLatin1String("user"))
        return taken(parseUser(c, &r));
    if (opt == QLatin1String("flags")) {
        if (!c.takeText(&v))
            return Clause::Bad;
        if (v == QLatin1String("any")) {
            r.flagsAny = true;
            return Clause::Taken;
        }
        const int slash = int(v.indexOf(QLatin1Char('/')));
        // In "S/SA" the part before the slash says which flags must be set and the part after it
        // which ones are looked at. An empty second part would look at nothing and is refused.
        return taken(slash >= 0 && pfParseFlags(v.left(slash), &r.flags) && pfParseFlags(v.mid(slash + 1), &r.flagset)
                     && r.flagset);
    }
    if (opt == QLatin1String("icmp-type") || opt == QLatin1String("icmp6-type")) {
        // This has to be set before the types are read, because their names are looked up
        // separately for icmp and icmp6.
        r.icmp6 = opt == QLatin1String("icmp6-type");
        d.icmpTypes.clear();
        auto one = [&]() {
            int t = 0;
            if (!c.takeText(&v) || !pfIcmpTypeNumber(v, r.icmp6, &t))
                return false;
            d.icmpTypes.push_back(t);
            return true;
        };
        if (c.acceptPunct("{")) {
            if (!parseListItems(c, one) || d.icmpTypes.empty())
                return Clause::Bad;
        } else if (!one()) {
            return Clause::Bad;
        }
        // A code is given once and goes into the draft's base, so it applies to each type of the
        // list.
        if (c.acceptWord("code")) {
            if (!c.takeText(&v) || !parseNumber(v, 255, &n))
                return Clause::Bad;
            r.icmpCode = int(n);
        }
        return Clause::Taken;
    }
    const bool passOrBlock = r.kind == PfRule::Pass || r.kind == PfRule::Block;
    if (passOrBlock
        && (opt == QLatin1String("keep") || opt == QLatin1String("modulate") || opt == QLatin1String("synproxy"))) {
        if (!c.acceptWord("state"))
            return Clause::Bad;
        r.state = opt == QLatin1String("keep") ? PfRule::StateKeep
            : opt == QLatin1String("modulate") ? PfRule::StateModulate
                                               : PfRule::StateSynproxy;
        return taken(parseStateOptions(c, &r));
    }
    if (passOrBlock && opt == QLatin1String("no")) {
        if (!c.acceptWord("state"))
            return Clause::Bad;
        r.state = PfRule::StateNone;
        return Clause::Taken;
    }
    if (opt == QLatin1String("allow-opts")) {
        r.allowOpts = true;
        return Clause::Taken;
    }
    if (opt == QLatin1String("probability")) {
        if (!c.takeText(&v))
            return Clause::Bad;
        // "25%" and "0.25" both give 0.25. A bare "25" is over 1 and is refused, and so is 0.
        const bool percent = v.endsWith(QLatin1Char('%'));
        bool ok = false;
        double p = (percent ? v.chopped(1) : v).toDouble(&ok);
        if (!ok)
            return Clause::Bad;
        if (percent)
            p /= 100.0;
        if (p <= 0 || p > 1)
            return Clause::Bad;
        r.probability = p;
        return Clause::Taken;
    }
    if (opt == QLatin1String("fragment"))
        return Clause::Taken; // matching fragments needs no extra state here
    return Clause::Unknown;
}

// "pipe N" and "queue N" of dummynet rules.
Clause parseDummynetOption(PfParser::Cursor &c, Draft &d, const QString &opt)
{
    PfRule &r = d.base;
    const bool pipe = opt == QLatin1String("pipe");
    if (!pipe && opt != QLatin1String("queue"))
        return Clause::Unknown;
    QString v;
    qint64 n = 0;
    if (!c.takeText(&v) || !parseNumber(v, 65535, &n) || n == 0)
        return Clause::Bad;
    // "pipe P queue Q": the queue decides.
    if (!pipe || r.dntype != DN_IS_QUEUE) {
        r.dnpipe = uint32_t(n);
        r.dntype = pipe ? DN_IS_PIPE : DN_IS_QUEUE;
    }
    // parseRule requires this of each dummynet rule, since a rule without a pipe or queue would
    // have no number to use.
    d.hasPipe = true;
    return Clause::Taken;
}

// Options of scrub rules.
Clause parseScrubOption(PfParser::Cursor &c, PfRule &r, const QString &opt)
{
    QString v;
    qint64 n = 0;
    if (opt == QLatin1String("fragment")) {
        if (!c.takeText(&v)
            || (v != QLatin1String("reassemble") && v != QLatin1String("crop") && v != QLatin1String("drop-ovl")))
            return Clause::Bad;
        // The three accepted words set the same flag; which of them was written is not kept.
        r.fragReassemble = true;
        return Clause::Taken;
    }
    if (opt == QLatin1String("max-mss")) {
        if (!c.takeText(&v) || !parseNumber(v, 65535, &n))
            return Clause::Bad;
        r.maxMss = int(n);
        return Clause::Taken;
    }
    if (opt == QLatin1String("min-ttl")) {
        if (!c.takeText(&v) || !parseNumber(v, 255, &n))
            return Clause::Bad;
        r.minTtl = int(n);
        return Clause::Taken;
    }
    if (opt == QLatin1String("no-df")) {
        r.noDf = true;
        return Clause::Taken;
    }
    if (opt == QLatin1String("random-id")) {
        r.randomId = true;
        return Clause::Taken;
    }
    // Only "reassemble tcp" is accepted, and it is checked without being stored.
    if (opt == QLatin1String("reassemble"))
        return taken(c.acceptWord("tcp"));
    return Clause::Unknown;
}

// The options after the hosts, in any order, up to a translation's "->".
bool parseRuleOptions(PfParser::Cursor &c, Draft &d)
{
    // Label and tag are open to each kind of rule. The other options depend on the kind, and the
    // groups are asked in turn until one answers something other than Unknown. Translation rules
    // belong to no group, so they accept label and tag alone.
    PfRule &r = d.base;
    const bool filterLike = r.kind == PfRule::Pass || r.kind == PfRule::Block || r.kind == PfRule::AnchorCall
        || r.kind == PfRule::Dummynet || r.kind == PfRule::NoDummynet || r.kind == PfRule::DummynetAnchor;
    const bool scrubLike = r.kind == PfRule::Scrub || r.kind == PfRule::ScrubAnchor;
    while (!c.atEnd() && !c.isPunct("->")) {
        QString opt;
        if (!c.takeText(&opt))
            return false;
        Clause clause = Clause::Unknown;
        if (opt == QLatin1String("label"))
            clause = taken(c.takeText(&r.label) && r.label.toUtf8().size() <= 63);
        else if (opt == QLatin1String("tag") && !c.atEnd())
            clause = taken(c.takeText(&r.tag));
        if (clause == Clause::Unknown && filterLike)
            clause = parseFilterOption(c, d, opt);
        if (clause == Clause::Unknown && r.kind == PfRule::Dummynet)
            clause = parseDummynetOption(c, d, opt);
        if (clause == Clause::Unknown && scrubLike)
            clause = parseScrubOption(c, r, opt);
        if (clause != Clause::Taken)
            return false;
    }
    return true;
}

// "port P", "port P:Q" or "port P:*" of a redirection's target.
bool parseRedirectPort(PfParser::Cursor &c, PfPort *port)
{
    QString v;
    if (!c.takeText(&v))
        return false;
    const int colon = int(v.indexOf(QLatin1Char(':')));
    // "8080" and "8080:*" both store the single port 8080 with equality, while "8000:8010" stores
    // both ends as a range.
    if (colon <= 0) {
        port->op = PF_OP_EQ;
        return parsePortNumber(v, &port->a);
    }
    if (!parsePortNumber(v.left(colon), &port->a))
        return false;
    const QString hi = v.mid(colon + 1);
    if (hi == QLatin1String("*")) {
        port->op = PF_OP_EQ;
        return true;
    }
    port->op = PF_OP_RRG;
    return parsePortNumber(hi, &port->b);
}

// "-> <address> [port ...] [static-port] [pool options]" of nat and rdr.
bool parseTranslationTarget(PfParser::Cursor &c, PfRule &r)
{
    if (!c.acceptPunct("->"))
        return false;
    QString badTarget;
    // A target must say where packets go, so a negated address and "any" are refused. The text in
    // badTarget is not used, and an unknown target ends as a plain syntax error.
    if (!parseAddrItem(c, &r.redirect, &badTarget) || r.redirect.neg || r.redirect.kind == PfAddr::Any)
        return false;
    r.hasRedirect = true;
    while (!c.atEnd()) {
        if (c.acceptWord("port") && r.kind == PfRule::Rdr) {
            if (!parseRedirectPort(c, &r.redirectPort))
                return false;
        } else if (c.acceptWord("static-port") && r.kind == PfRule::Nat) {
            r.staticPort = true;
        } else if (c.acceptWord("round-robin") || c.acceptWord("random") || c.acceptWord("bitmask")) {
        } else if (c.acceptWord("source-hash")) {
            QString key;
            if (!c.atEnd())
                c.takeText(&key);
        } else {
            return false;
        }
    }
    return true;
}

// What a rule means without saying it.
void settleRuleDefaults(Draft &d)
{
    PfRule &r = d.base;
    if (d.protos.empty())
        d.protos.push_back(0);
    // A pass rule that keeps state by default says so, so the printed rule
    // reads back as the same rule.
    if (r.kind == PfRule::Pass && r.state == PfRule::StateDefault)
        r.state = PfRule::StateKeep;
    // Stateful pass rules that say nothing about flags match on SYN set and ACK clear, which is
    // the first packet of a TCP connection. With "flags any", explicit flags or "no state" this is
    // left out.
    if (r.kind == PfRule::Pass && r.state != PfRule::StateNone && !r.flagsAny && !r.flagset) {
        r.flags = TH_SYN;
        r.flagset = TH_SYN | TH_ACK;
    }
}

// List expansion: one rule per protocol, address, port and icmp type, of
// matching address families. Answers how many rules it added.
size_t expandRule(const Draft &d, PfRulesetLoad &rs)
{
    // The number of rules is the product of the list sizes: two protocols and two destination
    // ports, all else single, give 2 × 2 = 4. The loops also fix the order of the rules, with the
    // protocol changing slowest and the icmp type fastest.
    size_t produced = 0;
    for (uint8_t proto : d.protos)
        for (const PfAddr &src : d.srcs)
            for (const PfPort &sp : d.sports)
                for (const PfAddr &dst : d.dsts)
                    for (const PfPort &dp : d.dports)
                        for (int icmp : d.icmpTypes) {
                            PfRule e = d.base;
                            e.proto = proto;
                            e.src = src;
                            e.sport = sp;
                            e.dst = dst;
                            e.dport = dp;
                            e.icmpType = icmp;
                            const uint8_t fa = src.af() ? src.af() : dst.af();
                            if ((src.af() && dst.af() && src.af() != dst.af()) || (e.af && fa && fa != e.af))
                                continue;
                            // A rule that did not name a family takes that of its addresses.
                            if (!e.af && fa)
                                e.af = fa;
                            if (e.kind == PfRule::Pass && e.proto != 0 && e.proto != IPPROTO_TCP && !d.base.flagsAny
                                && e.flagset == (TH_SYN | TH_ACK) && e.flags == TH_SYN) {
                                // The default S/SA only concerns TCP.
                                e.flags = e.flagset = 0;
                                e.flagsAny = false;
                            }
                            rs.rules.push_back(std::move(e));
                            ++produced;
                        }
    return produced;
}

// Tables the rule names exist in its anchor.
void referenceRuleTables(const Draft &d, PfRulesetLoad &rs)
{
    auto reference = [&](const QString &name) {
        for (const PfTableDef &t : rs.tables)
            if (t.name == name)
                return;
        // Only the name is filled in. parseTable recognises such an entry by its missing defined
        // mark and replaces it when the definition comes later.
        PfTableDef t;
        t.name = name;
        rs.tables.push_back(t);
    };
    for (const auto *hosts : {&d.srcs, &d.dsts})
        for (const PfAddr &a : *hosts)
            if (a.kind == PfAddr::Table)
                reference(a.name);
    if (!d.base.overloadTable.isEmpty())
        reference(d.base.overloadTable);
}

} // namespace

bool PfParser::parseRule(Cursor &c, const QString &anchor)
{
    // Runs the steps in the order of the grammar, then checks the draft as a whole, and touches
    // the ruleset only at the end. A rule that fails on the way therefore adds neither rules nor
    // tables.
    Draft d;
    PfRule &r = d.base;
    c.pos = 0;
    if (!parseRuleAction(c, m_blockPolicy, &r) || !parseRuleHeader(c, d))
        return false;
    QString bad;
    if (!parseRuleHosts(c, d, &bad)) {
        if (!bad.isEmpty()) {
            error(c, QStringLiteral("no IP address found for %1").arg(bad));
            c.failed = true;
        }
        return false;
    }
    if (!parseRuleOptions(c, d))
        return false;
    if ((r.kind == PfRule::Nat || r.kind == PfRule::Rdr) && !parseTranslationTarget(c, r))
        return false;
    // Each step stops at what it does not know, so tokens left over at this point mean a malformed
    // rule.
    if (!c.atEnd())
        return false;
    if (r.kind == PfRule::Dummynet && !d.hasPipe)
        return false;

    // Ports only mean something for TCP and UDP.
    if (d.hasPorts) {
        // Starts as false when no protocol was given, so a port without proto is refused as well.
        // In a list, one other protocol is enough: "{ tcp icmp }" with a port fails.
        bool onlyTcpUdp = !d.protos.empty();
        for (uint8_t p : d.protos)
            onlyTcpUdp &= p == IPPROTO_TCP || p == IPPROTO_UDP;
        if (!onlyTcpUdp) {
            error(c, QStringLiteral("port only applies to tcp/udp"));
            c.failed = true;
            return false;
        }
    }
    settleRuleDefaults(d);

    PfRulesetLoad &rs = ruleset(anchor);
    // Zero rules means that each combination mixed address families, and a rule that silently
    // vanished would be worse than an error.
    if (!expandRule(d, rs)) {
        error(c, QStringLiteral("no matching address family found"));
        c.failed = true;
        return false;
    }
    referenceRuleTables(d, rs);
    return true;
}

void PfParser::finish(PfLoadRequest *out)
{
    // Anchor files are read after the file that loads them, in order.
    for (size_t i = 0; i < m_pending.size(); ++i) {
        // A copy is needed, because parsing the anchor file may queue further anchors and so move
        // the elements of m_pending. The loop reads the size anew each round and thus reaches
        // those as well.
        const PendingAnchor p = m_pending[i];
        bool loadedTwice = false;
        // The first load of an anchor stands and a later one is reported at its own statement
        // without being read, so the rules of two files are not mixed in one anchor.
        for (size_t j = 0; j < i; ++j)
            loadedTwice |= m_pending[j].anchor == p.anchor;
        Cursor c;
        // Problems with opening the file are reported at the load statement; problems inside it
        // carry the file's own name and lines.
        c.file = p.fromFile;
        c.line = p.line;
        if (loadedTwice) {
            error(c, QStringLiteral("anchor %1 loaded twice").arg(p.anchor));
            continue;
        }
        QFile f(sysPath(p.file));
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxFileSize) {
            error(c, QStringLiteral("cannot load anchor %1 from %2: %3").arg(p.anchor, p.file, f.errorString()));
            continue;
        }
        ruleset(p.anchor);
        // The depth carries on from the loading file, so includes within an anchor file count
        // towards the same limit.
        parseLines(QString::fromUtf8(f.readAll()), p.file, p.anchor, p.depth + 1);
    }
    // Emptied so that a later parse with this object does not load the same anchors again.
    m_pending.clear();
    // A null request is allowed; the parse then serves only to collect errors.
    if (out) {
        out->rulesets = m_rulesets;
        out->tableEntriesLimit = m_tableEntriesLimit;
        out->skipInterfaces.assign(m_skip.begin(), m_skip.end());
    }
}
