/*
 * Covers the path from an address text to numeric bounds and back to blocks. Parsing turns a text
 * into a version and a lowest and highest address, which `holds` then compares; the tools below it
 * compute those bounds, split ranges into CIDR blocks and write blocks as text. Several entry
 * points read similar texts under different rules, so a text refused by one can be accepted by
 * another, and the tables fix those differences. IPv4 bounds are 32-bit numbers in address order
 * and IPv6 bounds are eight 16-bit groups, highest first.
 */
#include "model/CVTools.h"
#include "model/tests/LogCapture.h"
#include "model/KPBIPTools.h"
#include "model/TVAddress.h"
#include "model/TVMatchIP.h"
#include "model/TVValidateIP.h"
#include "platform/foundation/SystemLog.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

constexpr quint32 ip(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// A group with all 16 bits set, as the upper bound of a block has wherever the prefix leaves the
// group free.
constexpr quint16 F = 0xffff;

// One row of the parser table: what a text becomes, or nullopt for refused.
struct V4 {
    // Both ends belong to the range; a single address has them equal.
    quint32 min, max;
};
struct V6 {
    IPv6Groups min, max;
};
struct Row {
    const char *text;
    // An accepted row fills exactly one of the two optionals below, and that choice also tells the
    // test which version to expect. Refused rows leave all later fields at their defaults.
    bool accepted;
    bool isRange = false;
    std::optional<V4> v4{};
    std::optional<V6> v6{};
};

// Bounds come from clearing and setting the bits after the prefix. In 172.16/12 the missing octets
// count as zero and four bits of the second stay free, so it runs from 16 to 31. In
// 2001:db8:1234::/20 only the top four bits of 0x0db8 are kept, giving 0x0000 to 0x0fff. Leading
// zeros are read as decimal in a block but refused in a single address. A second slash is ignored
// after an IPv6 prefix and refused after an IPv4 one.
const Row kRows[] = {
    // Single addresses.
    {"192.168.1.10", true, false, V4{ip(192, 168, 1, 10), ip(192, 168, 1, 10)}},
    {"0.0.0.0", true, false, V4{0, 0}},
    {"255.255.255.255", true, false, V4{0xffffffffu, 0xffffffffu}},
    {"::1", true, false, std::nullopt, V6{{0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 1}}},
    {"::", true, false, std::nullopt, V6{{}, {}}},
    {"::ffff:10.0.0.1", true, false, std::nullopt,
     V6{{0, 0, 0, 0, 0, 65535, 2560, 1}, {0, 0, 0, 0, 0, 65535, 2560, 1}}},
    {"1:2:3:4:5:6:7:8", true, false, std::nullopt, V6{{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}}},
    {"1::2:3:4:5:6:7", true, false, std::nullopt, V6{{1, 0, 2, 3, 4, 5, 6, 7}, {1, 0, 2, 3, 4, 5, 6, 7}}},
    {"1:2:3:4:5:6:7::", true, false, std::nullopt, V6{{1, 2, 3, 4, 5, 6, 7, 0}, {1, 2, 3, 4, 5, 6, 7, 0}}},
    {"FE80::ABCD", true, false, std::nullopt, V6{{0xfe80, 0, 0, 0, 0, 0, 0, 0xabcd}, {0xfe80, 0, 0, 0, 0, 0, 0, 0xabcd}}},
    // IPv4 blocks, the whole space and prefixes that cut inside an octet.
    {"0.0.0.0/0", true, true, V4{0, 0xffffffffu}},
    {"10.0.0.0/8", true, true, V4{ip(10, 0, 0, 0), ip(10, 255, 255, 255)}},
    {"10.1.2.3/8", true, true, V4{ip(10, 0, 0, 0), ip(10, 255, 255, 255)}},
    {"10/8", true, true, V4{ip(10, 0, 0, 0), ip(10, 255, 255, 255)}},
    {"172.16/12", true, true, V4{ip(172, 16, 0, 0), ip(172, 31, 255, 255)}},
    {"1.2.3/24", true, true, V4{ip(1, 2, 3, 0), ip(1, 2, 3, 255)}},
    {"1.2.3.4/1", true, true, V4{0, ip(127, 255, 255, 255)}},
    {"128.0.0.0/1", true, true, V4{ip(128, 0, 0, 0), 0xffffffffu}},
    {"1.2.3.5/31", true, true, V4{ip(1, 2, 3, 4), ip(1, 2, 3, 5)}},
    {"10.0.1.0/23", true, true, V4{ip(10, 0, 0, 0), ip(10, 0, 1, 255)}},
    {"192.168.0.200/25", true, true, V4{ip(192, 168, 0, 128), ip(192, 168, 0, 255)}},
    {"010.001.0.0/16", true, true, V4{ip(10, 1, 0, 0), ip(10, 1, 255, 255)}},
    // A hexadecimal network is taken by its bytes, as the block syntax reads it.
    {"0x0a/8", true, true, V4{ip(10, 0, 0, 0), ip(10, 255, 255, 255)}},
    {"0x0a000000/8", true, true, V4{ip(10, 0, 0, 0), ip(10, 255, 255, 255)}},
    // IPv6 blocks, prefixes inside a group and across group boundaries.
    {"::/0", true, true, std::nullopt, V6{{0, 0, 0, 0, 0, 0, 0, 0}, {F, F, F, F, F, F, F, F}}},
    {"::/1", true, true, std::nullopt, V6{{0, 0, 0, 0, 0, 0, 0, 0}, {0x7fff, F, F, F, F, F, F, F}}},
    {"2001:db8::/32", true, true, std::nullopt, V6{{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, {0x2001, 0xdb8, F, F, F, F, F, F}}},
    {"2001:db8:1234::/20", true, true, std::nullopt,
     V6{{0x2001, 0x0000, 0, 0, 0, 0, 0, 0}, {0x2001, 0x0fff, F, F, F, F, F, F}}},
    {"2001:db8::/17", true, true, std::nullopt, V6{{0x2001, 0, 0, 0, 0, 0, 0, 0}, {0x2001, 0x7fff, F, F, F, F, F, F}}},
    {"2001:db8::/64/9", true, true, std::nullopt,
     V6{{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, {0x2001, 0xdb8, 0, 0, F, F, F, F}}},
    {"fe80::/10", true, true, std::nullopt, V6{{0xfe80, 0, 0, 0, 0, 0, 0, 0}, {0xfebf, F, F, F, F, F, F, F}}},
    {"::1/127", true, true, std::nullopt, V6{{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1}}},
    {"::ffff:1.2.3.4/96", true, true, std::nullopt,
     V6{{0, 0, 0, 0, 0, F, 0, 0}, {0, 0, 0, 0, 0, F, F, F}}},
    {"2001:db8::/+64", true, true, std::nullopt,
     V6{{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0}, {0x2001, 0xdb8, 0, 0, F, F, F, F}}},
    // Refused: the /32 of a dotted address, prefix 0 of anything but the
    // whole space, prefixes out of range, however they are written.
    {"192.168.1.1/32", false},
    {"::ffff:1.2.3.4/32", false},
    {"1.2.3.4/032", false},
    {"10/32", false},
    {"10.0.0.0/0", false},
    {"10.0.0.0/00", false},
    {"::1/0", false},
    {"1.2.3.4/33", false},
    {"::1/128", false},
    {"2001:db8::/-64", false},
    {"2001:db8::/", false},
    // Refused: strict address syntax, no trimming, no zone.
    {"01.2.3.4", false},
    {" 1.2.3.4", false},
    {"1.2.3.4 ", false},
    {"fe80::1%en0", false},
    {"1.2.3", false},
    {"1.2.3.4.5", false},
    {"256.1.1.1", false},
    {"1:2:3:4::5:6:7:8", false},
    {"1:2:3:4:5:6:7:8:9", false},
    {":1::2", false},
    {"1::2::3", false},
    {"12345::", false},
    {"1.2.3.4/", false},
    {"/8", false},
    {"1.2.3.4/8/8", false},
    {"1.2.3.4.5/8", false},
    {"256.0.0.0/8", false},
    {"0x/8", false},
    {"1.2.3.4/-8", false},
    {"host.example.com", false},
    {"", false},
};

TEST(TVAddress, ParserTable)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.text);
        const QString text = QString::fromLatin1(row.text);
        const std::optional<TVAddress> a = TVAddress::parse(text);
        // A mismatch ends the test here, so an address that should have been refused is never
        // compared with a row that has no bounds.
        ASSERT_EQ(a.has_value(), row.accepted);
        if (!a)
            continue;
        EXPECT_EQ(a->address, text);
        EXPECT_EQ(a->isRange, row.isRange);
        if (row.v4) {
            EXPECT_EQ(a->version, 4);
            EXPECT_EQ(a->min4, row.v4->min);
            EXPECT_EQ(a->max4, row.v4->max);
            EXPECT_FALSE(a->min6 || a->max6);
        } else {
            ASSERT_TRUE(row.v6);
            EXPECT_EQ(a->version, 6);
            // Both optionals must be set before they are dereferenced below.
            ASSERT_TRUE(a->min6 && a->max6);
            EXPECT_EQ(*a->min6, row.v6->min);
            EXPECT_EQ(*a->max6, row.v6->max);
            EXPECT_EQ(a->min4, 0u);
            EXPECT_EQ(a->max4, 0u);
        }
        // computeRange alone gives the bounds the parser gave.
        TVAddress again;
        // The version and the range mark are set before the call, because `computeRange` is given
        // only the text and does not report either.
        again.version = a->version;
        again.isRange = a->isRange;
        again.computeRange(text);
        EXPECT_EQ(again.min4, a->min4);
        EXPECT_EQ(again.max4, a->max4);
        EXPECT_EQ(again.min6, a->min6);
        EXPECT_EQ(again.max6, a->max6);
    }
}

