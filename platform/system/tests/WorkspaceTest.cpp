#include "platform/system/Workspace.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserFolders.h"
#include "platform/launchd/tests/LaunchdFixture.h"
#include "platform/xpc/XPCAuditToken.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

#include <QProcess>
#include <QThread>
#include <csignal>
#include <grp.h>
#include <memory>
#include <vector>
#include <unistd.h>

namespace {

using namespace launchdtest;

class WorkspaceTest : public ::testing::Test {
protected:
    void TearDown() override { Workspace::sharedWorkspace().unregisterRunningApplication(); }
    TestRoot root;
};

TEST_F(WorkspaceTest, RunningApplicationsCountThisProcessAndOthersWhileTheyLive)
{
    Workspace &ws = Workspace::sharedWorkspace();
    const QString id = QStringLiteral("tarvoapp.Tarvo");
    EXPECT_TRUE(ws.runningApplicationsWithBundleIdentifier(id).isEmpty());
    ASSERT_TRUE(ws.registerRunningApplication(id));
    auto apps = ws.runningApplicationsWithBundleIdentifier(id);
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].processIdentifier, getpid());

    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--register"), id});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    EXPECT_EQ(ws.runningApplicationsWithBundleIdentifier(id).size(), 2);
    EXPECT_TRUE(ws.runningApplicationsWithBundleIdentifier(QStringLiteral("tarvoapp.Tarvo-Menulet")).isEmpty());

    // Killed without a chance to unregister: its record no longer counts,
    // even before anyone reaped it (where nobody does, it stays a zombie).
    const qint64 pid = other.processId();
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    const auto zombie = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    };
    for (int i = 0; i < 500 && !zombie(); ++i)
        QThread::msleep(10);
    ASSERT_TRUE(zombie());
    apps = ws.runningApplicationsWithBundleIdentifier(id);
    other.waitForFinished(10000);
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].processIdentifier, getpid());
    EXPECT_FALSE(QFile::exists(sysPath(QStringLiteral("/var/run/applications/%1/%2.%3").arg(geteuid()).arg(id).arg(pid))));

    // A record whose name and content name different processes does not count.
    QFile::copy(sysPath(QStringLiteral("/var/run/applications/%1/%2.%3").arg(geteuid()).arg(id).arg(getpid())),
                sysPath(QStringLiteral("/var/run/applications/%1/%2.1").arg(geteuid()).arg(id)));
    EXPECT_EQ(ws.runningApplicationsWithBundleIdentifier(id).size(), 1);

    ws.unregisterRunningApplication();
    EXPECT_TRUE(ws.runningApplicationsWithBundleIdentifier(id).isEmpty());
    EXPECT_FALSE(ws.registerRunningApplication(QStringLiteral("../x")));
}

// A record as a process of this user would write it, for a process chosen
// by the test.
void writeRecord(const QString &id, pid_t pid, const QString &executable)
{
    const QVariantMap record{{QStringLiteral("pid"), qlonglong(pid)},
                             {QStringLiteral("startTime"), qulonglong(processStartTime(pid).value_or(0))},
                             {QStringLiteral("executable"), executable}};
    const QString path = sysPath(QStringLiteral("/var/run/applications/%1/%2.%3").arg(geteuid()).arg(id).arg(pid));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(PropertyList::toBinary(record));
}

// Of copies that run together, the one started first is the one that stays:
// a copy started later finds it, it finds none.
TEST_F(WorkspaceTest, TheCopyStartedFirstFindsNoEarlierOne)
{
    Workspace &ws = Workspace::sharedWorkspace();
    const QString id = QStringLiteral("tarvoapp.Tarvo");
    ASSERT_TRUE(ws.registerRunningApplication(id));
    EXPECT_FALSE(ws.earlierCopyRuns(id));

    QProcess later;
    later.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--register"), id});
    ASSERT_TRUE(later.waitForReadyRead(10000));
    EXPECT_FALSE(ws.earlierCopyRuns(id)) << "this process started first";

    // The process that started this one, recorded as a copy, started earlier.
    const pid_t parent = ::getppid();
    writeRecord(id, parent, QFileInfo(QStringLiteral("/proc/%1/exe").arg(parent)).symLinkTarget());
    ASSERT_EQ(ws.runningApplicationsWithBundleIdentifier(id).size(), 3);
    EXPECT_TRUE(ws.earlierCopyRuns(id));
    later.kill();
    later.waitForFinished(10000);
}

