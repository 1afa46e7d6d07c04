/*
 * Checks how a nation made from a country code gets its name and pf table name, which of its
 * blocks holds an address, and how nations are found from a database map or a rule's tables. The
 * last test feeds registry text to NationsWorld, which gathers blocks per country over several
 * calls and then gives them out as a map from lower-case code to blocks. One test fills the global
 * allNations() list and empties it before it ends.
 */
#include "model/CountryNames.h"
#include "model/NationsDatabase.h"
#include "model/PFTableName.h"
#include "model/TRVGroup.h"
#include "model/TRVNation.h"
#include "model/TRVRule.h"
#include "model/state/FirewallModel.h"

#include <gtest/gtest.h>

namespace {

TEST(TRVNation, NamesAndTableNamesFromTheCountryTable)
{
    // Lookup ignores case, so "IT" finds Italy, yet isoName and image keep the code as it was
    // given. Spaces turn into underscores in the table name, while the hyphen of Guinea-Bissau
    // stays.
    const struct {
        const char *code, *name, *table;
    } cases[] = {
        {"it", "Italy", "_Italy"},
        {"gb", "United Kingdom", "_United_Kingdom"},
        {"ci", "Cote d Ivoire", "_Cote_d_Ivoire"},
        {"io", "British Indian Ocean Territory", "_British_Indian_Ocean_Territory"},
        {"gw", "Guinea-Bissau", "_Guinea-Bissau"},
        {"zz", "Unknown", "_Unknown"},
        {"IT", "Italy", "_Italy"},
        // Outside the table the name keeps its parentheses; the table name
        // leaves out what pfctl refuses.
        {"xk", "Unknown (ISO:xk)", "_Unknown_ISOxk"},
        {"x'k,(", "Unknown (ISO:x'k,()", "_Unknown_ISOxk"},
    };
    for (const auto &c : cases) {
        const TRVNation::Ptr n = TRVNation::make(QString::fromLatin1(c.code), {"2.0.0.0/12"});
        EXPECT_EQ(n->name, c.name) << c.code;
        EXPECT_EQ(n->tableName, c.table) << c.code;
        EXPECT_EQ(n->pfTableName(), c.table) << c.code;
        EXPECT_EQ(n->isoName, c.code);
        EXPECT_EQ(n->image, c.code);
        EXPECT_TRUE(n->isNation);
        EXPECT_TRUE(n->addresses.isEmpty());
    }
    // This name just fits: with its leading underscore it has 31 characters, so nothing is cut.
    EXPECT_EQ(TRVNation::make("io", {})->tableName.size(), kPFTableNameMaxLength);
}

TEST(TRVNation, EveryCountryGivesATableNamePfctlTakes)
{
    ASSERT_EQ(countryNames().size(), 252);
    for (auto it = countryNames().cbegin(); it != countryNames().cend(); ++it) {
        const TRVNation::Ptr n = TRVNation::make(it.key().toLower(), {});
        EXPECT_EQ(n->name, it.value());
        EXPECT_TRUE(isPFTableName(n->tableName)) << n->tableName.toStdString();
        EXPECT_EQ(n->tableName, "_" + QString(it.value()).replace(' ', '_')) << "unchanged for the table's names";
    }
    // A very long name from outside the table is cut to the limit.
    TRVNation long_;
    long_.name = QString(40, 'a');
    EXPECT_EQ(long_.pfTableName().size(), kPFTableNameMaxLength);
}

TEST(TRVNation, FirstMatchingBlockInDatabaseOrder)
{
    const TRVNation::Ptr n = TRVNation::make("fr", {"2.0.0.0/12", "2.0.0.0/8", "5.0.0.0/16"});
    EXPECT_EQ(n->firstMatchingAddress("2.15.255.255"), "2.0.0.0/12");
    EXPECT_EQ(n->firstMatchingAddress("2.16.0.0"), "2.0.0.0/8");
    EXPECT_EQ(n->firstMatchingAddress("5.0.255.255"), "5.0.0.0/16");
    EXPECT_FALSE(n->firstMatchingAddress("5.1.0.0"));
    // Text that is not one IPv4 address or block gives no match: three octets, an IPv6-mapped
    // form, two prefix lengths.
    EXPECT_FALSE(n->firstMatchingAddress("2.0.0"));
    EXPECT_FALSE(n->firstMatchingAddress("::ffff:2.0.0.1"));
    EXPECT_FALSE(n->firstMatchingAddress("2.0.0.1/8/8"));
    // A block matches the first block that holds the whole of it.
    EXPECT_EQ(n->firstMatchingAddress("2.1.0.0/16"), "2.0.0.0/12");
    EXPECT_EQ(n->firstMatchingAddress("2.0.0.0/9"), "2.0.0.0/8");
    EXPECT_FALSE(n->firstMatchingAddress("2.0.0.0/7"));
    EXPECT_TRUE(n->containsAddress("5.0.0.1"));
}

TEST(TRVNation, EqualityByCodeOnly)
{
    const TRVNation::Ptr a = TRVNation::make("de", {"1.0.0.0/8"});
    const TRVNation::Ptr b = TRVNation::make("de", {"2.0.0.0/8"});
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_FALSE(a->isEqual(*TRVNation::make("at", {"1.0.0.0/8"})));
    // The group bears the nation's display name, yet comparing across the two types is false from
    // either side.
    const TRVGroup::Ptr g = TRVGroup::make(firewallModel(), "Germany", std::nullopt, false, std::nullopt);
    EXPECT_FALSE(a->isEqual(*g));
    EXPECT_FALSE(g->isEqual(*a));
}

TEST(TRVNation, DatabaseGivesNationsSortedByName)
{
    // A country with an empty list still becomes a nation, while an entry holding a string instead
    // of a list is dropped.
    const QVariantMap db = {{"us", QVariantList{"3.0.0.0/8"}},
                            {"de", QVariantList{"5.0.0.0/8"}},
                            {"at", QVariantList{}},
                            {"xx", QString("damaged")}};
    const QList<TRVNation::Ptr> nations = nationsFromDatabase(db);
    QStringList names;
    for (const auto &n : nations)
        names << n->name;
    EXPECT_EQ(names, QStringList({"Austria", "Germany", "United States"}));
    EXPECT_EQ(nations[2]->nationAddresses, QStringList{"3.0.0.0/8"});
}

TEST(TRVNation, RulesFindTheNationsOfTheirTables)
{
    allNations() = {TRVNation::make("gb", {}), TRVNation::make("xk", {}), TRVNation::make("it", {})};
    TRVRule rule;
    rule.sourceTable = "_Unknown_ISOxk";
    rule.targetTable = "_United_Kingdom";
    // Results follow the rule, source table before target, and not allNations(), where gb stands
    // before xk.
    const QList<TRVNation::Ptr> found = referencedNations(allNations(), rule);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0]->isoName, "xk");
    EXPECT_EQ(found[1]->isoName, "gb");
    rule.targetTable = "_Unknown_ISOxk";
    EXPECT_EQ(referencedNations(allNations(), rule).size(), 1);
    allNations().clear();
}