TEST(TVAddress, TextsWithNulOrNonAsciiCharactersAreRefused)
{
    // A C string would end at the NUL and accept what comes before it.
    const QString withNul = QStringLiteral("1.2.3.4") + QChar(0) + QStringLiteral("junk");
    EXPECT_FALSE(TVAddress::parse(withNul));
    EXPECT_FALSE(TVAddress::parse(QStringLiteral("10.0.0.0/8") + QChar(0)));
    EXPECT_FALSE(TVAddress::parse(QStringLiteral("::1") + QChar(0)));
    // The same text goes through the separate validators too, since each of them has to refuse it
    // by itself.
    EXPECT_FALSE(TVValidateIP::isValidIpAddress(withNul));
    EXPECT_FALSE(TVMatchIP::validateIPV4cidr(QStringLiteral("10/8") + QChar(0)));
    // Full-width and Arabic-Indic digits are digits to Unicode, not to the parser.
    EXPECT_FALSE(TVAddress::parse(QString::fromUtf8("\xef\xbc\x91.2.3.4")));
    // The last character is the Arabic-Indic digit four, placed at the end so that a reader
    // stopping at the first foreign character would be noticed.
    EXPECT_FALSE(TVAddress::parse(QString::fromUtf8("1.2.3.\xd9\xa4")));
}

