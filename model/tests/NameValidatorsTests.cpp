/*
 * Checks the text rules for table names, service names and ports, along with the text similarity
 * measure and the start of the local day. Port text has two levels: isValidPortRange accepts only
 * the exact plain form of a range, while plainPortText tidies loose input into that form or
 * refuses it. The similarity is one minus the edit distance divided by the longer length, counted
 * in characters as a reader sees them.
 */
#include "model/NameValidators.h"
#include "model/TextUtilities.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

TEST(NameValidators, CharacterSets)
{
    // Both sets have the same size but differ: the dot belongs only to the first and the space
    // only to the second.
    EXPECT_EQ(nameCharacters().size(), 65);
    EXPECT_EQ(serviceNameCharacters().size(), 65);
    EXPECT_TRUE(nameCharacters().contains("."));
    EXPECT_FALSE(nameCharacters().contains(" "));
    EXPECT_TRUE(serviceNameCharacters().contains(" "));
    EXPECT_FALSE(serviceNameCharacters().contains("."));
}

// A valid name has 3 to 24 characters, does not begin with an underscore and holds no accented
// letters.
TEST(NameValidators, TableNames)
{
    const std::pair<QString, bool> cases[] = {
        {"ab", false},
        {"abc", true},
        {QString(24, 'x'), true},
        {QString(25, 'x'), false},
        {"_abc", false},
        {"a_bc", true},
        {"my.list", true},
        {"my list", false},
        {QString::fromUtf8("caf\xC3\xA9s"), false},
        {"", false},
        {"a-b", true},
    };
    for (const auto &[name, valid] : cases)
        EXPECT_EQ(isValidName(name), valid) << name.toStdString();
}

// The length limits match those of table names, but a leading underscore is allowed, and so is a
// space where table names take a dot.
TEST(NameValidators, ServiceNames)
{
    const std::pair<QString, bool> cases[] = {
        {"my service", true}, {"_svc", true},  {"svc.1", false},
        {"ab", false},        {QString(24, 'x'), true}, {QString(25, 'x'), false},
    };
    for (const auto &[name, valid] : cases)
        EXPECT_EQ(isValidServiceName(name), valid) << name.toStdString();
}

// The ends must lie between 1 and 65535 with the first strictly below the second, so 80:80 fails.
// Signs, spaces and leading zeros are refused although a number parser might take them, and the
// twenty-digit number would overflow 64 bits.
TEST(NameValidators, PortRanges)
{
    const std::pair<const char *, bool> cases[] = {
        {"1000:2000", true}, {"2000:1000", false}, {"80:80", false},   {"0:10", false},
        {"1:65535", true},   {"1:65536", false},   {":80", false},     {"1:2:3", false},
        {"+5:10", false},    {"5 :10", false},     {"80", false},      {"-5:10", false},
        {"05:10", false},    {"5:10", true},
        {"a:b", false},      {"", false},          {"99999999999999999999:1", false},
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(isValidPortRange(text), valid) << text;
}

// What a port field or a stored file may hold, in the form PF reads.
TEST(NameValidators, PlainPortTexts)
{
    // A nullptr marks text that must be refused. A plus sign, leading zeros and outer spaces are
    // dropped from each number, so "022: 023" becomes "22:23", but a space between digits is not
    // joined up.
    const std::pair<const char *, const char *> cases[] = {
        {"22", "22"},         {"+22", "22"},        {"022", "22"},        {" 22", "22"},
        {"22 ", "22"},        {"+22:23", "22:23"},  {"022: 023", "22:23"}, {"22:23", "22:23"},
        {"65535", "65535"},   {"-22", nullptr},     {"0", nullptr},       {"65536", nullptr},
        {"23:22", nullptr},   {"22:22", nullptr},   {"2 2", nullptr},     {"", nullptr},
        {"22:", nullptr},     {"1:2:3", nullptr},   {"ssh", nullptr},     {"++22", nullptr},
    };
    for (const auto &[text, plain] : cases)
        EXPECT_EQ(plainPortText(QString::fromLatin1(text)),
                  plain ? std::optional<QString>(QString::fromLatin1(plain)) : std::nullopt)
            << text;
}

TEST(StringSimilarity, Examples)
{
    EXPECT_DOUBLE_EQ(stringSimilarity("ssh", "ssh", false, false), 1.0);
    // One added letter over the longer length of 4 gives 1 - 1/4.
    EXPECT_DOUBLE_EQ(stringSimilarity("ssh", "sshd", true, true), 0.75);
    EXPECT_DOUBLE_EQ(stringSimilarity("SSH", "ssh", true, true), 1.0);
    EXPECT_DOUBLE_EQ(stringSimilarity("SSH", "ssh", false, false), 0.0);
    EXPECT_DOUBLE_EQ(stringSimilarity("  http\n", "http", false, true), 1.0);
    // Two substitutions and one insertion make 3 edits, over the 7 letters of the longer word.
    EXPECT_DOUBLE_EQ(stringSimilarity("kitten", "sitting", false, false), 1.0 - 3.0 / 7.0);
    EXPECT_DOUBLE_EQ(stringSimilarity("abc", "", false, false), 0.0);
}

TEST(StringSimilarity, TwoEmptyTextsAreEqual)
{
    EXPECT_DOUBLE_EQ(stringSimilarity("", "", true, true), 1.0);
    // Trimming leaves nothing on either side, where dividing by the longer length would be 0/0;
    // the result is defined as 1.
    EXPECT_DOUBLE_EQ(stringSimilarity("   ", "\n", false, true), 1.0);
}

TEST(StringSimilarity, CountsUserPerceivedCharacters)
{
    // "e" + combining acute is one character; so is an emoji of two code units.
    const QString composed = QString::fromUtf8("e\xCC\x81");
    EXPECT_EQ(userPerceivedCharacters(composed).size(), 1);
    // One substitution in two characters gives 0.5; counted in code units it would be one edit in
    // three.
    EXPECT_DOUBLE_EQ(stringSimilarity(composed + "x", "ex", false, false), 0.5);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x94\xA5");
    EXPECT_DOUBLE_EQ(stringSimilarity(emoji + "a", "ba", false, false), 0.5);
}

TEST(StartOfToday, IsLocalMidnightOfToday)
{
    const double start = startOfTodayEpoch();
    // The start is in seconds, while Qt takes milliseconds.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(start * 1000));
    EXPECT_EQ(at.date(), QDate::currentDate());
    EXPECT_LE(start, double(QDateTime::currentSecsSinceEpoch()));
    // Only the minute is compared, since in zones that put the clock forward at midnight the day
    // begins at 01:00.
    EXPECT_EQ(at.time().minute(), 0);
}

} // namespace
