#include "platform/auth/AdministratorCheck.h"
#include "platform/foundation/TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kRootPassword = "only this root's";
const QString kGroup = QStringLiteral("tarvo-root-admins");

class PrivateRootAdministrators : public ::testing::Test {
protected:
    void SetUp() override
    {
        AdministratorCheck::Settings s;
        s.adminGroup = kGroup;
        s.pamService = QStringLiteral("tarvo");
        AdministratorCheck::setSettings(s);
        user = AdministratorCheck::realUser()->name.toLocal8Bit();
        // The root's own service: the password is this root's, checked
        // against a file of the root.
        root.writeFile(QStringLiteral("/etc/pam.d/tarvo"),
                       "auth required pam_exec.so quiet expose_authtok " + path("/etc/check-password")
                           + "\naccount required pam_permit.so\n");
        root.writeFile(QStringLiteral("/etc/password"), kRootPassword);
        // Some versions of pam_exec end the password with a NUL byte.
        root.writeFile(QStringLiteral("/etc/check-password"),
                       "#!/bin/sh\ntr -d '\\000' | cmp -s - " + path("/etc/password") + "\n");
        ::chmod(path("/etc/check-password").constData(), 0700);
    }
    void TearDown() override { AdministratorCheck::setSettings({}); }

    QByteArray path(const char *systemPath) const { return QFile::encodeName(root.path()) + systemPath; }
    AdministratorCheck::Result authenticate(QByteArray password) { return AdministratorCheck::authenticate(password); }

    TestRoot root;
    QByteArray user;
};

TEST_F(PrivateRootAdministrators, TheRootsOwnGroupFileAndPamServiceDecide)
{
    using AdministratorCheck::Result;
    // Without a group file of its own, the host's database answers: the
    // root's group is no host group.
    EXPECT_FALSE(AdministratorCheck::isAdministrator(QString::fromLocal8Bit(user), kGroup));

    if (geteuid() != 0) {
        // Files a user could write make nobody an administrator.
        root.writeFile(QStringLiteral("/etc/group"), "tarvo-root-admins:x:4242:" + user + "\n");
        EXPECT_FALSE(AdministratorCheck::isAdministrator(QString::fromLocal8Bit(user), kGroup));
        EXPECT_EQ(authenticate(kRootPassword), Result::NotAdministrator);
        return;
    }

    struct Case {
        const char *name;
        QByteArray groupFile;
        const char *changed = nullptr;   // a file or folder of the root made another's, or writable by others
        bool owner = false;              // changed: its owner, else its mode
        bool administrator;
        Result withRightPassword;
    };
    const QByteArray listed = "wheel:x:10:\ntarvo-root-admins:x:4242:someone," + user + "\n";
    const std::vector<Case> cases = {
        {"listed", listed, nullptr, false, true, Result::Granted},
        {"another member only", "tarvo-root-admins:x:4242:someone\n", nullptr, false, false, Result::NotAdministrator},
        {"listed in another group", "wheel:x:10:" + user + "\ntarvo-root-admins:x:4242:\n", nullptr, false, false,
         Result::NotAdministrator},
        {"group file not root's", listed, "/etc/group", true, false, Result::NotAdministrator},
        {"group file others may write", listed, "/etc/group", false, false, Result::NotAdministrator},
        {"folder above others may write", listed, "/etc", false, false, Result::NotAdministrator},
        {"PAM service not root's", listed, "/etc/pam.d/tarvo", true, true, Result::ServiceError},
        {"PAM folder others may write", listed, "/etc/pam.d", false, true, Result::ServiceError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        root.writeFile(QStringLiteral("/etc/group"), c.groupFile);
        struct stat before {};
        if (c.changed) {
            ASSERT_EQ(::stat(path(c.changed).constData(), &before), 0);
            ASSERT_EQ(c.owner ? ::chown(path(c.changed).constData(), 4242, 0)
                              : ::chmod(path(c.changed).constData(), (before.st_mode & 07777) | S_IWOTH),
                      0);
        }
        EXPECT_EQ(AdministratorCheck::isAdministrator(QString::fromLocal8Bit(user), kGroup), c.administrator);
        EXPECT_EQ(authenticate(kRootPassword), c.withRightPassword);
        if (c.withRightPassword == Result::Granted) {
            // The root's own password only: the host's services would refuse
            // it, and the root's refuse any other.
            EXPECT_EQ(authenticate("not this root's"), Result::WrongPassword);
            EXPECT_EQ(authenticate(QByteArray()), Result::WrongPassword);
        }
        if (c.changed) {
            ASSERT_EQ(::chown(path(c.changed).constData(), 0, 0), 0);
            ASSERT_EQ(::chmod(path(c.changed).constData(), before.st_mode & 07777), 0);
        }
    }
}

} // namespace