TEST(TVAddress, EntriesAreEqualOnlyToThemselves)
{
    const TVAddress::Ptr a = TVAddress::make(QStringLiteral("10.0.0.1"));
    const TVAddress::Ptr b = TVAddress::make(QStringLiteral("10.0.0.1"));
    ASSERT_TRUE(a && b);
    // These are pointers, so equality means the same object; two entries made from one text stay
    // distinct.
    EXPECT_NE(a, b);
    // Where `parse` refuses a text, `make` returns null, here for the /32 of a dotted address.
    EXPECT_EQ(TVAddress::make(QStringLiteral("10.0.0.1/32")), nullptr);
}

TEST(TVAddress, HoldsComparesBoundsInclusivelyAndNeverAcrossVersions)
{
    // The result is dereferenced unchecked, so every text in the table must be one the parser
    // accepts; a /32 could not be used.
    auto entry = [](const char *t) { return *TVAddress::parse(QString::fromLatin1(t)); };
    struct Case {
        const char *entry, *query;
        bool holds;
    } cases[] = {
        {"10.0.0.0/8", "10.0.0.0", true},
        {"10.0.0.0/8", "10.255.255.255", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"10.0.0.0/8", "9.255.255.255", false},
        {"10.0.0.0/8", "10.0.0.0/16", true},
        {"10.0.0.0/8", "10.0.0.0/7", false},
        {"10.0.0.0/8", "::1", false},
        {"0.0.0.0/0", "255.255.255.255", true},
        {"0.0.0.0/0", "::", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "10.0.0.0/30", false},
        {"::/0", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"::/0", "0.0.0.0", false},
        {"2001:db8::/32", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"2001:db8::/32", "2001:db9::", false},
        {"2001:db8::/32", "2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", false},
        {"2001:db8::/32", "2001:db8:1::/48", true},
        {"2001:db8::/32", "2001:db8::/31", false},
        {"::1", "::1", true},
        {"::1", "::2", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(entry(c.entry).holds(entry(c.query)), c.holds) << c.entry << " holds " << c.query;
}

// Tools on their own.

using modeltest::capture;
using modeltest::logged;

TEST(KPBIPTools, LessThanIncludesEqualityAndLogsWrongLengths)
{
    const QList<quint16> one = {0, 0, 0, 0, 0, 0, 0, 1};
    const QList<quint16> two = {0, 0, 0, 0, 0, 0, 0, 2};
    // The captured lines are shared between tests, so they are emptied before the sink is put in
    // place.
    logged.clear();
    setLogSink(capture);
    EXPECT_TRUE(KPBIPTools::lessThan(one, one));
    EXPECT_TRUE(KPBIPTools::lessThan(one, two));
    EXPECT_FALSE(KPBIPTools::lessThan(two, one));
    // The first group that differs decides: 1 against 0 settles it, although the last group is
    // smaller.
    EXPECT_FALSE(KPBIPTools::lessThan(QList<quint16>{1, 0, 0, 0, 0, 0, 0, 0}, two));
    EXPECT_TRUE(logged.isEmpty());
    // Seven groups instead of eight are logged as an error, and the answer is still true.
    EXPECT_TRUE(KPBIPTools::lessThan(QList<quint16>{0, 0, 0, 0, 0, 0, 0}, two));
    // The sink is taken out before the assertion below, which could leave the test early and keep
    // it installed for later ones.
    setLogSink(nullptr);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0], "Internal Error! invalid ipv6 address comparing [0, 0, 0, 0, 0, 0, 0] with "
                         "[0, 0, 0, 0, 0, 0, 0, 2]");
}

