/*
 * Independent text helpers without shared mutable state: similarity by edit distance, the local
 * day's start, blank folding and strict integer reading. The similarity counts grapheme clusters,
 * so a letter with its combining accent costs one edit, not two.
 */
#include "TextUtilities.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

QStringList userPerceivedCharacters(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        out.append(text.mid(start, finder.position() - start));
        start = finder.position();
    }
    return out;
}

double stringSimilarity(const QString &first, const QString &second, bool ignoreCase,
                        bool trimWhitespace)
{
    QString a = ignoreCase ? first.toLower() : first;
    QString b = ignoreCase ? second.toLower() : second;
    if (trimWhitespace) {
        a = a.trimmed();
        b = b.trimmed();
    }
    const QStringList s = userPerceivedCharacters(a);
    const QStringList t = userPerceivedCharacters(b);
    const qsizetype longest = std::max(s.size(), t.size());
    // Two empty texts are the same text.
    if (longest == 0)
        return 1.0;

    // Two rows: the previous row runs over the first text's characters.
    std::vector<qsizetype> previous(s.size() + 1);
    std::vector<qsizetype> current(s.size() + 1);
    for (qsizetype j = 0; j <= s.size(); ++j)
        previous[j] = j;
    for (qsizetype i = 1; i <= t.size(); ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= s.size(); ++j) {
            // Equal characters cost nothing; otherwise one edit is added to the cheapest of
            // insertion, deletion and replacement.
            if (s[j - 1] == t[i - 1])
                current[j] = previous[j - 1];
            else
                current[j] = 1 + std::min({current[j - 1], previous[j], previous[j - 1]});
        }
        std::swap(previous, current);
    }
    // The swap leaves the last finished row in `previous`. With an empty second text the loop
    // never ran, and the starting row gives the first text's length.
    const qsizetype distance = previous[s.size()];
    // "kitten" and "sitting" are 3 edits apart and the longer has 7 characters: 1 - 3/7, about
    // 0.57.
    return 1.0 - double(distance) / double(longest);
}

double startOfTodayEpoch()
{
    return double(QDate::currentDate().startOfDay(Qt::LocalTime).toMSecsSinceEpoch()) / 1000.0;
}

QString splitWords(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.split(blanks, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

std::optional<qint64> wholeInteger(QStringView text)
{
    // toLongLong skips surrounding blanks by itself, so they are refused here; the empty test must
    // come first because front() needs a character. Overflow is refused below through `ok`.
    if (text.isEmpty() || text.front().isSpace() || text.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}
