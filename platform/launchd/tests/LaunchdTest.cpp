/*
 * Runs launchd over a throwaway root folder and drives it as its callers do: with launchctl, over
 * XPC connections and with distributed notifications. Jobs are plists written under the root, and
 * most of them append a line to a file in the root's /tmp, so the tests judge a job by counting
 * lines or by its pid. Plists written before startLaunchd() are picked up by the emulated boot,
 * while those written later need a launchctl load, so the order of the two calls decides what a
 * test covers. In a pid lookup "-" means loaded but idle, and an empty string means not loaded.
 * Things that should happen are polled for with eventually(); things that should not happen get a
 * fixed wait and a second count.
 */
#include "LaunchdFixture.h"
#include "platform/xpc/tests/TestProtocols.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserFolders.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace launchdtest;

// Follows one job through waiting, running, idle again and unloaded, reading its state both from
// the launchctl table and from launchd itself.
TEST_F(LaunchdTest, IntervalJobRunsAgainAndListShowsItsState)
{
    startLaunchd();
    const QString path = QStringLiteral("/Library/LaunchDaemons/tarvoapp.urllist.T.plist");
    // The 0.6 second sleep keeps each run alive long enough for polling to catch a pid, and with a
    // one-second interval still leaves an idle gap of about 0.4 seconds before the next run. A
    // sleep as long as the interval would remove the "-" state the loop below waits for.
    writeJob(path, {{"Label", "tarvoapp.urllist.T"},
                    {"ProgramArguments", shell(QStringLiteral("echo run >> '%1'; sleep 0.6").arg(sysPath("/tmp/runs")))},
                    {"StartInterval", 1},
                    {"ExitTimeOut", 1}});
    const ToolRun load = launchctl({QStringLiteral("load"), QStringLiteral("-w"), path});
    EXPECT_EQ(load.exitCode, 0) << qPrintable(load.err);

    const ToolRun list = launchctl({QStringLiteral("list")});
    EXPECT_TRUE(list.out.startsWith(QStringLiteral("PID\tStatus\tLabel\n")));
    // One tab between columns; "-" while idle or the pid while the first
    // interval's run is already going on a slow machine.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\n(-|[0-9]+)\t0\ttarvoapp\\.urllist\\.T\n")).match(list.out).hasMatch())
        << qPrintable(list.out);

    // The two flags record an order: idle counts only once a running pid was seen, so the "-" from
    // before the first run cannot satisfy the test.
    bool sawRunning = false;
    bool sawIdleAfterRun = false;
    ASSERT_TRUE(eventually([&] {
        const QString pid = pidFromLaunchd(QStringLiteral("tarvoapp.urllist.T"));
        bool numeric = false;
        // For "-" the conversion gives 0 and leaves numeric false, so an idle job falls through to
        // the second branch. A pid such as 4321 sets sawRunning.
        if (pid.toInt(&numeric) > 0 && numeric)
            sawRunning = true;
        else if (pid == QLatin1String("-") && sawRunning)
            sawIdleAfterRun = true;
        // Two lines are asked for because a single run would also give running followed by idle;
        // the second line proves the interval fired again.
        return sawRunning && sawIdleAfterRun && linesIn("/tmp/runs") >= 2;
    }));

    const ToolRun unload = launchctl({QStringLiteral("unload"), QStringLiteral("-w"), path});
    EXPECT_EQ(unload.exitCode, 0) << qPrintable(unload.err);
    EXPECT_EQ(pidOf(QStringLiteral("tarvoapp.urllist.T")), QString());
    // Counted after unload has returned, so a run that began just before the unload is part of the
    // baseline and not mistaken for a later one.
    const int runs = linesIn("/tmp/runs");
    // Unloaded jobs do not run again (two intervals' worth of waiting).
    QDeadlineTimer quiet(2200);
    while (!quiet.hasExpired())
        QThread::msleep(100);
    EXPECT_EQ(linesIn("/tmp/runs"), runs);
}

