/*
 * Checks the rule containers: which rules they build from the model's preferences, groups and
 * services, and what survives storing and reading them. On the NAT side natConfiguration writes
 * the translation, clamp and blocking rules, while client containers write pass and block rules
 * for their groups. Custom and base containers are tested for their defaults and stored form. The
 * NAT fixture works on the process's model, while ModelValue builds a model of its own to show
 * that rendering follows the model passed in.
 */
#include "model/TRVBaseRuleContainer.h"
#include "model/tests/LogCapture.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVNATContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/RulesetRenderer.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"
#include "platform/foundation/SystemLog.h"

#include "ContainerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using modeltest::capture;
using modeltest::logged;

// Gives each test two groups, three services and a NAT set-up with one uplink, en0, and two LANs.
// The objects are put into the process-wide lists because reading a stored container looks its
// groups and services up there.
class NATContainers : public ::testing::Test {
protected:
    TRVGroup::Ptr office = TRVGroup::make(firewallModel(), "Office", QStringList{"192.168.2.0/24", "10.9.0.1"}, false, std::nullopt);
    // A group without addresses: it adds nothing where addresses are listed one by one, yet still
    // has a table name for rules to use.
    TRVGroup::Ptr empty = TRVGroup::make(firewallModel(), "Nobody", QStringList{}, false, std::nullopt);
    TRVService::Ptr web = TRVService::make("Web", {"80", "443"}, QStringList{"tcp"}, QString("Web"), std::nullopt, false);
    TRVService::Ptr alt = TRVService::make("Alt", {"443", "8443"}, QStringList{"tcp"}, QString("Alt"), std::nullopt, false);
    TRVService::Ptr none = TRVService::make("None", {}, QStringList{"tcp"}, QString("No ports"), std::nullopt, false);

    void SetUp() override
    {
        allGroups() = {office, empty};
        allServices() = {web, alt, none};
        allNATContainers().clear();
        saved = firewallModel().preferences;
        // The switches the tests flip get known values here, so a test changes only what it is
        // about.
        prefNATEnable() = true;
        prefNATWan() = {"en0"};
        prefNATLan() = {"en1", "bridge100"};
        prefNATBlockLANtoWAN() = false;
        prefNATLazyInterfaces() = false;
        prefNATClampMSS().reset();
        prefNATForceIPv4() = false;
    }
    void TearDown() override
    {
        allNATContainers().clear();
        allGroups().clear();
        allServices().clear();
        firewallModel().preferences = saved;
    }

    FirewallPreferences saved;

    // Builds a client container without adding it to allNATContainers. Where the lazy
    // configuration should see it, the caller appends it.
    TRVNATContainer::Ptr clients(qlonglong policy, QList<TRVAddressesContainer::Ptr> groups,
                                 QList<TRVService::Ptr> services = {})
    {
        TRVNATContainer::Ptr c = TRVNATContainer::makeClients(std::nullopt, policy);
        c->addressesContainers = std::move(groups);
        c->services = std::move(services);
        return c;
    }
};

