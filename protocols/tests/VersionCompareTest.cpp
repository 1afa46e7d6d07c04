/*
 * Checks the text comparison and the two build decisions against tables, running each row under a
 * trace that names its two texts. The second table reads one pair both ways: as installed and
 * carried build, and as running and latest build.
 */
#include "protocols/client/VersionCompare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VersionCompare, NumericTextTable)
{
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    // Some pairs stand in both orders, so an answer that leans to one side fails. In "2.9" against
    // "2.10" the run 9 is less than 10, giving -1, where plain character order would give 1.
    const Case cases[] = {
        {"616", "616", 0},
        {"0616", "616", 0},
        {"616", "0616", 0},
        {"616", "617", -1},
        {"617", "616", 1},
        {"999", "1000", -1},
        {"1000", "999", 1},
        {"2.9", "2.10", -1},
        {"2.10.1", "2.10", 1},
        {"", "", 0},
        {"", "1", -1},
        {"1", "", 1},
        {"616", "abc", -1},   // a digit sorts before a letter
        {"abc", "abd", -1},
        {"616a", "616b", -1},
        {"00000000000000000000000000001", "1", 0},   // no overflow on long runs
        {"99999999999999999999999999999", "100000000000000000000000000000", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareNumericText(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected);
    }
}

TEST(VersionCompare, HelperAndUpdateDecisionTable)
{
    struct Case {
        const char *installedOrCurrent;
        const char *carriedOrLatest;
        bool helperIsCurrent;
        bool updateOffered;
    };
    // The two answers are opposite in each row: an update is offered just when the first build
    // sorts before the second. "0616" and "616" differ as text but count as equal, so the helper
    // stays and nothing is offered.
    const Case cases[] = {
        {"616", "617", false, true},
        {"617", "616", true, false},
        {"616", "616", true, false},
        {"0616", "616", true, false},
        {"999", "1000", false, true},
        {"616", "<html>", false, true},   // a letter sorts after digits
        {"616", "", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.installedOrCurrent) + " vs " + c.carriedOrLatest);
        const QString a = QString::fromLatin1(c.installedOrCurrent), b = QString::fromLatin1(c.carriedOrLatest);
        EXPECT_EQ(installedHelperIsCurrent(a, b), c.helperIsCurrent);
        EXPECT_EQ(updateIsAvailable(a, b), c.updateOffered);
    }
}

} // namespace
