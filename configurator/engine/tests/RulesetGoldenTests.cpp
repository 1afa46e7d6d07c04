// The files rendered from a model value against the files kept under
// tests/data/rulesets, byte for byte, and every rendered file through the PF
// parser of pfctl -n. No process state is set: each test builds its model.
#include "configurator/engine/tests/RulesetTestSupport.h"

#include "model/RulesetRenderer.h"
#include "platform/foundation/SysPath.h"
#include "platform/pf/PfctlTool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

namespace {

const QString kGoldenDir = QStringLiteral(TARVO_TEST_DATA "/rulesets");

QString readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing %1>").arg(path);
    return QString::fromUtf8(f.readAll());
}

bool writeFile(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

// The test's own model, made before the builder that fills it.
struct OwnModel {
    FirewallModel value;
};

class RulesetGolden : public ::testing::Test, private OwnModel, protected RulesetModelBuilder {
protected:
    RulesetGolden() : RulesetModelBuilder(OwnModel::value) {}

    // A failed assertion leaves the test early: the system root comes back
    // here, not at the end of the test.
    void SetUp() override { oldRoot = qgetenv("TARVO_ROOT"); }
    void TearDown() override
    {
        if (oldRoot.isNull())
            qunsetenv("TARVO_ROOT");
        else
            qputenv("TARVO_ROOT", oldRoot);
    }

    // The rendered files of a model (the test's own by default), by file
    // name. The machine has no server firewall and no interface is asked for.
    QMap<QString, QString> generate() { return generate(model); }
    static QMap<QString, QString> generate(const FirewallModel &rendered)
    {
        return byName(renderRuleset(rendered, RulesetSystem{}));
    }
    static QMap<QString, QString> byName(const RulesetFiles &ruleset)
    {
        EXPECT_TRUE(ruleset.tree);
        QMap<QString, QString> byName;
        const QMap<QString, QString> &files = ruleset.files;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            EXPECT_TRUE(it.key().startsWith(workingDirectory)) << it.key().toStdString();
            byName.insert(it.key().mid(workingDirectory.size()), it.value());
        }
        return byName;
    }

    // Every file equals its golden copy, and no golden file is left over.
    // TARVO_UPDATE_GOLDEN=1 writes the copies instead (review them by hand).
    void compareWithGolden(const QString &fixture, const QMap<QString, QString> &files)
    {
        const QString dir = kGoldenDir + "/" + fixture;
        if (qEnvironmentVariableIsSet("TARVO_UPDATE_GOLDEN")) {
            QDir(dir).removeRecursively();
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                ASSERT_TRUE(writeFile(dir + "/" + it.key(), it.value()));
            return;
        }
        QStringList kept = QDir(dir).entryList(QDir::Files);
        kept.sort();
        QStringList made = files.keys();
        EXPECT_EQ(made, kept) << fixture.toStdString();
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            EXPECT_EQ(it.value().toStdString(), readFile(dir + "/" + it.key()).toStdString())
                << fixture.toStdString() << "/" << it.key().toStdString();
    }

    // pfctl -n over pf.conf (which loads every anchor file) and over the
    // tables file, in a private root holding the files as the helper writes
    // them.
    void parseWithPfctl(const QString &fixture, const QMap<QString, QString> &files)
    {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        qputenv("TARVO_ROOT", root.path().toUtf8());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            ASSERT_TRUE(writeFile(sysPath(workingDirectory + it.key()), it.value()));
        // The system's own anchor file that the base rules load.
        ASSERT_TRUE(writeFile(sysPath(QStringLiteral("/etc/pf.anchors/com.apple")), QString()));
        for (const QString &file : {QStringLiteral("pf.conf"), QStringLiteral("tarvo.tables")}) {
            ToolOutput io;
            const int rc = pfctlMain({QStringLiteral("-n"), QStringLiteral("-f"), workingDirectory + file}, &io);
            EXPECT_EQ(rc, 0) << fixture.toStdString() << "/" << file.toStdString() << ":\n" << io.err.toStdString();
        }
    }

    void check(const QString &fixture)
    {
        const QMap<QString, QString> files = generate();
        compareWithGolden(fixture, files);
        parseWithPfctl(fixture, files);
    }

    // What a typical configuration's base rules hold, in the test's model
    // or in `b`'s.
    void desktopBaseRules() { desktopBaseRules(*this); }
    static void desktopBaseRules(RulesetModelBuilder &b)
    {
        b.addBaseRules(
            {option("block-policy drop"), option("fingerprints '/etc/pf.os'"),
             TRVRule::makeScrubRule(TargetAnchor::baserules, std::nullopt, 0, true),
             filtering({.targetAnchor = TargetAnchor::baserules,
                        .action = RuleAction::pass,
                        .quick = true,
                        .match = {.interface = QStringLiteral("lo0")}})},
            {TRVRule::makeAnchorRule(TargetAnchor::baserules, "com.apple/*", AnchorKind::scrubAnchor, true,
                                     std::nullopt)},
            {TRVRule::makeAnchorRule(TargetAnchor::baserules, "com.apple/*", AnchorKind::anchor, true, std::nullopt),
             TRVRule::makeLoadAnchorRule(TargetAnchor::baserules, "com.apple", "/etc/pf.anchors/com.apple", true,
                                         std::nullopt),
             filtering({.targetAnchor = TargetAnchor::baserules,
                        .action = RuleAction::pass,
                        .direction = false,
                        .quick = true,
                        .match = {.protocols = QStringList{"icmp"}},
                        .comment = QStringLiteral("Pass ping")})});
    }

    void hiddenServices(const QStringList &sequence)
    {
        for (const auto &[name, port] : {std::pair{"ssh", "22"}, std::pair{"vnc", "5900"}})
            model.hiddenContainers.append(TRVInboundContainer::makeHidden(service(name, {port})));
        model.preferences.portKnockingAccessCode = {{"ports", {"1111", "2222", "3333"}}, {"sequence", sequence}};
    }

    QByteArray oldRoot;
};