TEST_F(NATContainers, ConfigurationRules)
{
    // set runs on top of the fixture's settings, and lines is the complete list in order, so an
    // extra or moved rule fails too.
    struct Case {
        const char *what;
        std::function<void()> set;
        QStringList lines;
    };
    // The rows show the order of the output: the scrub line, then translations by WAN and LAN,
    // then the blocks. With lazy interfaces the addresses of the client groups take the place of
    // the LAN networks, so office alone gives two translations and two blocks, one for each of its
    // addresses. The clamp still comes out when no client has an address, but not when NAT is off.
    const Case cases[] = {
        {"one WAN, two LANs, blocking",
         [] { prefNATBlockLANtoWAN() = true; },
         {"nat on en0 from en1:network to any -> (en0)", "nat on en0 from bridge100:network to any -> (en0)",
          "block quick proto {udp, tcp} from (en1:network) to (en0)",
          "block quick proto {udp, tcp} from (bridge100:network) to (en0)"}},
        {"IPv4 forced", [] { prefNATForceIPv4() = true; prefNATLan() = {"en1"}; },
         {"nat on en0 inet from en1:network to any -> (en0)"}},
        // The clamp belongs to the uplink only, ahead of every translation.
        {"two WANs and a clamp",
         [] {
             prefNATWan() = {"en0", "ppp0"};
             prefNATLan() = {"en1"};
             prefNATClampMSS() = 1440;
         },
         {"scrub on en0 all max-mss 1440", "nat on en0 from en1:network to any -> (en0)",
          "nat on ppp0 from en1:network to any -> (ppp0)"}},
        {"lazy interfaces take the clients' addresses",
         [this] {
             prefNATLazyInterfaces() = true;
             prefNATBlockLANtoWAN() = true;
             // The configuration sits in the same list as the clients, and the expected lines show
             // that it brings no address of its own.
             allNATContainers().append(natConfiguration());
             allNATContainers().append(clients(0, {office, empty}));
         },
         {"nat on en0 from 192.168.2.0/24 to any -> (en0)", "nat on en0 from 10.9.0.1 to any -> (en0)",
          "block quick proto {udp, tcp} from 192.168.2.0/24 to (en0)",
          "block quick proto {udp, tcp} from 10.9.0.1 to (en0)"}},
        {"lazy without clients: no translation, no blocking",
         [this] {
             prefNATLazyInterfaces() = true;
             prefNATBlockLANtoWAN() = true;
             prefNATClampMSS() = 1400;
             allNATContainers().append(clients(0, {empty}));
         },
         {"scrub on en0 all max-mss 1400"}},
        {"NAT off", [] { prefNATEnable() = false; prefNATClampMSS() = 1400; }, {}},
        {"no WAN", [] { prefNATWan() = {}; }, {}},
        {"no LAN", [] { prefNATLan() = {}; }, {}},
    };
    for (const Case &c : cases) {
        // Called by hand for each row, since the row before has changed preferences and may have
        // appended containers.
        SetUp();
        c.set();
        TRVNATContainer::Ptr conf = natConfiguration();
        const QStringList got = ruleTexts(conf->buildRules(firewallModel()));
        EXPECT_EQ(got, c.lines) << c.what << showLines(got);
    }
}

TEST_F(NATContainers, ConfigurationObjectAndComments)
{
    const TRVNATContainer::Ptr conf = natConfiguration();
    EXPECT_EQ(conf, natConfiguration()) << "one per process";
    EXPECT_TRUE(conf->isNATConf);
    EXPECT_EQ(conf->name, "NAT Configuration");
    EXPECT_EQ(conf->image, "tarvoNATTemplate");
    EXPECT_EQ(conf->type, ContainerType::nat);
    prefNATBlockLANtoWAN() = true;
    prefNATLan() = {"en1"};
    prefNATClampMSS() = 1452;
    const TRVRuleList rules = conf->buildRules(firewallModel());
    // One clamp, one translation for en1 and one block, in that order; the indices below rely on
    // it.
    ASSERT_EQ(rules.size(), 3);
    EXPECT_EQ(rules[0]->targetAnchor, TargetAnchor::root);
    EXPECT_EQ(rules[1]->targetAnchor, TargetAnchor::nat);
    EXPECT_EQ(rules[1]->comment, "Network Address Translation rule on WAN interface en0 from LAN clients en1");
    EXPECT_EQ(rules[2]->targetAnchor, TargetAnchor::natclients);
    EXPECT_EQ(rules[2]->comment, "Block connections from NAT clients on en1 to WAN en0 services");
    EXPECT_TRUE(rules[1]->isHardcoded && rules[2]->isHardcoded);
    prefNATLazyInterfaces() = true;
    allNATContainers().append(clients(0, {office}));
    const TRVRuleList lazy = conf->buildRules(firewallModel());
    // Office has two addresses: one clamp, two translations, two blocks. Index 3 is therefore the
    // first block.
    ASSERT_EQ(lazy.size(), 5);
    EXPECT_EQ(lazy[1]->comment,
              "Network Address Translation rule on WAN interface en0 from LAN clients 192.168.2.0/24");
    EXPECT_EQ(lazy[3]->comment, "Block connections from NAT clients to WAN en0 services");
}

