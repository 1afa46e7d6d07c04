/*
 * Checks which accounts count as people and how they become the list of system users. Database
 * entries pass the person test, and loadSystemUsers turns the entries it is given into users, with
 * the administrator flag decided by a function the caller passes in. The results go into one list
 * shared by the whole process, where currentUserIsAdmin later finds the user by uid. Since loading
 * appends, the fixture empties that list around each test.
 */
#include "platform/system/TRVSystemUser.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

using testhelpers::PrintCapture;

namespace {

class SystemUsers : public ::testing::Test {
protected:
    // Clearing before as well as after also removes what other tests in the same program may have
    // loaded.
    void SetUp() override { allSystemUsers().clear(); }
    void TearDown() override { allSystemUsers().clear(); }
    TestRoot root;
    PrintCapture capture;
};

TEST_F(SystemUsers, PersonAccountsTable)
{
    struct Case {
        UserDatabaseEntry entry;
        bool person;
    };
    // System numbers and shells that allow no login rule an account out. There is no upper limit
    // at nobody's 65534: zed with 70000 is still a person.
    const Case cases[] = {
        {{"root", "root", 0, "/bin/bash"}, false},
        {{"daemon", "daemon", 1, "/usr/sbin/nologin"}, false},
        {{"nobody", "nobody", 65534, "/usr/sbin/nologin"}, false},
        {{"ada", "Ada L,,,", 1000, "/bin/bash"}, true},
        {{"svc", "", 1001, "/usr/sbin/nologin"}, false},
        {{"locked", "", 1002, "/bin/false"}, false},
        {{"zed", "", 70000, "/bin/zsh"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.entry.name));
        EXPECT_EQ(TRVSystemUserDB::isPersonAccount(c.entry), c.person);
    }
}

TEST_F(SystemUsers, LoadListsEveryEntryWithItsAdministratorFlag)
{
    // Has to exist before loading, which fills in picturePath; bob has no such picture and gets an
    // empty path.
    root.writeFile(QStringLiteral("/var/lib/AccountsService/icons/ada"), "png");
    const QList<UserDatabaseEntry> entries{{"ada", "Ada Lovelace,Room 1,,", 1000, "/bin/bash"},
                                           {"bob", "", 1001, "/bin/sh"}};
    // Stands in for the system's groups, so the outcome does not depend on the machine.
    auto admins = [](const QString &name) { return name == QLatin1String("ada"); };
    TRVSystemUserDB::loadSystemUsers(entries, admins);
    ASSERT_EQ(allSystemUsers().size(), 2);
    const auto &ada = *allSystemUsers()[0];
    EXPECT_EQ(ada.posixName, QStringLiteral("ada"));
    // The full name is the part before the first comma; the room is dropped.
    EXPECT_EQ(ada.fullName, QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(ada.posixID, 1000);
    EXPECT_TRUE(ada.isAdmin);
    // Only the end is compared, because the path begins with the test's own root.
    EXPECT_TRUE(ada.picturePath.endsWith(QStringLiteral("/var/lib/AccountsService/icons/ada")));
    EXPECT_FALSE(allSystemUsers()[1]->isAdmin);
    EXPECT_TRUE(allSystemUsers()[1]->picturePath.isEmpty());
    // Loading twice lists every account twice, as the loader appends.
    TRVSystemUserDB::loadSystemUsers(entries, admins);
    EXPECT_EQ(allSystemUsers().size(), 4);
}

TEST_F(SystemUsers, CurrentUserIsTheRealUidNotLogname)
{
    TRVSystemUserDB::loadSystemUsers({{"ada", "Ada", 1000, "/bin/bash"}, {"eve", "Eve", 1001, "/bin/bash"}},
                                     [](const QString &name) { return name == QLatin1String("ada"); });
    // The environment belongs to the whole process, so the value is put back at the end.
    const QByteArray savedLogname = qgetenv("LOGNAME");
    qputenv("LOGNAME", "ada");   // claims to be the administrator
    EXPECT_FALSE(TRVSystemUserDB::currentUserIsAdmin(1001));
    EXPECT_EQ(capture.prints(),
              QStringList{QStringLiteral("Current user:\n name: eve\n UID: 1001\n Full Name: Eve\n User is admin: false")});
    // Drops the first message so that the next count covers one call only.
    capture.clear();
    EXPECT_TRUE(TRVSystemUserDB::currentUserIsAdmin(1000));
    EXPECT_EQ(capture.prints().size(), 1);
    capture.clear();
    // A uid that is not listed is no administrator and prints nothing.
    EXPECT_FALSE(TRVSystemUserDB::currentUserIsAdmin(4242));
    EXPECT_TRUE(capture.prints().isEmpty());
    qputenv("LOGNAME", savedLogname);
}

TEST_F(SystemUsers, UserNameFromUid)
{
    const struct passwd *me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(GetuserFromUID::getuser(::getuid()), QString::fromUtf8(me->pw_name));
    // An identifier no account has: 4294967294 is never allocated.
    EXPECT_EQ(GetuserFromUID::getuser(4294967294u), QString());
}

TEST_F(SystemUsers, DatabaseQueryListsTheRunningUserWhenAPerson)
{
    const struct passwd *me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    // Copies the strings at once: getpwuid returns storage that later lookups in the user database
    // may overwrite.
    const UserDatabaseEntry self{QString::fromUtf8(me->pw_name), QString::fromUtf8(me->pw_gecos), me->pw_uid,
                                 QString::fromUtf8(me->pw_shell)};
    const auto users = TRVSystemUserDB::systemUsers();
    const bool listed = std::any_of(users.cbegin(), users.cend(), [&](const auto &e) {
        return e.uid == self.uid && e.name == self.name;
    });
    // The expectation comes from the account itself, so the test holds for root as well as for a
    // person.
    EXPECT_EQ(listed, TRVSystemUserDB::isPersonAccount(self));
    for (const auto &e : users)
        EXPECT_GE(e.uid, 1000u) << qPrintable(e.name);
}

// A private root with its own user database lists its people from it alone,
// as the administrator check names them: a user of the root alone is a
// person, the host's accounts are not there.
TEST_F(SystemUsers, ARootsOwnPasswdFileNamesItsPeople)
{
    // Only guest and admin are people here. nobody is left out despite a working shell, and broken
    // because its uid contains a letter. The last line has no newline and must still be read.
    root.writeFile(QStringLiteral("/etc/passwd"),
                   "root:x:0:0:root:/root:/bin/sh\n"
                   "guest:x:47300:47300:Guest User,,,:/Users/guest:/bin/sh\n"
                   "service:x:47301:47301::/:/usr/sbin/nologin\n"
                   "nobody:x:65534:65534::/:/bin/sh\n"
                   "broken:x:47o2:1::/:/bin/sh\n"
                   "admin:x:1000:1000:Ada:/Users/admin:/bin/bash");
    const auto users = TRVSystemUserDB::systemUsers();
    QStringList names;
    for (const auto &e : users)
        names.append(e.name);
    if (::geteuid() != 0) {
        // Only a file that root alone can change names users; this one names nobody.
        EXPECT_EQ(names, QStringList());
        return;
    }
    // The order is that of the file, not of the uids: 47300 comes before 1000.
    ASSERT_EQ(names, (QStringList{QStringLiteral("guest"), QStringLiteral("admin")}));
    EXPECT_EQ(users[0].uid, 47300u);
    // The entry keeps its commas; the name is cut only when users are loaded.
    EXPECT_EQ(users[0].gecos, QStringLiteral("Guest User,,,"));
    EXPECT_EQ(users[1].shell, QStringLiteral("/bin/bash"));
}

} // namespace
