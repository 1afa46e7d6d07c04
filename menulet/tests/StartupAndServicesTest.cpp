/*
 * Drives the companion's startup, its two XPC clients, the list-file observers and the open-ports
 * monitor against services that run inside the test process. Startup gets its outside effects
 * through replaceable functions, so a test sets the conditions, runs the check and reads back
 * which services started, which alerts showed and how it ended. The in-test helper keeps its
 * version, its open ports and the requests it received in one process-wide HelperState, which
 * tests must set or clear before they rely on it. Answers arrive on other threads, so most results
 * are waited for, and an absence is checked after a pause.
 */
#include "MenuletTestSupport.h"
#include "menulet/ListFileObservers.h"
#include "menulet/MENOpenPortsMonitor.h"
#include "menulet/MenuletClients.h"
#include "menulet/MenuletEnvironment.h"
#include "menulet/MenuletStartup.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/launchd/HelperBlessing.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PostAsUser.h"
#include "platform/system/Workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace menulet;
using namespace menulettest;
using testhelpers::PrintCapture;
using testhelpers::waitUntil;

namespace {

// A name of this test's own, so no other service answers it.
QString serviceName(const char *what)
{
    // The process id keeps copies of this program that run at once apart: "check" in process 4711
    // gives tarvoapp.menulet.test.check.4711. Within one process the same word gives the same name
    // again, which is how a service and its client meet.
    return QStringLiteral("tarvoapp.menulet.test.%1.%2").arg(QLatin1String(what)).arg(::getpid());
}

// The conditions of one start and the record of what it did. The functions it hands out capture
// its address, so it has to be declared before the MenuletStartup that uses them and outlive it.
struct StartupRun {
    TestRoot root;
    AlertRecorder alerts;
    PrintCapture capture;
    MenuletEnvironment env;
    // The services start on a connection's queue while the test reads on
    // the main thread.
    std::mutex orderMutex;
    // Names of the started services in the order they came. started() appends under orderMutex, so
    // a test that reads while a start may still be running goes through startedServices().
    QStringList order;
    int terminations = 0;
    int launchers = 0;
    // Set in place of leaving the process. Unlike a real exit, the function that sets it returns,
    // so the startup code runs on after it.
    std::optional<int> exitStatus;
    // nullopt stands for a carried helper whose information can't be read.
    std::optional<QVariantMap> carried = QVariantMap{{"CFBundleVersion", "437"}};
    OSStatus authorization = errAuthorizationSuccess;
    std::optional<bool> blessResult;   // nullopt: not asked
    bool blessSucceeds = true;
    QString blessError = QStringLiteral("The helper is not signed by the team");
    std::function<void()> onBless;
    int majorVersion = 14;
    bool alone = true;

