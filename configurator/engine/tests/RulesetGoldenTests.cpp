// The generated files against the files kept under tests/data/rulesets, byte
// for byte, and every generated file through the PF parser of pfctl -n.
#include "RulesetTestSupport.h"

#include "configurator/engine/TRVRulesLogic.h"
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

class RulesetGolden : public RulesetModel {
protected:
    // The generated files of the current model, by file name.
    QMap<QString, QString> generate()
    {
        const TRVOverviewItem::Ptr root = rulesLogic().buildRuleset(false);
        EXPECT_TRUE(root);
        QMap<QString, QString> byName;
        if (!root)
            return byName;
        const QMap<QString, QString> files = TRVRulesLogic::filesForTree(*root);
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
        const QByteArray oldRoot = qgetenv("TARVO_ROOT");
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
        if (oldRoot.isNull())
            qunsetenv("TARVO_ROOT");
        else
            qputenv("TARVO_ROOT", oldRoot);
    }

    void check(const QString &fixture)
    {
        const QMap<QString, QString> files = generate();
        compareWithGolden(fixture, files);
        parseWithPfctl(fixture, files);
    }

    // What a typical configuration's base rules hold.
    void desktopBaseRules()
    {
        addBaseRules({option("block-policy drop"), option("fingerprints '/etc/pf.os'"),
                      TRVRule::makeScrubRule(TargetAnchor::baserules, std::nullopt, 0, true),
                      filtering({.targetAnchor = TargetAnchor::baserules, .action = RuleAction::pass, .quick = true,
                                 .interface = QStringLiteral("lo0")})},
                     {TRVRule::makeAnchorRule(TargetAnchor::baserules, "com.apple/*", AnchorKind::scrubAnchor, true,
                                              std::nullopt)},
                     {TRVRule::makeAnchorRule(TargetAnchor::baserules, "com.apple/*", AnchorKind::anchor, true,
                                              std::nullopt),
                      TRVRule::makeLoadAnchorRule(TargetAnchor::baserules, "com.apple", "/etc/pf.anchors/com.apple",
                                                  true, std::nullopt),
                      filtering({.targetAnchor = TargetAnchor::baserules, .action = RuleAction::pass,
                                 .direction = false, .quick = true, .protocols = QStringList{"icmp"},
                                 .comment = QStringLiteral("Pass ping")})});
    }

    void hiddenServices(const QStringList &sequence)
    {
        for (const auto &[name, port] : {std::pair{"ssh", "22"}, std::pair{"vnc", "5900"}})
            allHiddenContainers().append(TRVInboundContainer::makeHidden(service(name, {port})));
        portKnockingAccessCode() = {{"ports", {"1111", "2222", "3333"}}, {"sequence", sequence}};
    }
};

TEST_F(RulesetGolden, EmptyModel)
{
    addBaseRules({}, {}, {});
    check("empty");
}

TEST_F(RulesetGolden, TypicalDesktop)
{
    desktopBaseRules();
    const auto office = group("office", {"192.168.1.0/24", "10.1.1.1"});
    auto ssh = TRVInboundContainer::make(service("ssh", {"22"}), 2);
    ssh->addressesContainers = {office};
    ssh->rules = ssh->buildRules();
    auto web = TRVInboundContainer::make(service("web", {"80", "443"}), 0, 3);
    web->rules = web->buildRules();
    auto smb = TRVInboundContainer::make(service("smb", {"445"}), 1);
    smb->rules = smb->buildRules();
    allInboundContainers() = {ssh, web, smb};
    auto mail = TRVOutboundContainer::make(service("smtp", {"25"}), 1, 2);
    mail->rules = mail->buildRules();
    allOutboundContainers() = {mail};
    prefMainOutboundPassDynamic() = 1;
    prefMainOutboundPassLAN() = 1;

    const auto blocked = list(TRVList::MainBlockList, 0, {}, {}, {"203.0.113.7", "198.51.100.0/24"});
    blocked->log = true;
    const auto nation = TRVNation::make("nl", {"192.0.2.0/25", "192.0.2.128/25"});
    allNations().append(nation);
    blocked->listedContainers = {nation, office};
    list(TRVList::MainPassList, 0, {}, {}, {});
    list(TRVList::RunTime, TRVList::BlockAll, "Scanners", "scanners", {});
    list(TRVList::RunTime, TRVList::PassAll, "Partners", "partners", {});
    check("desktop");
}