TEST_F(RulesetGolden, EmptyModel)
{
    addBaseRules({}, {}, {});
    check("empty");
}

// The typical desktop's model, made in `b`'s model.
void typicalDesktop(RulesetModelBuilder &b)
{
    FirewallModel &model = b.model;
    const auto office = b.group("office", {"192.168.1.0/24", "10.1.1.1"});
    auto ssh = TRVInboundContainer::make(b.service("ssh", {"22"}), 2);
    ssh->addressesContainers = {office};
    ssh->rules = ssh->buildRules(model);
    auto web = TRVInboundContainer::make(b.service("web", {"80", "443"}), 0, 3);
    web->rules = web->buildRules(model);
    auto smb = TRVInboundContainer::make(b.service("smb", {"445"}), 1);
    smb->rules = smb->buildRules(model);
    model.inboundContainers = {ssh, web, smb};
    auto mail = TRVOutboundContainer::make(b.service("smtp", {"25"}), 1, 2);
    mail->rules = mail->buildRules(model);
    model.outboundContainers = {mail};
    model.preferences.mainOutboundPassDynamic = 1;
    model.preferences.mainOutboundPassLAN = 1;

    const auto blocked = b.list(TRVList::MainBlockList, 0, {}, {}, {"203.0.113.7", "198.51.100.0/24"});
    blocked->log = true;
    const auto nation = TRVNation::make("nl", {"192.0.2.0/25", "192.0.2.128/25"});
    model.nations.append(nation);
    blocked->listedContainers = {nation, office};
    b.list(TRVList::MainPassList, 0, {}, {}, {});
    b.list(TRVList::RunTime, TRVList::BlockAll, "Scanners", "scanners", {});
    b.list(TRVList::RunTime, TRVList::PassAll, "Partners", "partners", {});
}