TEST(KPBIPTools, BlockBoundsAtEveryPrefixEdge)
{
    // Prefix 0 is an edge of its own: shifting a 32-bit value by 32 is undefined in C++, so a mask
    // cannot simply be made by that shift.
    EXPECT_EQ(KPBIPTools::ipv4Bounds(ip(1, 2, 3, 4), 0), (IPv4Bounds{0, 0xffffffffu}));
    EXPECT_EQ(KPBIPTools::ipv4Bounds(ip(1, 2, 3, 4), 32), (IPv4Bounds{ip(1, 2, 3, 4), ip(1, 2, 3, 4)}));
    EXPECT_EQ(KPBIPTools::ipv4Bounds(ip(1, 2, 3, 4), 24), (IPv4Bounds{ip(1, 2, 3, 0), ip(1, 2, 3, 255)}));
    // Nine bits keep the first octet and the top bit of the second. That bit is 0 in the octet 2,
    // so the second octet runs from 0 to 127.
    EXPECT_EQ(KPBIPTools::ipv4Bounds(ip(1, 2, 3, 4), 9), (IPv4Bounds{ip(1, 0, 0, 0), ip(1, 127, 255, 255)}));

    const IPv6Groups a = {0x2001, 0xdb8, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ipTools().ipv6CIDRRange(QStringLiteral("::/0")),
              (IPv6Bounds{{0, 0, 0, 0, 0, 0, 0, 0}, {F, F, F, F, F, F, F, F}}));
    EXPECT_EQ(ipTools().ipv6CIDRRange(QStringLiteral("2001:db8:1:2:3:4:5:6/128")), (IPv6Bounds{a, a}));
    EXPECT_EQ(ipTools().ipv6CIDRRange(QStringLiteral("2001:db8:1:2:3:4:5:6/112")),
              (IPv6Bounds{{0x2001, 0xdb8, 1, 2, 3, 4, 5, 0}, {0x2001, 0xdb8, 1, 2, 3, 4, 5, F}}));
    // 113 is seven full groups plus one bit, so the last group keeps only its top bit, which is 0
    // here, and runs from 0 to 0x7fff.
    EXPECT_EQ(ipTools().ipv6CIDRRange(QStringLiteral("2001:db8:1:2:3:4:5:6/113")),
              (IPv6Bounds{{0x2001, 0xdb8, 1, 2, 3, 4, 5, 0}, {0x2001, 0xdb8, 1, 2, 3, 4, 5, 0x7fff}}));
    // 111 is one bit short of seven groups, so the seventh loses its lowest bit: 5 becomes 4 in
    // the lower bound and stays 5 in the upper.
    EXPECT_EQ(ipTools().ipv6CIDRRange(QStringLiteral("2001:db8:1:2:3:4:5:6/111")),
              (IPv6Bounds{{0x2001, 0xdb8, 1, 2, 3, 4, 4, 0}, {0x2001, 0xdb8, 1, 2, 3, 4, 5, F}}));
    EXPECT_EQ(KPBIPTools::ipv4CIDRRange(QStringLiteral("0.0.0.0/0")), (IPv4Bounds{0, 0xffffffffu}));
    EXPECT_EQ(KPBIPTools::ipv4CIDRRange(QStringLiteral("not a block")), (IPv4Bounds{0, 0}));
}

