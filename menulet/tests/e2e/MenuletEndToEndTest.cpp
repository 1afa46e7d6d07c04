// The companion's own code in this process against the real helper under
// launchd in a private root. This program is signed as the companion, so
// the helper serves it as it serves the program.
#include "helper/testing/HelperFixture.h"
#include "logd/tests/PfrecorddInstall.h"
#include "platform/pf/tests/PfInjectSupport.h"

#include "menulet/ListFileObservers.h"
#include "model/TRVInboundContainer.h"
#include "menulet/MENOpenPortsMonitor.h"
#include "menulet/MENUserNotificationsController.h"
#include "menulet/MenuletClients.h"
#include "menulet/StatusItem.h"
#include "menulet/TRVMenuletController.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Workspace.h"
#include "platform/launchd/ServiceManagement.h"

#include <csignal>
#include <climits>

#include <QMenu>
#include <QTcpServer>
#include <QUrl>
#include <QTest>
#include <gtest/gtest.h>

using namespace menulet;

namespace {

class MenuletEndToEnd : public helpertest::BlessedHelperFixture {
protected:
    static bool runUntil(const std::function<bool()> &condition)
    {
        return testhelpers::waitUntil(condition, 60000);
    }
    QString pfctl(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TARVO_PFCTL), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return QString::fromUtf8(p.readAll());
    }
    void loadRules(const QByteArray &rules)
    {
        root.writeFile(QStringLiteral("/etc/test/pf.conf"), rules);
        pfctl({QStringLiteral("-e"), QStringLiteral("-f"), QStringLiteral("/etc/test/pf.conf")});
    }
    void writeConfiguration(const QVariantList &objects)
    {
        const QString path = sysPath(kDefaultConfigurationPath);
        QDir().mkpath(QFileInfo(path).path());
        PropertyList::writeFile(path, QVariantList{QVariantMap{
                                          {QStringLiteral("TarvoConfiguration"), KeyedArchive::archive(objects)}}});
    }

    XPCHelper helper;
    RecordingStatusItem item;
    UserDefaults defaults{QStringLiteral("tarvoapp.Tarvo-Menulet.e2e")};
    MenuletEnvironment env = [] {
        MenuletEnvironment e = MenuletEnvironment::system();
        e.setLoginItemEnabled = [](bool) { return true; };
        return e;
    }();
};

TEST_F(MenuletEndToEnd, TheIconFollowsPfAndTheStatusLineTheRuleset)
{
    loadRules("pass all\nanchor \"tarvo.options\" all label \"Options Rules\"\n");
    defaults.setObject(kStartAtLoginKey, false);
    defaults.setObject(kWelcomeKeyPrefix + configuratorBuild(env.bundlePath), true);
    MENUserNotificationsController notifications(item, defaults);
    TRVMenuletController controller(item, helper, env, defaults, notifications);
    // The helper answers slowly on a loaded machine; what is checked here is
    // the answer, not how soon it comes.
    controller.setRulesetQueryTimeout(std::chrono::seconds(60));
    controller.setUp();
    ASSERT_TRUE(runUntil([&] { return item.image() == "pfstatus_enabledTemplate"; })) << item.images.join(',').toStdString();

    controller.menuWillOpen();
    EXPECT_TRUE(runUntil([&] { return controller.statusLineItem()->text() == "PF is enabled using a Tarvo 2.x ruleset"; }))
        << controller.statusLineItem()->text().toStdString();

    // The switch answers nothing; the helper's broadcast turns the icon.
    controller.togglePF();
    EXPECT_TRUE(runUntil([&] { return item.image() == "pfstatus_disabledTemplate"; }));
    EXPECT_TRUE(runUntil([&] { return !item.messages.isEmpty(); }));
    EXPECT_EQ(item.messages.last().title, "PF Disabled");
    controller.togglePF();
    EXPECT_TRUE(runUntil([&] { return item.image() == "pfstatus_enabledTemplate"; }));
}