// A NAT gateway with a clients container, in `b`'s model; IPv4 only when
// `inetOnly`.
void natWithClients(RulesetModelBuilder &b, bool inetOnly)
{
    FirewallModel &model = b.model;
    b.addBaseRules({}, {}, {});
    FirewallPreferences &prefs = model.preferences;
    prefs.natEnable = true;
    prefs.natWan = {"en0"};
    prefs.natLan = {"en1", "bridge0"};
    prefs.natLazyInterfaces = false;
    prefs.natBlockLANtoWAN = true;
    prefs.natClampMSS = 1400;
    prefs.natForceIPv4 = inetOnly;
    const auto conf = model.natConfiguration;
    conf->rules = conf->buildRules(model);
    const auto kids = b.group("kids", {"192.168.2.10", "192.168.2.11"});
    auto clients = TRVNATContainer::makeClients(QStringLiteral("Kids"), 1);
    clients->addressesContainers = {kids};
    clients->services = {b.service("web", {"80", "443"})};
    clients->rules = clients->buildRules(model);
    model.natContainers = {conf, clients};
}

TEST_F(RulesetGolden, TypicalDesktop)
{
    desktopBaseRules();
    typicalDesktop(*this);
    check("desktop");
}

TEST_F(RulesetGolden, NatWithClients)
{
    natWithClients(*this, false);
    check("nat");
}

// "IPv4 only" comes from the model rendered, whatever the process's own
// preferences say.
TEST_F(RulesetGolden, NatIPv4OnlyFromTheModelAlone)
{
    ASSERT_FALSE(firewallModel().preferences.natForceIPv4);
    natWithClients(*this, true);
    check("nat-inet");
}

// Two models live side by side in one process: each renders its own files,
// one after the other and interleaved, and neither reads the other's (or
// the process's) preferences.
TEST_F(RulesetGolden, TwoModelsRenderSideBySide)
{
    FirewallModel desktopModel, natModel;
    RulesetModelBuilder desktop(desktopModel), nat(natModel);
    desktopBaseRules(desktop);
    natWithClients(nat, true);
    typicalDesktop(desktop);

    const QMap<QString, QString> first = generate(desktopModel);
    compareWithGolden("desktop", first);
    compareWithGolden("nat-inet", generate(natModel));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(generate(natModel), generate(natModel));
        compareWithGolden("nat-inet", generate(natModel));
        EXPECT_EQ(generate(desktopModel), first);
    }
}

// Files rendered again and again into one holder are those of a fresh
// render, whichever model came before; a text of an earlier render kept by
// the caller stays as it was.
TEST_F(RulesetGolden, RenderingAgainIntoTheSameFiles)
{
    FirewallModel desktopModel, natModel;
    RulesetModelBuilder desktop(desktopModel), nat(natModel);
    desktopBaseRules(desktop);
    typicalDesktop(desktop);
    natWithClients(nat, true);

    RulesetFiles files;
    renderRuleset(natModel, RulesetSystem{}, files);
    const QString tables = workingDirectory + QStringLiteral("tarvo.tables");
    const QString kept = files.files.value(tables);
    const QString keptCopy(kept.constData(), kept.size());
    for (int round = 0; round < 2; ++round) {
        renderRuleset(desktopModel, RulesetSystem{}, files);
        compareWithGolden("desktop", byName(files));
        renderRuleset(natModel, RulesetSystem{}, files);
        compareWithGolden("nat-inet", byName(files));
    }
    EXPECT_EQ(kept, keptCopy);
}

TEST_F(RulesetGolden, HiddenServicesTwoSteps)
{
    addBaseRules({}, {}, {});
    hiddenServices({"A3", "C2"});
    check("knock2");
}

TEST_F(RulesetGolden, HiddenServicesThreeStepsLogged)
{
    addBaseRules({}, {}, {});
    hiddenServices({"B1", "A4", "C2"});
    model.preferences.portKnockingLogAuthorized = model.preferences.portKnockingLogBlocked =
        model.preferences.portKnockingLogHidden = true;
    check("knock3");
}

TEST_F(RulesetGolden, DummynetPipesAndQueues)
{
    addBaseRules({}, {}, {});
    auto fast = TRVPipe::makePipe(1, 10, true);
    fast->queues = {TRVPipe::makeQueue(1, 70), TRVPipe::makeQueue(2, 30)};
    model.pipes = {fast, TRVPipe::makePipe(2, 512, false)};
    auto web = TRVInboundContainer::make(service("web", {"80"}), 0);
    web->download = 1;
    web->upload = -2;
    web->rules = web->buildRules(model);
    model.inboundContainers = {web};
    auto updates = TRVOutboundContainer::make(service("updates", {"443"}), 0);
    updates->download = 2;
    updates->rules = updates->buildRules(model);
    model.outboundContainers = {updates};
    check("dummynet");
}