// A registry file read whole: the records kept, the lines passed over, and
// the database the blocks make, in the order the records came.
TEST(NationsWorld, RecordsOfRegistryFilesBecomeTheDatabase)
{
    NationsWorld world;
    // Lines of other types, without a country, with a count of 0 or -5, or with too few fields are
    // passed over and do not enter the returned count. An extra field does no harm, and the last
    // line needs no newline.
    const qsizetype first = world.parseDelegatedData(
        "2.3|ripencc|20261214|9|19830705|20261213|+0100\n"
        "# a comment|with|enough|bars|to|look|like|a|record\n"
        "ripencc|*|ipv4|*|8|summary\n"
        "\n"
        "ripencc|FR|ipv4|2.0.0.0|1048576|20100712|allocated\n"
        "ripencc|DE|ipv4|10.0.1.0|768|20100712|assigned|extra\n"
        "ripencc|FR|ipv6|2001:db8::|32|20100712|allocated\n"
        "ripencc|FR|asn|3215|1|20100712|allocated\n"
        "ripencc||ipv4|3.0.0.0|256|20100712|available\n"
        "ripencc|IT|ipv4|4.0.0.0|0|20100712|allocated\n"
        "ripencc|IT|ipv4|4.0.0.0|-5|20100712|allocated\n"
        "ripencc|IT|ipv4|4.0.0.0|256|short\n"
        "ripencc|ES|ipv4|5.0.0.300|256|20100712|allocated\n"
        "ripencc|ES|ipv4|5.0.0.0|many|20100712|allocated\n"
        "ripencc|FR|ipv4|6.0.0.1|3|20100712|allocated");
    // The two records whose address or count cannot be read.
    EXPECT_EQ(first, 2);
    // A second file adds to the countries already met, and brings new ones.
    EXPECT_EQ(world.parseDelegatedData("arin|ZZ|ipv4|7.0.0.0|256|20100101|reserved\r\n"
                                       "arin|DE|ipv4|0.0.0.0|4294967296|20100101|allocated\n"),
              0);
    using B = IPv4Block;
    const auto ip = [](int a, int b, int c, int d) { return quint32(a << 24 | b << 16 | c << 8 | d); };
    const std::vector<NationsWorld::Country> &countries = world.countries();
    // Countries stand in the order of their first kept record; IT and ES had none and so get no
    // entry.
    ASSERT_EQ(countries.size(), 3u);
    EXPECT_EQ(countries[0].code, "FR");
    EXPECT_EQ(countries[0].blocks, (QList<B>{{ip(2, 0, 0, 0), 12}, {ip(6, 0, 0, 1), 32}, {ip(6, 0, 0, 2), 31}}));
    EXPECT_EQ(countries[1].code, "DE");
    EXPECT_EQ(countries[1].blocks,
              (QList<B>{{ip(10, 0, 1, 0), 24}, {ip(10, 0, 2, 0), 23}, {0, 1}, {0x80000000u, 1}}));
    EXPECT_EQ(countries[2].code, "ZZ");
    EXPECT_EQ(countries[2].blocks, (QList<B>{{ip(7, 0, 0, 0), 24}}));

    // Only codes of the country table enter the database, in lower case.
    qsizetype subnets = 0;
    const QVariantMap database = world.database(countryNames(), &subnets);
    EXPECT_EQ(world.database({{"DE", "Germany"}}), (QVariantMap{{"de", database.value("de")}}));
    EXPECT_EQ(database, (QVariantMap{{"fr", QStringList{"2.0.0.0/12", "6.0.0.1/32", "6.0.0.2/31"}},
                                     {"de", QStringList{"10.0.1.0/24", "10.0.2.0/23", "0.0.0.0/1", "128.0.0.0/1"}},
                                     {"zz", QStringList{"7.0.0.0/24"}}}));
    EXPECT_EQ(subnets, 8);

    world.clear();
    EXPECT_TRUE(world.countries().empty());
    EXPECT_TRUE(world.database(countryNames()).isEmpty());
}

} // namespace
