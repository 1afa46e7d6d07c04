// Configurations rendered by the configurator's generator, loaded by the boot
// script into the PF stand-in, and packets sent through them: what the user's
// settings promise is what PF does.
#include "BootRoot.h"

#include "configurator/engine/mainwindow/MainWindowLogic.h"
#include "configurator/engine/panes/TRVProfiles.h"
#include "model/AddressContainerLinks.h"
#include "model/RulesetRenderer.h"
#include "model/state/FirewallModel.h"
#include "model/TRVGroup.h"
#include "platform/foundation/PropertyList.h"
#include "model/TRVInboundContainer.h"

using namespace restest;

namespace {

class PacketPath : public BootScriptRoot {};

// "Home Network" turns "Always pass LAN" on; with outbound traffic blocked the
// local networks must still be reachable, and nothing else.
TEST_F(PacketPath, AlwaysPassLanPassesTheLocalNetworksOnly)
{
    const std::optional<QString> error = configuration().load(resource(QStringLiteral("preset1.conf")));
    ASSERT_FALSE(error) << error->toStdString();
    ASSERT_EQ(prefMainOutboundPassLAN(), 1);
    prefMainOutboundPolicy() = 1;
    ASSERT_TRUE(bootWithModel());

    const struct {
        const char *packet;
        const char *verdict;
    } cases[] = {
        {"-d out -p tcp -f S 192.168.1.2:40000 192.168.1.5:445", "pass"},
        {"-d out -p tcp -f S 10.0.0.2:40001 10.20.30.40:80", "pass"},
        {"-d out -p udp 192.168.1.2:40002 172.16.5.5:53", "pass"},
        {"-d out -p tcp -f S 192.168.1.2:40003 198.51.100.7:443", "block"},
    };
    for (const auto &c : cases) {
        const QString verdict = inject(QString::fromLatin1(c.packet));
        EXPECT_TRUE(verdict.startsWith(QLatin1String(c.verdict))) << c.packet << ": " << verdict.toStdString();
    }
}

// Every entry a group accepts reaches its table in a form pfctl reads, so
// the ruleset loads; an entry with no such form is left out and named.
TEST_F(PacketPath, GroupEntriesReachTheirTableInAFormPfReads)
{
    const std::optional<QString> error = configuration().load(resource(QStringLiteral("default.conf")));
    ASSERT_FALSE(error) << error->toStdString();
    const std::pair<const char *, const char *> cases[] = {
        {"198.51.100.7", "198.51.100.7"},     {"2001:db8::/64/9", "2001:db8::/64"},
        {"0x0a/8", "10.0.0.0/8"},             {"0xc0a801/24", "192.168.1.0/24"},
        {"172.16/12", "172.16.0.0/12"},       {"10.1.2.3/8", "10.0.0.0/8"},
        {"fe80::/10", "fe80::/10"},
    };
    QStringList texts;
    for (const auto &[typed, inTable] : cases)
        texts << QString::fromLatin1(typed);
    auto group = TRVGroup::make(firewallModel(), QStringLiteral("odd"), texts, false, std::nullopt);
    ASSERT_EQ(group->addresses.size(), std::size(cases));
    // An entry no parser made, as a damaged model could hold.
    auto unreadable = std::make_shared<TVAddress>();
    unreadable->address = QStringLiteral("10.0.0.0/8 ; flush");
    unreadable->version = 4;
    unreadable->isRange = true;
    group->addresses.append(unreadable);
    allGroups().append(group);

    QStringList warnings;
    ASSERT_TRUE(bootWithModel(&warnings));
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains(QLatin1String("\"10.0.0.0/8 ; flush\"")) && warnings[0].contains(QLatin1String("\"odd\"")))
        << warnings[0].toStdString();
    QStringList table;
    for (const QString &line : pfctl({QStringLiteral("-t"), QStringLiteral("odd"), QStringLiteral("-T"), QStringLiteral("show")})
                                   .split('\n', Qt::SkipEmptyParts))
        table << line.trimmed();
    for (const auto &[typed, inTable] : cases)
        EXPECT_TRUE(table.contains(QLatin1String(inTable))) << typed << " -> " << table.join(' ').toStdString();
}

