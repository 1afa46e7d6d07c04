#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/tests/TestProtocols.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

class PlatformUp : public PlatformFixture {
protected:
    void prepareRoot() override
    {
        root.makeDir(QStringLiteral("/Library/LaunchDaemons"));
        ASSERT_TRUE(PropertyList::writeFile(sysPath(QStringLiteral("/Library/LaunchDaemons/pfrecordd.plist")),
                                            QVariantMap{{"Label", "tarvoapp.pfrecordd"},
                                                        {"Program", "/bin/true"},
                                                        {"MachServices", QVariantMap{{"tarvoapp.pflogtarvo", true}}}}));
    }
};

TEST_F(PlatformUp, KernelAndLaunchdRunWithTheBootJobsLoaded)
{
    EXPECT_TRUE(QFileInfo(sysPath(QStringLiteral("/dev/pf"))).exists());
    EXPECT_TRUE(QFileInfo(sysPath(QStringLiteral("/var/run/xpc/tarvoapp.pflogtarvo"))).exists());
    QProcess list;
    list.start(launchctlPath(), {QStringLiteral("list")});
    ASSERT_TRUE(list.waitForFinished(10000));
    EXPECT_TRUE(QString::fromUtf8(list.readAllStandardOutput()).contains(QStringLiteral("\ttarvoapp.pfrecordd\n")));
}

// Programs of the root that nothing stops on its own (a detached one, a
// process group of its own) end with the root; one outside it is left alone.
TEST_F(PlatformUp, GoingDownEndsEveryProgramOfTheRoot)
{
    root.makeDir(QStringLiteral("/usr/bin"));
    const QString inside = sysPath(QStringLiteral("/usr/bin/tarvo-idle"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), inside));
    const QString outsideFolder = root.path() + QStringLiteral("-outside");
    QDir().mkpath(outsideFolder);
    const QString outside = outsideFolder + QStringLiteral("/tarvo-idle");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), outside));
    qint64 insidePid = 0, outsidePid = 0;
    ASSERT_TRUE(QProcess::startDetached(inside, {QStringLiteral("300")}, QString(), &insidePid));
    ASSERT_TRUE(QProcess::startDetached(outside, {QStringLiteral("300")}, QString(), &outsidePid));
    const auto running = [](qint64 pid) {
        // A detached child is reaped by nobody here: an ended one stays a zombie.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
    };
    ASSERT_TRUE(running(insidePid));

    ASSERT_TRUE(script(QStringLiteral("platform-down"), nullptr));
    EXPECT_FALSE(running(insidePid));
    EXPECT_TRUE(running(outsidePid));
    ::kill(pid_t(outsidePid), SIGKILL);
    QDir(outsideFolder).removeRecursively();
}

// A test's process killed before its TearDown, as ctest's timeout kills
// one, leaves no daemon of its platform running.
TEST(PlatformFixtureGuard, ATestKilledMidwayLeavesNoDaemonOfItsRootRunning)
{
    QProcess held;
    held.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-platform")});
    ASSERT_TRUE(held.waitForStarted());
    QDeadlineTimer started(60000);
    while (!held.canReadLine() && !started.hasExpired())
        held.waitForReadyRead(1000);
    const QString rootPath = QString::fromLocal8Bit(held.readLine()).trimmed();
    ASSERT_FALSE(rootPath.isEmpty()) << held.readAllStandardError().toStdString();
    const auto cleanup = qScopeGuard([&] { QDir(rootPath).removeRecursively(); });
    const auto running = [](pid_t pid) {
        // Reaped by nobody where the container's first process does not.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
    };
    QList<pid_t> daemons;
    for (const char *name : {"launchd", "pf-kernel"}) {
        QFile pidFile(rootPath + QStringLiteral("/var/run/%1.pid").arg(QLatin1String(name)));
        ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << name;
        daemons.append(pid_t(pidFile.readAll().trimmed().toInt()));
        ASSERT_TRUE(running(daemons.last())) << name;
    }

    ASSERT_EQ(::kill(pid_t(held.processId()), SIGKILL), 0);
    held.waitForFinished();
    const QDeadlineTimer deadline(60000);
    for (const pid_t pid : daemons) {
        while (running(pid) && !deadline.hasExpired())
            QThread::msleep(20);
        EXPECT_FALSE(running(pid)) << pid;
    }
}

