/*
 * Looks up a user's name, home and groups either in the root's own account files or in the host's
 * databases. rootPasswdText() makes that choice for accounts, account() scans its text or asks the
 * host, and userName() and groupIds() build on account(). Group lookup chooses its source
 * separately, by the root's /etc/group, so a user's name and groups can come from different
 * places. A refused file is logged and not replaced by the host's data.
 */
#include "UserAccounts.h"

#include "RootOwnedPath.h"
#include "SysPath.h"
#include "SystemLog.h"
#include "platform/foundation/core/Accounts.h"

#include <QFile>

#include <cerrno>
#include <grp.h>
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
    // ERANGE means the buffer was too small: it doubles, from 1024 bytes when sysconf() gives no
    // hint, until it reaches 1 MiB.
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found || !found->pw_name || !*found->pw_name)
        return std::nullopt;
    // The entry's strings lie in the local buffer, so they are copied before it goes.
    return Account{fromDatabase(found->pw_name), fromDatabase(found->pw_gecos), fromDatabase(found->pw_dir)};
}

} // namespace

std::optional<std::string> rootPasswdText()
{
    Accounts::UserDatabase database = Accounts::userDatabase(QFile::encodeName(systemRoot()).toStdString());
    switch (database.kind) {
    case Accounts::UserDatabase::Host:
        return std::nullopt;
    case Accounts::UserDatabase::Refused:
        systemLog(LOG_ERR, QStringLiteral("accounts: not using %1").arg(QString::fromStdString(database.why)));
        // Empty rather than nullopt, which would send account() to the host's users.
        return std::string();
    case Accounts::UserDatabase::Root:
        break;
    }
    return std::move(database.text);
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

std::vector<gid_t> groupIds(uid_t uid, gid_t primary)
{
    std::vector<gid_t> groups{primary};
    const std::optional<QString> name = userName(uid);
    if (!name)
        return groups;
    const RootSystemFile groupFile = rootSystemFile(QStringLiteral("/etc/group"));
    if (groupFile.kind == RootSystemFile::Refused) {
        systemLog(LOG_ERR, QStringLiteral("accounts: not using %1").arg(groupFile.why));
        return groups;
    }
    const QByteArray encoded = name->toLocal8Bit();
    if (groupFile.kind == RootSystemFile::Trusted) {
        // "name:password:gid:member,member", the members named in the root's file.
        QFile file(groupFile.path);
        if (!file.open(QIODevice::ReadOnly)) {
            systemLog(LOG_ERR, QStringLiteral("accounts: cannot read %1").arg(groupFile.path));
            return groups;
        }
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(':');
            bool number = false;
            // A line without exactly four fields or a numeric gid is skipped. For the user "ann",
            // "staff:x:20:ann,bob" adds 20 unless that is the primary group, which is in the list
            // already.
            const uint gid = fields.size() == 4 ? fields[2].toUInt(&number) : 0;
            if (number && gid != primary && fields[3].split(',').contains(encoded))
                groups.push_back(gid_t(gid));
        }
        return groups;
    }
    int count = 32;
    // When the buffer is too short, getgrouplist() returns -1 and sets count to the number needed:
    // a user in 40 groups fails at 32 and succeeds at 40. The bound ends the loop should the
    // membership keep growing between calls.
    for (int tries = 0; tries < 4; ++tries) {
        groups.assign(size_t(count), 0);
        if (::getgrouplist(encoded.constData(), primary, groups.data(), &count) >= 0) {
            groups.resize(size_t(count));
            return groups;
        }
    }
    return {primary};
}

} // namespace UserAccounts
