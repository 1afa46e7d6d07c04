// Every user's folders on a root whose folders are root's, as a system's
// are: made for the user by launchd on first need, whoever took their names
// first, for a root-only administrator and for a user who is neither.
#include "platform/auth/tests/RootUsersFixture.h"
#include "platform/launchd/tests/LaunchdFixture.h"
#include "platform/foundation/UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace launchdtest;

class UserFoldersOnASystemRoot : public LaunchdTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run as other users";
        administrator = {"tarvoadmin", rootusers::unknownUid(61000), true, {}};
        ASSERT_NE(rootusers::giveRootUsers(root.path(), {administrator, nobody}), gid_t(0));
        clientgrouptest::openFoldersToOthers(root.path(), root.makeDir(QStringLiteral("/var/run")));
        startLaunchd();
    }

    // This test program as `uid`, whose home lies outside the root (or who
    // has no HOME at all).
    std::unique_ptr<QProcess> start(uid_t uid, const QStringList &arguments, bool withHome = true)
    {
        auto process = std::make_unique<QProcess>();
        rootusers::runAs(*process, uid, uid);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        if (!withHome)
            environment.remove(QStringLiteral("HOME"));
        process->setProcessEnvironment(environment);
        process->start(QCoreApplication::applicationFilePath(), arguments);
        return process;
    }

    // Its output, or how it failed.
    QString run(uid_t uid, const QStringList &arguments, bool withHome = true)
    {
        auto process = start(uid, arguments, withHome);
        process->closeWriteChannel();   // a registered copy then ends
        if (!process->waitForFinished(30000))
            return QStringLiteral("did not finish");
        const QString out = QString::fromLocal8Bit(process->readAllStandardOutput()).trimmed();
        return process->exitCode() == 0 ? out
                                        : QStringLiteral("exit %1: %2").arg(process->exitCode()).arg(out);
    }

    static uid_t ownerOf(const QString &path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    }

    // What another user left at `path` while its parent was open to all, as
    // an earlier launchd left it: a folder of theirs, or a link to one.
    void squat(const QString &path, uid_t squatter, bool link)
    {
        const QString parent = QFileInfo(path).path();
        ASSERT_TRUE(QDir().mkpath(parent));
        ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 01777), 0);
        const QString theirs = link ? root.makeDir(QStringLiteral("/var/theirs")) : path;
        if (link)
            ASSERT_TRUE(QFile::link(theirs, path));
        else
            ASSERT_TRUE(QDir().mkdir(path));
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), squatter, squatter), 0);
    }

    rootusers::User administrator;
    const rootusers::User nobody{"nobody", 65534, false, {}};
};

TEST_F(UserFoldersOnASystemRoot, AnotherUsersSquatLeavesTheSingleInstanceCheckWorking)
{
    const QString id = QStringLiteral("tarvoapp.Tarvo");
    const struct {
        const char *what;
        bool link;
        bool beforeLaunchdStarted;   // left from when the shared folder was open to all
    } cases[] = {
        {"a folder taken before", false, true},
        {"a link planted before", true, true},
        {"a folder taken while the platform runs", false, false},
    };
    for (const auto &c : cases) {
        for (const auto &[victim, squatter] : {std::pair{administrator.uid, nobody.uid},
                                               std::pair{nobody.uid, administrator.uid}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", user " << victim);
            const QString records = sysPath(userRecordsFolderPath(victim));
            QDir(records).removeRecursively();
            QFile::remove(records);
            if (c.beforeLaunchdStarted) {
                squat(records, squatter, c.link);
            } else {
                QProcess taker;
                rootusers::runAs(taker, squatter, squatter);
                taker.start(QStringLiteral("/bin/mkdir"), {records});
                ASSERT_TRUE(taker.waitForFinished(30000));
                EXPECT_NE(taker.exitCode(), 0) << "the records' folder is open to all";
            }
            // The user's first program finds itself, and its second copy
            // finds the first.
            auto first = start(victim, {QStringLiteral("--register"), id});
            ASSERT_TRUE(first->waitForReadyRead(30000)) << first->readAllStandardError().constData();
            EXPECT_EQ(first->readLine().trimmed(), "ready 1");
            EXPECT_EQ(run(victim, {QStringLiteral("--register"), id}), QStringLiteral("ready 2"));
            EXPECT_EQ(ownerOf(records), victim);
            first->closeWriteChannel();
            first->waitForFinished(30000);
        }
    }
}