// The one copy holds its claim until it ends; then the next copy may claim.
TEST_F(WorkspaceTest, OneCopyAtATimeClaimsToBeTheOnlyOne)
{
    Workspace &ws = Workspace::sharedWorkspace();
    const QString id = QStringLiteral("tarvoapp.Tarvo");
    const auto claimer = [&](QProcess &copy) {
        copy.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim"), id});
        return copy.waitForReadyRead(10000) ? copy.readLine().trimmed() : QByteArray("no answer");
    };
    QProcess first;
    ASSERT_EQ(claimer(first), "only");
    EXPECT_FALSE(ws.claimOnlyCopy(id));
    QProcess second;
    EXPECT_EQ(claimer(second), "another");
    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(ws.claimOnlyCopy(id));
    QProcess third;
    EXPECT_EQ(claimer(third), "another");
    for (QProcess *copy : {&second, &third}) {
        copy->closeWriteChannel();
        copy->waitForFinished(10000);
    }
}

// A program of the user's that is no copy holds the lock: it is named, a
// copy holding it is not.
TEST_F(WorkspaceTest, AProgramHoldingTheLockThatIsNoCopyIsNamed)
{
    Workspace &ws = Workspace::sharedWorkspace();
    const QString id = QStringLiteral("tarvoapp.Tarvo");
    QProcess copy;
    copy.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--claim"), id});
    ASSERT_TRUE(copy.waitForReadyRead(10000));
    ASSERT_EQ(copy.readLine().trimmed(), "only");
    QString heldBy = QStringLiteral("unset");
    EXPECT_FALSE(ws.claimOnlyCopy(id, &heldBy));
    EXPECT_EQ(heldBy, QString());
    copy.closeWriteChannel();
    ASSERT_TRUE(copy.waitForFinished(10000));

    QProcess other;
    other.start(QStringLiteral("flock"),
                {QStringLiteral("-x"),
                 sysPath(userRecordsFolderPath(::geteuid())) + QLatin1Char('/') + id + QStringLiteral(".lock"),
                 QStringLiteral("-c"), QStringLiteral("echo held; cat")});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    EXPECT_FALSE(ws.claimOnlyCopy(id, &heldBy));
    EXPECT_EQ(heldBy, QStringLiteral("flock (process %1)").arg(other.processId()));
    other.closeWriteChannel();
    other.waitForFinished(10000);
}