// The boot file counts the starts across three launchd lifetimes: 1 after the first boot, still 1
// after a restart with the job disabled, 2 after load -w, and 3 after the last restart.
TEST_F(LaunchdTest, DisabledMarkSurvivesARestartAndLoadWClearsIt)
{
    const QString path = QStringLiteral("/Library/LaunchDaemons/tarvoapp.pfstartup.plist");
    writeJob(path, {{"Label", "tarvoapp.pfstartup"},
                    {"ProgramArguments", shell(QStringLiteral("echo boot >> '%1'").arg(sysPath("/tmp/boots")))},
                    {"RunAtLoad", true}});
    startLaunchd();   // the emulated boot loads it and runs it once
    ASSERT_TRUE(eventually([&] { return linesIn("/tmp/boots") == 1; }));
    EXPECT_EQ(pidOf(QStringLiteral("tarvoapp.pfstartup")), QStringLiteral("-"));

    EXPECT_EQ(launchctl({QStringLiteral("unload"), QStringLiteral("-w"), path}).exitCode, 0);
    // The stop and start stand for a reboot. The new process has to find the disabled mark in
    // stored state, since nothing held in the old one's memory is left.
    stopLaunchd();
    startLaunchd();
    EXPECT_EQ(pidOf(QStringLiteral("tarvoapp.pfstartup")), QString());
    EXPECT_EQ(linesIn("/tmp/boots"), 1);

    // A plain load of a disabled job is refused; load -w clears the mark.
    EXPECT_NE(launchctl({QStringLiteral("load"), path}).exitCode, 0);
    EXPECT_EQ(launchctl({QStringLiteral("load"), QStringLiteral("-w"), path}).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return linesIn("/tmp/boots") == 2; }));
    // A second restart is needed because the load above could have started the job without
    // clearing the stored mark; a boot that runs it again proves the mark is gone.
    stopLaunchd();
    startLaunchd();
    EXPECT_EQ(pidOf(QStringLiteral("tarvoapp.pfstartup")), QStringLiteral("-"));
    ASSERT_TRUE(eventually([&] { return linesIn("/tmp/boots") == 3; }));
}

// A command a job names without a path is the root's own tool when the
// root has one, the host's otherwise.
TEST_F(LaunchdTest, JobsFindTheRootsToolsFirst)
{
    // The tool exists in the root and nowhere on the host, so a "root" line can come only from a
    // search that looks inside the root.
    root.writeFile(QStringLiteral("/usr/bin/tool-of-the-root"),
                   QStringLiteral("#!/bin/sh\necho root >> '%1'\n").arg(sysPath("/tmp/found")).toUtf8());
    // A shell skips a file without execute permission when it searches for a command, so the tool
    // needs the owner's execute bit to be found.
    ASSERT_TRUE(QFile::setPermissions(sysPath(QStringLiteral("/usr/bin/tool-of-the-root")),
                                      QFile::ReadOwner | QFile::ExeOwner));
    const QString path = QStringLiteral("/Library/LaunchDaemons/test.path.plist");
    // The command uses one tool from each place: the bare name planted in the root, and basename,
    // which this test does not plant there and which prints "host" for /x/host. The shell runs
    // them in turn, which fixes the order of the two lines compared at the end.
    writeJob(path, {{"Label", "test.path"},
                    {"ProgramArguments", shell(QStringLiteral("tool-of-the-root; basename /x/host >> '%1'")
                                                   .arg(sysPath("/tmp/found")))},
                    {"RunAtLoad", true}});
    startLaunchd();
    ASSERT_TRUE(eventually([&] { return linesIn("/tmp/found") == 2; }));
    QFile found(sysPath(QStringLiteral("/tmp/found")));
    ASSERT_TRUE(found.open(QIODevice::ReadOnly));
    EXPECT_EQ(found.readAll(), QByteArray("root\nhost\n"));
}