TEST_F(RulesetGolden, CustomRulesOfEverySubtype)
{
    addBaseRules({}, {}, {});
    custom(3, {option("timeout tcp.established 3600")});
    custom(3, {option("optimization conservative")});
    custom(0, {filtering({.targetAnchor = TargetAnchor::custom,
                          .action = RuleAction::block,
                          .direction = true,
                          .log = true,
                          .quick = true,
                          .match = {.interface = QStringLiteral("en0"),
                                    .inet = QStringLiteral("inet"),
                                    .protocols = QStringList{"tcp", "udp"},
                                    .sourceAddress = QStringLiteral("any"),
                                    .targetAddress = QStringLiteral("10.0.0.0/8"),
                                    .targetPorts = QStringList{"137:139"}},
                          .comment = QStringLiteral("No NetBIOS out")}),
               filtering({.targetAnchor = TargetAnchor::custom,
                          .action = RuleAction::pass,
                          .direction = false,
                          .match = {.protocols = QStringList{"tcp"},
                                    .sourceNot = true,
                                    .sourceAddress = QStringLiteral("192.168.0.0/16"),
                                    .targetAddress = QStringLiteral("any"),
                                    .targetPorts = QStringList{"8080"}},
                          .flags = FlagsOption::sSA,
                          .stateful = StateOption::keepState})});
    custom(1, {TRVRule::makeDummynetRule({.direction = true,
                                          .quick = true,
                                          .match = {.protocols = QStringList{"tcp"},
                                                    .targetAddress = QStringLiteral("any"),
                                                    .targetPorts = QStringList{"21"}},
                                          .pipe = QStringLiteral("1")}),
               TRVRule::makeDummynetRule(
                   {.no = true, .direction = false, .match = {.sourceAddress = QStringLiteral("10.0.0.1")}})});
    model.pipes = {TRVPipe::makePipe(1, 2, true)};
    custom(2, {TRVRule::makeRedirectionRule({.targetAnchor = TargetAnchor::rdr,
                                             .match = {.interface = QStringLiteral("en0"),
                                                       .protocols = QStringList{"tcp"},
                                                       .targetAddress = QStringLiteral("any"),
                                                       .targetPorts = QStringList{"8080"}},
                                             .redirectToAddress = QStringLiteral("127.0.0.1"),
                                             .redirectToPorts = {QStringLiteral("80")}})});
    check("custom");
}