    StartupRun()
    {
        // Counts running copies for the launcher's identifier alone; any other identifier gets 0.
        env.runningCount = [this](const QString &id) { return id == kLauncherBundleIdentifier ? launchers : 0; };
        env.terminate = [this] { ++terminations; };
        env.bundlePath = root.path() + QStringLiteral("/Tarvo Menulet.app");
    }
    void started(const char *service)
    {
        std::lock_guard lock(orderMutex);
        order.append(QString::fromLatin1(service));
    }
    QStringList startedServices()
    {
        std::lock_guard lock(orderMutex);
        return order;
    }
    MenuletStartup::Seams seams()
    {
        MenuletStartup::Seams s;
        s.systemVersion = [this] { return OperatingSystemVersion{majorVersion, 0, 0}; };
        s.carriedHelperInfo = [this] { return carried; };
        // Returns the chosen status and leaves the caller's authorization reference as it was.
        s.authorize = [this](AuthorizationRef *) { return authorization; };
        // The hook runs before the result is recorded and returned, so a test can swap the helper
        // while startup still waits for the blessing. The error text is written just on refusal.
        s.bless = [this](const AuthorizationRef &, QString *error) {
            if (onBless)
                onBless();
            blessResult = blessSucceeds;
            if (!blessSucceeds)
                *error = blessError;
            return blessSucceeds;
        };
        s.exit = [this](int status) { exitStatus = status; };
        // Leaves the holder's name unset, so a refusal made with alone = false names no other
        // program.
        s.claimSingleInstance = [this](QString *) { return alone; };
        // These three replace the real services with a note of their name. Three notes are what
        // the tests take as a completed start.
        s.setUpController = [this] { started("controller"); };
        s.setUpPortsMonitor = [this] { started("ports"); };
        s.startListObservers = [this] { started("lists"); };
        s.supportAddress = QStringLiteral("help@example.org");
        return s;
    }
};

TEST(Startup, HelperCheckTable)
{
    // launchd's refusal of a password it could not check.
    const QString notChecked = QStringLiteral("Installing tarvoapp.pf.helper failed: Operation not permitted: ")
        + HelperBlessing::passwordNotChecked(501, QStringLiteral(" within 10 s"));
    // One case: what is installed, what is carried and how the password and the blessing turn out,
    // then what must follow. The expected log text is a fragment, while the alert's message and
    // text are compared whole.
    struct Row {
        const char *what;
        std::optional<QString> installed;   // nullopt: no helper answers
        std::optional<QString> carried;     // nullopt: no carried copy
        OSStatus authorization;
        bool blessSucceeds;
        bool blessed;
        bool servicesStart;
        bool terminated;
        const char *logged;
        QString blessError;                 // launchd's, when it refuses
        const char *alert;                  // the alert's message and text, or none
        const char *alertText;
    };
    const char *withoutHelper = "Tarvo Menulet can't run without its helper";
    // Versions compare as numbers: as text "9" would sort after "10" and the old helper would
    // stay, and "0437" would differ from "437" and cause a needless installation. A helper is
    // installed when none answers, when the installed one is older, or when no carried version can
    // be read.
    const QList<Row> rows = {
        {"identical", "437", "437", 0, true, false, true, false, "Tarvo Menulet helper tarvoapp.pf.helper: found",
         {}, nullptr, nullptr},
        {"installed newer", "500", "437", 0, true, false, true, false, "helper tarvoapp.pf.helper: found",
         {}, nullptr, nullptr},
        {"installed older", "437", "500", 0, true, true, true, false, "needs to install its privileged helper",
         {}, nullptr, nullptr},
        {"numeric order", "9", "10", 0, true, true, true, false, "installed tarvoapp.pf.helper version: 9",
         {}, nullptr, nullptr},
        {"leading zero", "437", "0437", 0, true, false, true, false, "helper tarvoapp.pf.helper: found",
         {}, nullptr, nullptr},
        {"not installed", std::nullopt, "437", 0, true, true, true, false, "needs to install its privileged helper",
         {}, nullptr, nullptr},
        {"no carried copy", "437", std::nullopt, 0, true, true, true, false, "needs to install its privileged",
         {}, nullptr, nullptr},
        // Ending without a word left a user who cancelled, or whose
        // password was refused, with nothing to go on.
        {"cancelled", std::nullopt, "437", errAuthorizationCanceled, true, false, false, true,
         "Authorization error: ", {}, withoutHelper,
         "Installing Tarvo Helper needs an administrator's password, and the password prompt was "
         "cancelled.\n\nStart Tarvo Menulet again to install it."},
        {"not checked by the prompt", std::nullopt, "437", errAuthorizationInternal, true, false, false, true,
         "Authorization error: ", {}, withoutHelper,
         "Installing Tarvo Helper needs an administrator's password, and the password could not be checked this "
         "time.\n\nStart Tarvo Menulet again to install it."},
        {"bless refused", std::nullopt, "437", 0, false, false, false, true, "Can't install PF  Helper! Error: ", {},
         "Error: can't run Tarvo Menulet",
         "Can't install Tarvo Menulet Helper. The helper is not signed by the team\n\nPlease report this "
         "bug to help@example.org, thank you. "},
        // No fault to report, and no wrong password: the same as the prompt's.
        {"not checked by launchd", std::nullopt, "437", 0, false, false, false, true,
         "Can't install PF  Helper! Error: ", notChecked, withoutHelper,
         "Installing Tarvo Helper needs an administrator's password, and the password could not be checked this "
         "time.\n\nStart Tarvo Menulet again to install it."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        StartupRun run;
        const QString name = serviceName("check");
        // Left null when the row has no installed helper, so nobody listens on the name. It is
        // declared before the client and the startup, and is therefore destroyed after both.
        std::unique_ptr<Service<HelperServer>> installed;
        if (row.installed) {
            // HelperState outlives the row, so the version is set before the service can answer
            // with the one of an earlier row.
            HelperState::shared().version = *row.installed;
            installed = std::make_unique<Service<HelperServer>>(name);
            ASSERT_TRUE(installed->started);
        }
        run.carried = row.carried ? std::optional<QVariantMap>(QVariantMap{{"CFBundleVersion", *row.carried}})
                                  : std::nullopt;
        run.authorization = row.authorization;
        run.blessSucceeds = row.blessSucceeds;
        if (!row.blessError.isEmpty())
            run.blessError = row.blessError;
        XPCHelper helper(name);
        PFLVHelper daemon(serviceName("nodaemon"));
        MenuletStartup startup(run.env, helper, daemon, run.seams());
        startup.checkSystemAndStart();
        // The helper's answer comes asynchronously, so the row waits for either outcome: all three
        // services noted, or a termination. Neither one in time fails the row here instead of
        // giving misleading results below.
        const bool ended = waitUntil([&] {
            return run.startedServices().size() == 3 || run.terminations > 0;
        });
        ASSERT_TRUE(ended);
        // True just for a blessing that was asked for and succeeded. Not asked (nullopt) and
        // refused (false) both compare unequal to true, which is why the refused rows expect
        // false.
        EXPECT_EQ(run.blessResult == true, row.blessed);
        EXPECT_EQ(run.startedServices().size() == 3, row.servicesStart);
        EXPECT_EQ(run.terminations > 0, row.terminated);
        // The expected text may have been printed or logged, so both are searched together.
        const QString all = run.capture.prints().join('\n') + '\n' + run.capture.logs().join('\n');
        EXPECT_TRUE(all.contains(QLatin1String(row.logged))) << all.toStdString();
        if (row.alert) {
            // The end may be recorded before the alert is, so the alert gets a wait of its own.
            // The size check after it catches a second alert.
            ASSERT_TRUE(waitUntil([&] { return !run.alerts.shown.isEmpty(); }));
            ASSERT_EQ(run.alerts.shown.size(), 1);
            EXPECT_EQ(run.alerts.shown[0].message, QString::fromUtf8(row.alert));
            EXPECT_EQ(run.alerts.shown[0].informativeText, QString::fromUtf8(row.alertText));
        } else {
            EXPECT_TRUE(run.alerts.shown.isEmpty());
        }
    }
}

// Installed 437 against carried 500 forces a blessing, during which the helper behind the same
// name is exchanged. The version logged afterwards has to be the new one.
TEST(Startup, AfterABlessingTheNewHelperAnswers)
{
    StartupRun run;
    const QString name = serviceName("bless");
    HelperState::shared().version = QStringLiteral("437");
    auto old = std::make_unique<Service<HelperServer>>(name);
    ASSERT_TRUE(old->started);
    run.carried = QVariantMap{{"CFBundleVersion", "500"}};
    // The blessing replaces the helper: the old one stops listening but its
    // accepted connection would still answer.
    std::unique_ptr<Service<HelperServer>> fresh;
    run.onBless = [&] {
        // The old listener has to give up the name before the new service can take it. Only the
        // listener goes: the old service object stays alive, and with it the connection it
        // accepted.
        old->listener.reset();
        HelperState::shared().version = QStringLiteral("500");
        fresh = std::make_unique<Service<HelperServer>>(name);
    };
    XPCHelper helper(name);
    PFLVHelper daemon(serviceName("nodaemon"));
    MenuletStartup startup(run.env, helper, daemon, run.seams());
    startup.checkSystemAndStart();
    // The services and the version line come independently, so both are awaited. The wait looks
    // just for the line's beginning; the exact number is checked next, so a wrong version fails
    // with the logs shown and not as a timeout.
    ASSERT_TRUE(waitUntil([&] {
        return run.startedServices().size() == 3 && run.capture.logs().join('\n').contains("runtime pf helper build: ");
    }));
    EXPECT_TRUE(run.capture.logs().contains("runtime pf helper build: 500")) << run.capture.logs().join('\n').toStdString();
    EXPECT_EQ(run.startedServices(), (QStringList{"controller", "ports", "lists"}));
    EXPECT_EQ(startup.carriedHelperVersion(), "500");
}

// The two checks made before the helper is looked at. Both end within the call, so the results are
// read straight after it without waiting.
TEST(Startup, LaunchChecks)
{
    {
        StartupRun run;
        // The first major version that is refused; 26 in the next block still passes.
        run.majorVersion = 27;
        XPCHelper helper(serviceName("none"));
        PFLVHelper daemon(serviceName("none2"));
        MenuletStartup(run.env, helper, daemon, run.seams()).checkSystemAndStart();
        EXPECT_EQ(run.alerts.messages(), QStringList{"Unable to run Tarvo"});
        EXPECT_EQ(run.terminations, 1);
        EXPECT_TRUE(run.order.isEmpty());
    }
    {
        StartupRun run;
        // With 26 the version check lets the start through to the single-instance check, as the
        // different alert shows. This refusal leaves through exit with status 0 and not through
        // terminate.
        run.majorVersion = 26;
        run.alone = false;
        XPCHelper helper(serviceName("none"));
        PFLVHelper daemon(serviceName("none2"));
        MenuletStartup(run.env, helper, daemon, run.seams()).checkSystemAndStart();
        EXPECT_EQ(run.alerts.messages(), QStringList{"Tarvo is already running"});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.terminations, 0);
    }
}

// One copy of the companion's start in a process of its own, with the real
// single-instance decision; run by the test after it.
TEST(Startup, SingleInstanceCopy)
{
    // The parent test sets this variable to the folder through which it signals its copies. In an
    // ordinary run of the suite it is unset and the test skips itself.
    const QString folder = qEnvironmentVariable("TARVO_MENULET_COPY");
    if (folder.isEmpty())
        GTEST_SKIP() << "a copy started by Startup.TwoCopiesStartingAtOnceLeaveExactlyOne";
    // The parent reads these lines through a pipe, where stdout is buffered in blocks. Without the
    // flush it would not see them while the copy waits, and std::_Exit would drop them.
    const auto say = [](const QString &line) {
        std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
    };
    AlertRecorder alerts;
    MenuletEnvironment env;
    env.runningCount = [](const QString &) { return 0; };
    env.terminate = [] {};
    env.bundlePath = folder + QStringLiteral("/Tarvo Menulet.app");
    // Starts from the real functions so that the claim of the single instance is the system's. The
    // ones replaced below keep the copy from depending on the machine, and the cancelled
    // authorization stops it before the real blessing.
    MenuletStartup::Seams seams = MenuletStartup::Seams::system(env.bundlePath);
    seams.systemVersion = [] { return OperatingSystemVersion{14, 0, 0}; };
    // Started, it goes no further than a cancelled installation.
    seams.carriedHelperInfo = [] { return std::optional<QVariantMap>(); };
    seams.authorize = [](AuthorizationRef *) { return OSStatus(errAuthorizationCanceled); };
    // Ends the process on the spot, so a refused copy never gets to print "started alone". The
    // line carries the alerts shown, which lets the parent check the reason together with the
    // status.
    seams.exit = [&](int status) {
        say(QStringLiteral("exit %1 after %2").arg(status).arg(alerts.messages().join(',')));
        std::_Exit(status);
    };
    seams.setUpController = seams.setUpPortsMonitor = seams.startListObservers = [] {};
    XPCHelper helper(serviceName("copy"));
    PFLVHelper daemon(serviceName("copydaemon"));
    say(QStringLiteral("ready"));
    // Polling every 100 microseconds lets the waiting copies go on almost together once the file
    // appears, which is what makes them compete for the claim.
    while (!QFileInfo::exists(folder + QStringLiteral("/go")))
        QThread::usleep(100);
    MenuletStartup(env, helper, daemon, seams).checkSystemAndStart();
    say(QStringLiteral("started alone"));
    // The winner stays alive while the others decide. If it left early, its claim would end with
    // it and a slower copy could start alone too.
    while (!QFileInfo::exists(folder + QStringLiteral("/stop")))
        QThread::msleep(5);
}

TEST(Startup, TwoCopiesStartingAtOnceLeaveExactlyOne)
{
    TestRoot root;
    root.makeDir(QStringLiteral("/tmp"));   // as a system root has it
    // Holds the two signal files: "go" releases the waiting copies, "stop" lets the one that
    // stayed finish.
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TARVO_MENULET_COPY"), folder.path());
    // More than two widen the moment in which they meet.
    constexpr int copies = 4;
    std::vector<std::unique_ptr<QProcess>> processes;
    std::vector<QByteArray> output(copies);
    // readAll() hands over what has arrived and forgets it, so the pieces are appended. A line
    // split over two reads is then still found.
    const auto collect = [&] {
        for (int i = 0; i < copies; ++i)
            output[i] += processes[i]->readAll();
    };
    // Counts the copies whose output so far contains the text, not how often it occurs.
    const auto count = [&](const QByteArray &text) {
        collect();
        return int(std::count_if(output.begin(), output.end(), [&](const QByteArray &o) { return o.contains(text); }));
    };
    for (int i = 0; i < copies; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessEnvironment(environment);
        processes.back()->start(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--gtest_filter=Startup.SingleInstanceCopy")});
        ASSERT_TRUE(processes.back()->waitForStarted());
    }
    // The copies are released after the last one reported ready; otherwise the time each takes to
    // launch would spread them out and they might never meet.
    ASSERT_TRUE(waitUntil([&] { return count("ready") == copies; }, 60000));
    // Creates an empty file, whose existence is the whole signal, and returns whether that worked.
    const auto touch = [&](const char *name) {
        QFile file(folder.path() + QLatin1Char('/') + QLatin1String(name));
        return file.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(touch("go"));

    // With four copies, three have to be refused, each with status 0 and the alert in its output.
    ASSERT_TRUE(waitUntil([&] { return count("exit 0 after Tarvo is already running") == copies - 1; }, 60000))
        << output[0].toStdString() << output[1].toStdString();
    ASSERT_TRUE(waitUntil([&] { return count("started alone") == 1; }))
        << output[0].toStdString() << output[1].toStdString() << output[2].toStdString() << output[3].toStdString();
    // Always found by the loop, because the wait above established that one copy printed the line.
    int stayed = -1;
    for (int i = 0; i < copies; ++i) {
        if (output[i].contains("started alone")) {
            stayed = i;
            continue;
        }
        // The state is asked first because waitForFinished() returns false for a process that has
        // already ended.
        ASSERT_TRUE(processes[i]->state() == QProcess::NotRunning || processes[i]->waitForFinished(30000));
        EXPECT_EQ(processes[i]->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(processes[i]->exitCode(), 0);
    }
    // The one that stayed was untouched by the others' refusals.
    EXPECT_EQ(processes[stayed]->state(), QProcess::Running);
    ASSERT_TRUE(touch("stop"));
    ASSERT_TRUE(processes[stayed]->waitForFinished(30000));
    EXPECT_EQ(processes[stayed]->exitCode(), 0);
}

// The start's decision on the system's seams, as the configurator's: under
// the lock the running copy holds, never waited for. A plain program of the
// user's holding it is named; once it lets go, the start is the one copy.
TEST(Startup, TheOnlyCopyIsDecidedAsTheConfiguratorDecidesIt)
{
    TestRoot root;
    // Takes a fresh set of system functions for each call, so no state of a first claim is carried
    // to the next through them.
    const auto claim = [](QString *heldByOther) {
        return MenuletStartup::Seams::system(QString()).claimSingleInstance(heldByOther);
    };
    // Has to be the very file the claim locks. With any other path the first claim below would
    // succeed despite the holder.
    const QString lock = sysPath(userRecordsFolderPath(::geteuid())) + QLatin1Char('/') + kMenuletBundleIdentifier +
                         QStringLiteral(".lock");
    // flock creates a missing lock file but not the folder it lies in.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lock).path()));
    QProcess other;
    // The shell prints "held" after flock has obtained the exclusive lock, so the first output
    // proves it is taken. cat then keeps the command, and the lock, until its input closes.
    other.start(QStringLiteral("flock"),
                {QStringLiteral("-x"), lock, QStringLiteral("-c"), QStringLiteral("echo held; cat")});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    QString heldBy;
    QElapsedTimer took;
    took.start();
    EXPECT_FALSE(claim(&heldBy));
    // The holder lets go further down, so a claim that waited for the lock could not return this
    // early.
    EXPECT_LT(took.elapsed(), 2000);
    // The process named is flock itself, the one QProcess started, not the shell it runs.
    EXPECT_EQ(heldBy, QStringLiteral("flock (process %1)").arg(other.processId()));
    // End of input ends cat, then the shell, then flock, and the lock is released with them.
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(10000));
    // Emptied so that the check after the second claim can't see the name left by the first.
    heldBy.clear();
    EXPECT_TRUE(claim(&heldBy));
    EXPECT_EQ(heldBy, QString());
    // Takes back this process's registration as the running application, so that later tests in
    // the same process don't meet it.
    Workspace::sharedWorkspace().unregisterRunningApplication();
}

TEST(Startup, ServicesInOrderAndTheLauncherToldOnce)
{
    // One run for both: the posts and observers meet in the process's
    // notification root.
    StartupRun run;
    NotificationRoot notifications;
    // The count of running launchers is also the count of notifications expected: none when no
    // launcher runs, one when one does.
    for (int launchers : {0, 1}) {
        SCOPED_TRACE(launchers);
        run.launchers = launchers;
        // The run is shared by both passes, so the first pass's services have to be cleared before
        // the order is compared again.
        run.order.clear();
        auto &center = DistributedNotificationCenter::defaultCenter();
        int kills = 0;
        int markers = 0;
        // The observers write to counters local to this pass, so they have to be removed before it
        // ends.
        const quint64 a = center.addObserver("killTarvoLauncher", kMenuletBundleIdentifier,
                                             [&](const DistributedNotification &) { ++kills; });
        const quint64 b = center.addObserver("startupTestMarker", QString(),
                                             [&](const DistributedNotification &) { ++markers; });
        XPCHelper helper(serviceName("none"));
        PFLVHelper daemon(serviceName("none2"));
        MenuletStartup startup(run.env, helper, daemon, run.seams());
        // Called directly, past the version, single-instance and helper checks.
        startup.startServices();
        EXPECT_EQ(run.order, (QStringList{"controller", "ports", "lists"}));
        // Posted after the start, so its arrival shows that notifications are being delivered. The
        // short wait that follows leaves room for a surplus one before the count is compared.
        center.postNotificationName("startupTestMarker");
        ASSERT_TRUE(waitUntil([&] { return markers == 1; }));
        QTest::qWait(50);
        EXPECT_EQ(kills, launchers);
        // With nothing installed, no version line and no error line.
        EXPECT_FALSE(run.capture.logs().join('\n').contains("runtime pfrecordd version"));
        center.removeObserver(a);
        center.removeObserver(b);
    }
}

// Stands in for the daemon: each version request is counted, answered and followed by one pushed
// record. A test can therefore count answered requests by counting pushes.
class FakeDaemon : public PFRecorddHelperProtocol {
public:
    // The connection is held weakly, so this object doesn't keep it alive; if it has gone by the
    // time of a push, the push is left out.
    explicit FakeDaemon(std::weak_ptr<XPCConnection> connection) : m_connection(std::move(connection)) {}
    void getVersionWithReply(TextReply reply) override
    {
        ++versions;
        reply(QStringLiteral("2.0.3"));
        // The daemon pushes over the connection that asked.
        if (auto c = m_connection.lock())
            if (auto agent = c->remoteObjectProxy<PFRecorddAgentProtocol>())
                agent->sendLogUserNotificationWithInfo(
                    menulettest::pushedRecord("pass", 22, "203.0.113.7"));
    }
    // Shared by all instances and not reset between tests, so a test takes the value beforehand
    // and compares the difference.
    static inline std::atomic<int> versions{0};

private:
    std::weak_ptr<XPCConnection> m_connection;
};
using DaemonServer = enginetest::TestXPCServer<FakeDaemon, PFRecorddHelperProtocol, PFRecorddAgentProtocol>;

TEST(Clients, TheDaemonPushesOverTheConnectionTheVersionRequestOpened)
{
    TestRoot root;
    PrintCapture capture;
    const QString name = serviceName("daemon");
    // Declared before the client, as is the list, because the handler uses both and may be called
    // on another thread until the client is destroyed.
    std::mutex mutex;
    QList<QVariantMap> pushed;
    PFLVHelper daemon(name);
    daemon.setNotificationHandler([&](const QVariantMap &record) {
        std::lock_guard lock(mutex);
        pushed.append(record);
    });
    Service<DaemonServer> service(name);
    ASSERT_TRUE(service.started);
    daemon.requestVersion();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return pushed.size() == 1;
    }));
    EXPECT_EQ(pushed.last().value("SRCIP"), "203.0.113.7");
    // The reply and the push are handled separately, so the log line is awaited too.
    EXPECT_TRUE(waitUntil([&] { return capture.logs().contains("runtime pfrecordd version: 2.0.3"); }));
}