// A daemon runs as root, so its program must be one only root can change:
// the file and every folder above it, links followed. System links such as
// /bin/sh pass; a program a user owns, or can replace, never runs.
TEST_F(LaunchdTest, ADaemonRunsOnlyAProgramThatOnlyRootCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    constexpr uid_t kNobody = 65534;
    const QString userFolder = root.makeDir(QStringLiteral("/opt/user"));
    const QString safeFolder = root.makeDir(QStringLiteral("/opt/safe"));
    const QString openFolder = root.makeDir(QStringLiteral("/opt/open"));
    ASSERT_EQ(::chown(QFile::encodeName(userFolder).constData(), kNobody, kNobody), 0);
    // Qt's permission flags take one hex digit each for owner, current user, group and others, so
    // 0x7777 is rwx for everybody, the same as octal 0777. The 0x7755 used for the scripts is
    // rwxr-xr-x.
    ASSERT_TRUE(QFile::setPermissions(openFolder, QFileDevice::Permissions(0x7777)));
    // Each script leaves a file in /tmp named after its label, so the presence of that file tells
    // whether the script ran.
    auto script = [&](const QString &path, const QString &label) {
        root.writeFile(path, QStringLiteral("#!/bin/sh\necho ran > '%1'\n").arg(sysPath("/tmp/" + label)).toUtf8());
        QFile::setPermissions(sysPath(path), QFileDevice::Permissions(0x7755));
    };
    struct Case {
        QString label;
        QString program;
        bool runs;
    };
    // The script is written by root and stays root's; what disqualifies it is the folder, given to
    // kNobody above, whose owner could swap the file for another.
    script(QStringLiteral("/opt/user/run"), QStringLiteral("in-a-users-folder"));
    script(QStringLiteral("/opt/safe/users"), QStringLiteral("owned-by-a-user"));
    // The reverse of the case before: the folder is root's and the file itself belongs to the
    // user.
    ASSERT_EQ(::chown(QFile::encodeName(sysPath("/opt/safe/users")).constData(), kNobody, kNobody), 0);
    script(QStringLiteral("/opt/open/run"), QStringLiteral("in-a-folder-anyone-writes"));
    // The link sits in a folder that passes, but its target lies in the user's folder, so a check
    // of the link's own path alone would let it through.
    ASSERT_TRUE(QFile::link(sysPath("/opt/user/run"), sysPath("/opt/safe/link")));
    script(QStringLiteral("/opt/safe/run"), QStringLiteral("roots-alone"));
    const QList<Case> cases = {
        {QStringLiteral("in-a-users-folder"), QStringLiteral("/opt/user/run"), false},
        {QStringLiteral("owned-by-a-user"), QStringLiteral("/opt/safe/users"), false},
        {QStringLiteral("in-a-folder-anyone-writes"), QStringLiteral("/opt/open/run"), false},
        {QStringLiteral("link-into-a-users-folder"), QStringLiteral("/opt/safe/link"), false},
        {QStringLiteral("roots-alone"), QStringLiteral("/opt/safe/run"), true},
        {QStringLiteral("the-systems-shell"), QStringLiteral("/bin/sh"), true},
    };
    for (const Case &c : cases) {
        QVariantList arguments{c.program};
        // The shell is the one program here that is not a generated script, so it gets its marker
        // command through -c.
        if (c.program == QLatin1String("/bin/sh"))
            arguments << QStringLiteral("-c") << QStringLiteral("echo ran > '%1'").arg(sysPath("/tmp/" + c.label));
        writeJob(QStringLiteral("/Library/LaunchDaemons/%1.plist").arg(c.label),
                 {{"Label", c.label}, {"ProgramArguments", arguments}, {"RunAtLoad", true}});
    }
    startLaunchd();
    // Every job had its start and ended (or never started) once both that
    // run have written and none runs.
    ASSERT_TRUE(eventually([&] {
        for (const Case &c : cases) {
            // Waiting for "-" also requires that the refused jobs are loaded: here the record is
            // accepted and only the program is turned down. For the two that may run, the marker
            // is awaited as well, because a job that has not started yet is idle too.
            if (pidOf(c.label) != QLatin1String("-") || (c.runs && !QFile::exists(sysPath("/tmp/" + c.label))))
                return false;
        }
        return true;
    }));
    for (const Case &c : cases)
        EXPECT_EQ(QFile::exists(sysPath("/tmp/" + c.label)), c.runs) << c.label.toStdString();
}