TEST_F(MenuletEndToEnd, AnEditedListFileRefillsItsTable)
{
    loadRules("table <e2e_list> persist\npass all\n");
    // Inside the root, where the helper reads it.
    const QString folder = root.path() + QStringLiteral("/Users/tester/lists");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/list.txt");
    const auto write = [&](const QByteArray &text, QIODevice::OpenMode mode) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | mode));
        f.write(text);
    };
    write("192.0.2.10\n", QIODevice::Truncate);
    writeConfiguration({QVariantMap{{"tarvoClassName", "TRVList"}, {"name", "E2E"}, {"descr", "followed"},
                                    {"policy", 1}, {"type", 1}, {"update", 3}, {"tableName", "e2e_list"},
                                    {"url", QUrl::fromLocalFile(file)}}});
    TVConfigurationMenulet observers(helper);
    ASSERT_TRUE(observers.startListObservers());
    ASSERT_EQ(observers.observedLists().size(), 1);
    const auto table = [&] { return pfctl({"-t", "e2e_list", "-T", "show"}); };

    write("192.0.2.11\n", QIODevice::Append);
    EXPECT_TRUE(runUntil([&] { return table().contains("192.0.2.11"); })) << table().toStdString();
    EXPECT_TRUE(table().contains("192.0.2.10"));

    QFile::remove(file);
    EXPECT_TRUE(runUntil([&] { return !table().contains("192.0.2."); })) << table().toStdString();
}

TEST_F(MenuletEndToEnd, ANewListenerRaisesTheNewPortWindow)
{
    UserDefaults(QStringLiteral("tarvoapp.shared")).setObject("portsNotifications", true);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const int port = server.serverPort();
    MENOpenPortsMonitor monitor(helper);
    monitor.setInterval(std::chrono::milliseconds(300));
    QList<int> shown;
    monitor.setWindowPresenter([&](QList<int> ports, std::function<void()> closed) {
        shown.append(ports);
        closed();
    });
    monitor.start();
    // Ports at or above 49152 are the system's own and never reported.
    if (port >= 49152)
        GTEST_SKIP() << "the system gave a listening port above the monitored range";
    EXPECT_TRUE(runUntil([&] { return shown.contains(port); }));
}

// With the logging daemon, which the companion's clients reach on its own
// service.
class MenuletWithDaemon : public MenuletEndToEnd {
protected:
    void prepareRoot() override
    {
        MenuletEndToEnd::prepareRoot();
        installPfrecordd(root, QStringLiteral(PFRECORDD_BIN), QStringLiteral(PFRECORDD_JOB));
    }
    pid_t daemonPid() const { return pfrecorddPid(root.path()); }
    // What an apply leaves: the configuration saved with SSH's passed
    // connections to be told, and its ports sent to the daemon.
    void applyWatchedPorts()
    {
        TRVInboundContainer::Ptr ssh = TRVInboundContainer::make(
            TRVService::make("SSH", {"22"}, QStringList{"tcp"}, QString("Secure shell"), std::nullopt, false));
        ssh->logNotifications = 1;
        writeConfiguration({ssh->toDictionary()});
        const ProbeRun run = callThenVersion(QStringLiteral("tarvoapp.pflogtarvo"),
                                             QStringLiteral("sendPortsArraysWithPassin:passout:blockin:blockout:"),
                                             {QVariantList{22}, QVariantList{}, QVariantList{}, QVariantList{}});
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
    }
    QString injectError;
    QString daemonLog() const
    {
        QString text = QStringLiteral("inject: ") + injectError + QLatin1Char('\n');
        for (const char *file : {"/var/log/pfrecordd.out", "/var/log/system.log"}) {
            QFile f(root.path() + QLatin1String(file));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll()).right(3000);
        }
        return text;
    }
    // Connection attempts from the address to port 22 until a notice names it.
    // Each from a port of its own: the rule keeps state, so only an attempt
    // that opens a state is logged, and one logged before the companion is
    // known again (after a restart) is told to nobody.
    bool noticeFrom(const QString &source)
    {
        int tries = 0;
        return runUntil([&] {
            if (tries++ % 50 == 0) {
                QString error;
                const QString from = source + QLatin1Char(':') + QString::number(40000 + tries / 50);
                if (!pftest::injectPacket({"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S", "-u", "501",
                                           from, "198.51.100.2:22"},
                                          &error))
                    injectError = error;
            }
            // Attempts that came before the first was told are counted in it.
            return !item.messages.isEmpty() &&
                   item.messages.last().body.section(QLatin1Char('\n'), 0, 1).endsWith(source);
        });
    }
};