TEST(KPBIPTools, CidrBlocksOfRanges)
{
    using B = IPv4Block;
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(ip(10, 0, 0, 0), 768),
              (QList<B>{{ip(10, 0, 0, 0), 23}, {ip(10, 0, 2, 0), 24}}));
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(ip(10, 0, 1, 0), 768),
              (QList<B>{{ip(10, 0, 1, 0), 24}, {ip(10, 0, 2, 0), 23}}));
    // 256 addresses would fill one /24, but the start is aligned only to 128, so two /25 blocks
    // are needed.
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(ip(10, 0, 0, 128), 256),
              (QList<B>{{ip(10, 0, 0, 128), 25}, {ip(10, 0, 1, 0), 25}}));
    // 1048576 is 2 to the power of 20, which leaves 32 - 20 = 12 prefix bits.
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(ip(2, 0, 0, 0), 1048576), (QList<B>{{ip(2, 0, 0, 0), 12}}));
    // The count is 64 bits wide because the whole space has 2 to the power of 32 addresses, one
    // more than a 32-bit number can hold.
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(0, quint64(1) << 32), (QList<B>{{0, 0}}));
    // Bounded to /1, as the nations database holds it.
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(0, quint64(1) << 32, 1), (QList<B>{{0, 1}, {0x80000000u, 1}}));
    // The optional last argument is the shortest prefix allowed, so it changes nothing where the
    // blocks are already smaller.
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(ip(10, 0, 0, 0), 768, 1), KPBIPTools::cidrBlocksForRange(ip(10, 0, 0, 0), 768));
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(0xffffffffu, 1), (QList<B>{{0xffffffffu, 32}}));
    // A count past the end of the space stops at 255.255.255.255.
    EXPECT_EQ(KPBIPTools::cidrBlocksForRange(ip(255, 255, 255, 0), 1000), (QList<B>{{ip(255, 255, 255, 0), 24}}));
    EXPECT_TRUE(KPBIPTools::cidrBlocksForRange(ip(1, 2, 3, 4), 0).isEmpty());
    // Bounds include both ends. These two neighbours lie on either side of a /24 boundary and
    // share no aligned block of two.
    EXPECT_EQ(KPBIPTools::cidrBlocksForBounds(ip(1, 2, 3, 255), ip(1, 2, 4, 0)),
              (QList<B>{{ip(1, 2, 3, 255), 32}, {ip(1, 2, 4, 0), 32}}));
    EXPECT_EQ(KPBIPTools::cidrBlocksForBounds(0, 0xffffffffu), (QList<B>{{0, 0}}));
    EXPECT_TRUE(KPBIPTools::cidrBlocksForBounds(2, 1).isEmpty());
}

