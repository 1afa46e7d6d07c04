#pragma once
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// The text cut into user-perceived characters (grapheme clusters).
QStringList userPerceivedCharacters(const QString &text);

// Levenshtein similarity over user-perceived characters: 1 - distance / the
// longer length, so 1 for equal texts (two empty texts included) and 0 for
// texts with nothing in common.
double stringSimilarity(const QString &first, const QString &second, bool ignoreCase,
                        bool trimWhitespace);

// The start of the current local day, in seconds since 1970 (UTC).
double startOfTodayEpoch();

// Runs of white space and line ends become one space; no space at either end.
QString splitWords(const QString &text);

// The value of a whole decimal integer with an optional sign ("+5", "-1",
// "22"); none for anything else, blanks around it included.
std::optional<qint64> wholeInteger(QStringView text);