// The jobs of a launchd that was killed run on, out of its reach; the next
// platform-up must not start them a second time beside the first. Here
// nobody reaps the killed one, as in a container whose first process does
// not: this test takes the platform's orphans and leaves them unreaped
// until it ends.
class RestartedPlatform : public PlatformFixture {
protected:
    void prepareRoot() override
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const QString tag = QString::number(QRandomGenerator::global()->bounded(100000, 999999));
        daemonArgument = QStringLiteral("9%1").arg(tag);   // a sleep no other test runs
        serviceName = QStringLiteral("test.restart.") + tag;
        root.makeDir(QStringLiteral("/Library/LaunchDaemons"));
        ASSERT_TRUE(PropertyList::writeFile(
            sysPath(QStringLiteral("/Library/LaunchDaemons/logger.plist")),
            QVariantMap{{"Label", "test.logger"},
                        {"ProgramArguments", QVariantList{"/bin/sleep", daemonArgument}},
                        {"RunAtLoad", true},
                        {"KeepAlive", true}}));
        ASSERT_TRUE(PropertyList::writeFile(
            sysPath(QStringLiteral("/Library/LaunchDaemons/helper.plist")),
            QVariantMap{{"Label", "test.helper"},
                        {"ProgramArguments", QVariantList{QCoreApplication::applicationFilePath(), "--serve",
                                                          serviceName}},
                        {"MachServices", QVariantMap{{serviceName, true}}}}));
    }
    void TearDown() override
    {
        PlatformFixture::TearDown();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        // Outside the root, so platform-down leaves them: a failed run must
        // not leave them to the next test.
        for (pid_t pid : processesWith(daemonArgument) + processesWith(serviceName))
            ::kill(pid, SIGKILL);
    }

    // Running processes whose command line holds `word`.
    static QList<pid_t> processesWith(const QString &word)
    {
        QList<pid_t> found;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const pid_t pid = pid_t(entry.toInt(&numeric));
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!numeric || pid == ::getpid() || !cmdline.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
                continue;
            if (cmdline.readAll().split('\0').contains(word.toUtf8()) && !stat.readAll().contains(") Z "))
                found.append(pid);
        }
        return found;
    }

    static bool eventually(const std::function<bool()> &condition)
    {
        QDeadlineTimer deadline(15000);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Asks the on-demand service; true when it answered.
    bool askHelper()
    {
        auto client = XPCConnection::create(serviceName, XPCConnection::Privileged);
        client->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
        client->resume();
        QString echoed;
        client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
            ->echoString(QStringLiteral("here"), [&](QString s) { echoed = s; });
        client->invalidate();
        return echoed == QLatin1String("here");
    }

    QString daemonArgument;
    QString serviceName;
};

TEST_F(RestartedPlatform, AKilledLaunchdsJobsRunOnceAfterTheNextPlatformUp)
{
    ASSERT_TRUE(eventually([&] { return processesWith(daemonArgument).size() == 1; }));
    const pid_t firstDaemon = processesWith(daemonArgument).value(0);
    ASSERT_TRUE(askHelper());
    ASSERT_EQ(processesWith(serviceName).size(), 1);
    const pid_t firstHelper = processesWith(serviceName).value(0);

    // A process of the root that launchd did not start is none of its business.
    root.makeDir(QStringLiteral("/usr/bin"));
    const QString bystanderProgram = sysPath(QStringLiteral("/usr/bin/tarvo-bystander"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), bystanderProgram));
    qint64 bystander = 0;
    ASSERT_TRUE(QProcess::startDetached(bystanderProgram, {QStringLiteral("300")}, QString(), &bystander));

    QFile pidFile(sysPath(QStringLiteral("/var/run/launchd.pid")));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t launchd = pid_t(pidFile.readAll().trimmed().toInt());
    pidFile.close();
    ASSERT_EQ(::kill(launchd, SIGKILL), 0);
    // Right away, and left unreaped: its pid answers kill(0) and its
    // socket file stays.
    const auto zombie = [launchd] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(launchd));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    };
    ASSERT_EQ(processesWith(daemonArgument), QList<pid_t>{firstDaemon});   // orphaned, still running
    QString error;
    ASSERT_TRUE(script(QStringLiteral("platform-up"), &error)) << error.toStdString();
    ASSERT_TRUE(zombie());
    EXPECT_EQ(::kill(launchd, 0), 0);
    // A new launchd answers.
    QProcess list;
    list.start(launchctlPath(), {QStringLiteral("list")});
    ASSERT_TRUE(list.waitForFinished(10000));
    EXPECT_EQ(list.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(list.readAllStandardOutput()).contains(QStringLiteral("\ttest.logger\n")));
    ASSERT_TRUE(eventually([&] { return processesWith(daemonArgument).size() == 1; }));
    EXPECT_NE(processesWith(daemonArgument).value(0), firstDaemon);
    // The helper answers, and once: the old copy is gone.
    EXPECT_TRUE(askHelper());
    EXPECT_EQ(processesWith(serviceName).size(), 1);
    EXPECT_NE(processesWith(serviceName).value(0), firstHelper);
    EXPECT_EQ(::kill(pid_t(bystander), 0), 0);

    // Stays so: the daemon kept alive is the new launchd's alone.
    QThread::msleep(300);
    EXPECT_EQ(processesWith(daemonArgument).size(), 1);
}

} // namespace