TEST(KPBIPTools, CidrBlocksCoverExactlyAndCannotBeMerged)
{
    // The fixed seed repeats the same ranges on every run, so a failing round can be reproduced.
    std::mt19937 random(4);
    for (int round = 0; round < 2000; ++round) {
        const quint32 start = random();
        // Odd rounds use short ranges of up to 5000 addresses and even ones up to 0xffffff, and
        // adding 1 avoids an empty range.
        const quint64 count = 1 + random() % (round % 2 ? 5000u : 0xffffffu);
        const QList<IPv4Block> blocks = KPBIPTools::cidrBlocksForRange(start, count);
        // The end is cut at the end of the address space, as the function does, and held in 64
        // bits because it can be 2 to the power of 32.
        const quint64 end = qMin<quint64>(quint64(start) + count, quint64(1) << 32);
        quint64 next = start;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const IPv4Block &b = blocks[i];
            const quint64 size = quint64(1) << (32 - b.prefix);
            // Every block must start where the one before ended. Together with the final
            // comparison against the end, this proves there is no gap, overlap or excess.
            ASSERT_EQ(b.network, next) << "contiguous";
            ASSERT_EQ(b.network % size, 0u) << "aligned";
            next += size;
            // Two neighbours of one size that form an aligned block of twice
            // the size would be one block.
            if (i > 0 && blocks[i - 1].prefix == b.prefix) {
                ASSERT_NE(blocks[i - 1].network % (size * 2), 0u) << "mergeable at " << i;
            }
        }
        ASSERT_EQ(next, end);
    }
}

// The texts of many blocks share their memory: each must still read as
// ipv4BlockText, end in a NUL as any text does, outlive the list, and
// change alone.
TEST(KPBIPTools, BlockTextsReadAndBehaveAsTextsOfTheirOwn)
{
    std::mt19937 random(11);
    // The fixed entries give the shortest text, the longest, one with mixed widths, and a prefix
    // beyond 32, which is written as /32.
    QList<IPv4Block> blocks{{0, 0}, {ip(255, 255, 255, 255), 32}, {ip(9, 10, 99, 100), 9}, {ip(1, 2, 3, 4), 40}};
    // Past one arena's worth, with every width of every part.
    while (blocks.size() < 70000)
        blocks.append({quint32(random()), int(random() % 33)});
    QStringList texts = ipv4BlockTexts(blocks);
    ASSERT_EQ(texts.size(), blocks.size());
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(texts[i], ipv4BlockText(blocks[i].network, blocks[i].prefix)) << i;
        ASSERT_EQ(texts[i].utf16()[texts[i].size()], 0) << i;
    }
    EXPECT_EQ(texts[3], "1.2.3.4/32");
    // This copy is taken from deep in the list and compared again after the list has been cleared,
    // so it must keep its characters alive by itself.
    const QString kept = texts[66000];
    // Lengthening one text and shortening another must leave their neighbour untouched; index 2 is
    // checked below without having been changed.
    texts[1].append(QStringLiteral("x"));
    texts[0].chop(2);
    EXPECT_EQ(texts[0], "0.0.0.0");
    EXPECT_EQ(texts[1], "255.255.255.255/32x");
    EXPECT_EQ(texts[2], "9.10.99.100/9");
    texts.clear();
    EXPECT_EQ(kept, ipv4BlockText(blocks[66000].network, blocks[66000].prefix));
    EXPECT_TRUE(ipv4BlockTexts({}).isEmpty());
}

