/*
 * Fills a process-wide list of person accounts and answers from it whether the real user is an
 * administrator. systemUsers() gathers and filters the database entries, and loadSystemUsers()
 * turns them into TRVSystemUser objects. currentUserIsAdmin() searches only that list, so it
 * answers false until the list has been loaded.
 */
#include "TRVSystemUser.h"

#include "platform/auth/AdministratorCheck.h"
#include "platform/foundation/core/Accounts.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserAccounts.h"

#include <QFileInfo>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// getpwent walks one process-wide cursor.
std::mutex &userDatabaseMutex()
{
    static std::mutex m;
    return m;
}

QString fromSystem(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

QList<std::shared_ptr<TRVSystemUser>> &allSystemUsers()
{
    static QList<std::shared_ptr<TRVSystemUser>> users;
    return users;
}

namespace TRVSystemUserDB {

QList<UserDatabaseEntry> systemUsers()
{
    QList<UserDatabaseEntry> entries;
    // The same database that names the users to the administrator check: a
    // user of a private root alone is a person there too.
    if (const auto rootText = UserAccounts::rootPasswdText()) {
        for (const Accounts::User &user : Accounts::users(*rootText)) {
            UserDatabaseEntry e{QString::fromStdString(user.name), QString::fromStdString(user.gecos), user.uid,
                                QString::fromStdString(user.shell)};
            if (isPersonAccount(e))
                entries.append(e);
        }
        return entries;
    }
    // Held from setpwent to endpwent, since a second walk in between would move the shared cursor.
    // The fields are copied into strings at once because getpwent may reuse its storage.
    std::lock_guard lock(userDatabaseMutex());
    ::setpwent();
    while (const struct passwd *pw = ::getpwent()) {
        UserDatabaseEntry e{fromSystem(pw->pw_name), fromSystem(pw->pw_gecos), pw->pw_uid, fromSystem(pw->pw_shell)};
        if (isPersonAccount(e))
            entries.append(e);
    }
    ::endpwent();
    return entries;
}

bool isPersonAccount(const UserDatabaseEntry &entry)
{
    if (entry.uid < 1000 || entry.uid == 65534 || entry.name.isEmpty())
        return false;
    // Only the file name counts, so "/sbin/nologin" and "/usr/sbin/nologin" are both refused. An
    // empty shell passes.
    const QString shell = QFileInfo(entry.shell).fileName();
    return shell != QLatin1String("nologin") && shell != QLatin1String("false");
}

// Appends without clearing, so a second call lists everyone twice. With an empty isAdministrator
// nobody is marked as administrator.
void loadSystemUsers(const QList<UserDatabaseEntry> &entries,
                     const std::function<bool(const QString &name)> &isAdministrator)
{
    for (const auto &e : entries) {
        auto user = std::make_shared<TRVSystemUser>();
        user->posixName = e.name;
        user->posixID = e.uid;
        // "Full Name,Room 4" gives "Full Name"; text without a comma is taken whole.
        user->fullName = e.gecos.section(QLatin1Char(','), 0, 0);
        const QString picture = sysPath(QStringLiteral("/var/lib/AccountsService/icons/") + e.name);
        if (QFileInfo(picture).isFile())
            user->picturePath = picture;
        user->isAdmin = isAdministrator && isAdministrator(e.name);
        allSystemUsers().append(user);
    }
}

void loadSystemUsers()
{
    const QString group = AdministratorCheck::settings().adminGroup;
    loadSystemUsers(systemUsers(),
                    [&group](const QString &name) { return AdministratorCheck::isAdministrator(name, group); });
}

bool currentUserIsAdmin(uid_t realUid)
{
    for (const auto &user : allSystemUsers()) {
        // The first entry with the uid decides. An account that systemUsers() leaves out, such as
        // uid 0, gets false whatever its rights.
        if (!user || user->posixID != qlonglong(realUid))
            continue;
        printLine(QStringLiteral("Current user:\n name: %1\n UID: %2\n Full Name: %3\n User is admin: %4")
                      .arg(user->posixName)
                      .arg(user->posixID)
                      .arg(user->fullName, user->isAdmin ? QStringLiteral("true") : QStringLiteral("false")));
        return user->isAdmin;
    }
    return false;
}

bool currentUserIsAdmin()
{
    return currentUserIsAdmin(::getuid());
}

} // namespace TRVSystemUserDB

QString GetuserFromUID::getuser(quint32 uid)
{
    return UserAccounts::userName(uid_t(uid)).value_or(QString());
}
