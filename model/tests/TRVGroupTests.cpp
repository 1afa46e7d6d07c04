/*
 * Checks address groups: which addresses a group covers, which icon its entries give it, how it is
 * stored, how its PF table name is derived and when two groups count as equal. Groups come in
 * through make, makeNamed or fromDictionary, and the naming rules have to hold for all three.
 * Names and tables are checked against the program-wide allGroups() and allLists(), so the naming
 * test fills these in a set order and empties them again; entries left behind would count as taken
 * names in later tests.
 */
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

namespace {

// Every group made here is named "grp" and bound to no interface. It is not entered in
// allGroups(); a test that needs it there appends it itself.
TRVGroup::Ptr group(const QStringList &addresses)
{
    return TRVGroup::make(firewallModel(), QStringLiteral("grp"), addresses, false, std::nullopt);
}

TEST(TRVGroup, MembershipQueries)
{
    const TRVGroup::Ptr g = group({"10.0.0.0/8", "10.1.0.0/16", "10.1.2.3", "2001:db8::/32", "not an address"});
    ASSERT_EQ(g->addresses.size(), 4) << "refused texts are dropped";
    EXPECT_TRUE(g->containsAddress("10.1.2.3"));
    EXPECT_TRUE(g->containsAddress("10.0.0.0/16"));
    EXPECT_FALSE(g->containsAddress("11.0.0.1"));
    EXPECT_FALSE(g->containsAddress("::1"));
    EXPECT_TRUE(g->containsAddress("2001:db8:ffff::1"));
    EXPECT_EQ(g->matchingAddresses("10.1.2.3"), QStringList({"10.0.0.0/8", "10.1.0.0/16", "10.1.2.3"}));
    // Matches keep the order of the entries, so the first one is whichever was listed first, here
    // the widest, and not the closest fit.
    EXPECT_EQ(g->firstMatchingAddress("10.1.2.3"), "10.0.0.0/8");
    EXPECT_EQ(g->matchingAddresses("10.1.0.0/24"), QStringList({"10.0.0.0/8", "10.1.0.0/16"}));
    // A query that is not accepted as an address matches nothing. That includes a host written
    // with /32, even though the same host without it is an entry.
    for (const char *query : {"", "example.com", "10.1.2.3/32"}) {
        EXPECT_FALSE(g->containsAddress(query)) << query;
        EXPECT_FALSE(g->firstMatchingAddress(query)) << query;
        EXPECT_TRUE(g->matchingAddresses(query).isEmpty()) << query;
    }
    EXPECT_FALSE(group({"10.0.0.1"})->containsAddress("10.0.0.0/30"));
    const TRVGroup::Ptr net = group({"192.168.1.0/24"});
    // Both ends of the range belong to it, the network address as well as the last one.
    EXPECT_TRUE(net->containsAddress("192.168.1.0") && net->containsAddress("192.168.1.255"));
}

TEST(TRVGroup, IconFollowsTheEntries)
{
    // One host gives the single user, one network or several entries give the group. Everyone
    // needs exactly the two networks that span all of IPv4 and all of IPv6, in either order; one
    // of them alone, or a third entry beside them, falls back to the group icon.
    const struct {
        QStringList addresses;
        const char *image;
        bool everyone;
    } cases[] = {
        {{}, "NSUserGuest", false},
        {{"10.0.0.1"}, "NSUser", false},
        {{"10.0.0.0/8"}, "NSUserGroup", false},
        {{"0.0.0.0/0"}, "NSUserGroup", false},
        {{"10.0.0.1", "10.0.0.2"}, "NSUserGroup", false},
        {{"0.0.0.0/0", "::/0"}, "NSEveryone", true},
        {{"::/0", "0.0.0.0/0"}, "NSEveryone", true},
        {{"0.0.0.0/0", "::/0", "10.0.0.1"}, "NSUserGroup", false},
    };
    for (const auto &c : cases) {
        const TRVGroup::Ptr g = group(c.addresses);
        EXPECT_EQ(g->image, c.image) << c.addresses.join(' ').toStdString();
        EXPECT_EQ(g->isEveryone, c.everyone) << c.addresses.join(' ').toStdString();
    }
    TRVGroup::Ptr custom = group({});
    custom->hasCustomImage = true;
    custom->image = QStringLiteral("mine");
    // Without the custom flag this one host would turn the icon into "NSUser" at the update below.
    custom->addresses.append(TVAddress::make("10.0.0.1"));
    custom->updateImage();
    EXPECT_EQ(custom->image, "mine");
}

TEST(TRVGroup, DictionaryFormRoundTrips)
{
    TRVGroup::Ptr g = TRVGroup::make(firewallModel(), QStringLiteral("office"), QStringList{"10.0.0.0/8", "::1"}, false,
                                     QStringLiteral("en0"));
    g->userNote = QStringLiteral("the office");
    g->hasUserNote = true;
    const QVariantMap d = g->toDictionary();
    EXPECT_EQ(d.value("tarvoClassName"), "TRVGroup");
    EXPECT_EQ(d.value("addresses").toStringList(), QStringList({"10.0.0.0/8", "::1"}));
    EXPECT_EQ(d.value("interface"), "en0");
    EXPECT_TRUE(d.value("isBound").toBool());
    EXPECT_FALSE(d.contains("descr"));
    const TRVGroup::Ptr back = TRVGroup::fromDictionary(d, firewallModel());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tableName, "office");
    EXPECT_EQ(back->interface, "en0");
    EXPECT_TRUE(back->isBound && back->hasUserNote);
    EXPECT_EQ(back->userNote, "the office");
    ASSERT_EQ(back->addresses.size(), 2);
    EXPECT_EQ(back->addresses[1]->address, "::1");

