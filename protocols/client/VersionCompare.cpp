/*
 * Build texts are ordered by walking both in step, with runs of digits compared as numbers and
 * other characters one by one. The two predicates at the end turn the sign of that result into a
 * yes or no.
 */
#include "VersionCompare.h"

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

// Returns -1, 0 or 1. "1.10" against "1.9" gives 1, because the run "10" is longer than "9";
// "1.010" equals "1.10".
int compareNumericText(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            // Without leading zeros, a longer run is the larger number; runs
            // of equal length compare digit by digit. No run can overflow.
            while (i < endA - 1 && a[i] == QLatin1Char('0'))
                ++i;
            while (j < endB - 1 && b[j] == QLatin1Char('0'))
                ++j;
            const qsizetype lengthA = endA - i, lengthB = endB - j;
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            for (; i < endA; ++i, ++j)
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is used up: the one with characters left is the larger, so "1.2.0" comes after
    // "1.2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// A newer installed build counts as current too. An empty one does not, unless the carried build
// is also empty.
bool installedHelperIsCurrent(const QString &installedBuild, const QString &carriedBuild)
{
    return installedBuild == carriedBuild || compareNumericText(installedBuild, carriedBuild) >= 0;
}

bool updateIsAvailable(const QString &currentBuild, const QString &latestBuild)
{
    return currentBuild != latestBuild && compareNumericText(currentBuild, latestBuild) < 0;
}