TEST_F(NATContainers, ClientsRules)
{
    struct Case {
        const char *what;
        qlonglong policy;
        QList<TRVService::Ptr> services;
        QStringList lines;
    };
    // Policy 0 ignores the services, 1 passes only their ports, 2 passes everything and then
    // blocks their ports, and 3 and 7 build nothing. In policy 2 the block must come last: without
    // quick, pf lets the last matching rule decide. Ports are joined in order of first appearance,
    // so {80, 443} and {443, 8443} give {80, 443, 8443}. Services without ports add no rule, since
    // one lacking its port clause would match every port.
    const Case cases[] = {
        {"pass all", 0, {web}, {"pass proto {udp, tcp} from <Office> to ! <NatLanInterfaces>"}},
        {"pass the services", 1, {web},
         {"pass proto {udp, tcp} from <Office> to ! <NatLanInterfaces> port {80, 443}"}},
        {"pass the services, repeated ports once", 1, {web, alt},
         {"pass proto {udp, tcp} from <Office> to ! <NatLanInterfaces> port {80, 443, 8443}"}},
        {"pass services without ports", 1, {none}, {}},
        {"pass but block the services", 2, {web, alt},
         {"pass proto {udp, tcp} from <Office> to ! <NatLanInterfaces>",
          "block proto {udp, tcp} from <Office> to ! <NatLanInterfaces> port {80, 443, 8443}"}},
        {"pass but block services without ports", 2, {none},
         {"pass proto {udp, tcp} from <Office> to ! <NatLanInterfaces>"}},
        {"no rules", 3, {web}, {}},
        {"unknown policy", 7, {web}, {}},
    };
    for (const Case &c : cases) {
        const TRVRuleList rules = clients(c.policy, {office}, c.services)->buildRules(firewallModel());
        EXPECT_EQ(ruleTexts(rules), c.lines) << c.what << showLines(ruleTexts(rules));
        for (const TRVRule::Ptr &r : rules)
            EXPECT_EQ(r->targetAnchor, TargetAnchor::natclients);
    }
    // A single port and a range covering it are different texts: both stay.
    TRVService::Ptr range = TRVService::make("Range", {"400:500"}, QStringList{"tcp"}, QString("r"), std::nullopt, false);
    EXPECT_EQ(ruleTexts(clients(1, {office}, {web, range})->buildRules(firewallModel())),
              QStringList{"pass proto {udp, tcp} from <Office> to ! <NatLanInterfaces> port {80, 443, 400:500}"});
    const TRVRuleList two = clients(2, {office, empty}, {web})->buildRules(firewallModel());
    ASSERT_EQ(two.size(), 4) << "passes for every group, then blocks for every group";
    EXPECT_EQ(two[0]->comment, "Pass outbound connections from NAT clients NAT Clients by default");
    // The group without addresses still gets its pass: these rules name the table, not its
    // contents.
    EXPECT_EQ(two[1]->sourceTable, "Nobody");
    EXPECT_EQ(two[2]->comment, "Block some outbound connections from NAT clients NAT Clients");
    prefNATEnable() = false;
    EXPECT_TRUE(clients(0, {office})->buildRules(firewallModel()).isEmpty());
}