TEST_F(WorkspaceTest, AnotherUsersRecordsAndRecordsOfOtherProcessesNeverCount)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to register as another user";
    // The root as a system's: everyone may pass through it, and the shared
    // folder of records is open to every user.
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString shared = root.makeDir(QStringLiteral("/var/run/applications"));
    ::chmod(QFile::encodeName(root.path() + QStringLiteral("/var")).constData(), 0755);
    ::chmod(QFile::encodeName(root.path() + QStringLiteral("/var/run")).constData(), 0755);
    ::chmod(QFile::encodeName(shared).constData(), 01777);

    Workspace &ws = Workspace::sharedWorkspace();
    const QString id = QStringLiteral("tarvoapp.Tarvo");
    // Another user's configurator runs: it registers, and it also plants a
    // record in the shared folder itself.
    QProcess other;
    other.setChildProcessModifier([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
    });
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--register"), id});
    ASSERT_TRUE(other.waitForReadyRead(10000)) << other.readAllStandardError().constData();
    const pid_t otherPid = pid_t(other.processId());
    EXPECT_TRUE(QFile::exists(shared + QStringLiteral("/65534/%1.%2").arg(id).arg(otherPid)));
    EXPECT_TRUE(ws.runningApplicationsWithBundleIdentifier(id).isEmpty());

    // Records in this user's own folder count only for this user's processes
    // running the program the record names.
    ASSERT_TRUE(ws.registerRunningApplication(id));
    QProcess sleeper;
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted(10000));
    const pid_t sleeperPid = pid_t(sleeper.processId());
    writeRecord(id, otherPid, QCoreApplication::applicationFilePath());
    writeRecord(id, sleeperPid, QCoreApplication::applicationFilePath());
    auto apps = ws.runningApplicationsWithBundleIdentifier(id);
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].processIdentifier, getpid());
    writeRecord(id, sleeperPid, QFileInfo(QStringLiteral("/proc/%1/exe").arg(sleeperPid)).symLinkTarget());
    EXPECT_EQ(ws.runningApplicationsWithBundleIdentifier(id).size(), 2);

    // A planted link in place of this user's folder is not followed.
    ws.unregisterRunningApplication();
    const QString mine = shared + QStringLiteral("/%1").arg(geteuid());
    QDir(mine).removeRecursively();
    ASSERT_TRUE(QFile::link(shared + QStringLiteral("/65534"), mine));
    EXPECT_FALSE(ws.registerRunningApplication(id));
    EXPECT_TRUE(ws.runningApplicationsWithBundleIdentifier(id).isEmpty());

    sleeper.kill();
    sleeper.waitForFinished(10000);
    other.closeWriteChannel();
    other.waitForFinished(10000);
}

// A set-group-ID program, as the configurator and the companion are, can
// look at no other process of its user: a record of one of them counts only
// when the kernel vouches for it, by the client group, never by the name a
// plain program can give itself.
TEST_F(WorkspaceTest, AProcessThatCannotBeLookedAtCountsOnlyWithTheClientGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user with a borrowed group";
    const gid_t clientGroup = clientgrouptest::giveRootClientGroup(root.path());
    ASSERT_NE(clientGroup, gid_t(0));
    const QString shared = root.makeDir(QStringLiteral("/var/run/applications"));
    clientgrouptest::openFoldersToOthers(root.path(), shared);
    ::chmod(QFile::encodeName(shared).constData(), 01777);

    // Programs under the reader's own file name, which the kernel keeps as
    // their command name.
    const QString reader = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString namesake = root.makeDir(QStringLiteral("/tmp/look")) + QLatin1Char('/') + QFileInfo(reader).fileName();
    clientgrouptest::openFoldersToOthers(root.path(), QFileInfo(namesake).path());
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), namesake));
    const auto asNobody = [](QProcess &process, gid_t effectiveGroup) {
        process.setChildProcessModifier([effectiveGroup] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, effectiveGroup, effectiveGroup) != 0
                || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(2);
        });
    };
    const struct {
        const char *what;
        gid_t group;
        bool counts;
    } processes[] = {
        {"a plain program named like the suite's", 65534, false},
        {"a program holding the client group", clientGroup, true},
    };
    std::vector<std::unique_ptr<QProcess>> running;
    for (const auto &p : processes) {
        running.push_back(std::make_unique<QProcess>());
        asNobody(*running.back(), p.group);
        running.back()->start(namesake, {QStringLiteral("30")});
        ASSERT_TRUE(running.back()->waitForStarted(10000)) << p.what;
    }
    const QString id = QStringLiteral("tarvoapp.Tarvo");
    QProcess other;
    asNobody(other, clientGroup);
    other.start(reader, {QStringLiteral("--register"), id});
    ASSERT_TRUE(other.waitForReadyRead(10000)) << other.readAllStandardError().constData();
    EXPECT_EQ(other.readLine().trimmed(), QByteArray("ready 1"));

    for (size_t i = 0; i < running.size(); ++i) {
        SCOPED_TRACE(processes[i].what);
        const pid_t pid = pid_t(running[i]->processId());
        const QString record =
            shared + QStringLiteral("/65534/%1.%2").arg(id).arg(pid);
        const QVariantMap content{{QStringLiteral("pid"), qlonglong(pid)},
                                  {QStringLiteral("startTime"), qulonglong(processStartTime(pid).value_or(0))},
                                  {QStringLiteral("executable"), reader}};
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PropertyList::toBinary(content));
        file.close();
        ASSERT_EQ(::chown(QFile::encodeName(record).constData(), 65534, 65534), 0);
        other.write("\n");
        ASSERT_TRUE(other.waitForReadyRead(10000));
        EXPECT_EQ(other.readLine().trimmed().toInt(), processes[i].counts ? 2 : 1);
        QFile::remove(record);
    }
    for (auto &process : running) {
        process->kill();
        process->waitForFinished(10000);
    }
    other.closeWriteChannel();
    other.waitForFinished(10000);
}

