// The ignore list's entries, stored form and the three tests, without windows.
#include "logviewer/LiveRecord.h"
#include "logviewer/TRVExclusion.h"

#include <gtest/gtest.h>

namespace {

// Stands for a refused text in the tables below. typed() returns it when the parser gives no
// value, so accepted and refused entries are checked by the same comparison.
const TRVExclusion kNone{};

TRVExclusion typed(const char *text)
{
    // The parser returns an optional. value_or turns an empty one into kNone, so a refused text
    // can be compared without first asking whether there is a value.
    return parseTypedExclusion(QString::fromLatin1(text)).value_or(kNone);
}

// Builds the row form that isLogRecordExcluded takes, where ports are texts. live() below builds
// the other form, with numeric ports and an IP version, so one set of filters is tried against
// both.
QVariantMap logRow(const char *src, const char *sport, const char *dst, const char *dport)
{
    return {{"srcip", QString::fromLatin1(src)},
            {"srcport", QString::fromLatin1(sport)},
            {"dstip", QString::fromLatin1(dst)},
            {"dstport", QString::fromLatin1(dport)}};
}

// The casts narrow to the widths of the fields: keep ports within 0 to 65535 and the version
// within 0 to 255. A port of 65537 would arrive as 1.
LiveRecord live(const char *src, int sport, const char *dst, int dport, int ipver)
{
    LiveRecord r;
    r.srcip = QString::fromLatin1(src);
    r.dstip = QString::fromLatin1(dst);
    r.srcport = quint16(sport);
    r.dstport = quint16(dport);
    r.ipver = quint8(ipver);
    return r;
}

} // namespace

TEST(Exclusions, TypedEntries)
{
    const struct {
        const char *text;
        TRVExclusion expected;
    } cases[] = {
        {"10.0.0.0/8", {"cidr", "10.0.0.0/8", "10.0.0.0", "10.255.255.255", 4}},
        {"0443", {"port", "443", "", "", 4}},
        {"+80", {"port", "80", "", "", 4}},
        {"0", {"port", "0", "", "", 4}},
        {"65535", {"port", "65535", "", "", 4}},
        {"192.0.2.7", {"ip", "192.0.2.7", "", "", 4}},
        {"2001:db8::5", {"ip", "2001:db8::5", "", "", 6}},
        {"2001:db8::/120", {"cidr", "2001:db8::/120", "2001:db8::", "2001:db8::ff", 6}},
        // Refused: the error mark shows and nothing is added.
        {"80a", kNone},
        {"70000", kNone},
        {"-1", kNone},
        {"99999999999999999999", kNone},
        {"10.0.0.256", kNone},
        {"192.0.2.7/32", kNone},
        {"", kNone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(typed(c.text), c.expected);
    }
}

TEST(Exclusions, MatchingOverTheThreeTests)
{
    // One port, one address and one block of each IP family, compiled once. The three tables below
    // share this set, so a difference between them comes from the form of the record and not from
    // the filters.
    const ExclusionFilters f = compileFilters({typed("53"), typed("192.0.2.7"), typed("10.0.0.0/8"),
                                               typed("2001:db8::/120")});
    const struct {
        const char *what;
        QVariantMap row;
        bool hidden;
    } rows[] = {
        {"source port", logRow("203.0.113.1", "53", "198.51.100.1", "9999"), true},
        {"destination port", logRow("203.0.113.1", "9999", "198.51.100.1", "53"), true},
        {"other port", logRow("203.0.113.1", "530", "198.51.100.1", "5353"), false},
        {"address", logRow("198.51.100.1", "1", "192.0.2.7", "2"), true},
        {"inside the block", logRow("10.0.0.1", "1", "198.51.100.1", "2"), true},
        // The block's own first and last addresses belong to it.
        {"network address", logRow("198.51.100.1", "1", "10.0.0.0", "2"), true},
        {"last address", logRow("10.255.255.255", "1", "198.51.100.1", "2"), true},
        {"beside the block", logRow("11.0.0.0", "1", "9.255.255.255", "2"), false},
        {"inside the IPv6 block", logRow("2001:db8::ff", "1", "2001:db8:1::1", "2"), true},
        // Sorts below "::ff" as text, but lies outside the /120.
        {"past the IPv6 block", logRow("2001:db8::100", "1", "2001:db8:1::1", "2"), false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(isLogRecordExcluded(f, r.row), r.hidden);
    }

    // The same filters against numeric records. The /120 ends at 2001:db8::ff, so 2001:db8::1 is
    // hidden, while 2001:db8::1:0, which is 65536 past the start, is shown.
    const struct {
        const char *what;
        LiveRecord record;
        bool hidden;
    } records[] = {
        {"port", live("203.0.113.1", 53, "198.51.100.1", 1, 4), true},
        {"address", live("192.0.2.7", 1, "198.51.100.1", 2, 4), true},
        {"IPv4 block", live("198.51.100.1", 1, "10.9.8.7", 2, 4), true},
        {"IPv4 outside", live("198.51.100.1", 1, "11.9.8.7", 2, 4), false},
        {"IPv6 block", live("2001:db8::1", 1, "2001:db8:2::1", 2, 6), true},
        {"IPv6 outside", live("2001:db8::1:0", 1, "2001:db8:2::1", 2, 6), false},
    };
    for (const auto &r : records) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(isLiveRecordExcluded(f, r.record), r.hidden);
    }
    // A version other than 4 or 6 only meets the port and address entries.
    LiveRecord odd = live("10.0.0.1", 1, "198.51.100.1", 2, 5);
    EXPECT_FALSE(isLiveRecordExcluded(f, odd));
    // The port test does not look at the version, so the same record is hidden once its
    // destination port is 53.
    odd.dstport = 53;
    EXPECT_TRUE(isLiveRecordExcluded(f, odd));

    // A statistics row has a single label, and its two flags say how to read it. A flag that is
    // missing counts as false, so "53" without flags is not matched against the port entry.
    const struct {
        const char *what;
        QVariantMap row;
        bool hidden;
    } counts[] = {
        {"address row", {{"label", "192.0.2.7"}, {"isIP", true}, {"isPort", false}}, true},
        {"block row", {{"label", "10.1.1.1"}, {"isIP", true}, {"isPort", false}}, true},
        {"IPv6 block row", {{"label", "2001:db8::7"}, {"isIP", true}, {"isPort", false}}, true},
        {"port row", {{"label", "53"}, {"isIP", false}, {"isPort", true}}, true},
        // "isIP" wins: the label is tested as an address only.
        {"both flags", {{"label", "53"}, {"isIP", true}, {"isPort", true}}, false},
        {"neither flag", {{"label", "53"}}, false},
        {"empty row", {}, false},
    };
    for (const auto &r : counts) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(isStatisticsRowExcluded(f, r.row), r.hidden);
    }
}