TEST_F(MenuletWithDaemon, LoggedConnectionsToWatchedPortsAreNoticedAlsoAfterTheDaemonRestarts)
{
    loadRules("pass in log quick proto tcp from any to any port 22\npass all no state\n");
    MENUserNotificationsController notifications(item, defaults);
    PFLVHelper daemon(kDaemonServiceName, {std::chrono::milliseconds(200), std::chrono::milliseconds(2000)});
    daemon.setNotificationHandler([&](const QVariantMap &record) { notifications.showConnectionNotification(record); });
    applyWatchedPorts();
    // The companion's version request opens the connection the daemon
    // pushes over; once it is answered the daemon knows the companion.
    std::atomic<bool> answered{false};
    daemon.plainProxy()->getVersionWithReply([&](QString) { answered = true; });
    ASSERT_TRUE(runUntil([&] { return answered.load(); }));
    ASSERT_TRUE(noticeFrom(QStringLiteral("192.0.2.7"))) << daemonLog().toStdString();
    EXPECT_EQ(item.messages.last().title, "Inbound connection passed");
    EXPECT_TRUE(item.messages.last().body.startsWith("service port: 22\nremote IP address: 192.0.2.7"));

    // launchd starts the daemon again; it knows the companion once its
    // version request comes again, and the ports from the configuration,
    // with no configurator to send them.
    const pid_t first = daemonPid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    ASSERT_TRUE(runUntil([&] { return daemonPid() != first && daemonPid() != 0; }));
    EXPECT_TRUE(noticeFrom(QStringLiteral("192.0.2.8"))) << daemonLog().toStdString();
}

int runningCompanions()
{
    return int(Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(kMenuletBundleIdentifier).size());
}

// The real companion in a fresh root would greet its first run and start
// the configurator, detached, which nothing here ends.
void markWelcomeShown(const QString &companionBundle)
{
    UserDefaults(kMenuletBundleIdentifier).setObject(kWelcomeKeyPrefix + configuratorBuild(companionBundle), true);
}

// Stops what a test started in the root, whatever its outcome.
struct EndProcesses {
    ~EndProcesses()
    {
        for (const QString &id : {kMenuletBundleIdentifier, kLauncherBundleIdentifier})
            for (const auto &app : Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(id))
                ::kill(app.processIdentifier, SIGKILL);
    }
};

TEST_F(MenuletEndToEnd, AtLoginTheLauncherStartsTheCompanionWhichEndsIt)
{
    EndProcesses end;
    markWelcomeShown(QStringLiteral(TARVO_MENULET_BUNDLE));
    QString error;
    const std::optional<Bundle> companion = Bundle::atPath(QStringLiteral(TARVO_MENULET_BUNDLE));
    ASSERT_TRUE(companion);
    ASSERT_TRUE(ServiceManagement::setLoginItemEnabled(*companion, kLauncherBundleIdentifier, true, &error))
        << error.toStdString();
    ASSERT_EQ(Workspace::notifyUserSessionDidStart(::getuid()), QString());
    EXPECT_TRUE(runUntil([] { return runningCompanions() == 1; }));
    // The companion's post ends the launcher.
    EXPECT_TRUE(runUntil([] {
        return Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(kLauncherBundleIdentifier).isEmpty();
    }));
    EXPECT_EQ(runningCompanions(), 1);
}

