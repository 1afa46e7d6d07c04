/*
 * Opens each shared or per-user folder through the UserFolders helpers for the effect of the
 * opening, then closes the descriptor at once. One failure does not stop the rest: the startup
 * pass logs it, while a request gathers it into the returned string.
 */
#include "FoldersOfUser.h"

#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserFolders.h"

#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

namespace {

const QStringList &sharedFolders()
{
    static const QStringList folders{QStringLiteral("/var/run/applications"), QStringLiteral("/var/folders"),
                                     QStringLiteral("/Users"), QStringLiteral("/var/run/notifications")};
    return folders;
}

bool validName(const QString &name)
{
    // Keeps the name a single path component: "a/b" would land in another folder, and refusing a
    // leading dot also rules out "." and "..".
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

} // namespace

void prepareSharedUserFolders()
{
    for (const QString &folder : sharedFolders()) {
        if (!QFileInfo::exists(sysPath(folder)))
            continue;   // made on the first request
        QString error;
        const int fd = openSharedFolder(sysPath(folder), &error);
        if (fd < 0)
            systemLog(LOG_ERR, QStringLiteral("launchd: ") + error);
        else
            ::close(fd);
    }
}

QString makeFoldersOfUser(uid_t uid, const std::optional<QString> &name)
{
    QStringList problems;
    // Splits at the last slash, so /a/b/c becomes c inside /a/b; only the parent goes through
    // sysPath.
    auto make = [&](const QString &userPath) {
        QString error;
        const int fd = openFolderOfUser(sysPath(QFileInfo(userPath).path()), QFileInfo(userPath).fileName(), uid,
                                        0700, &error);
        if (fd < 0)
            problems.append(error);
        else
            ::close(fd);
    };
    make(userRecordsFolderPath(uid));
    make(userTemporaryFolderPath(uid));
    // Root's notification folder is open for every user to post to, so
    // root's own processes make it (DistributedNotificationCenter).
    if (uid != 0)
        make(userNotificationsFolderPath(uid));
    // An absent name just skips the home; an invalid one, even empty, is reported, with the other
    // folders already attempted.
    if (name && validName(*name))
        make(userHomeInRootPath(*name));
    else if (name)
        problems.append(QStringLiteral("no home in the root for the user name \"%1\"").arg(*name));
    return problems.join(QStringLiteral("; "));
}