TEST_F(UserFoldersOnASystemRoot, TheTemporaryFolderIsTheUsersWhoeverTookItsNameFirst)
{
    for (const bool link : {false, true}) {
        for (const auto &[victim, squatter] : {std::pair{administrator.uid, nobody.uid},
                                               std::pair{nobody.uid, administrator.uid}}) {
            SCOPED_TRACE(testing::Message() << (link ? "a link" : "a folder") << ", user " << victim);
            const QString temporary = sysPath(userTemporaryFolderPath(victim));
            QDir(temporary).removeRecursively();
            QFile::remove(temporary);
            squat(temporary, squatter, link);
            const QString runtime = run(victim, {QStringLiteral("--runtime")});
            EXPECT_EQ(runtime, temporary + QStringLiteral("/tarvo-runtime"));
            EXPECT_EQ(ownerOf(temporary), victim);
            EXPECT_EQ(ownerOf(runtime), victim);
            // What the other user had there is kept aside, not deleted.
            const QStringList aside = QDir(QFileInfo(temporary).path())
                                          .entryList({QFileInfo(temporary).fileName() + QStringLiteral(".taken-*")},
                                                     QDir::AllEntries | QDir::System);
            EXPECT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
            for (const QString &entry : aside) {
                const QString at = QFileInfo(temporary).path() + QLatin1Char('/') + entry;
                if (!QFile::remove(at))
                    QDir(at).removeRecursively();
            }
        }
    }
}

// A program started where the session names no runtime folder, and where a
// set-group-ID start took TMPDIR away, uses the user's private one in the
// root: nothing of it is left in the host's temporary folder.
TEST_F(UserFoldersOnASystemRoot, AProgramsRuntimeFolderIsTheUsersInTheRoot)
{
    const QString host = root.makeDir(QStringLiteral("/host-tmp"));
    ::chmod(QFile::encodeName(host).constData(), 01777);
    for (const uid_t user : {administrator.uid, nobody.uid}) {
        SCOPED_TRACE(testing::Message() << "user " << user);
        QProcess program;
        rootusers::runAs(program, user, user);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        environment.insert(QStringLiteral("TMPDIR"), host);
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        program.setProcessEnvironment(environment);
        program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--started")});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed(),
                  sysPath(userTemporaryFolderPath(user)) + QStringLiteral("/tarvo-runtime"))
            << program.readAllStandardError().constData();
        EXPECT_EQ(QDir(host).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
}

// Where no private folder can be had (launchd does not answer, and the
// user may not make one), a start that lost TMPDIR falls back, as Qt does,
// to "runtime-<user>" in a temporary folder: the root's, never the host's.
TEST_F(UserFoldersOnASystemRoot, AProgramWithoutAPrivateFolderKeepsItsRuntimeFolderInTheRoot)
{
    stopLaunchd();
    const QString tmp = root.makeDir(QStringLiteral("/tmp"));
    ::chmod(QFile::encodeName(tmp).constData(), 01777);
    QProcess program;
    rootusers::runAs(program, nobody.uid, nobody.uid);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--started"), QStringLiteral("lost-tmpdir")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed(),
              tmp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(nobody.name))
        << program.readAllStandardError().constData();
    EXPECT_FALSE(QFileInfo::exists(sysPath(userTemporaryFolderPath(nobody.uid))));
}

// A user whose home lies outside the root, or who has no HOME, keeps their
// settings in the root's "/Users/<name>", which nobody had to make for them:
// the name the root's accounts give, for a host user and for a user of the
// root alone.
TEST_F(UserFoldersOnASystemRoot, AUsersSettingIsKeptAcrossTwoStarts)
{
    const struct {
        const char *who;
        rootusers::User user;
        bool withHome;
    } cases[] = {
        {"a host user whose home lies outside the root", nobody, true},
        {"a user of the root alone started without a HOME", administrator, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.who);
        const uid_t uid = c.user.uid;
        EXPECT_EQ(run(uid, {QStringLiteral("--default"), QStringLiteral("doNotShowAgain"), QStringLiteral("yes")},
                      c.withHome),
                  QStringLiteral("yes"));
        EXPECT_EQ(run(uid, {QStringLiteral("--default"), QStringLiteral("doNotShowAgain")}, c.withHome),
                  QStringLiteral("yes"));
        const QString home = sysPath(userHomeInRootPath(QString::fromLocal8Bit(c.user.name)));
        EXPECT_EQ(ownerOf(home), uid);
        EXPECT_EQ(ownerOf(home + QStringLiteral("/Library/Preferences/tarvoapp.tests.plist")), uid);
        // Nobody else may enter it.
        EXPECT_EQ(QFileInfo(home).permissions()
                      & (QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup),
                  QFileDevice::Permissions());
    }
}

} // namespace
