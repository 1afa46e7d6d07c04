#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <sys/types.h>

// One local user account, as the rule editor, the log views and the lock
// see it.
class TRVSystemUser {
public:
    QString fullName;
    QString posixName;
    qlonglong posixID = 0;
    // The account picture, when the system keeps one; the views draw it
    // round at 16 and 128 points.
    QString picturePath;
    bool isAdmin = false;
};

// One entry of the user database, as the loader needs it.
struct UserDatabaseEntry {
    QString name;
    QString gecos;   // the full name comes first, before any ","
    uid_t uid = 0;
    QString shell;
};

// The person accounts as loaded at start-up, for every window of the
// process.
QList<std::shared_ptr<TRVSystemUser>> &allSystemUsers();

namespace TRVSystemUserDB {

// The accounts of people: the system's own accounts (below uid 1000, the
// "nobody" account, accounts whose shell refuses logins) are left out, as
// the home platform hides them. Read from the database that names users to
// the administrator check (UserAccounts.h): a private root's own trusted
// "/etc/passwd" when it has one, else the host's.
QList<UserDatabaseEntry> systemUsers();
bool isPersonAccount(const UserDatabaseEntry &entry);

// Appends an entry to allSystemUsers() for every person account.
void loadSystemUsers();
void loadSystemUsers(const QList<UserDatabaseEntry> &entries,
                     const std::function<bool(const QString &name)> &isAdministrator);

// Whether the process's real user (never a name from the environment) is
// listed and an administrator. Prints the user's details when listed.
bool currentUserIsAdmin();
bool currentUserIsAdmin(uid_t realUid);

} // namespace TRVSystemUserDB

namespace GetuserFromUID {
// The account's short name (UserAccounts.h), or the empty text when no
// account has that uid.
QString getuser(quint32 uid);
}