// A job record is taken only from a file that only root can change, as a
// daemon's program is: one a user owns, one others may write and a link to
// a user's file are refused, at the boot and when loaded, with the reason.
TEST_F(LaunchdTest, AJobRecordThatOnlyRootCanChangeIsTheOnlyOneTaken)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    constexpr uid_t kNobody = 65534;
    const QString usersFolder = root.makeDir(QStringLiteral("/opt/user"));
    ASSERT_EQ(::chown(QFile::encodeName(usersFolder).constData(), kNobody, kNobody), 0);
    const auto record = [&](const QString &label) {
        return QVariantMap{{"Label", label},
                           {"ProgramArguments", shell(QStringLiteral("echo ran > '%1'").arg(sysPath("/tmp/" + label)))},
                           {"RunAtLoad", true}};
    };
    const auto daemonPath = [](const QString &label) {
        return QStringLiteral("/Library/LaunchDaemons/%1.plist").arg(label);
    };
    struct Case {
        QString label;
        // Each case prepares its own file in its own way, so the steps are kept as a function. An
        // ASSERT that fails inside one returns from that lambda and not from the test, though the
        // failure is still recorded.
        std::function<void(const QString &label)> make;
        bool taken;
    };
    const QList<Case> cases = {
        {QStringLiteral("owned-by-a-user"), [&](const QString &label) {
             writeJob(daemonPath(label), record(label));
             // Ownership is changed after the record is written, so the content is a valid job and
             // the owner is the one thing that differs from the accepted case.
             ASSERT_EQ(::chown(QFile::encodeName(sysPath(daemonPath(label))).constData(), kNobody, kNobody), 0);
         }, false},
        {QStringLiteral("writable-by-others"), [&](const QString &label) {
             writeJob(daemonPath(label), record(label));
             // Mode 0666 leaves root as owner but lets group and others write, which separates the
             // mode check from the owner check.
             ASSERT_EQ(::chmod(QFile::encodeName(sysPath(daemonPath(label))).constData(), 0666), 0);
         }, false},
        {QStringLiteral("link-to-a-users-file"), [&](const QString &label) {
             // The record goes into the folder that belongs to kNobody, and the daemons folder
             // holds just a link to it, so the refusal depends on following the link.
             writeJob(QStringLiteral("/opt/user/record.plist"), record(label));
             ASSERT_TRUE(QFile::link(sysPath("/opt/user/record.plist"), sysPath(daemonPath(label))));
         }, false},
        {QStringLiteral("roots-alone"), [&](const QString &label) { writeJob(daemonPath(label), record(label)); }, true},
    };
    // All the records are in place before launchd starts, so the boot itself has to sort them; the
    // load further down tries the refused ones a second time.
    for (const Case &c : cases)
        c.make(c.label);
    startLaunchd();
    // Refused records leave nothing to wait for, so the accepted job's finished run serves as the
    // sign that the boot has handled its jobs.
    ASSERT_TRUE(eventually([&] { return QFile::exists(sysPath("/tmp/roots-alone")) && pidOf("roots-alone") == "-"; }));
    for (const Case &c : cases) {
        EXPECT_EQ(QFile::exists(sysPath("/tmp/" + c.label)), c.taken) << c.label.toStdString();
        if (c.taken)
            continue;
        // An empty answer, not "-": a refused record leaves no job at all, unlike a job whose
        // program is refused, which stays in the list as idle.
        EXPECT_EQ(pidOf(c.label), QString()) << c.label.toStdString();
        const ToolRun load = launchctl({QStringLiteral("load"), daemonPath(c.label)});
        EXPECT_NE(load.exitCode, 0) << c.label.toStdString();
        // Either reason is accepted, since the cases fail for different causes: a wrong owner for
        // some, too wide a mode for another.
        EXPECT_TRUE(load.err.contains(QStringLiteral("root does not own")) || load.err.contains(QStringLiteral("others may change")))
            << load.err.toStdString();
    }
}

