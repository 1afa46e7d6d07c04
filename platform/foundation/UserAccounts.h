#pragma once
// Who a user is, read one way wherever the suite derives a user's name or
// folders from a user id (the administrator check, the user's folders that
// launchd makes, the user's preferences, the names in the log): in a private
// root with its own "/etc/passwd" that only root can change, that file alone
// names the users, a user of the root alone among them; else the host's user
// database does. A root's file that others could have changed names nobody.
#include <QString>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace UserAccounts {

struct Account {
    QString name;
    QString gecos;   // the comment field: "Full Name,room,…"
    QString home;    // a system path, as the database gives it
};

// The root's own "/etc/passwd" as text (parsed with Accounts::users in
// core/Accounts.h), so that whoever lists the users lists the ones named
// here: nullopt when the host's user database names them instead, and an
// empty text, naming nobody, when the root's file is refused or cannot be
// read.
std::optional<std::string> rootPasswdText();

// The account of a user id; nullopt when the database names nobody by it.
std::optional<Account> account(uid_t uid);
std::optional<QString> userName(uid_t uid);

// The groups of a user whose primary group is `primary`: that one and every
// group that lists the user's name among its members, in the root's own
// "/etc/group" when it has one only root can change (one others could
// change adds none), else in the host's group database.
std::vector<gid_t> groupIds(uid_t uid, gid_t primary);

} // namespace UserAccounts
