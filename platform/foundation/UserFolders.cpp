#include "UserFolders.h"

#include "ErrorText.h"
#include "PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex requestMutex;

std::function<QString()> &installedRequest()
{
    static std::function<QString()> request;
    return request;
}

bool isOwnFolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    const bool own = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (fd >= 0)
        ::close(fd);
    return own;
}

} // namespace

QString userRecordsFolderPath(uid_t uid)
{
    return QStringLiteral("/var/run/applications/%1").arg(uid);
}

QString userTemporaryFolderPath(uid_t uid)
{
    return QStringLiteral("/var/folders/%1").arg(uid);
}

QString userNotificationsFolderPath(uid_t uid)
{
    return QStringLiteral("/var/run/notifications/%1").arg(uid);
}

QString userHomeInRootPath(const QString &name)
{
    return QStringLiteral("/Users/") + name;
}

void setUserFoldersRequest(std::function<QString()> request)
{
    std::lock_guard lock(requestMutex);
    installedRequest() = std::move(request);
}

std::optional<QString> userFolder(const QString &path, QString *error)
{
    const QByteArray raw = QFile::encodeName(path);
    QString launchdAnswer;
    if (!isOwnFolder(raw)) {
        std::function<QString()> request;
        {
            std::lock_guard lock(requestMutex);
            request = installedRequest();
        }
        launchdAnswer = request ? request() : QStringLiteral("launchd cannot be asked");
        // Where launchd could not help, the user's own folder in a parent
        // the user may write (a private root): made here, and only when the
        // name is free, as privateFolder refuses anything else.
        if (!isOwnFolder(raw))
            QDir().mkpath(QFileInfo(path).absolutePath());
    }
    QString why;
    if (const auto folder = privateFolder(path, &why))
        return folder;
    setError(error, launchdAnswer.isEmpty() ? why : QStringLiteral("%1 (launchd: %2)").arg(why, launchdAnswer));
    return std::nullopt;
}