TEST(Clients, AfterTheDaemonWentAwayTheVersionRequestIsSentAgainUntilAnswered)
{
    TestRoot root;
    const QString name = serviceName("restart");
    std::atomic<int> pushes{0};
    // Both durations are short against the 700 ms the service stays away, so several attempts fail
    // within the test.
    PFLVHelper daemon(name, {std::chrono::milliseconds(50), std::chrono::milliseconds(200)});
    daemon.setNotificationHandler([&](const QVariantMap &) { ++pushes; });
    const int before = FakeDaemon::versions;
    auto service = std::make_unique<Service<DaemonServer>>(name);
    ASSERT_TRUE(service->started);
    daemon.requestVersion();
    ASSERT_TRUE(waitUntil([&] { return pushes == 1; }));
    // Gone for several attempts: none of them reaches anybody.
    service.reset();
    QTest::qWait(700);
    EXPECT_EQ(pushes, 1);
    service = std::make_unique<Service<DaemonServer>>(name);
    ASSERT_TRUE(service->started);
    // The test doesn't call requestVersion() again: this push can come just from the client's own
    // repeated request reaching the new service.
    ASSERT_TRUE(waitUntil([&] { return pushes == 2; }));
    // Answered once, it is not asked again.
    QTest::qWait(500);
    // One request for each of the two services. A client that went on asking after its answer
    // would push this above 2 during the pause.
    EXPECT_EQ(FakeDaemon::versions - before, 2);
    EXPECT_EQ(pushes, 2);
}

