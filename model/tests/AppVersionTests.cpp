/*
 * Checks the version and build texts taken from a bundle's property map, with their fallbacks for
 * missing, empty or wrongly typed values, and the joining of words split by white space.
 */
#include "model/TextUtilities.h"
#include "model/state/AppVersion.h"

#include <gtest/gtest.h>

namespace {

TEST(AppVersion, VersionTextsAndTheirFallBacks)
{
    const QVariantMap none;
    EXPECT_EQ(appVersionStringFrom(none), "2.0");
    EXPECT_EQ(appBuildStringFrom(none), "1");
    // The full text has its own fallback for the build, 000, where the build alone falls back to
    // 1.
    EXPECT_EQ(fullVersionStringFrom(none), "2.0 (build 000)");

    const QVariantMap empty = {{"CFBundleShortVersionString", ""}, {"CFBundleVersion", ""}};
    EXPECT_EQ(appVersionStringFrom(empty), "2.0");
    EXPECT_EQ(appBuildStringFrom(empty), "1");
    EXPECT_EQ(fullVersionStringFrom(empty), "2.0 (build 000)");

    // Numbers are not converted to text: 2.1 gives the fallback "2.0", not "2.1".
    const QVariantMap wrongKind = {{"CFBundleShortVersionString", 2.1}, {"CFBundleVersion", qlonglong(5)}};
    EXPECT_EQ(appVersionStringFrom(wrongKind), "2.0");
    EXPECT_EQ(appBuildStringFrom(wrongKind), "1");

    const QVariantMap real = {{"CFBundleShortVersionString", "2.3.1"}, {"CFBundleVersion", "417"}};
    EXPECT_EQ(appVersionStringFrom(real), "2.3.1");
    EXPECT_EQ(appBuildStringFrom(real), "417");
    EXPECT_EQ(fullVersionStringFrom(real), "2.3.1 (build 417)");
}

TEST(TextUtilities, SplitWords)
{
    EXPECT_EQ(splitWords("  pass   in\n quick "), "pass in quick");
    EXPECT_EQ(splitWords(""), "");
    EXPECT_EQ(splitWords(" \t\r\n "), "");
    EXPECT_EQ(splitWords("one"), "one");
}

} // namespace