// Groups keep the names the user gave them, whatever PF takes as a table
// name: imported from a 1.x library or typed, they survive a save and a
// load, render, load into PF, and the addresses a "pass except" service
// keeps out stay out.
TEST_F(PacketPath, GroupsWithAnyNameKeepTheirAddressesOut)
{
    std::optional<QString> error = configuration().load(resource(QStringLiteral("default.conf")));
    ASSERT_FALSE(error) << error->toStdString();
    const auto legacyGroup = [](const char *name, const char *address) {
        return QVariantMap{{"tarvoClassName", "TVGroup"},
                           {"groupName", QString::fromUtf8(name)},
                           {"groupAddresses", QVariantList{QString::fromLatin1(address)}},
                           {"groupIsDefault", false}};
    };
    const QString library = root.path() + QStringLiteral("/library.plist");
    ASSERT_TRUE(PropertyList::writeFile(library, QVariantList{legacyGroup("Büro", "203.0.113.0/24"),
                                                               legacyGroup("My Group", "198.51.100.0/24")},
                                        PropertyList::Format::Binary));
    const TVLegacyObjects found = configuration().importLegacyConfiguration(library);
    ASSERT_EQ(found.groups.size(), 2);
    TRVProfiles().importSelected(found, true, false);
    // A group whose own name is the safe form of another's.
    TRVGroup::Ptr underscore = TRVGroup::makeNamed(firewallModel(), QStringLiteral("My_Group"));
    ASSERT_TRUE(underscore);
    underscore->addresses = {TVAddress::make(QStringLiteral("192.0.2.0/24"))};
    allGroups().append(underscore);

    TRVService::Ptr ssh;
    for (const TRVService::Ptr &service : allServices())
        if (service->name == QLatin1String("SSH"))
            ssh = service;
    ASSERT_TRUE(ssh);
    auto exceptSome = TRVInboundContainer::make(ssh, 3);
    for (const char *name : {"Büro", "My Group"})
        exceptSome->addressesContainers.append(libraryGroupNamed(QString::fromUtf8(name), firewallModel()));
    ASSERT_EQ(exceptSome->addressesContainers.size(), 2);
    ASSERT_TRUE(exceptSome->addressesContainers[0] && exceptSome->addressesContainers[1]);
    exceptSome->rules = exceptSome->buildRules(firewallModel());
    allInboundContainers().append(exceptSome);

    // Saved and loaded again: the names are the user's.
    const QString saved = root.path() + QStringLiteral("/saved.conf");
    ASSERT_TRUE(PropertyList::writeFile(saved, configuration().configurationFileRoot(configuration().collectObjects()),
                                        PropertyList::Format::Binary));
    error = configuration().load(saved);
    ASSERT_FALSE(error) << error->toStdString();
    for (const char *name : {"Büro", "My Group", "My_Group"})
        EXPECT_EQ(groupsNamed(allGroups(), QString::fromUtf8(name)).size(), 1) << name;
    QStringList tables;
    for (const TRVGroup::Ptr &group : allGroups())
        tables << group->tableName;
    EXPECT_EQ(tables.removeDuplicates(), 0) << tables.join(' ').toStdString();

    QStringList warnings;
    ASSERT_TRUE(bootWithModel(&warnings));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    const std::pair<const char *, const char *> cases[] = {
        {"203.0.113.5", "block"}, {"198.51.100.5", "block"}, {"192.0.2.5", "pass"}, {"100.64.1.1", "pass"}};
    int port = 42000;
    for (const auto &[from, verdict] : cases) {
        const QString met = inject(QStringLiteral("-d in -p tcp -f S %1:%2 192.0.2.1:22").arg(QLatin1String(from)).arg(port++));
        EXPECT_TRUE(met.startsWith(QLatin1String(verdict))) << from << ": " << met.toStdString();
    }
}

// Hidden SSH behind knock ports 1111, 2222 and 3333, on the factory
// configuration with the given main inbound policy.
class HiddenServices : public PacketPath {
protected:
    void hideSsh(const AccessCode &code, qlonglong inboundPolicy)
    {
        const std::optional<QString> error = configuration().load(resource(QStringLiteral("default.conf")));
        ASSERT_FALSE(error) << error->toStdString();
        prefMainInboundPolicy() = inboundPolicy;
        TRVService::Ptr ssh;
        for (const TRVService::Ptr &service : allServices())
            if (service->name == QLatin1String("SSH"))
                ssh = service;
        ASSERT_TRUE(ssh);
        allHiddenContainers() = {TRVInboundContainer::makeHidden(ssh)};
        portKnockingAccessCode() = code;
    }

    static QString knock(const QString &from, int port, int sourcePort)
    {
        return inject(QStringLiteral("-d in -p tcp -f S %1:%2 192.0.2.1:%3").arg(from).arg(sourcePort).arg(port));
    }
};

AccessCode knockCode(const QStringList &ports, const QStringList &sequence)
{
    AccessCode code{{QStringLiteral("sequence"), sequence}};
    if (!ports.isEmpty())
        code.insert(QStringLiteral("ports"), ports);
    return code;
}

// Whatever is wrong with the knock settings, a hidden service stays closed
// to a client that did not knock, also when the main inbound policy passes
// everything; what is wrong is named.
TEST_F(HiddenServices, StayClosedWithoutTheKnockWhateverTheSettings)
{
    const QStringList three{QStringLiteral("1111"), QStringLiteral("2222"), QStringLiteral("3333")};
    const struct {
        const char *what;
        AccessCode code;
        bool warned;
    } cases[] = {
        {"good", knockCode(three, {"A2", "C4", "B1"}), false},
        {"one bad step", knockCode(three, {"A2", "Cx", "B1"}), true},
        {"all steps bad", knockCode(three, {"D2", "Cx", "A0"}), true},
        {"one step", knockCode(three, {"A2"}), true},
        {"no sequence", knockCode(three, {}), true},
        {"too few ports", knockCode({QStringLiteral("1111"), QStringLiteral("2222")}, {"A2", "B1"}), true},
        {"no ports", knockCode({}, {"A2", "B1", "C3"}), true},
        {"ports that are no ports", knockCode({"1111", "x", "99999"}, {"A2", "B1", "C3"}), true},
    };
    for (const auto &c : cases) {
        for (const qlonglong policy : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (policy == 0 ? ", inbound pass" : ", inbound block"));
            hideSsh(c.code, policy);
            QStringList warnings;
            ASSERT_TRUE(bootWithModel(&warnings));
            EXPECT_EQ(!warnings.isEmpty(), c.warned) << warnings.join('\n').toStdString();
            const QString verdict = knock(QStringLiteral("203.0.113.9"), 22, 40000);
            EXPECT_TRUE(verdict.startsWith(QLatin1String("block"))) << verdict.toStdString();
            emptyModelLists();
        }
    }
}