TEST_F(NATContainers, ClientsDictionaryRoundTrip)
{
    // A second group of the same name, later in the library, must not be picked up in place of
    // office when the container is read back.
    TRVGroup::Ptr laterOffice = TRVGroup::make(firewallModel(), "Office", QStringList{"172.16.0.0/12"}, false, std::nullopt);
    allGroups().append(laterOffice);
    TRVNATContainer::Ptr c = TRVNATContainer::makeClients(QString("Lab"), 2);
    EXPECT_EQ(c->image, "NSComputer");
    c->descr = "Lab machines";
    c->addressesContainers = {office, empty};
    // Set in the reverse of library order; the list read back has to keep this order and not fall
    // into the library's.
    c->services = {alt, web};
    c->rules = c->buildRules(firewallModel());
    const QVariantMap stored = throughArchive(c->toDictionary());
    EXPECT_EQ(stored.value("tarvoClassName"), "TRVNATContainer");
    EXPECT_EQ(stored.value("services").toList().size(), 2);
    const TRVNATContainer::Ptr back = TRVNATContainer::fromDictionary(stored, firewallModel());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Lab");
    EXPECT_EQ(back->descr, "Lab machines");
    EXPECT_EQ(back->policy, NATPolicy::passAllExceptServices);
    EXPECT_FALSE(back->isNATConf);
    // Compared as pointers: reading yields the library's own groups, not copies of them, so a
    // later edit to a group reaches the container.
    EXPECT_EQ(back->addressesContainers, (QList<TRVAddressesContainer::Ptr>{office, empty}));
    EXPECT_EQ(back->services, (QList<TRVService::Ptr>{alt, web}));
    EXPECT_EQ(ruleTexts(back->rules), ruleTexts(c->rules));
    EXPECT_EQ(back->toDictionary(), c->toDictionary());

    // Policy 0 stores no services; a group gone from the library is dropped.
    c->policy = NATPolicy::passAll;
    const QVariantMap passAll = c->toDictionary();
    EXPECT_FALSE(passAll.contains("services"));
    allGroups() = {empty};
    const TRVNATContainer::Ptr reduced = TRVNATContainer::fromDictionary(throughArchive(passAll), firewallModel());
    ASSERT_TRUE(reduced);
    EXPECT_TRUE(reduced->services.isEmpty());
    EXPECT_EQ(reduced->addressesContainers, (QList<TRVAddressesContainer::Ptr>{empty}));

    // Services no longer in the library are dropped too; the configuration
    // flag is never read.
    QVariantMap changed = c->toDictionary();
    // c still has policy 0, under which services are not stored, so the dictionary is moved to
    // policy 1 before a list is put in.
    changed["policy"] = qlonglong(1);
    changed["isNATConf"] = true;
    changed["services"] = QVariantList{none->toDictionary(), TRVService::make("Gone", {"1"}, std::nullopt, std::nullopt,
                                                                              std::nullopt, false)->toDictionary()};
    const TRVNATContainer::Ptr partial = TRVNATContainer::fromDictionary(changed, firewallModel());
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->services, QList<TRVService::Ptr>{none});
    EXPECT_FALSE(partial->isNATConf);
}

TEST_F(NATContainers, DamagedClientsDictionariesAreRefused)
{
    // Starts from a valid dictionary and spoils one entry in each copy: no name, a number for the
    // description, a group element that holds just a name.
    const QVariantMap good = TRVNATContainer::makeClients()->toDictionary();
    QVariantMap noName = good, noDescr = good, unnamedElement = good;
    noName.remove("name");
    noDescr["descr"] = qlonglong(3);
    unnamedElement["addressesContainers"] = QVariantList{QVariantMap{{"name", "Office"}}};
    for (const QVariantMap &d : {noName, noDescr, unnamedElement}) {
        logged.clear();
        // Catches the log lines of this one call. The sink is taken off again before the
        // comparison, which wants exactly one warning.
        setLogSink(capture);
        EXPECT_FALSE(TRVNATContainer::fromDictionary(d, firewallModel()));
        setLogSink(nullptr);
        EXPECT_EQ(logged, QStringList{"WARNING: a stored NAT clients container is damaged and was left out"});
    }
    EXPECT_TRUE(TRVNATContainer::fromDictionary(good, firewallModel()));
}