// On a root whose folders are root's alone, as a system's are, a user who is
// not root records its running applications once the platform is up: the
// companion and the configurator find one another that way.
class WorkspaceOnASystemRoot : public LaunchdTest {};

TEST_F(WorkspaceOnASystemRoot, AUserWhoIsNotRootRecordsItsApplications)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    root.makeDir(QStringLiteral("/var/run"));
    for (const QString &folder : {QString(), QStringLiteral("/var"), QStringLiteral("/var/run")})
        ::chmod(QFile::encodeName(root.path() + folder).constData(), 0755);
    startLaunchd();
    QProcess other;
    other.setChildProcessModifier([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
    });
    const QString id = QStringLiteral("tarvoapp.Tarvo");
    other.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--register"), id});
    ASSERT_TRUE(other.waitForStarted(10000));
    // It prints its word once registered, and exits at once when it cannot.
    EXPECT_TRUE(other.waitForReadyRead(10000)) << "exit code " << other.exitCode();
    EXPECT_TRUE(QFile::exists(sysPath(QStringLiteral("/var/run/applications/65534/%1.%2").arg(id).arg(other.processId()))));
    other.closeWriteChannel();
    other.waitForFinished(10000);
}

TEST_F(WorkspaceTest, LaunchesBundlesAndExecutablesWithArgumentsUnchanged)
{
    const QString out = sysPath(QStringLiteral("/tmp/args"));
    root.makeDir(QStringLiteral("/tmp"));
    const QByteArray script =
        QStringLiteral("#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'; mv '%1.tmp' '%1'\n")
            .arg(out)
            .toUtf8();
    const QString app = QStringLiteral("/Applications/PF Log Viewer.app");
    root.writeFile(app + "/Contents/Info.plist",
                   PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", "tarvoapp.pflogviewer"},
                                                   {"CFBundleExecutable", "PF Log Viewer"}}));
    const QString exe = root.writeFile(app + "/Contents/MacOS/PF Log Viewer", script);
    QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    auto argumentsSeen = [&] {
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        lines.removeLast();
        return lines;
    };
    Workspace &ws = Workspace::sharedWorkspace();
    ASSERT_TRUE(ws.launchApplicationAtPath(sysPath(app), {QStringLiteral("tarvo")}));
    ASSERT_TRUE(eventually([&] { return argumentsSeen().size() == 2; }));
    EXPECT_EQ(argumentsSeen(), (QStringList{exe, QStringLiteral("tarvo")}));
    QFile::remove(out);

    const QStringList args{QStringLiteral("doNotShowMainWindowOnStartup"), QStringLiteral("blacklist"),
                           QStringLiteral("10.0.0.1"), QStringLiteral("a b; $(x)")};
    ASSERT_TRUE(ws.launchApplicationAtPath(exe, args));
    ASSERT_TRUE(eventually([&] { return argumentsSeen().size() == 5; }));
    EXPECT_EQ(argumentsSeen().mid(1), args);

    QString error;
    EXPECT_FALSE(ws.launchApplicationAtPath(sysPath(QStringLiteral("/Applications/None.app")), {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ws.openURL(QUrl(QStringLiteral("file:///etc/passwd"))));
}

// Opening an application that runs already brings that one forward with
// the arguments of the open; no second copy starts.
TEST_F(WorkspaceTest, OpeningARunningApplicationTellsItTheArgumentsInsteadOfStartingAnother)
{
    root.makeDir(QStringLiteral("/tmp"));
    const QString out = sysPath(QStringLiteral("/tmp/opens"));
    const QString id = QStringLiteral("tarvoapp.tests.reopened");
    const QString app = QStringLiteral("/Applications/Reopened.app");
    root.writeFile(app + "/Contents/Info.plist",
                   PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", id}, {"CFBundleExecutable", "Reopened"}}));
    const QString exe = root.writeFile(app + "/Contents/MacOS/Reopened",
                                       QStringLiteral("#!/bin/sh\nexec '%1' --reopen '%2' '%3' \"$@\"\n")
                                           .arg(QCoreApplication::applicationFilePath(), id, out)
                                           .toUtf8());
    QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto lines = [&] {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                           : QStringList();
    };

    Workspace &ws = Workspace::sharedWorkspace();
    ASSERT_TRUE(ws.launchApplicationAtPath(sysPath(app), {QStringLiteral("tarvo")}));
    ASSERT_TRUE(eventually([&] { return ws.runningApplicationsWithBundleIdentifier(id).size() == 1; }));
    ASSERT_TRUE(ws.launchApplicationAtPath(sysPath(app), {QStringLiteral("tarvo"), QStringLiteral("a b")}));
    ASSERT_TRUE(eventually([&] { return lines().size() == 2; })) << lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("started tarvo"), QStringLiteral("reopened tarvo|a b")}));
    EXPECT_EQ(ws.runningApplicationsWithBundleIdentifier(id).size(), 1);

    ASSERT_TRUE(ws.launchApplicationAtPath(sysPath(app), {QStringLiteral("quit")}));
    EXPECT_TRUE(eventually([&] { return ws.runningApplicationsWithBundleIdentifier(id).isEmpty(); }));
    EXPECT_EQ(lines().size(), 3);

    // A copy opening its own application (a second start handing its
    // arguments on) never tells itself: alone, it starts another.
    ASSERT_TRUE(ws.launchApplicationAtPath(sysPath(app), {QStringLiteral("hand-over"), sysPath(app)}));
    ASSERT_TRUE(eventually([&] { return lines().size() == 5; })) << lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines().mid(3), (QStringList{QStringLiteral("started hand-over|") + sysPath(app),
                                           QStringLiteral("started handed")}));
    ASSERT_TRUE(eventually([&] { return ws.runningApplicationsWithBundleIdentifier(id).size() == 1; }));
    ASSERT_TRUE(ws.launchApplicationAtPath(sysPath(app), {QStringLiteral("quit")}));
    EXPECT_TRUE(eventually([&] { return ws.runningApplicationsWithBundleIdentifier(id).isEmpty(); }));
}