TEST(Clients, TwoRequestsShareOneConnectionAndAnEndedOneIsReplaced)
{
    TestRoot root;
    XPCHelper helper(serviceName("absent"));
    // No service has this name. The client hands out a connection all the same, and the failure
    // shows once a message is sent over it.
    const auto first = helper.connection();
    EXPECT_EQ(helper.connection(), first);
    std::atomic<int> errors{0};
    helper.proxy([&](const XPCError &) { ++errors; })->getVersionWithReply([](QString) {});
    // Both conditions matter: the caller has been told of the error, and the connection is marked
    // as ended, which is what makes the client replace it.
    ASSERT_TRUE(waitUntil([&] { return errors == 1 && first->isInvalidated(); }));
    EXPECT_NE(helper.connection(), first);
}

// List files, watched for real.
struct ListFixture {
    // The members are initialised in this order: the paths need the root, and the service and its
    // client need the name.
    TestRoot root;
    QString folder = root.path() + QStringLiteral("/lists");
    QString conf = root.path() + QStringLiteral("/tarvo.conf");
    QString name = serviceName("lists");
    Service<HelperServer> service{name};
    XPCHelper helper{name};

    ListFixture()
    {
        QDir().mkpath(folder);
        // The helper's record of requests is shared by the process, so earlier tests' entries
        // would spoil the counts.
        HelperState::shared().requests.clear();
    }
    // Creates or overwrites a list file and returns its path. The file is closed on return, so its
    // text is written out before anyone reads it.
    QString file(const char *n, const QByteArray &text = "192.0.2.1\n")
    {
        const QString path = folder + QLatin1Char('/') + QLatin1String(n);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        return path;
    }
    // A list entry as the configuration stores it, with the followed file as a file URL and the
    // table under both "name" and "tableName".
    static QVariantMap list(const QString &path, const char *table)
    {
        return {{"tarvoClassName", "TRVList"}, {"name", table}, {"descr", "followed"}, {"policy", 1}, {"type", 1},
                {"update", 3}, {"tableName", table}, {"url", QUrl::fromLocalFile(path)}};
    }
};