TEST(Exclusions, StoredForm)
{
    const TRVExclusion entry{"cidr", "10.0.0.0/8", "10.0.0.0", "10.255.255.255", 4};
    EXPECT_EQ(TRVExclusion::fromDictionary(entry.dictionary()), entry);
    // No "version": 4. Texts of another kind read as empty.
    EXPECT_EQ(TRVExclusion::fromDictionary({{"type", "ip"}, {"exclusion", "2001:db8::1"}}),
              (TRVExclusion{"ip", "2001:db8::1", "", "", 4}));
    // The kinds must fit: the number 7 is not taken as a type text, and the text "6" is not taken
    // as a version, which falls back to 4.
    EXPECT_EQ(TRVExclusion::fromDictionary({{"type", 7}, {"exclusion", "x"}, {"version", "6"}}),
              (TRVExclusion{"", "x", "", "", 4}));
    // A type of its own survives storing and filters nothing.
    const TRVExclusion odd{"country", "FR", "", "", 4};
    EXPECT_EQ(TRVExclusion::fromDictionary(odd.dictionary()), odd);
    EXPECT_TRUE(compileFilters({odd}).isEmpty());
    // Bounds that are no addresses of the entry's family filter nothing.
    EXPECT_TRUE(compileFilters({{"cidr", "x", "10.0.0.0", "ff::", 4}}).isEmpty());
}

TEST(Exclusions, IgnoreItemsOfAnAddress)
{
    const AddressExclusions v4 = exclusionsForAddress(QStringLiteral("192.168.1.20"), false);
    EXPECT_EQ(v4.address, (TRVExclusion{"ip", "192.168.1.20", "", "", 4}));
    EXPECT_EQ(v4.subnet, (TRVExclusion{"cidr", "192.168.1.0/24", "192.168.1.0", "192.168.1.255", 4}));
    const AddressExclusions v6 = exclusionsForAddress(QStringLiteral("2001:db8:0:7:1::9"), true);
    EXPECT_EQ(v6.address, (TRVExclusion{"ip", "2001:db8:0:7:1::9", "", "", 6}));
    EXPECT_EQ(v6.subnet,
              (TRVExclusion{"cidr", "2001:db8:0:7::/64", "2001:db8:0:7::", "2001:db8:0:7:ffff:ffff:ffff:ffff", 6}));
}