// The notifications folder removed under a running observer of a user's
// (by root, or a cleaner of temporary folders): the observer binds again in
// its folder, which launchd makes again as at the platform's start, and
// root's posts reach it again.
TEST_F(LaunchdTest, AUsersObserverWhoseFolderWasRemovedHearsRootAgain)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run an observer as another user";
    constexpr uid_t kNobody = 65534;
    startLaunchd();
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    QProcess observer;
    // Runs in the child between fork and exec. The order matters: groups and gid must be dropped
    // while the process is still root, because after setuid it may no longer change them. If a
    // step fails the child exits, so the observer cannot run as root by mistake.
    observer.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
    });
    // Error output goes to the test's own, which leaves standard output to be read for the
    // observer's "heard".
    observer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    observer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--observe"), QStringLiteral("tarvoIsQuitting")});
    ASSERT_TRUE(observer.waitForStarted(10000));
    const QString shared = sysPath(QStringLiteral("/var/run/notifications"));
    const QString theirs = sysPath(userNotificationsFolderPath(kNobody));
    // QDir::System lists sockets, so a non-empty folder means the observer has bound. Removing the
    // folders earlier would test a first bind instead of a repeated one.
    ASSERT_TRUE(eventually([&] { return !QDir(theirs).entryList(QDir::System).isEmpty(); }));
    ASSERT_TRUE(QDir(shared).removeRecursively());

    // Posted again and again, as the suite's programs post: the first ones
    // find nobody.
    DistributedNotificationCenter center;
    QByteArray heard;
    QDeadlineTimer deadline(10000);
    // Each round posts once and waits up to 250 ms, which makes about 40 posts in the ten seconds
    // if nothing arrives. Output is collected across rounds because a read may deliver part of the
    // word.
    while (!heard.contains("heard") && !deadline.hasExpired()) {
        center.postNotificationName(QStringLiteral("tarvoIsQuitting"));
        if (observer.waitForReadyRead(250))
            heard += observer.readAll();
    }
    EXPECT_TRUE(heard.contains("heard"));
    struct stat st;
    // lstat does not follow links, so a link put in the folder's place would show its own owner
    // and mode. The mask 07777 includes the setuid, setgid and sticky bits, so the modes must
    // match exactly: 0700 for the user's folder, 0755 for the shared one.
    ASSERT_EQ(::lstat(QFile::encodeName(theirs).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(shared).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    observer.kill();
    observer.waitForFinished(10000);
}

TEST_F(LaunchdTest, UnloadEndsAJobThatIgnoresTermAfterItsExitTimeOut)
{
    startLaunchd();
    const QString path = QStringLiteral("/Library/LaunchDaemons/stubborn.plist");
    const QString marker = sysPath("/tmp/stubborn");
    // The order inside the script matters. TERM is ignored before the marker appears, so no unload
    // can reach the job too early. The pid is written to a temporary name and then moved, so a
    // marker that exists already holds the whole number.
    writeJob(path, {{"Label", "stubborn"},
                    {"ProgramArguments",
                     shell(QStringLiteral("trap '' TERM; echo $$ > '%1.tmp'; mv '%1.tmp' '%1'; while :; do sleep 0.1; done")
                               .arg(marker))},
                    {"RunAtLoad", true},
                    {"ExitTimeOut", 1}});
    ASSERT_EQ(launchctl({QStringLiteral("load"), path}).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return QFile::exists(marker); }));
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = f.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    // unload answers once the job has ended: SIGTERM is ignored, SIGKILL
    // follows after the one-second time-out.
    EXPECT_EQ(launchctl({QStringLiteral("unload"), path}).exitCode, 0);
    // Signal 0 only asks whether the pid exists. An ended process that its parent has not reaped
    // still answers, so a failure here means launchd both killed the job and collected it.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(pidOf(QStringLiteral("stubborn")), QString());
}

