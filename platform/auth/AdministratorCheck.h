#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// Proves that the real user of this process is an administrator: a member of
// the administrators group who knows their own password. The user always
// comes from the user database by the process's real uid; nothing in the
// environment can name another one.
namespace AdministratorCheck {

struct Settings {
    QString adminGroup = QStringLiteral("sudo");
    QString pamService = QStringLiteral("tarvo");
    // Empty: the system's PAM configuration. Tests point it at a folder with
    // a service file of their own.
    QString pamConfigDirectory;
};

// Process-wide settings (the defaults until changed).
Settings settings();
void setSettings(const Settings &settings);

enum class Result {
    Granted,
    NotAdministrator,   // the user is not in the administrators group
    WrongPassword,      // the PAM service refused the password or the account
    ServiceError,       // PAM could not be used at all
};

struct RealUser {
    uid_t uid = 0;
    QString name;
};
// nullopt when the real uid has no entry in the user database.
std::optional<RealUser> realUser();
bool isAdministrator(const QString &userName, const QString &adminGroup);

// Checks membership, then the password through PAM (authentication and
// account management). The password is wiped before this returns,
// whatever the outcome; it is never logged or kept.
Result authenticate(QByteArray &password);

} // namespace AdministratorCheck