TEST(ListFiles, EventsReachTheHelper)
{
    ListFixture f;
    const QString path = f.file("a.txt");
    writeConfiguration(f.conf, {ListFixture::list(path, "tableA")});
    TVConfigurationMenulet observers(f.helper, f.conf);
    ASSERT_TRUE(observers.startListObservers());
    auto &s = HelperState::shared();
    // Names the path and the table, so a request that pairs the file with another table is not
    // counted.
    const QString refill = QStringLiteral("readListFileWithPath: %1 tableA").arg(path);

    {
        // The inner block closes the file, which writes out the buffered line and causes the
        // event.
        QFile append(path);
        ASSERT_TRUE(append.open(QIODevice::Append));
        append.write("192.0.2.2\n");
    }
    ASSERT_TRUE(waitUntil([&] { return s.count(refill) == 1; }));

    // An atomic save: a new file renamed onto the path is followed and read.
    const QString saved = f.file("a.txt.new", "192.0.2.3\n");
    // Both names lie in one folder, so rename replaces the path in a single step. The path now
    // means another file, and the observer has to pick that up and request a second read.
    ASSERT_EQ(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(path).constData()), 0);
    ASSERT_TRUE(waitUntil([&] { return s.count(refill) == 2; }));
    // Replacing the file must not be taken for deleting it, which would empty the table.
    EXPECT_EQ(s.count("emptyTableWithTableName:"), 0);

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(waitUntil([&] { return s.count("emptyTableWithTableName: tableA") == 1; }));
}

