/*
 * Builds per-user temporary paths and makes or checks the folders. The path functions only join
 * text, so call prepareStagingFolderOfUser() before writing to a stagingFilePath().
 */
#include "PrivateTempFolder.h"

#include "platform/foundation/PrivateFolder.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserFolders.h"

#include <unistd.h>

namespace {

const QString kStagingPrefix = QStringLiteral("tarvo-staging");

} // namespace

QString privateTempFolderPath(const QString &prefix, uid_t uid)
{
    return userTemporaryFolderPath(uid) + QLatin1Char('/') + prefix;
}

std::optional<QString> privateTempFolder(const QString &prefix, QString *error)
{
    // The parent comes first, since the private folder is made inside it; if it fails, the private
    // folder is not attempted.
    if (!userFolder(sysPath(userTemporaryFolderPath(::getuid())), error))
        return std::nullopt;
    return privateFolder(sysPath(privateTempFolderPath(prefix, ::getuid())), error);
}

QString stagingFilePath(const QString &name, uid_t uid)
{
    return privateTempFolderPath(kStagingPrefix, uid) + QLatin1Char('/') + name;
}

bool prepareStagingFolderOfUser(QString *error)
{
    return privateTempFolder(kStagingPrefix, error).has_value();
}