// A model value renders from its own preferences and names, whatever the
// process's model holds: here the process keeps NAT off and has a group of
// the same name as the value's.
TEST(ModelValue, RendersFromItselfAndNotFromTheProcessModel)
{
    FirewallModel &process = firewallModel();
    // A copy, not a reference, as the process's values are overwritten next; this test has no
    // fixture to put them back.
    const FirewallPreferences savedPreferences = process.preferences;
    const QList<TRVGroup::Ptr> savedGroups = process.groups;
    process.preferences.natEnable = false;
    // Same name as the group made below for value, to catch a name check against the wrong model.
    process.groups = {TRVGroup::make(process, "Office", QStringList{"10.1.0.0/16"}, false, std::nullopt)};

    FirewallModel value;
    value.preferences.natEnable = true;
    value.preferences.natWan = {"en0"};
    value.preferences.natLan = {"en1"};
    value.preferences.natForceIPv4 = true;
    // Made against value before it joins value.groups, so the only group named Office it could
    // clash with is the process's.
    const TRVGroup::Ptr office = TRVGroup::make(value, "Office", QStringList{"192.168.2.0/24"}, false, std::nullopt);
    value.groups = {office};
    const TRVNATContainer::Ptr clients = TRVNATContainer::makeClients(QString("Lab"), NATPolicy::passAll);
    clients->addressesContainers = {office};
    // Rules are built and stored on the containers before rendering, each time with value passed
    // in; with the process's preferences there would be none, since NAT is off there.
    value.natConfiguration->rules = value.natConfiguration->buildRules(value);
    clients->rules = clients->buildRules(value);
    value.natContainers = {value.natConfiguration, clients};
    value.inboundContainers = {TRVInboundContainer::makeMainPolicyRow(value)};

    RulesetSystem system;
    // The caller supplies the interface lookup. This one gives one fixed answer, so the result
    // does not depend on the interfaces of the machine running the test.
    system.interfaceAddress = [](const QString &) { return QString(); };
    const RulesetFiles ruleset = renderRuleset(value, system);
    const QString nat = ruleset.files.value(workingDirectory + "tarvo.nat");
    EXPECT_TRUE(nat.contains("nat on en0 inet from en1:network to any -> (en0)")) << nat.toStdString();
    EXPECT_TRUE(rulesetLines(value, system).contains("nat on en0 inet from en1:network to any -> (en0)"));
    EXPECT_EQ(office->tableName, "Office") << "unique among the value's groups, not the process's";
    EXPECT_FALSE(clients->rules.isEmpty()) << "the clients' rules follow the value's NAT switch";

    // Reached even after a failed check, because EXPECT does not end the test as ASSERT would.
    process.preferences = savedPreferences;
    process.groups = savedGroups;
}

TEST(CustomContainer, KindsAndStoredForm)
{
    // Subtypes 0 to 3 are the known kinds; 4 lies just past them and gets blank texts and no image
    // instead of failing.
    const struct {
        qlonglong subtype;
        const char *name, *descr, *actionImage;
    } kinds[] = {
        {0, "Custom Filtering Rules", "Filtering rules container", ""},
        {1, "Custom Dummynet Rules", "Bandwidth throttling rules container", "bandwidthTemplate"},
        {2, "Custom Redirection Rules", "Forwarding rules container", "redirectTemplate"},
        {3, "Custom Option Rules", "'set' option rules container", "optionsTemplate"},
        {4, "", "", ""},
    };
    for (const auto &k : kinds) {
        const TRVCustomContainer::Ptr c = TRVCustomContainer::make(k.subtype);
        EXPECT_EQ(c->type, ContainerType::custom);
        EXPECT_EQ(c->name, k.name);
        EXPECT_EQ(c->descr, k.descr);
        EXPECT_EQ(c->actionImage, k.actionImage);
        EXPECT_EQ(c->image, k.subtype <= 3 ? "globalRuleTemplate" : "");
        EXPECT_TRUE(c->rules.isEmpty());
    }

    TRVCustomContainer::Ptr c = TRVCustomContainer::make(3);
    c->rules.append(TRVRule::makeOptionRule(TargetAnchor::custom, "block-policy drop", false));
    c->rules.append(TRVRule::makeOptionRule(TargetAnchor::custom, "skip on lo0", false));
    const QVariantMap stored = throughArchive(c->toDictionary());
    EXPECT_EQ(stored.value("tarvoClassName"), "TRVCustomContainer");
    const TRVCustomContainer::Ptr back = TRVCustomContainer::fromDictionary(stored);
    EXPECT_EQ(back->subtype(), CustomRuleSubtype::option);
    EXPECT_EQ(back->name, "Custom Option Rules");
    EXPECT_EQ(ruleTexts(back->rules), (QStringList{"set block-policy drop", "set skip on lo0"}));
    EXPECT_EQ(back->toDictionary(), c->toDictionary());

    // A missing subtype is read as filtering, but a missing description stays blank: the defaults
    // of make are not filled in.
    const TRVCustomContainer::Ptr bare = TRVCustomContainer::fromDictionary({{"name", "Mine"}});
    EXPECT_EQ(bare->subtype(), CustomRuleSubtype::filtering);
    EXPECT_EQ(bare->name, "Mine");
    EXPECT_EQ(bare->descr, "");
    EXPECT_EQ(bare->actionImage, "");
    EXPECT_EQ(bare->image, "globalRuleTemplate");
    EXPECT_TRUE(bare->rules.isEmpty());
}

