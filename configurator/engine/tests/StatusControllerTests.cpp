/*
 * Checks how the status controller decides whether the installed logger daemon must be replaced,
 * which requests it sends to the helper, and how it tells that the daemon is running. Files are
 * laid out under the paths that makeResources and sysPath give. Answers are then compared with the
 * captured lines or with the requests the in-test helper recorded. The last test goes further and
 * starts a launchd process with a real job, so it needs root.
 */
#include "configurator/engine/tests/StartupTestSupport.h"

#include "platform/auth/tests/RootUsersFixture.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"

#include <QProcess>

using namespace startuptest;

namespace {

class StatusControllerTest : public StartupFixture {
protected:
    HelperServer helper{kHelperMachServiceName, QStringLiteral("616")};
};

TEST_F(StatusControllerTest, DaemonIsReplacedWhenItsVersionDiffersEitherWay)
{
    const QString resources = makeResources();
    const QString installedPath = sysPath(kInstalledPFRecorddPath);
    struct Case {
        const char *carried;     // nullptr: no carried daemon
        const char *installed;   // nullptr: not installed
        bool needsUpdate;
        QString line;            // printed or logged
    };
    // A difference in either direction asks for an update: carried 2.6 replaces installed 2.5 and
    // also installed 2.7. When one of the versions cannot be read the answer is false, and the
    // expected line shows how far the check got.
    const Case cases[] = {
        {"pfrecordd-2.6", "pfrecordd-2.5", true, "installed pfrecordd version: 2.5"},
        {"pfrecordd-2.6", "pfrecordd-2.7", true, "installed pfrecordd version: 2.7"},
        {"pfrecordd-2.6", "pfrecordd-2.6", false, "installed pfrecordd version: 2.6"},
        {"pfrecordd-2.6", nullptr, false, "WARNING: can't read installed pfrecordd version, too old"},
        {"pfrecordd-2.6", "pfrecordd-none", false, "bundled pfrecordd version: 2.6"},
        {"pfrecordd-none", "pfrecordd-2.5", false, "ERROR: can't find CFBundleShortVersionString key in bundled pfrecordd"},
        {nullptr, "pfrecordd-2.5", false, "ERROR: can't read bundled pfrecordd info.plist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.carried ? c.carried : "none") + " / " + (c.installed ? c.installed : "none"));
        // Both copies go first because a nullptr row copies nothing. Without this, the fourth row
        // would still find the 2.6 daemon that the third row installed.
        QFile::remove(resources + QStringLiteral("/pfrecordd"));
        QFile::remove(installedPath);
        if (c.carried) {
            ASSERT_TRUE(copyFile(embeddedInfoProgram(c.carried), resources + QStringLiteral("/pfrecordd")));
        }
        if (c.installed) {
            ASSERT_TRUE(copyFile(embeddedInfoProgram(c.installed), installedPath));
        }
        // said() searches everything captured so far, so a line left by an earlier row could
        // satisfy this row's check.
        lines.clear();
        EXPECT_EQ(TRVStatusController(resources).pfRecorddNeedsUpdate(), c.needsUpdate);
        EXPECT_TRUE(said(c.line));
    }
    lines.clear();
    EXPECT_FALSE(TRVStatusController(QString()).pfRecorddNeedsUpdate());
    // The whole list is compared, so an empty folder must end the check after this one line, with
    // no version reported.
    EXPECT_EQ(lines.lines(), QStringList{QStringLiteral("ERROR: can't find bundle path")});
}

TEST_F(StatusControllerTest, OnlyTheInstallActionSendsTheResourcesFolder)
{
    ASSERT_TRUE(helper.started());
    const QString resources = makeResources();
    const TRVStatusController status(resources);
    // The two flags pick the file: false, true acts on the plist and true, false on the script.
    // The number is passed on as the action, and 0 is the one that carries the folder.
    status.bootScriptAction(false, true, 0);
    status.bootScriptAction(false, true, 1);
    status.bootScriptAction(false, true, 2);
    status.bootScriptAction(true, false, 3);
    status.bootScriptAction(true, false, 0);
    status.installPFRecordd();
    status.uninstallPFRecordd();
    TRVStatusController(QString()).installPFRecordd();   // no folder, no request
    // The log is read only once the helper is idle; otherwise a request still on its way would be
    // missed, and an unwanted one from the empty folder could go unnoticed.
    ASSERT_TRUE(helperIsIdle());
    EXPECT_EQ(helper.requests->all(), (QStringList{
                                          "actionFileStatus tarvoapp.pfstartup.plist 0 [" + resources + "]",
                                          "actionFileStatus tarvoapp.pfstartup.plist 1 []",
                                          "actionFileStatus tarvoapp.pfstartup.plist 2 []",
                                          "actionFileStatus pfstartup.sh 3 []",
                                          "actionFileStatus pfstartup.sh 0 [" + resources + "]",
                                          "installPFRecordd " + resources,
                                          "uninstallPFRecordd",
                                      }));
}

TEST_F(StatusControllerTest, DaemonRunsWhenLaunchdRunsItsJobWhoeverAsks)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the daemon runs as root, asked about by another user";
    const TRVStatusController status;
    EXPECT_FALSE(status.isPFRecorddRunning());   // no launchd
    // The installed daemon's job, as the helper leaves it, with a stand-in.
    const QString installed = sysPath(kInstalledPFRecorddPath);
    // Run with the argument 300, sleep stays alive for five minutes, which outlasts the checks
    // below.
    ASSERT_TRUE(copyFile(QStringLiteral("/bin/sleep"), installed));
    QFile::setPermissions(installed, QFile::permissions(installed) | QFileDevice::ExeOwner);
    QDir().mkpath(sysPath(QStringLiteral("/Library/LaunchDaemons")));
    ASSERT_TRUE(PropertyList::writeFile(
        sysPath(QStringLiteral("/Library/LaunchDaemons/tarvoapp.pfrecordd.plist")),
        QVariantMap{{"Label", kPFRecorddJobLabel},
                    {"Program", kInstalledPFRecorddPath},
                    {"ProgramArguments", QVariantList{kInstalledPFRecorddPath, "300"}},
                    {"RunAtLoad", true}}));
    QProcess launchd;
    launchd.start(QStringLiteral(TARVO_LAUNCHD), QStringList{});
    ASSERT_TRUE(launchd.waitForStarted());
    // waitForStarted only tells that the launchd process exists. Its job starts some time later,
    // hence the polling.
    EXPECT_TRUE(waitUntil([&] { return status.isPFRecorddRunning(); }));

    // A user who is not root cannot look into root's processes.
    clientgrouptest::openFoldersToOthers(systemRoot(), sysPath(QStringLiteral("/var/run/xpc")));
    const uid_t user = rootusers::unknownUid(47200);
    // The answer is kept in a variable and checked after root is back, so a wrong answer cannot
    // leave the test program running as the other user. Only the effective id changes, which is
    // what lets it return to 0.
    ASSERT_EQ(::seteuid(user), 0);
    const bool seenByUser = status.isPFRecorddRunning();
    ASSERT_EQ(::seteuid(0), 0);
    EXPECT_TRUE(seenByUser);

    launchd.terminate();
    // The last check must not run before launchd is gone, or it could still see the running job.
    ASSERT_TRUE(launchd.waitForFinished(30000));
    EXPECT_FALSE(status.isPFRecorddRunning());
}

} // namespace
