#include "model/CountryNames.h"
#include "model/PFTableName.h"
#include "model/TRVGroup.h"
#include "model/TRVNation.h"
#include "model/TRVRule.h"
#include "model/state/FirewallModel.h"

#include <gtest/gtest.h>

namespace {

TEST(TRVNation, NamesAndTableNamesFromTheCountryTable)
{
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
    const TRVGroup::Ptr g = TRVGroup::make(firewallModel(), "Germany", std::nullopt, false, std::nullopt);
    EXPECT_FALSE(a->isEqual(*g));
    EXPECT_FALSE(g->isEqual(*a));
}

TEST(TRVNation, DatabaseGivesNationsSortedByName)
{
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
    const QList<TRVNation::Ptr> found = referencedNations(allNations(), rule);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0]->isoName, "xk");
    EXPECT_EQ(found[1]->isoName, "gb");
    rule.targetTable = "_Unknown_ISOxk";
    EXPECT_EQ(referencedNations(allNations(), rule).size(), 1);
    allNations().clear();
}

} // namespace