TEST(BaseRuleContainer, StoredFormSubtypesAndEquality)
{
    TRVBaseRuleContainer::Ptr c = TRVBaseRuleContainer::fromDictionary(
        {{"subtype", qlonglong(2)}, {"name", "Interfaces"}, {"descr", "Passed interfaces"}, {"isEditable", true},
         {"type", qlonglong(4)},
         {"rules", QVariantList{TRVRule::makeOptionRule(TargetAnchor::baserules, "skip on lo0", true)->toDictionary()}}});
    EXPECT_EQ(c->type, ContainerType::baserules) << "the stored type is not read";
    EXPECT_EQ(c->subtype, BaseRulesSubType::passinterfaces);
    EXPECT_TRUE(c->isEditable);
    EXPECT_EQ(c->image, "optionsTemplate");
    EXPECT_EQ(ruleTexts(c->rules), QStringList{"set skip on lo0"});
    const QVariantMap stored = throughArchive(c->toDictionary());
    // The container writes its own type, 1, not the 4 it was first read with.
    EXPECT_EQ(stored.value("type").toLongLong(), 1);
    EXPECT_EQ(stored.value("subtype").toLongLong(), 2);
    const TRVBaseRuleContainer::Ptr back = TRVBaseRuleContainer::fromDictionary(stored);
    EXPECT_EQ(back->toDictionary(), c->toDictionary());
    EXPECT_TRUE(back->isEqual(*c));

    const TRVBaseRuleContainer::Ptr odd = TRVBaseRuleContainer::fromDictionary({{"subtype", qlonglong(7)}});
    // The text "1" is not converted to a number, so it leaves no subtype, just as the unknown 7
    // does.
    const TRVBaseRuleContainer::Ptr missing = TRVBaseRuleContainer::fromDictionary({{"subtype", QString("1")}});
    EXPECT_FALSE(odd->subtype);
    EXPECT_FALSE(missing->subtype);
    EXPECT_TRUE(odd->isEqual(*missing));
    // Checked both ways round, since either side may be the one without a subtype.
    EXPECT_FALSE(odd->isEqual(*c));
    EXPECT_FALSE(c->isEqual(*odd));
    // Both have subtype 2, but a container of another class is not equal.
    EXPECT_FALSE(c->isEqual(*TRVCustomContainer::make(2)));
    EXPECT_EQ(odd->name, "");
    EXPECT_FALSE(odd->isEditable);
    // Without a subtype none is written, so it reads back without one.
    EXPECT_FALSE(odd->toDictionary().contains("subtype"));
    EXPECT_FALSE(TRVBaseRuleContainer::fromDictionary(odd->toDictionary())->subtype);
    EXPECT_EQ(odd->toDictionary().value("type").toLongLong(), 1);

    // A stored picture replaces the default image and is never written back.
    const TRVBaseRuleContainer::Ptr pictured = TRVBaseRuleContainer::fromDictionary(
        {{"subtype", qlonglong(0)}, {"image", QByteArray("\x89PNG\r\n\x1a\n", 8)}});
    // The name and the bytes do not go together: with a stored picture the default name is left
    // blank and the bytes go to imageData.
    EXPECT_EQ(pictured->image, "");
    EXPECT_EQ(pictured->imageData, QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_FALSE(pictured->toDictionary().contains("image"));
    EXPECT_EQ(TRVBaseRuleContainer::fromDictionary(pictured->toDictionary())->image, "optionsTemplate");
}

} // namespace