TEST_F(RulesetGolden, NatWithClients)
{
    addBaseRules({}, {}, {});
    prefNATEnable() = true;
    prefNATWan() = {"en0"};
    prefNATLan() = {"en1", "bridge0"};
    prefNATLazyInterfaces() = false;
    prefNATBlockLANtoWAN() = true;
    prefNATClampMSS() = 1400;
    auto conf = std::make_shared<TRVNATContainer>();
    conf->isNATConf = true;
    conf->rules = conf->buildRules();
    const auto kids = group("kids", {"192.168.2.10", "192.168.2.11"});
    auto clients = TRVNATContainer::makeClients(QStringLiteral("Kids"), 1);
    clients->addressesContainers = {kids};
    clients->services = {service("web", {"80", "443"})};
    clients->rules = clients->buildRules();
    allNATContainers() = {conf, clients};
    check("nat");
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
    portKnockingLogAuthorized() = portKnockingLogBlocked() = portKnockingLogHidden() = true;
    check("knock3");
}

TEST_F(RulesetGolden, DummynetPipesAndQueues)
{
    addBaseRules({}, {}, {});
    auto fast = TRVPipe::makePipe(1, 10, true);
    fast->queues = {TRVPipe::makeQueue(1, 70), TRVPipe::makeQueue(2, 30)};
    allPipes() = {fast, TRVPipe::makePipe(2, 512, false)};
    auto web = TRVInboundContainer::make(service("web", {"80"}), 0);
    web->download = 1;
    web->upload = -2;
    web->rules = web->buildRules();
    allInboundContainers() = {web};
    auto updates = TRVOutboundContainer::make(service("updates", {"443"}), 0);
    updates->download = 2;
    updates->rules = updates->buildRules();
    allOutboundContainers() = {updates};
    check("dummynet");
}

TEST_F(RulesetGolden, CustomRulesOfEverySubtype)
{
    addBaseRules({}, {}, {});
    custom(3, {option("timeout tcp.established 3600")});
    custom(3, {option("optimization conservative")});
    custom(0, {filtering({.targetAnchor = TargetAnchor::custom, .action = RuleAction::block, .direction = true,
                          .log = true, .quick = true, .interface = QStringLiteral("en0"), .inet = QStringLiteral("inet"),
                          .protocols = QStringList{"tcp", "udp"}, .sourceAddress = QStringLiteral("any"),
                          .targetAddress = QStringLiteral("10.0.0.0/8"), .targetPorts = QStringList{"137:139"},
                          .comment = QStringLiteral("No NetBIOS out")}),
               filtering({.targetAnchor = TargetAnchor::custom, .action = RuleAction::pass, .direction = false,
                          .protocols = QStringList{"tcp"}, .sourceNot = true,
                          .sourceAddress = QStringLiteral("192.168.0.0/16"), .targetAddress = QStringLiteral("any"),
                          .targetPorts = QStringList{"8080"}, .flags = FlagsOption::sSA,
                          .stateful = StateOption::keepState})});
    custom(1, {TRVRule::makeDummynetRule({.direction = true, .quick = true, .protocols = QStringList{"tcp"},
                                          .targetAddress = QStringLiteral("any"), .targetPorts = QStringList{"21"},
                                          .pipe = QStringLiteral("1")}),
               TRVRule::makeDummynetRule({.no = true, .direction = false, .sourceAddress = QStringLiteral("10.0.0.1")})});
    allPipes() = {TRVPipe::makePipe(1, 2, true)};
    custom(2, {TRVRule::makeRedirectionRule({.targetAnchor = TargetAnchor::rdr, .interface = QStringLiteral("en0"),
                                             .protocols = QStringList{"tcp"}, .targetAddress = QStringLiteral("any"),
                                             .targetPorts = QStringList{"8080"},
                                             .redirectToAddress = QStringLiteral("127.0.0.1"),
                                             .redirectToPorts = {QStringLiteral("80")}})});
    check("custom");
}

} // namespace