    // An unbound group stores the null interface and reads back without one.
    const QVariantMap unbound = group({})->toDictionary();
    EXPECT_EQ(unbound.value("interface").typeId(), qMetaTypeId<PlistNull>());
    EXPECT_FALSE(unbound.value("isBound").toBool());
    EXPECT_FALSE(TRVGroup::fromDictionary(unbound, firewallModel())->interface);

    // Refused texts and mistyped keys are dropped; the group is still made.
    const TRVGroup::Ptr partial = TRVGroup::fromDictionary(
        {{"name", "partial"}, {"addresses", QVariantList{"1.2.3.4/32", "1.2.3.4"}}, {"isDefault", qlonglong(1)}},
        firewallModel());
    ASSERT_TRUE(partial);
    ASSERT_EQ(partial->addresses.size(), 1);
    EXPECT_EQ(partial->addresses[0]->address, "1.2.3.4");
    // The stored value is the number 1 and not a boolean, so it is ignored and the flag stays
    // false.
    EXPECT_FALSE(partial->isDefault);
}

TEST(TRVGroup, NamesMustBeFreeAndTablesPFSafeAndUnique)
{
    // Groups left by other code would occupy names, so the test starts from an empty list that it
    // then fills itself.
    allGroups().clear();
    allGroups().append(group({}));
    EXPECT_FALSE(TRVGroup::makeNamed(firewallModel(), "grp"));
    // The check for a free name respects case: "grp" is taken, "Grp" is not.
    const TRVGroup::Ptr other = TRVGroup::makeNamed(firewallModel(), "Grp");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->image, "NSUserGuest");
    EXPECT_EQ(other->attributedName.text, "Grp");
    EXPECT_TRUE(other->attributedName.bold);
    allGroups().clear();

    // A name pfctl would refuse is kept as the user's; the table gets a
    // PF-safe name of its own, however the group comes in.
    const std::pair<const char *, const char *> names[] = {
        {"two words", "two_words"}, {"a,b", "ab"}, {"quote'd", "quoted"}, {"new\nline", "newline"},
        {"x(1)", "x1"}, {"<tbl>", "tbl"}, {"Büro", "Bro"}, {"äöü", "group"}, {"_blocklist", "blocklist"},
        {"__", "group"},
        {"a_name_that_is_longer_than_31_ch", "a_name_that_is_longer_than_31_c"},
    };
    // A space becomes an underscore, other characters PF would refuse are dropped, leading
    // underscores go, and the result is cut to 31 characters. So "Büro" gives "Bro", and where
    // nothing is left, as with "__", the table is called "group".
    for (const auto &[name, table] : names) {
        const QString text = QString::fromUtf8(name);
        // None of these groups is entered in allGroups(), so the three made from one name do not
        // compete and all get the same table name.
        for (const TRVGroup::Ptr &made : {TRVGroup::makeNamed(firewallModel(), text), TRVGroup::make(firewallModel(), text, std::nullopt, false, std::nullopt),
                                          TRVGroup::fromDictionary({{"name", text}}, firewallModel())}) {
            ASSERT_TRUE(made) << name;
            EXPECT_EQ(made->name, text);
            EXPECT_EQ(made->tableName, QString::fromLatin1(table)) << name;
            EXPECT_EQ(made->toDictionary().value("name"), text);
        }
    }
    // Unique among the groups: a taken table name gets "-2", "-3", ...
    allGroups() = {TRVGroup::make(firewallModel(), "My_Group", std::nullopt, false, std::nullopt)};
    allGroups().append(TRVGroup::make(firewallModel(), "My Group", std::nullopt, false, std::nullopt));
    allGroups().append(TRVGroup::make(firewallModel(), "My.Group", std::nullopt, false, std::nullopt));
    // The "!" is dropped, which leads to My_Group again. With that and My_Group-2 taken the table
    // becomes My_Group-3, while My.Group keeps its dot and needed no number.
    allGroups().append(TRVGroup::make(firewallModel(), "My Group!", std::nullopt, false, std::nullopt));
    allGroups().append(TRVGroup::make(firewallModel(), QString(31, 'x') + "!", std::nullopt, false, std::nullopt));
    // Both long names shrink to the same 31 letters. The number must fit in the limit too, so the
    // second is cut to 29 letters before "-2" is added.
    allGroups().append(TRVGroup::make(firewallModel(), QString(31, 'x') + "?", std::nullopt, false, std::nullopt));
    // Nor a list's.
    const TRVList::Ptr list = TRVList::make(TRVList::RunTime);
    list->tableName = QStringLiteral("spam");
    // The list has to be registered while the group is made, since that is when the table name is
    // chosen; clearing the lists afterwards does not change it.
    allLists() = {list};
    allGroups().append(TRVGroup::make(firewallModel(), "spam", std::nullopt, false, std::nullopt));
    allLists().clear();
    QStringList tables;
    for (const TRVGroup::Ptr &g : allGroups())
        tables << g->tableName;
    EXPECT_EQ(tables, QStringList({"My_Group", "My_Group-2", "My.Group", "My_Group-3", QString(31, 'x'),
                                   QString(29, 'x') + "-2", "spam-2"}));
    allGroups().clear();

    // An empty name yields a null group by every way in, and so does a dictionary without a name.
    EXPECT_FALSE(TRVGroup::makeNamed(firewallModel(), QString()));
    EXPECT_FALSE(TRVGroup::make(firewallModel(), QString(), std::nullopt, false, std::nullopt));
    EXPECT_FALSE(TRVGroup::fromDictionary({{"name", QString()}}, firewallModel()));
    EXPECT_TRUE(TRVGroup::make(firewallModel(), "a_name_that_is_exactly_31_chars", std::nullopt, false, std::nullopt));
    EXPECT_FALSE(TRVGroup::fromDictionary({{"addresses", QVariantList{"10.0.0.1"}}}, firewallModel()));
}

TEST(TRVGroup, EqualityOfContainersAndGroups)
{
    const TRVGroup::Ptr a = group({"10.0.0.1"});
    const TRVGroup::Ptr b = group({"10.0.0.2"});
    EXPECT_TRUE(a->isEqual(*b)) << "groups compare by name only";

    TRVAddressesContainer plain, same;
    plain.name = same.name = QStringLiteral("list");
    const TVAddress::Ptr entry = TVAddress::make("10.0.0.1");
    plain.addresses = {entry};
    same.addresses = {entry};
    plain.listedContainers = {a};
    same.listedContainers = {b};
    // The two listed groups hold different addresses but share a name, so the containers still
    // match. Their own entry is one shared object, which the next step replaces by a second one
    // with the same text.
    EXPECT_TRUE(plain.isEqual(same));
    same.addresses = {TVAddress::make("10.0.0.1")};
    EXPECT_FALSE(plain.isEqual(same)) << "an entry equals only itself";
    EXPECT_FALSE(a->isEqual(plain));
}

} // namespace