// A kept-alive job is started again after it dies, no sooner than its
// throttle interval after its last start; one without the key stays down,
// and an unloaded one is not started again.
TEST_F(LaunchdTest, AKeptAliveJobIsStartedAgainAfterItsThrottle)
{
    startLaunchd();
    for (const bool keepAlive : {true, false}) {
        SCOPED_TRACE(keepAlive ? "KeepAlive" : "no KeepAlive");
        const QString label = keepAlive ? QStringLiteral("kept") : QStringLiteral("unkept");
        const QString path = QStringLiteral("/Library/LaunchDaemons/%1.plist").arg(label);
        const QString starts = QStringLiteral("/tmp/%1-starts").arg(label);
        // exec replaces the shell with sleep under the same pid, so the number written is the
        // process that launchd watches, and killing it leaves no child behind. Each start adds one
        // line, which makes the line count the number of starts.
        writeJob(path, {{"Label", label},
                        {"ProgramArguments", shell(QStringLiteral("echo $$ >> '%1'; exec sleep 60").arg(sysPath(starts)))},
                        {"RunAtLoad", true},
                        {"KeepAlive", keepAlive},
                        {"ThrottleInterval", 2}});
        ASSERT_EQ(launchctl({QStringLiteral("load"), path}).exitCode, 0);
        ASSERT_TRUE(eventually([&] { return linesIn(starts) == 1; }));
        QFile first(sysPath(starts));
        ASSERT_TRUE(first.open(QIODevice::ReadOnly));
        const pid_t pid = first.readAll().trimmed().toInt();
        ASSERT_GT(pid, 0);
        // The clock starts at the kill, not at the job's start, so the measured time is somewhat
        // under the throttle. If the kill comes 0.3 seconds after the start, the restart is due
        // about 1.7 seconds later; the limit of one second leaves room for a slow machine.
        QElapsedTimer sinceKill;
        sinceKill.start();
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        if (keepAlive) {
            ASSERT_TRUE(eventually([&] { return linesIn(starts) == 2; }));
            // Killed at once after its start: the second start waits out
            // most of the two seconds.
            EXPECT_GE(sinceKill.elapsed(), 1000);
        } else {
            // Three seconds outlast the two-second throttle, so a restart that was merely delayed
            // would show as a second line.
            QThread::msleep(3000);
            EXPECT_EQ(linesIn(starts), 1);
        }
        EXPECT_EQ(launchctl({QStringLiteral("unload"), path}).exitCode, 0);
        // Again longer than the throttle: the kept job's second start was just seen, so a third
        // would fall due within two seconds. The totals stay at 2 for the kept job and 1 for the
        // other.
        QThread::msleep(2500);
        EXPECT_EQ(linesIn(starts), keepAlive ? 2 : 1);
    }
}

// Each mistake must give a failing exit code, and the job loaded first is looked up at the end to
// show that launchd survived them all.
TEST_F(LaunchdTest, MistakesAreReportedNotFatal)
{
    startLaunchd();
    const QString path = QStringLiteral("/Library/LaunchDaemons/a.plist");
    // With neither RunAtLoad nor an interval the job is loaded but not started, which is why it is
    // expected as "-" at the end.
    writeJob(path, {{"Label", "a"}, {"Program", "/bin/true"}});
    EXPECT_EQ(launchctl({QStringLiteral("load"), path}).exitCode, 0);
    const ToolRun again = launchctl({QStringLiteral("load"), QStringLiteral("-w"), path});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.err.contains(QStringLiteral("already loaded")));
    EXPECT_TRUE(again.err.contains(path));   // the path as given, not the mapped one

    const QString unknown = QStringLiteral("/Library/LaunchDaemons/b.plist");
    // Written after launchd started and not loaded, so the file is valid but launchd has no such
    // job to unload.
    writeJob(unknown, {{"Label", "b"}, {"Program", "/bin/true"}});
    const ToolRun unloadUnknown = launchctl({QStringLiteral("unload"), unknown});
    EXPECT_NE(unloadUnknown.exitCode, 0);
    EXPECT_FALSE(unloadUnknown.err.isEmpty());

    root.writeFile(QStringLiteral("/Library/LaunchDaemons/broken.plist"), "<plist><dict><key>Label");
    EXPECT_NE(launchctl({QStringLiteral("load"), QStringLiteral("/Library/LaunchDaemons/broken.plist")}).exitCode, 0);
    EXPECT_NE(launchctl({QStringLiteral("load"), QStringLiteral("/Library/LaunchDaemons/missing.plist")}).exitCode, 0);
    EXPECT_NE(launchctl({QStringLiteral("frobnicate")}).exitCode, 0);
    // launchd is still there and still has the first job.
    EXPECT_EQ(pidOf(QStringLiteral("a")), QStringLiteral("-"));
}

