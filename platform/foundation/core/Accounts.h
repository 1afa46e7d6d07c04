#pragma once
// A system root's own user database, read without Qt, so that the
// set-user-ID password checker loads nothing else: who a user id is in the
// root's "/etc/passwd", and a user's password hash in its "/etc/shadow".
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace Accounts {

// The line the password checker writes on standard output when it could
// not test a password at all (its turn held too long, a root it cannot
// trust): pam_exec's exit status is one failure whatever the checker
// answered, and with its "stdout" option this line reaches the caller's
// conversation, which then tells a check not made from a wrong password.
inline constexpr std::string_view kPasswordUntested = "tarvo-checkpassword: the password could not be tested";

// One entry of a passwd file ("name:x:uid:gid:gecos:home:shell"); the fields
// after the group are empty where a line stops short of them.
struct User {
    std::string name;
    uid_t uid = 0;
    std::string gecos;
    std::string home;
    std::string shell;
};

// Every well-formed entry of a passwd file, in its order; lines without a
// name or a number for the user id are left out.
std::vector<User> users(std::string_view passwdText);

// The name of a user id in the text of a passwd file ("name:x:uid:gid:…").
std::optional<std::string> nameOf(std::string_view passwdText, uid_t uid);

// The user id of a name in the text of a passwd file; nullopt when the name
// is not there.
std::optional<uid_t> uidOf(std::string_view passwdText, std::string_view name);

// The password hash of a name in the text of a shadow file ("name:hash:…");
// nullopt when the name is not there.
std::optional<std::string> hashOf(std::string_view shadowText, std::string_view name);

// The password gives the hash (crypt(3)); an empty or locked hash ("!…",
// "*…") matches nothing.
bool passwordMatches(const std::string &password, const std::string &hash);

// Which user database names the users of the system root `root` ("" or "/"
// for the host's): the root's own "/etc/passwd" when it has one, counted
// only when root alone can change it and no link leads to it
// (rootFileOnlyRootChanges, core/OnlyRootChanges.h); else the host's. The
// one rule of who a user is, for the suite (UserAccounts.h) and the
// set-user-ID password checker alike.
struct UserDatabase {
    enum Kind {
        Host,      // the host's user database answers
        Root,      // `text` of the root's file alone answers
        Refused,   // the root's file is not to be trusted (`why`): it names nobody
    } kind = Host;
    std::string text;
    std::string why;
};
UserDatabase userDatabase(const std::string &root);

// The name of a user id, and the user id of a name, in that database;
// nullopt with the reason in *why when it names nobody so.
std::optional<std::string> userNameOf(const UserDatabase &database, uid_t uid, std::string *why);
std::optional<uid_t> userIdOf(const UserDatabase &database, const std::string &name, std::string *why);

// A whole file of at most maxBytes, or nullopt.
std::optional<std::string> readSmallFile(const std::string &path, size_t maxBytes);

// A secret on a descriptor (a password on standard input, as pam_exec hands
// it over) up to its end, or nullopt when it is longer than maxBytes. Read
// into room made beforehand, so no stray copy of it is left; the caller
// zeroes the answer.
std::optional<std::string> readSecret(int fd, size_t maxBytes);

} // namespace Accounts