TEST(TVMatchIP, BlockMembershipAndBlockSyntax)
{
    EXPECT_TRUE(TVMatchIP::matchIP(QStringLiteral("10.1.2.3"), QStringLiteral("10.0.0.0/8")));
    EXPECT_FALSE(TVMatchIP::matchIP(QStringLiteral("10.1.2.3"), QStringLiteral("11.0.0.0/8")));
    // Prefix 0 leaves no bits to compare, so any IPv4 address belongs to the block, whatever
    // network is written.
    EXPECT_TRUE(TVMatchIP::matchIP(QStringLiteral("203.0.113.9"), QStringLiteral("1.2.3.4/0")));
    EXPECT_TRUE(TVMatchIP::matchIP(QStringLiteral("2.15.255.255"), QStringLiteral("2.0.0.0/12")));
    EXPECT_FALSE(TVMatchIP::matchIP(QStringLiteral("2.16.0.0"), QStringLiteral("2.0.0.0/12")));
    EXPECT_TRUE(TVMatchIP::matchIP(QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.4/32")));
    // A leading zero is decimal here, as in the checks before the lookups.
    EXPECT_TRUE(TVMatchIP::matchIP(QStringLiteral("010.0.0.1"), QStringLiteral("10.0.0.0/8")));
    // Texts of other forms match nothing.
    EXPECT_FALSE(TVMatchIP::matchIP(QStringLiteral("::1"), QStringLiteral("0.0.0.0/0")));
    EXPECT_FALSE(TVMatchIP::matchIP(QStringLiteral("10.1.2"), QStringLiteral("10.0.0.0/8")));
    // Without a slash there is no block to match, although the syntax check below accepts a bare
    // "10".
    EXPECT_FALSE(TVMatchIP::matchIP(QStringLiteral("10.1.2.3"), QStringLiteral("10.0.0.0")));
    EXPECT_FALSE(TVMatchIP::matchIP(QStringLiteral("10.1.2.3"), QStringLiteral("10.0.0.0/33")));

    EXPECT_TRUE(TVMatchIP::validateIPV4cidr(QStringLiteral("0.0.0.0/0")));
    EXPECT_TRUE(TVMatchIP::validateIPV4cidr(QStringLiteral("10")));
    EXPECT_TRUE(TVMatchIP::validateIPV4cidr(QStringLiteral("0x0a/8")));
    EXPECT_FALSE(TVMatchIP::validateIPV4cidr(QStringLiteral("1.2.3.4/33")));
}

TEST(IPv4Checks, UnvettedTextValuesAndBlocks)
{
    EXPECT_EQ(ipv4AddressValue(QStringLiteral("1.2.3.4")), ip(1, 2, 3, 4));
    // Each part is read as a signed number and then checked for 0 to 255, so "+1" and "-0" pass
    // while "-1" does not. `TVAddress::parse` is stricter and refuses even a leading zero in a
    // single address.
    EXPECT_EQ(ipv4AddressValue(QStringLiteral("+1.2.3.-0")), ip(1, 2, 3, 0));
    EXPECT_EQ(ipv4AddressValue(QStringLiteral("001.002.003.004")), ip(1, 2, 3, 4));
    for (const char *bad : {"1.2.3", "1.2.3.4.5", "1.2.3.256", "1.2.3.-1", "1.2..4", "1.2.3.x", "", "1.2.3.4 "})
        EXPECT_FALSE(ipv4AddressValue(QString::fromLatin1(bad))) << bad;

    EXPECT_EQ(ipv4CIDRRange(QStringLiteral("10/8")), (IPv4Bounds{ip(10, 0, 0, 0), ip(10, 255, 255, 255)}));
    // This reader accepts a /32, and below also a /0 on any address, both of which
    // `TVAddress::parse` refuses. In return it does not take the hexadecimal network that the
    // parser reads.
    EXPECT_EQ(ipv4CIDRRange(QStringLiteral("1.2.3.4/32")), (IPv4Bounds{ip(1, 2, 3, 4), ip(1, 2, 3, 4)}));
    EXPECT_EQ(ipv4CIDRRange(QStringLiteral("1.2.3.4/0")), (IPv4Bounds{0, 0xffffffffu}));
    for (const char *bad : {"1.2.3.0/24/1", "1.2.3.4.5/8", "1.2.3.4/33", "1.2.3.4/-1", "1.2.3.4/x", "1.2.3.4",
                            "0x0a/8", "1.2.3.4/"})
        EXPECT_FALSE(ipv4CIDRRange(QString::fromLatin1(bad))) << bad;
}

TEST(CVTools, GroupsOfIPv6Texts)
{
    // A dotted tail fills the last two groups, two octets each: 10 * 256 + 0 = 2560 and 0 * 256 +
    // 1 = 1.
    EXPECT_EQ(CVTools::ipv6intconverter(QStringLiteral("::ffff:10.0.0.1")),
              (IPv6Groups{0, 0, 0, 0, 0, 65535, 2560, 1}));
    EXPECT_EQ(CVTools::ipv6intconverter(QStringLiteral("2001:DB8::8:800:200C:417A")),
              (IPv6Groups{0x2001, 0xdb8, 0, 0, 8, 0x800, 0x200c, 0x417a}));
    // An unreadable text gives eight zero groups, the same as "::", so callers have to check the
    // syntax beforehand to tell them apart.
    EXPECT_EQ(CVTools::ipv6intconverter(QStringLiteral("not an address")), IPv6Groups{});
}

} // namespace
