#include "UserAccounts.h"

#include "RootOwnedPath.h"
#include "SystemLog.h"
#include "platform/foundation/core/Accounts.h"

#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace UserAccounts {
namespace {

QString fromDatabase(const char *text)
{
    return text ? QString::fromLocal8Bit(text) : QString();
}

std::optional<Account> hostAccount(uid_t uid)
{
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? size_t(hint) : 1024);
    passwd entry{};
    passwd *found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !found->pw_name || !*found->pw_name)
        return std::nullopt;
    return Account{fromDatabase(found->pw_name), fromDatabase(found->pw_gecos), fromDatabase(found->pw_dir)};
}

} // namespace

std::optional<std::string> rootPasswdText()
{
    const RootSystemFile passwdFile = rootSystemFile(QStringLiteral("/etc/passwd"));
    if (passwdFile.kind == RootSystemFile::Host)
        return std::nullopt;
    if (passwdFile.kind == RootSystemFile::Refused) {
        systemLog(LOG_ERR, QStringLiteral("accounts: not using %1").arg(passwdFile.why));
        return std::string();
    }
    constexpr size_t kMaxPasswdFileSize = 4 * 1024 * 1024;
    auto text = Accounts::readSmallFile(QFile::encodeName(passwdFile.path).toStdString(), kMaxPasswdFileSize);
    if (!text) {
        systemLog(LOG_ERR, QStringLiteral("accounts: cannot read %1").arg(passwdFile.path));
        return std::string();
    }
    return text;
}

std::optional<Account> account(uid_t uid)
{
    const std::optional<std::string> text = rootPasswdText();
    if (!text)
        return hostAccount(uid);
    for (const Accounts::User &user : Accounts::users(*text)) {
        if (user.uid == uid)
            return Account{QString::fromStdString(user.name), QString::fromStdString(user.gecos),
                           QString::fromStdString(user.home)};
    }
    return std::nullopt;
}

std::optional<QString> userName(uid_t uid)
{
    const std::optional<Account> found = account(uid);
    return found ? std::optional<QString>(found->name) : std::nullopt;
}

} // namespace UserAccounts
