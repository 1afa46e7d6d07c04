// The administrator check of a private root with its own users and password
// file, as the administrator who is not root and as other users run it: the
// password is tested by the set-user-ID checker, which answers each user for
// their own password only and never lets them read a hash.
#include "platform/auth/tests/RootUsersFixture.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <ctime>
#include <gtest/gtest.h>

namespace {

const QString kChecker = QStringLiteral("/usr/libexec/tarvo/tarvo-checkpassword");

class RootPasswordCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "a set-user-ID checker and other users need root to make";
        clients = rootusers::giveRootUsers(root.path(), {admin, user});
        ASSERT_NE(clients, gid_t(0));
        // The checker as an install by root leaves it.
        const QString checker = root.makeDir(QStringLiteral("/usr/libexec/tarvo")) + QStringLiteral("/tarvo-checkpassword");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_CHECKPASSWORD), checker));
        ASSERT_EQ(::chmod(QFile::encodeName(checker).constData(), 04755), 0);
        clientgrouptest::openFoldersToOthers(root.path(), QFileInfo(checker).absolutePath());
        root.writeFile(QStringLiteral("/etc/pam.d/tarvo"),
                       "auth required pam_exec.so quiet stdout expose_authtok " + QFile::encodeName(sysPath(kChecker))
                           + "\naccount required pam_permit.so\n");
    }

    // What a program of `who` hears: the checker's exit status, or the
    // administrator check's result through PAM.
    static QProcess *run(QProcess &process, const rootusers::User &who, const QByteArray &password)
    {
        rootusers::runAs(process, who.uid, who.uid);
        process.start(process.program(), process.arguments());
        process.write(password);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        return &process;
    }
    int checkerSays(const rootusers::User &who, const QByteArray &password, const QString &pamUser = {})
    {
        QProcess checker;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!pamUser.isEmpty())
            env.insert(QStringLiteral("PAM_USER"), pamUser);
        checker.setProcessEnvironment(env);
        checker.setProgram(sysPath(kChecker));
        run(checker, who, password);
        return checker.exitStatus() == QProcess::NormalExit ? checker.exitCode() : -1;
    }
    QString administratorCheckSays(const rootusers::User &who, const QByteArray &password)
    {
        QProcess check;
        // No application object here: the program is this one.
        check.setProgram(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
        check.setArguments({QStringLiteral("--authenticate")});
        run(check, who, password);
        return QString::fromUtf8(check.readAllStandardOutput());
    }
    // The earliest time of the user's next try, as the checker recorded it.
    long long nextTry(const rootusers::User &who) const
    {
        QFile record(sysPath(QStringLiteral("/var/db/tarvo-checkpassword/") + QString::number(who.uid)));
        return record.open(QIODevice::ReadOnly) ? record.readAll().trimmed().toLongLong() : -1;
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TestRoot root;
    const rootusers::User admin{"tarvo-test-admin", rootusers::unknownUid(47100), true, "the admin's own"};
    const rootusers::User user{"tarvo-test-user", rootusers::unknownUid(admin.uid + 1), false, "the user's own"};
    gid_t clients = 0;
};

TEST_F(RootPasswordCheck, AnAdministratorOfTheRootAuthenticatesWithTheirOwnPasswordThere)
{
    const struct {
        const char *name;
        const rootusers::User &who;
        QByteArray password;
        const char *result;
    } cases[] = {
        {"the administrator's password", admin, admin.password, "Granted"},
        {"the other user's password", admin, user.password, "WrongPassword"},
        {"nothing", admin, QByteArray(), "WrongPassword"},
        {"a user who is not an administrator", user, user.password, "NotAdministrator"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(administratorCheckSays(c.who, c.password), QLatin1String(c.result));
    }
}

TEST_F(RootPasswordCheck, TheCheckerAnswersEachUserForTheirOwnPasswordOnly)
{
    const struct {
        const char *name;
        const rootusers::User &who;
        QByteArray password;
        QString pamUser;
        int status;   // 0 right, 1 wrong, 2 not tested
    } cases[] = {
        {"their own password", user, user.password, QString(), 0},
        {"their own, named by PAM", user, user.password, QString::fromLatin1(user.name), 0},
        {"their own with the NUL byte pam_exec may add", user, user.password + '\0', QString(), 0},
        {"another's password", user, admin.password, QString(), 1},
        {"another user's, by name", user, admin.password, QString::fromLatin1(admin.name), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkerSays(c.who, c.password, c.pamUser), c.status);
    }
    // A password file others may read is no secret's keeper.
    ASSERT_EQ(::chmod(QFile::encodeName(sysPath(QStringLiteral("/etc/shadow"))).constData(), 0644), 0);
    EXPECT_EQ(checkerSays(user, user.password), 2);
    // Nor one copied elsewhere: the checker takes its root from where it is.
    const QString copy = root.makeDir(QStringLiteral("/opt")) + QStringLiteral("/tarvo-checkpassword");
    ASSERT_TRUE(QFile::copy(sysPath(kChecker), copy));
    ASSERT_EQ(::chmod(QFile::encodeName(copy).constData(), 04755), 0);
    QProcess elsewhere;
    elsewhere.setProgram(copy);
    clientgrouptest::openFoldersToOthers(root.path(), QFileInfo(copy).absolutePath());
    run(elsewhere, user, user.password);
    EXPECT_EQ(elsewhere.exitCode(), 2);
}

TEST_F(RootPasswordCheck, RootHasAUsersPasswordTestedAsLaunchdDoesAndTheWaitIsThatUsers)
{
    const long long before = std::time(nullptr);
    const struct {
        const char *name;
        const rootusers::User &who;
        QByteArray password;
        AdministratorCheck::Result result;
    } cases[] = {
        {"the administrator's own password", admin, admin.password, AdministratorCheck::Result::Granted},
        {"another's password for the administrator", admin, user.password, AdministratorCheck::Result::WrongPassword},
        {"a user who is not an administrator", user, user.password, AdministratorCheck::Result::NotAdministrator},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray password = c.password;
        EXPECT_EQ(AdministratorCheck::authenticateUser(c.who.uid, password), c.result);
        EXPECT_TRUE(password.isEmpty());
    }
    // The wrong try delays the next try for the administrator, not root's own.
    EXPECT_GT(nextTry(admin), before);
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/var/db/tarvo-checkpassword/0"))));
}

TEST_F(RootPasswordCheck, ATurnHeldByAStoppedTryFailsTheNextTryInsteadOfHoldingItUp)
{
    // As a checker of the user's own holds it while its user keeps it stopped.
    rootusers::HeldCheckerTurn turn(root.path(), user.uid);
    ASSERT_TRUE(turn.isHeld());
    QProcess checker;
    checker.setProgram(sysPath(kChecker));
    rootusers::runAs(checker, user.uid, user.uid);
    checker.start();
    checker.write(user.password);
    checker.closeWriteChannel();
    // Not tested, and the turn that was never had is not booked.
    ASSERT_TRUE(checker.waitForFinished(30000));
    EXPECT_EQ(checker.exitCode(), 2);
    EXPECT_EQ(nextTry(user), 0);
    turn.release();
    EXPECT_EQ(checkerSays(user, user.password), 0);

    // Through PAM, whose answer is one failure whatever the checker's exit
    // status: the administrator's right password, untested, is a check not
    // made, not a wrong password.
    rootusers::HeldCheckerTurn administrators(root.path(), admin.uid);
    ASSERT_TRUE(administrators.isHeld());
    EXPECT_EQ(administratorCheckSays(admin, admin.password), QLatin1String("ServiceError"));
    EXPECT_EQ(administratorCheckSays(admin, "not the password"), QLatin1String("ServiceError"));
    administrators.release();
    EXPECT_EQ(administratorCheckSays(admin, "not the password"), QLatin1String("WrongPassword"));
}

// The root's accounts and PAM service count only as the very files at their
// places in the root, reached by no link, in folders root alone may change:
// a file of root's that others choose the text of (what a process of theirs
// shows in /proc) or that lies in a folder anybody may add to (an X
// server's lock in /tmp) makes nobody an administrator, and PAM is never
// handed a folder where another file could pass for the service.
TEST_F(RootPasswordCheck, AFileReachedThroughALinkOrAFolderOpenToAllCountsForNothing)
{
    const QByteArray groups = AdministratorCheck::settings().adminGroup.toLocal8Bit() + ":x:27:" + user.name + "\n"
        + ClientGroup::name().toLocal8Bit() + ":x:" + QByteArray::number(clients) + ":\n";
    // A folder that anybody may add to and only root's entries stay in, with
    // a file of root's and the service file of the administrator's.
    QTemporaryDir sticky(QDir::tempPath() + QStringLiteral("/tarvo-sticky-XXXXXX"));
    const QString lock = sticky.path() + QStringLiteral("/lock");
    ASSERT_TRUE(rootusers::writeRootFile(sticky.path(), QStringLiteral("/lock"), groups, 0444));
    ASSERT_EQ(::chmod(QFile::encodeName(sticky.path()).constData(), 01777), 0);
    const QString usersService = sticky.path() + QStringLiteral("/tarvo");
    ASSERT_TRUE(rootusers::writeRootFile(sticky.path(), QStringLiteral("/tarvo"),
                                         "auth sufficient pam_permit.so\naccount sufficient pam_permit.so\n", 0644));
    ASSERT_EQ(::chown(QFile::encodeName(usersService).constData(), admin.uid, admin.uid), 0);
    // The user's own process, its arguments a group file, waiting on its
    // input: its /proc files are root's, as it is set-user-ID root.
    QProcess shown;
    shown.setProgram(sysPath(kChecker));
    shown.setArguments({QString::fromLocal8Bit("\n" + groups)});
    rootusers::runAs(shown, user.uid, user.uid);
    shown.start();
    ASSERT_TRUE(shown.waitForStarted());
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(shown.processId());
    ASSERT_TRUE(readFile(cmdline).contains(groups));
    // A service file of the root's that is not the one at the service's place.
    root.writeFile(QStringLiteral("/etc/tarvo-service"), readFile(sysPath(QStringLiteral("/etc/pam.d/tarvo"))));
    root.writeFile(QStringLiteral("/etc/tarvo"), "auth sufficient pam_permit.so\naccount sufficient pam_permit.so\n");

    const struct {
        const char *name;
        const char *file;     // replaced by a link to `target`, or a folder made open to all but sticky
        QString target;
        const rootusers::User &who;
        QByteArray password;
        const char *result;
    } cases[] = {
        {"group file: a link to a root's file in a sticky folder", "/etc/group", lock, user, user.password,
         "NotAdministrator"},
        {"group file: a link to the user's process's command line", "/etc/group", cmdline, user, user.password,
         "NotAdministrator"},
        {"PAM service: a link to a root's file in a sticky folder", "/etc/pam.d/tarvo", lock, admin, "not the password",
         "ServiceError"},
        {"PAM service: a link to another file of the root", "/etc/pam.d/tarvo", QStringLiteral("../tarvo-service"),
         admin, "not the password", "ServiceError"},
        {"the accounts' folder open to all, sticky", "/etc", QString(), admin, admin.password, "NotAdministrator"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = QFile::encodeName(sysPath(QString::fromLatin1(c.file)));
        const QByteArray saved = file + ".saved";
        if (c.target.isEmpty()) {
            ASSERT_EQ(::chmod(file.constData(), 01777), 0);
        } else {
            ASSERT_EQ(::rename(file.constData(), saved.constData()), 0);
            ASSERT_EQ(::symlink(QFile::encodeName(c.target).constData(), file.constData()), 0);
        }
        EXPECT_EQ(administratorCheckSays(c.who, c.password), QLatin1String(c.result));
        if (c.target.isEmpty()) {
            ASSERT_EQ(::chmod(file.constData(), 0755), 0);
        } else {
            ASSERT_EQ(::unlink(file.constData()), 0);
            ASSERT_EQ(::rename(saved.constData(), file.constData()), 0);
        }
    }
    shown.kill();
    shown.waitForFinished();
    // Back as they were, the same users are answered as before.
    EXPECT_EQ(administratorCheckSays(admin, admin.password), QLatin1String("Granted"));
    EXPECT_EQ(administratorCheckSays(user, user.password), QLatin1String("NotAdministrator"));
}

TEST_F(RootPasswordCheck, AWrongPasswordDelaysTheUsersNextTryAndTheRightOneDoesNot)
{
    const long long before = std::time(nullptr);
    EXPECT_EQ(checkerSays(user, admin.password), 1);
    // Booked before the test, so a checker ended early saves no time.
    EXPECT_GT(nextTry(user), before);
    EXPECT_EQ(nextTry(admin), -1);
    // The next try waits for its turn, then is tested as any other.
    EXPECT_EQ(checkerSays(user, user.password), 0);
    EXPECT_EQ(nextTry(user), 0);
    // Nobody but root reads the records.
    const QFileInfo folder(sysPath(QStringLiteral("/var/db/tarvo-checkpassword")));
    EXPECT_EQ(folder.ownerId(), 0u);
    EXPECT_EQ(folder.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

} // namespace