TEST_F(MenuletEndToEnd, InstalledByTheConfiguratorRunAtSessionStartAndEndedByTheUninstall)
{
    EndProcesses end;
    const QString resources = applicationResources();
    ASSERT_TRUE(QFileInfo(resources + "/Tarvo Menulet.app/Contents/Resources/Tarvo Configurator.app").isSymLink());
    const auto request = [&](const char *selector, const QString &argument) {
        const ProbeRun run = runBundled({QVariantMap{{"sel", QString::fromLatin1(selector)}, {"args", QVariantList{argument}}},
                                         QVariantMap{{"sel", "getVersionWithReply:"}, {"reply", true}}});
        EXPECT_FALSE(run.events.isEmpty()) << run.output.toStdString();
    };
    request("installTarvoMenuletWithBundlePath:", resources);
    const QString installed = sysPath("/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app/Contents/MacOS/Tarvo");
    ASSERT_TRUE(QFileInfo(installed).isExecutable()) << helperLog().join('\n').toStdString();
    ASSERT_TRUE(QFileInfo::exists(sysPath("/Library/LaunchAgents/tarvoapp.menulet.plist")));
    markWelcomeShown(sysPath("/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app"));

    ASSERT_EQ(Workspace::notifyUserSessionDidStart(::getuid()), QString());
    ASSERT_TRUE(runUntil([] { return runningCompanions() == 1; }));
    const pid_t pid = Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(kMenuletBundleIdentifier)
                          .first().processIdentifier;
    char exe[PATH_MAX] = {};
    ASSERT_GT(::readlink(QByteArray("/proc/" + QByteArray::number(pid) + "/exe").constData(), exe, sizeof exe - 1), 0);
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(exe)).canonicalFilePath(), QFileInfo(installed).canonicalFilePath());

    request("uninstallTarvoMenuletWithBundlePath:", resources);
    EXPECT_TRUE(runUntil([] { return runningCompanions() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(installed));
}

// The configurator's install with "start at login" ticked before: one copy
// at login, and no login item left for launchd to complain about once the
// uninstall took the program away.
TEST_F(MenuletEndToEnd, InstalledWithStartAtLoginTickedItStartsOnceAndLeavesNoLoginItem)
{
    EndProcesses end;
    const QString resources = applicationResources();
    const auto request = [&](const char *selector) {
        const ProbeRun run = runBundled({QVariantMap{{"sel", QString::fromLatin1(selector)}, {"args", QVariantList{resources}}},
                                         QVariantMap{{"sel", "getVersionWithReply:"}, {"reply", true}}});
        EXPECT_FALSE(run.events.isEmpty()) << run.output.toStdString();
    };
    request("installTarvoMenuletWithBundlePath:");
    const QString tools = sysPath("/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app");
    ASSERT_TRUE(QFileInfo(tools + "/Contents/MacOS/Tarvo").isExecutable()) << helperLog().join('\n').toStdString();
    markWelcomeShown(tools);
    UserDefaults(kMenuletBundleIdentifier).setObject(kStartAtLoginKey, true);
    // Ticked in an earlier session: the launcher's item is registered.
    QString error;
    ASSERT_TRUE(ServiceManagement::setLoginItemEnabled(*Bundle::atPath(tools), kLauncherBundleIdentifier, true, &error))
        << error.toStdString();
    const auto loginItems = [] {
        return PropertyList::readFile(sysPath("/var/db/launchd/loginitems.plist"))
            .value_or(QVariant())
            .toMap()
            .value(QString::number(::getuid()))
            .toMap();
    };

    ASSERT_EQ(Workspace::notifyUserSessionDidStart(::getuid()), QString());
    ASSERT_TRUE(runUntil([] { return runningCompanions() == 1; }));
    // The launcher's copy, had it started one, has said so by then.
    QTest::qWait(3000);
    EXPECT_EQ(runningCompanions(), 1);
    const QString log = [&] {
        QFile file(sysPath("/var/log/system.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }();
    EXPECT_EQ(log.count("Tarvo Menulet started"), 1) << log.right(3000).toStdString();
    EXPECT_FALSE(log.contains("Tarvo is already running"));
    EXPECT_FALSE(loginItems().contains(kLauncherBundleIdentifier));

    request("uninstallTarvoMenuletWithBundlePath:");
    EXPECT_TRUE(runUntil([] { return runningCompanions() == 0; }));
    EXPECT_FALSE(loginItems().contains(kLauncherBundleIdentifier));
}

} // namespace