TEST(ListFiles, RebuildsReplaceTheObservers)
{
    ListFixture f;
    const QString a = f.file("a.txt");
    const QString b = f.file("b.txt");
    // The third file is never created. It gets no observer, and the two that exist are still
    // followed.
    writeConfiguration(f.conf, {ListFixture::list(a, "tableA"), ListFixture::list(b, "tableB"),
                                ListFixture::list(f.folder + "/missing.txt", "tableM")});
    TVConfigurationMenulet observers(f.helper, f.conf);
    PrintCapture capture;
    ASSERT_TRUE(observers.startListObservers());
    ASSERT_TRUE(observers.startListObservers());
    const QList<FollowedListFile> expected{{a, "tableA"}, {b, "tableB"}};
    EXPECT_EQ(observers.observedLists(), expected);

    // One change, one request: the first run's observers are gone.
    {
        QFile file(a);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("192.0.2.9\n");
    }
    auto &s = HelperState::shared();
    // Waits for the first request, then leaves 300 ms for another. Observers left over from the
    // first run would send a second request for the same change.
    ASSERT_TRUE(waitUntil([&] { return s.count("readListFileWithPath:") >= 1; }));
    QThread::msleep(300);
    EXPECT_EQ(s.count("readListFileWithPath:"), 1);

    // A rebuild without a readable configuration returns false and leaves the observers in place,
    // so the followed lists stay the same. The corrupt file below is treated alike.
    ASSERT_TRUE(QFile::remove(f.conf));
    EXPECT_FALSE(observers.startListObservers());
    EXPECT_TRUE(capture.prints().contains("Warning: Tarvo conf file not found at " + f.conf));
    EXPECT_EQ(observers.observedLists(), expected);

    QFile corrupt(f.conf);
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("not a property list");
    // Closed before the rebuild so that the text is on disk when it is read.
    corrupt.close();
    EXPECT_FALSE(observers.startListObservers());
    EXPECT_TRUE(capture.prints().contains("Warning: corrupted Tarvo conf file at " + f.conf));
    EXPECT_EQ(observers.observedLists(), expected);
}