// The client programs run set-group-ID to the group the services trust; a
// program they start (the configurator by its path, which follows the
// user's root; a browser the user chose) must not run holding it.
TEST_F(WorkspaceTest, AStartedProgramLeavesTheBorrowedGroupBehind)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "borrowing a group needs root";
    const QString out = sysPath(QStringLiteral("/tmp/status"));
    root.makeDir(QStringLiteral("/tmp"));
    // Not a script: a shell would drop the group by itself. cp copies its own
    // status, groups included.
    const QString exe = QStringLiteral("/bin/cp");
    const gid_t real = ::getgid();
    gid_t borrowed = 60999;
    while (borrowed > 1000 && ::getgrgid(borrowed))
        --borrowed;
    ASSERT_EQ(::setresgid(real, borrowed, borrowed), 0);
    const bool started =
        Workspace::sharedWorkspace().launchApplicationAtPath(exe, {QStringLiteral("/proc/self/status"), out});
    ASSERT_EQ(::setresgid(real, real, real), 0);
    ASSERT_TRUE(started);
    // cp writes its status in one go.
    QByteArray status;
    ASSERT_TRUE(eventually([&] {
        QFile f(out);
        return f.open(QIODevice::ReadOnly) && (status = f.readAll()).contains("\nGid:");
    }));
    QByteArray gids;
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith("Gid:"))
            gids = line.simplified();
    // Real, effective, saved and file-system group.
    EXPECT_EQ(gids, QStringLiteral("Gid: %1 %1 %1 %1").arg(real).toUtf8());
}