// The sequence that is written lets a client in that knocks it, and only
// after the last step.
TEST_F(HiddenServices, TheKnockOpensTheHiddenService)
{
    hideSsh(knockCode({QStringLiteral("1111"), QStringLiteral("2222"), QStringLiteral("3333")}, {"A2", "C3", "B2"}), 0);
    ASSERT_TRUE(bootWithModel());
    const QString client = QStringLiteral("198.51.100.20");
    int sourcePort = 41000;
    const std::pair<int, int> steps[] = {{1111, 2}, {3333, 3}, {2222, 2}};
    for (const auto &[port, count] : steps) {
        EXPECT_TRUE(knock(client, 22, sourcePort++).startsWith(QLatin1String("block")));
        for (int i = 0; i < count; ++i)
            knock(client, port, sourcePort++);
    }
    const QString verdict = knock(client, 22, sourcePort++);
    EXPECT_TRUE(verdict.startsWith(QLatin1String("pass"))) << verdict.toStdString();
    EXPECT_TRUE(knock(QStringLiteral("203.0.113.9"), 22, 40000).startsWith(QLatin1String("block")));
}

// A hidden service's ports as a stored file may hold them, typed with a
// sign, a leading zero or a blank: each is hidden as the port it names, the
// ruleset loads, and port 22 stays closed to a client that never knocked.
TEST_F(HiddenServices, PortTextsOfAnyFormHideTheirPort)
{
    const struct {
        const char *stored;
        int probe;   // a port the text hides
    } cases[] = {
        {"+22", 22}, {"022", 22}, {" 22", 22}, {"+22:23", 23}, {"22:23", 22}, {"22", 22},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        hideSsh(knockCode({QStringLiteral("1111"), QStringLiteral("2222"), QStringLiteral("3333")}, {"A2", "C3", "B2"}), 0);
        allHiddenContainers() = {TRVInboundContainer::makeHidden(
            TRVService::make(QStringLiteral("Typed"), {QString::fromLatin1(c.stored)}, std::nullopt, std::nullopt,
                             std::nullopt, true))};
        QStringList warnings;
        ASSERT_TRUE(bootWithModel(&warnings));
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        const QString verdict = knock(QStringLiteral("203.0.113.9"), c.probe, 40000);
        EXPECT_TRUE(verdict.startsWith(QLatin1String("block"))) << verdict.toStdString();
        emptyModelLists();
    }
}

// A line of the hidden services' anchor that pfctl refuses, in the files an
// apply sends: the error pfctl gives for them names that file, and the
// sidebar marks the section that lists the hidden services.
TEST_F(HiddenServices, AnErrorInTheirAnchorMarksTheSectionThatListsThem)
{
    hideSsh(knockCode({QStringLiteral("1111"), QStringLiteral("2222"), QStringLiteral("3333")}, {"A2", "C3", "B2"}), 1);
    QMap<QString, QString> files = renderRuleset(firewallModel()).files;
    const QString knocking = workingDirectory + AnchorFile::knocking;
    ASSERT_TRUE(files.contains(knocking));
    QStringList lines = files[knocking].split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3);
    lines[1] = QStringLiteral("pass in on bogus words");
    files[knocking] = lines.join(QLatin1Char('\n'));
    QDir().mkpath(sysPath(workingDirectory));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(sysPath(it.key()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << it.key().toStdString();
        file.write(it.value().toUtf8());
    }
    // Loaded as the helper loads it; its answer is pfctl's two outputs.
    ToolOutput io;
    ASSERT_NE(pfctlMain({QStringLiteral("-ef"), workingDirectory + QStringLiteral("pf.conf")}, &io), 0);
    const ApplyOutcome outcome =
        TRVRulesLogic::outcomeOfReply({QString::fromUtf8(io.out), QString::fromUtf8(io.err)}, files);
    ASSERT_EQ(outcome.result, ApplyOutcome::Result::rejected) << outcome.errorText.toStdString();
    EXPECT_EQ(outcome.filePath, knocking) << outcome.errorText.toStdString();
    EXPECT_EQ(outcome.ruleLine, lines[1] + QLatin1Char('\n'));
    EXPECT_EQ(sectionForPfError(outcome.filePath, outcome.ruleLine, {}), SectionType::inbound);
}

} // namespace