TEST(ListFiles, AFileThatCannotBeOpenedGetsNoObserver)
{
    // Permission bits don't stop root from opening the file, so the case can't be produced there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens every file";
    ListFixture f;
    const QString a = f.file("locked.txt");
    QFile::setPermissions(a, QFileDevice::WriteOwner);
    writeConfiguration(f.conf, {ListFixture::list(a, "tableL")});
    PrintCapture capture;
    TVConfigurationMenulet observers(f.helper, f.conf);
    // One file that can't be watched costs a warning but not the whole run, which still returns
    // true.
    ASSERT_TRUE(observers.startListObservers());
    EXPECT_TRUE(observers.observedLists().isEmpty());
    EXPECT_TRUE(capture.prints().contains("Warning: cannot watch the list file " + a));
}

// The open-ports monitor against the in-test helper.
struct PortsFixture {
    NotificationRoot root;
    QString conf = root.path() + QStringLiteral("/tarvo.conf");
    QString name = serviceName("ports");
    Service<HelperServer> service{name};
    XPCHelper helper{name};
    UserDefaults shared{QStringLiteral("tarvoapp.shared")};
    QList<QList<int>> windows;
    // Ends the window presented last; each new window replaces it.
    std::function<void()> close;

    PortsFixture()
    {
        HelperState::shared().requests.clear();
        // One range and one single port, both as text: "6000:6010" covers 6000 to 6010, and "2222"
        // stands for itself.
        writeConfiguration(conf, {QVariantMap{{"tarvoClassName", "TRVInboundContainer"},
                                              {"service", QVariantMap{{"name", "X11"}, {"ports", QVariantList{"6000:6010"}}}}},
                                  QVariantMap{{"tarvoClassName", "TRVHiddenContainer"},
                                              {"service", QVariantMap{{"name", "Knocked SSH"}, {"ports", QVariantList{"2222"}}}}}});
    }
    // Sets what the helper answers from now on. The lock is needed because it may be answering at
    // the same time.
    void reply(const QVariantList &ports)
    {
        std::lock_guard lock(HelperState::shared().mutex);
        HelperState::shared().openPorts = ports;
    }
    // Records the ports instead of showing a window. To the monitor the window stays open until
    // the test calls close.
    void present(MENOpenPortsMonitor &monitor)
    {
        monitor.setWindowPresenter([this](QList<int> ports, std::function<void()> closed) {
            windows.append(ports);
            close = closed;
        });
    }
};