// What pfctl would refuse stays stored but is left out, with a word in the
// apply's answer, and the rest loads.
TEST_F(RulesetGolden, RulesPfCannotReadAreLeftOutWithAWarning)
{
    addBaseRules({}, {}, {});
    auto redirection = [](const char *action, bool quick, QStringList ports) {
        auto r = TRVRule::makeRedirectionRule({.targetAnchor = TargetAnchor::rdr,
                                               .quick = quick,
                                               .match = {.protocols = QStringList{"tcp"},
                                                         .targetAddress = QStringLiteral("any"),
                                                         .targetPorts = QStringList{"8080"}},
                                               .redirectToAddress = QStringLiteral("10.0.0.2"),
                                               .redirectToPorts = std::move(ports)});
        r->action = QString::fromLatin1(action);
        return r;
    };
    custom(2, {redirection("rdr pass", true, {"8000:8010"}), redirection("rdr", false, {"8080", "8081"}),
               redirection("rdr", false, {"http"}), redirection("rdr", false, {"80-90"})});
    custom(1, {TRVRule::makeDummynetRule({.direction = true,
                                          .match = {.protocols = QStringList{"tcp"},
                                                    .targetAddress = QStringLiteral("any"),
                                                    .targetPorts = QStringList{"21"}}})});
    const RulesetFiles ruleset = renderRuleset(model, RulesetSystem{});
    const QString rdr = ruleset.files.value(workingDirectory + QStringLiteral("tarvo.rdr"));
    EXPECT_EQ(rdr.toStdString(), "rdr pass proto tcp to any port {8080} -> 10.0.0.2 port 8000:8010\n"
                                 "rdr proto tcp to any port {8080} -> 10.0.0.2 port http\n");
    EXPECT_FALSE(ruleset.files.value(workingDirectory + QStringLiteral("tarvo.bw")).contains(QStringLiteral("port {21}")));
    ASSERT_EQ(ruleset.warnings.size(), 3) << ruleset.warnings.join('\n').toStdString();
    // The bandwidth anchor comes before the redirections in the ruleset.
    EXPECT_TRUE(ruleset.warnings[0].contains(QStringLiteral("needs a pipe")));
    EXPECT_TRUE(ruleset.warnings[1].contains(QStringLiteral("one port or to one range a:b")));
    EXPECT_TRUE(ruleset.warnings[2].contains(QStringLiteral("\"80-90\" is not a port or a range a:b")));
    EXPECT_EQ(model.customContainers[0]->rules.size(), 4);
    QMap<QString, QString> byName;
    for (auto it = ruleset.files.cbegin(); it != ruleset.files.cend(); ++it)
        byName.insert(it.key().mid(workingDirectory.size()), it.value());
    parseWithPfctl(QStringLiteral("unwritable"), byName);
}

} // namespace

// The table-entries limit leaves room beyond what the tables file loads: a
// configuration whose tables hold more than the floor less that room gets
// a higher limit, rounded up to whole thousands; smaller ones keep the
// floor their golden files show.
TEST_F(RulesetGolden, TheTableEntriesLimitFollowsTheTables)
{
    struct Case {
        int addresses;
        const char *limit;
    };
    const Case cases[] = {
        {0, "set limit table-entries 300000"},
        {200000, "set limit table-entries 300000"},
        {200001, "set limit table-entries 301000"},
        {437123, "set limit table-entries 538000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addresses);
        FirewallModel own;
        RulesetModelBuilder b(own);
        b.addBaseRules({}, {}, {});
        // Two groups, as a configuration's tables lie in several.
        QStringList first, second;
        for (int i = 0; i < c.addresses; ++i)
            (i % 2 ? second : first) << QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255);
        b.group(QStringLiteral("first"), first);
        b.group(QStringLiteral("second"), second);
        const QStringList lines = generate(own).value(QStringLiteral("pf.conf")).split('\n');
        EXPECT_EQ(lines.filter(QStringLiteral("table-entries")), QStringList{QString::fromLatin1(c.limit)});
    }
}

// What the helper loads beside the tables PF holds: the limit is raised by
// all PF holds once that passes the room the rendered limit leaves.
TEST(TableEntriesRoom, ALimitIsRaisedOnlyWhenPFHoldsMoreThanItsRoom)
{
    const QString conf = QStringLiteral("set block-policy drop\nset limit table-entries 1100000\npass all\n");
    struct Case {
        qint64 inUse;
        QString expected;
    };
    const Case cases[] = {
        {0, conf},
        {kTableEntriesHeadroom, conf},
        {kTableEntriesHeadroom + 1,
         QStringLiteral("set block-policy drop\nset limit table-entries 1200001\npass all\n")},
        {1000250, QStringLiteral("set block-policy drop\nset limit table-entries 2100250\npass all\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inUse);
        EXPECT_EQ(withRoomForTablesInUse(conf, c.inUse), c.expected);
    }
    // Each limit line of the file, a custom option's among them; other
    // limits and texts are left alone.
    EXPECT_EQ(withRoomForTablesInUse(QStringLiteral("set limit table-entries 5000\nset limit states 10\n"
                                                    "set limit table-entries 300000"),
                                     500000),
              QStringLiteral("set limit table-entries 505000\nset limit states 10\nset limit table-entries 800000"));
    EXPECT_EQ(withRoomForTablesInUse(QStringLiteral("pass all\n# set limit table-entries 3\n"), 500000),
              QStringLiteral("pass all\n# set limit table-entries 3\n"));
}
