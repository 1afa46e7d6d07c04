#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <sys/types.h>

// Proves that the real user of this process is an administrator: a member of
// the administrators group who knows their own password. The user always
// comes from the user database by the process's real uid; nothing in the
// environment can name another one.
//
// A private root (TARVO_ROOT other than "/") may hold its own administrators:
// when it has an "/etc/group", that file alone says who belongs to the
// administrators group (the members it lists), and when it has
// "/etc/pam.d/<service>", its "/etc/pam.d" is the PAM configuration folder
// (PAM reads "@include" files of a relative name from the host's
// "/etc/pam.d" even then, so a root's own service names its modules). Such a
// file counts only when root alone can change it and every folder above it (a
// user's own folder could otherwise name that user an administrator); one that
// anybody else could change makes nobody an administrator and the password
// check fail, with a log line. A root without them is answered by the host's
// databases and PAM services.
namespace AdministratorCheck {

struct Settings {
    QString adminGroup = QStringLiteral("sudo");
    QString pamService = QStringLiteral("tarvo");
    // Empty: the root's PAM configuration (see above), else the system's.
    // Tests point it at a folder with a service file of their own.
    QString pamConfigDirectory;
};

// Process-wide settings (the defaults until changed).
Settings settings();
void setSettings(const Settings &settings);

enum class Result {
    Granted,
    NotAdministrator,   // the user is not in the administrators group
    WrongPassword,      // the PAM service refused the password or the account
    ServiceError,       // PAM could not be used, or the password could not be tested (the root's
                        // checker says so, or PAM_AUTHINFO_UNAVAIL): nothing is known of it
};

struct RealUser {
    uid_t uid = 0;
    QString name;
};
// The real user and the name its account gives (UserAccounts.h: a private
// root's own "/etc/passwd", as trusted as its "/etc/group", else the host's
// user database); nullopt when the accounts name nobody by it.
std::optional<RealUser> realUser();
bool isAdministrator(const QString &userName, const QString &adminGroup);
// Whether the user is one who may change the firewall: root, or an
// administrator by the settings' group.
bool isAdministrator(const RealUser &user);
// Whether proving it takes a password: root is asked its own only when the
// group lists it (as an administrator who set one up); else root, who may
// change everything anyway, opens with a click.
bool asksPassword(const RealUser &user);
// Root, or a user whose name makes them an administrator by the settings'
// group (the root's own group file or the host's, as above).
bool isRootOrAdministrator(uid_t uid);
// Empty when isRootOrAdministrator(uid), else the reason a service gives for
// refusing that user what only root and the administrators may ask.
QString rootOrAdministratorProblem(uid_t uid);
// The identifier of a group by its name, from the same group file the
// administrators come from; nullopt when it has no such group.
std::optional<gid_t> groupIdentifier(const QString &groupName);

// Checks membership, then the password through PAM (authentication and
// account management). The password is wiped before this returns,
// whatever the outcome; it is never logged or kept.
Result authenticate(QByteArray &password);
// The same check for the user `uid` names (see realUser) instead of the real
// user: for a service that checks the password of its peer, whose user the
// kernel named. Root is checked like anybody else.
Result authenticateUser(uid_t uid, QByteArray &password);

// Zeroes a secret's bytes (this object's own copy) and empties it.
void wipe(QByteArray &secret);
// Zeroes a secret's bytes where they lie, so that every implicitly shared
// copy of the array reads zeros too, and empties this one: for a holder who
// knows each of those copies is its own. A deep copy keeps its bytes, and
// bytes the array merely refers to (fromRawData) are left alone.
void wipeEveryCopy(QByteArray &secret);

} // namespace AdministratorCheck