TEST_F(WorkspaceTest, AProgramThatCannotRunIsReportedWithItsReason)
{
    root.makeDir(QStringLiteral("/tmp"));
    // Executable by its mode, but no program the kernel can run.
    const QString exe = root.writeFile(QStringLiteral("/tmp/not-a-program"), QByteArray("\x01\x02\x03\x04", 4));
    QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString error;
    EXPECT_FALSE(Workspace::sharedWorkspace().launchApplicationAtPath(exe, {}, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot start ") + exe + QStringLiteral(": "))) << error.toStdString();
}

TEST_F(WorkspaceTest, ActivationRunsTheHandlerOnTheMainQueue)
{
    bool onMain = false;
    int calls = 0;
    Workspace::sharedWorkspace().setActivationHandler([&] {
        onMain = DispatchQueue::current() == &DispatchQueue::main();
        ++calls;
    });
    Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    EXPECT_TRUE(onMain);
    Workspace::sharedWorkspace().setActivationHandler(nullptr);
}

TEST_F(WorkspaceTest, TransformProcessTypeTellsTheWindowedLayer)
{
    std::vector<bool> shown;
    Workspace::sharedWorkspace().setProcessTypeHandler([&](bool shows) { shown.push_back(shows); });
    const ProcessSerialNumber current{0, kCurrentProcess};
    EXPECT_EQ(TransformProcessType(&current, kProcessTransformToUIElementApplication), 0);
    EXPECT_EQ(Workspace::sharedWorkspace().processType(), kProcessTransformToUIElementApplication);
    EXPECT_EQ(TransformProcessType(&current, kProcessTransformToForegroundApplication), 0);
    const ProcessSerialNumber other{0, 7};
    EXPECT_EQ(TransformProcessType(&other, kProcessTransformToUIElementApplication), -50);
    EXPECT_EQ(TransformProcessType(nullptr, kProcessTransformToUIElementApplication), -50);
    EXPECT_EQ(TransformProcessType(&current, ProcessApplicationTransformState(3)), -50);
    ASSERT_TRUE(eventually([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));
    EXPECT_EQ(Workspace::sharedWorkspace().processType(), kProcessTransformToForegroundApplication);
    Workspace::sharedWorkspace().setProcessTypeHandler(nullptr);
}

class WorkspaceNotifications : public LaunchdTest {};

TEST_F(WorkspaceNotifications, WakeAndThisUsersSessionChangesReachObservers)
{
    startLaunchd();
    Workspace &ws = Workspace::sharedWorkspace();
    int wakes = 0;
    int resigns = 0;
    const quint64 a = ws.addObserver(LaunchdNotifications::didWake, [&] { ++wakes; });
    const quint64 b = ws.addObserver(LaunchdNotifications::sessionDidResignActive, [&] { ++resigns; });
    // Another user's session is not ours.
    EXPECT_EQ(Workspace::notifyUserSessionDidResignActive(getuid() + 4242), QString());
    EXPECT_EQ(Workspace::notifyUserSessionDidResignActive(getuid()), QString());
    EXPECT_EQ(Workspace::notifySystemDidWake(), QString());
    // launchd posts in order, so once the wake is here the rest is too.
    ASSERT_TRUE(eventually([&] { return wakes == 1; }));
    EXPECT_EQ(resigns, 1);
    ws.removeObserver(a);
    ws.removeObserver(b);
}

TEST(WorkspaceWithoutLaunchd, RequestsReportThatLaunchdIsAbsent)
{
    TestRoot root;
    EXPECT_FALSE(Workspace::notifySystemDidWake().isEmpty());
}

} // namespace
