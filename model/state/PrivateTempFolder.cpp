#include "PrivateTempFolder.h"

#include "platform/foundation/SysPath.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kStagingPrefix = QStringLiteral("tarvo-staging");

} // namespace

QString privateTempFolderPath(const QString &prefix, uid_t uid)
{
    return QStringLiteral("/tmp/%1-%2").arg(prefix).arg(uid);
}

std::optional<QString> privateTempFolder(const QString &prefix, QString *error)
{
    const QString folder = sysPath(privateTempFolderPath(prefix, ::getuid()));
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
    const bool ours = opened && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
    // Only we may read or change what is in it.
    if (ours && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0700);
    if (fd >= 0)
        ::close(fd);
    if (!ours) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(folder);
        return std::nullopt;
    }
    return folder;
}

QString stagingFilePath(const QString &name, uid_t uid)
{
    return privateTempFolderPath(kStagingPrefix, uid) + QLatin1Char('/') + name;
}

bool prepareStagingFolderOfUser(QString *error)
{
    return privateTempFolder(kStagingPrefix, error).has_value();
}