TEST_F(LaunchdTest, MachServiceJobStartsOnDemandAndAgainAfterItExits)
{
    // Eight random hex digits keep the service name apart from that of another run on the same
    // machine.
    const QString name = QStringLiteral("test.ondemand.") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    // The test's own executable acts as the service when called with --serve. Naming the service
    // under MachServices lets launchd hold the socket before any process runs, so a client can
    // connect to an idle job.
    writeJob(QStringLiteral("/Library/LaunchDaemons/test.helper.plist"),
             {{"Label", "test.helper"},
              {"ProgramArguments", QVariantList{QCoreApplication::applicationFilePath(), "--serve", name}},
              {"MachServices", QVariantMap{{name, true}}},
              {"RunAtLoad", false}});
    startLaunchd();
    EXPECT_EQ(pidOf(QStringLiteral("test.helper")), QStringLiteral("-"));

    auto client = XPCConnection::create(name, XPCConnection::Privileged);
    client->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
    // The handler shares ownership of the counter, so it stays valid however late the handler
    // runs, and the atomic allows a call from another thread.
    auto invalidations = std::make_shared<std::atomic<int>>(0);
    client->setInvalidationHandler([invalidations] { ++*invalidations; });
    client->resume();
    int errors = 0;
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [&](const XPCError &) { ++errors; });

    QString echoed;
    // The proxy is synchronous: the reply has run by the time the call returns, so echoed can be
    // captured by reference and checked on the next line.
    proxy->echoString(QStringLiteral("first"), [&](QString s) { echoed = s; });
    EXPECT_EQ(echoed, QStringLiteral("first"));
    const QString firstPid = pidOf(QStringLiteral("test.helper"));
    EXPECT_GT(firstPid.toInt(), 0);

    // The service quits (as the helper does on wake); launchd keeps the
    // socket and the cached connection starts it again.
    proxy->quitServer();
    // The old process must be seen gone first, or the second call could still reach it and prove
    // nothing about a new start.
    ASSERT_TRUE(eventually([] { return pidOf(QStringLiteral("test.helper")) == QLatin1String("-"); }));
    proxy->echoString(QStringLiteral("second"), [&](QString s) { echoed = s; });
    EXPECT_EQ(echoed, QStringLiteral("second"));
    const QString secondPid = pidOf(QStringLiteral("test.helper"));
    EXPECT_GT(secondPid.toInt(), 0);
    EXPECT_NE(secondPid, firstPid);
    EXPECT_EQ(errors, 0);
    // The service's exit must not count as the end of the connection. The check comes before the
    // client's own invalidate(), so it covers just the time in which the service went away and
    // came back.
    EXPECT_EQ(*invalidations, 0);
    client->invalidate();

    // A name no loaded job declares fails and invalidates.
    auto stranger = XPCConnection::create(QStringLiteral("test.nobody"), XPCConnection::Privileged);
    stranger->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
    stranger->resume();
    int strangerErrors = 0;
    stranger->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &) { ++strangerErrors; })
        ->echoInt32(1, [](int) {});
    EXPECT_EQ(strangerErrors, 1);
    EXPECT_TRUE(stranger->isInvalidated());
}

TEST_F(LaunchdTest, AServiceThatNeverChecksInFailsItsClientsInsteadOfHangingThem)
{
    const QString name = QStringLiteral("test.broken.") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    // /bin/true exits at once without taking over the service's socket, so the client's request
    // starts a process that cannot answer it.
    writeJob(QStringLiteral("/Library/LaunchDaemons/test.broken.plist"),
             {{"Label", "test.broken"}, {"Program", "/bin/true"}, {"MachServices", QVariantMap{{name, true}}}});
    startLaunchd();
    auto client = XPCConnection::create(name, XPCConnection::Privileged);
    client->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
    client->resume();
    int errors = 0;
    int replies = 0;
    client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &) { ++errors; })
        ->echoInt32(1, [&](int) { ++replies; });
    // One error and no reply: the blocked call is released through its error handler, exactly
    // once.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(replies, 0);
    client->invalidate();
    // launchd itself carries on.
    EXPECT_EQ(pidOf(QStringLiteral("test.broken")), QStringLiteral("-"));
}

