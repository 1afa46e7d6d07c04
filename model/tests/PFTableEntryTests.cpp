/*
 * Checks how a typed address entry becomes text for a pf table, and which texts count as plain
 * enough to go there. Entries are parsed with TVAddress::make and written with pfTableEntryText,
 * and the result must itself pass isPFEntryText. The last test holds pfEntryBounds, which reads a
 * text once, against isPFEntryText followed by parseAddressBounds.
 */
#include "model/PFTableEntry.h"

#include <QRandomGenerator>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Every form the entry parser accepts reaches a table as pfctl reads it:
// as typed when pfctl reads that, else the same block written plainly.
TEST(PFTableEntry, EveryAcceptedEntryHasATableForm)
{
    const std::pair<const char *, const char *> cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"10.1.2.3/8", "10.1.2.3/8"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"::/0", "::/0"},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
        {"2001:db8::/32", "2001:db8::/32"},
        {"2001:db8::/64/9", "2001:db8::/64"},
        {"2001:db8::/+64", "2001:db8::/64"},
        {"0x0a/8", "10.0.0.0/8"},
        {"0xc0a801/24", "192.168.1.0/24"},
        {"10/8", "10.0.0.0/8"},
        {"172.16/12", "172.16.0.0/12"},
        {"010.1.2.0/24", "10.1.2.0/24"},
    };
    for (const auto &[typed, inTable] : cases) {
        const TVAddress::Ptr entry = TVAddress::make(QString::fromLatin1(typed));
        ASSERT_TRUE(entry) << typed;
        EXPECT_EQ(pfTableEntryText(*entry), std::optional<QString>(QString::fromLatin1(inTable))) << typed;
        EXPECT_TRUE(isPFEntryText(*pfTableEntryText(*entry))) << typed;
    }
}

TEST(PFTableEntry, PlainFormsOnly)
{
    for (const char *text : {"1.2.3.4", "1.2.3.4/0", "1.2.3.4/32", "::1", "::1/128", "fe80::/10"})
        EXPECT_TRUE(isPFEntryText(QString::fromLatin1(text))) << text;
    for (const char *text : {"", "1.2.3", "01.2.3.4", "1.2.3.4/", "1.2.3.4/33", "1.2.3.4/08", "1.2.3.4/+8",
                             "1.2.3.4/8/8", "::1/129", "::1/64/9", "0x0a/8", "10/8", "1.2.3.4 ", "fe80::1%en0"})
        EXPECT_FALSE(isPFEntryText(QString::fromLatin1(text))) << text;
    // An entry no parser made has no table form.
    TVAddress damaged;
    // The fields are set by hand, past the parser, so pfTableEntryText has to look at the address
    // text itself and not rely on isRange or version.
    damaged.address = QStringLiteral("1.2.3.0/24 ; x");
    damaged.version = 4;
    damaged.isRange = true;
    EXPECT_FALSE(pfTableEntryText(damaged));
}

// Reading a text once for both questions gives what asking the two in turn
// gives, on the edges of both (prefixes 0, 32, 128, dots inside IPv6,
// leading zeros, a second "/") and on random texts of their pieces.
TEST(PFTableEntry, EntryBoundsAsBothReadThem)
{
    const auto expectSame = [](const QString &text) {
        const std::optional<AddressBounds> once = pfEntryBounds(text);
        const std::optional<AddressBounds> apart = isPFEntryText(text) ? parseAddressBounds(text) : std::nullopt;
        // An ASSERT in a lambda leaves only the lambda, so a mismatch here ends this text and the
        // loops go on to the next one.
        ASSERT_EQ(once.has_value(), apart.has_value()) << text.toStdString();
        if (!once)
            return;
        EXPECT_EQ(once->version, apart->version) << text.toStdString();
        EXPECT_EQ(once->isRange, apart->isRange) << text.toStdString();
        EXPECT_EQ(once->min4, apart->min4) << text.toStdString();
        EXPECT_EQ(once->max4, apart->max4) << text.toStdString();
        EXPECT_EQ(once->min6, apart->min6) << text.toStdString();
        EXPECT_EQ(once->max6, apart->max6) << text.toStdString();
    };
    for (const char *text : {"1.2.3.4", "10.1.2.3/8", "10.1.2.3/31", "10.1.2.3/32", "10.1.2.3/0", "0.0.0.0/0",
                             "0.0.0.0/1", "::/0", "::1/0", "::/1", "2001:db8::/127", "2001:db8::/128", "::1/128",
                             "::ffff:1.2.3.4/32", "::ffff:1.2.3.4/96", "::ffff:1.2.3.4", "2001:db8::/32",
                             "1.2.3.4/08", "1.2.3.4/33", "::/129", "1.2.3.4/8/8", "1.2.3.4/", "/8", "", "10/8",
                             "0x0a/8", "01.2.3.4/8", "1.2.3.4 /8"})
        expectSame(QString::fromLatin1(text));
    // The dot and the slash are listed twice to be drawn twice as often as another piece.
    const QStringList pieces {"1", "0", "25", "255", "256", "01", ".", ".", ":", "::", "/", "/", "32", "128", "127",
                              "ffff", "1.2.3.4", "0.0.0.0", "x", " "};
    // A fixed seed gives the same texts in every run, so a failure can be repeated.
    QRandomGenerator random(1227);
    for (int i = 0; i < 20000; ++i) {
        QString text;
        // The upper bound is exclusive: one to nine pieces.
        const int length = random.bounded(1, 10);
        for (int k = 0; k < length; ++k)
            text += pieces[random.bounded(int(pieces.size()))];
        expectSame(text);
    }
}

} // namespace
