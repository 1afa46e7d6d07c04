#include "FoldersOfUser.h"

#include "platform/foundation/ErrorText.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList &sharedFolders()
{
    static const QStringList folders{QStringLiteral("/var/run/applications"), QStringLiteral("/var/folders"),
                                     QStringLiteral("/Users"), QStringLiteral("/var/run/notifications")};
    return folders;
}

// The shared folder (a system path) opened, never through a link, after it
// was made launchd's with mode 0755 (and made, with `make`); -1 with the
// reason in *error.
int openSharedFolder(const QString &path, bool make, QString *error)
{
    const QString mapped = sysPath(path);
    if (make)
        QDir().mkpath(mapped);
    const int fd = ::open(QFile::encodeName(mapped).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *error = QStringLiteral("%1: %2").arg(mapped, errnoText());
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Made sticky and open to all, or by a user, by earlier versions.
    if ((st.st_uid != ::geteuid() && ::fchown(fd, ::geteuid(), ::getegid()) != 0)
        || ((st.st_mode & 07777) != 0755 && ::fchmod(fd, 0755) != 0)) {
        *error = QStringLiteral("%1 cannot be made launchd's: %2").arg(mapped, errnoText());
        ::close(fd);
        return -1;
    }
    return fd;
}

// Makes `name` in the folder open at `parent` a folder of `uid`, mode 0700.
QString makeFolderOfUser(int parent, const QString &parentPath, const QString &name, uid_t uid)
{
    const QByteArray raw = QFile::encodeName(name);
    const QString path = sysPath(parentPath) + QLatin1Char('/') + name;
    // Another user could only race this while the parent was still open to
    // all; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        struct stat st {};
        if (::fstatat(parent, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode) && st.st_uid == uid)
                return {};
            const QByteArray aside =
                raw + ".taken-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
            if (::renameat(parent, raw.constData(), parent, aside.constData()) != 0)
                return QStringLiteral("cannot move %1 aside: %2").arg(path, errnoText());
            systemLog(LOG_NOTICE, QStringLiteral("launchd: %1 was held by user %2, not by user %3; moved aside to %4")
                                      .arg(path)
                                      .arg(st.st_uid)
                                      .arg(uid)
                                      .arg(QFile::decodeName(aside)));
            continue;
        }
        if (errno != ENOENT)
            return QStringLiteral("%1: %2").arg(path, errnoText());
        if (::mkdirat(parent, raw.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return QStringLiteral("cannot make %1: %2").arg(path, errnoText());
        }
        const int fd = ::openat(parent, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        const bool given = ::fchown(fd, uid, gid_t(-1)) == 0 && ::fchmod(fd, 0700) == 0;
        const QString why = errnoText();
        ::close(fd);
        if (!given) {
            ::unlinkat(parent, raw.constData(), AT_REMOVEDIR);
            return QStringLiteral("cannot give %1 to user %2: %3").arg(path).arg(uid).arg(why);
        }
        return {};
    }
    return QStringLiteral("%1 keeps being taken").arg(path);
}

bool validName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

} // namespace

void prepareSharedUserFolders()
{
    for (const QString &folder : sharedFolders()) {
        if (!QFileInfo::exists(sysPath(folder)))
            continue;   // made on the first request
        QString error;
        const int fd = openSharedFolder(folder, false, &error);
        if (fd < 0)
            systemLog(LOG_ERR, QStringLiteral("launchd: ") + error);
        else
            ::close(fd);
    }
}

QString makeFoldersOfUser(uid_t uid, const std::optional<QString> &name)
{
    QStringList problems;
    auto make = [&](const QString &userPath) {
        const QString parentPath = QFileInfo(userPath).path();
        QString error;
        const int parent = openSharedFolder(parentPath, true, &error);
        if (parent < 0)
            return problems.append(error);
        error = makeFolderOfUser(parent, parentPath, QFileInfo(userPath).fileName(), uid);
        ::close(parent);
        if (!error.isEmpty())
            problems.append(error);
    };
    make(userRecordsFolderPath(uid));
    make(userTemporaryFolderPath(uid));
    // Root's notification folder is open for every user to post to, so
    // root's own processes make it (DistributedNotificationCenter).
    if (uid != 0)
        make(userNotificationsFolderPath(uid));
    if (name && validName(*name))
        make(userHomeInRootPath(*name));
    else if (name)
        problems.append(QStringLiteral("no home in the root for the user name \"%1\"").arg(*name));
    return problems.join(QStringLiteral("; "));
}