TEST_F(LaunchdTest, AgentsAndLoginItemsStartWhenASessionStarts)
{
    const QString agent = QStringLiteral("/Library/LaunchAgents/tarvoapp.menulet.plist");
    writeJob(agent, {{"Label", "tarvoapp.menulet"},
                     {"ProgramArguments", shell(QStringLiteral("echo agent >> '%1'").arg(sysPath("/tmp/agent")))},
                     {"RunAtLoad", true}});
    const QString item = root.writeFile(QStringLiteral("/Applications/Launcher"),
                                        QStringLiteral("#!/bin/sh\necho item >> '%1'\n").arg(sysPath("/tmp/item")).toUtf8());
    QFile::setPermissions(item, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    startLaunchd();

    // Loading an agent as root records it; nothing runs before a login.
    EXPECT_EQ(launchctl({QStringLiteral("load"), QStringLiteral("-w"), agent}).exitCode, 0);
    EXPECT_EQ(pidOf(QStringLiteral("tarvoapp.menulet")), QString());

    // keep holds the connection behind the launchd proxy, so it has to stay in scope for as long
    // as the proxy is used.
    std::shared_ptr<XPCConnection> keep;
    auto launchd = control(keep);
    // The starting text makes a missing reply visible: success is reported as an empty string, so
    // an unanswered call would leave "no reply" and fail the check.
    QString error = QStringLiteral("no reply");
    launchd->setLoginItemWithIdentifier(QStringLiteral("tarvoapp.TarvoLauncher"), item, true, [&](QString e) { error = e; });
    EXPECT_EQ(error, QString());
    // The reply before this one left error empty, so a non-empty text must come from this call,
    // which names a program that does not exist.
    launchd->setLoginItemWithIdentifier(QStringLiteral("x"), sysPath("/Applications/none"), true, [&](QString e) { error = e; });
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(linesIn("/tmp/agent"), 0);

    // The session is announced for the user running the test; this one call has to start both the
    // agent and the login item.
    launchd->userSessionDidStart(uint32_t(getuid()), [&](QString e) { error = e; });
    EXPECT_EQ(error, QString());
    ASSERT_TRUE(eventually([&] { return linesIn("/tmp/agent") == 1 && linesIn("/tmp/item") == 1; }));

    // Disabled again: the next login starts nothing new.
    launchd->setLoginItemWithIdentifier(QStringLiteral("tarvoapp.TarvoLauncher"), item, false, [&](QString e) { error = e; });
    EXPECT_EQ(launchctl({QStringLiteral("unload"), QStringLiteral("-w"), agent}).exitCode, 0);
    launchd->userSessionDidStart(uint32_t(getuid()), [&](QString e) { error = e; });
    // A start that should not happen cannot be polled for, so a short wait gives a wrong one time
    // to write its line.
    QThread::msleep(300);
    EXPECT_EQ(linesIn("/tmp/agent"), 1);
    EXPECT_EQ(linesIn("/tmp/item"), 1);
    keep->invalidate();
}

TEST_F(LaunchdTest, WakeAndSessionResignArePostedAsWorkspaceNotifications)
{
    startLaunchd();
    DistributedNotificationCenter center;
    QStringList heard;
    // The handler keeps names with the workspace prefix, so other notifications cannot disturb the
    // count of two awaited below.
    center.addObserver(QString(), QString(), [&](const DistributedNotification &n) {
        if (n.name.startsWith(QLatin1String("NSWorkspace")))
            heard << n.name;
    });
    std::shared_ptr<XPCConnection> keep;
    auto launchd = control(keep);
    QString error = QStringLiteral("no reply");
    launchd->systemDidWakeWithReply([&](QString e) { error = e; });
    EXPECT_EQ(error, QString());
    launchd->userSessionDidResignActive(uint32_t(getuid()), [&](QString e) { error = e; });
    // The count is asserted before the list is indexed, so a lost notification ends the test here.
    // The two are then compared in the order of the calls, wake first.
    ASSERT_TRUE(eventually([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[0], LaunchdNotifications::didWake);
    EXPECT_EQ(heard[1], LaunchdNotifications::sessionDidResignActive);
    keep->invalidate();
}

} // namespace