TEST(OpenPortsMonitor, ReportsNewPortsOneWindowAtATime)
{
    PortsFixture f;
    f.shared.setObject("portsNotifications", true);
    MENOpenPortsMonitor monitor(f.helper, f.conf);
    f.present(monitor);
    // With 50 ms between checks, the 200 ms pauses below span several of them.
    monitor.setInterval(std::chrono::milliseconds(50));
    monitor.setUp();
    ASSERT_TRUE(waitUntil([&] { return monitor.isActive(); }));
    EXPECT_TRUE(monitor.managedPorts().contains(2222));
    // 6005 appears in no entry by itself, so finding it shows that the range was expanded.
    EXPECT_TRUE(monitor.managedPorts().contains(6005));

    // 6005 and 2222 are managed and drop out. That leaves 6011, 8080 and 9000, with the repeated
    // 8080 counted once, so three windows follow.
    f.reply({6005, 6011, 2222, 8080, 8080, 9000});
    ASSERT_TRUE(waitUntil([&] { return f.windows.size() == 1; }));
    QThread::msleep(200);
    // The next window waits for the first to end, however it ends.
    EXPECT_EQ(f.windows, (QList<QList<int>>{{6011}}));
    f.close();
    // Ending the same window twice counts once: the second window opens, and the third must still
    // be held back after the pause.
    f.close();
    ASSERT_TRUE(waitUntil([&] { return f.windows.size() == 2; }));
    QThread::msleep(200);
    EXPECT_EQ(f.windows.size(), 2);
    f.close();
    ASSERT_TRUE(waitUntil([&] { return f.windows.size() == 3; }));
    EXPECT_EQ(f.windows, (QList<QList<int>>{{6011}, {8080}, {9000}}));
    f.close();

    // Gone for one reply, then back: reported again.
    f.reply({6011, 9000});
    // Waits until a reply without 8080 has been taken in. Changing the answer back sooner could
    // hide the gap, and 8080 would never count as new.
    ASSERT_TRUE(waitUntil([&] { return monitor.notifiedPorts() == QList<int>{6011, 9000}; }));
    f.reply({6011, 8080, 9000});
    ASSERT_TRUE(waitUntil([&] { return f.windows.size() == 4; }));
    EXPECT_EQ(f.windows.last(), QList<int>{8080});
    f.close();

    // The configurator's list replaces the configuration's.
    auto &center = DistributedNotificationCenter::defaultCenter();
    center.postNotificationName("tarvoManagedPorts", QString(), QVariantMap{{"ports", QVariantList{22, 80}}});
    ASSERT_TRUE(waitUntil([&] { return monitor.managedPorts() == QList<int>{22, 80}; }));
    // Neither post is a usable list: one holds a port as text, the other lacks "ports". Both have
    // to leave 22 and 80 in force.
    center.postNotificationName("tarvoManagedPorts", QString(), QVariantMap{{"ports", QVariantList{"443"}}});
    center.postNotificationName("tarvoManagedPorts", QString(), QVariantMap{{"other", QVariantList{443}}});
    // 6005 was managed by the configuration but isn't in the new list, so it is reported now. 80
    // is in the list, and the other three have been reported already.
    f.reply({6011, 8080, 9000, 6005, 80});
    ASSERT_TRUE(waitUntil([&] { return f.windows.size() == 5; }));
    EXPECT_EQ(f.windows.last(), QList<int>{6005});
    EXPECT_EQ(monitor.managedPorts(), (QList<int>{22, 80}));

    // Another user's list is not the configurator's.
    if (::geteuid() == 0) {
        int markers = 0;
        const quint64 marker =
            center.addObserver("menuletTestMarker", QString(), [&](const DistributedNotification &) { ++markers; });
        // Posting under another user's id needs root, hence the condition around this block.
        notifytest::PostAsUser stranger(65534, "tarvoManagedPorts", QString(), QVariantMap{{"ports", QVariantList{443}}});
        ASSERT_TRUE(stranger.sent()) << stranger.problem();
        // Sent after the stranger's post, so the list is checked once a later notification has
        // come through.
        center.postNotificationName("menuletTestMarker");
        ASSERT_TRUE(waitUntil([&] { return markers == 1; }));
        EXPECT_EQ(monitor.managedPorts(), (QList<int>{22, 80}));
        // The observer refers to a counter of this block and has to go before it does.
        center.removeObserver(marker);
    }
}

TEST(OpenPortsMonitor, NoRequestsWhileNotificationsAreOff)
{
    PortsFixture f;
    MENOpenPortsMonitor monitor(f.helper, f.conf);
    f.present(monitor);
    monitor.start();
    // Unset, false and the text "yes" all have to count as off; just a true value turns the
    // requests on.
    for (const QVariant &setting : {QVariant(), QVariant(false), QVariant("yes")}) {
        if (setting.isValid())
            f.shared.setObject("portsNotifications", setting);
        monitor.checkOpenPortsList();
    }
    // Leaves time for a wrongly sent request to reach the helper before its absence is checked.
    QThread::msleep(200);
    EXPECT_EQ(HelperState::shared().count("monitoredOpenPortsWithReply:"), 0);
    f.shared.setObject("portsNotifications", true);
    // The same call with the setting on sends one request, which shows that the zero above came
    // from the setting and not from an unreachable helper.
    monitor.checkOpenPortsList();
    EXPECT_TRUE(waitUntil([&] { return HelperState::shared().count("monitoredOpenPortsWithReply:") == 1; }));
}

} // namespace
