/*
 * Lets a process get at its user's folders and lets root hand them out. On the user's side,
 * userFolder asks the installed request only when the folder is not yet the user's own, and
 * privateFolder has the last word in either case. On root's side, openFolderOfUser first has
 * openSharedFolder take over the parent, then looks up, makes and opens the child relative to the
 * parent's descriptor, so a renamed path cannot lead it elsewhere. Both openers hand back an open
 * descriptor that the caller must close.
 */
#include "UserFolders.h"

#include "ErrorText.h"
#include "PrivateFolder.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards the function kept by installedRequest(); held just to store or copy it, not while it
// runs.
std::mutex requestMutex;

// A static inside the function is built on first use, so a request can be installed even while
// other globals are still being initialised.
std::function<QString()> &installedRequest()
{
    static std::function<QString()> request;
    return request;
}

bool isOwnFolder(const QByteArray &path)
{
    // The checks use the opened descriptor and not the path, so they describe one and the same
    // object. A link as the last component makes open fail, and so does a missing folder.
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
            // Copied so that it can be called without the lock: a slow answer holds up no other
            // thread, and the request may itself install another one.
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
    // The text from launchd is added only when it gave a reason; it is empty when launchd was not
    // asked or reported success.
    setError(error, launchdAnswer.isEmpty() ? why : QStringLiteral("%1 (launchd: %2)").arg(why, launchdAnswer));
    return std::nullopt;
}

int openSharedFolder(const QString &path, QString *error)
{
    // The result is not looked at, because the open below fails with a usable errno when the
    // folder could not be made.
    QDir().mkpath(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        setError(error, QStringLiteral("%1: %2").arg(path, errnoText()));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Made sticky and open to all, or by a user, by earlier versions.
    if ((st.st_uid != ::geteuid() && ::fchown(fd, ::geteuid(), ::getegid()) != 0)
        || ((st.st_mode & 07777) != 0755 && ::fchmod(fd, 0755) != 0)) {
        setError(error, QStringLiteral("%1 cannot be made %2's: %3").arg(path).arg(::geteuid()).arg(errnoText()));
        ::close(fd);
        return -1;
    }
    return fd;
}

int openFolderOfUser(const QString &parentPath, const QString &name, uid_t uid, mode_t mode, QString *error)
{
    const int parent = openSharedFolder(parentPath, error);
    if (parent < 0)
        return -1;
    const QByteArray raw = QFile::encodeName(name);
    const QString path = parentPath + QLatin1Char('/') + name;
    // Every way out after this point passes through here, so the parent's descriptor is closed
    // exactly once. Reasons are put into text before the call, while errno still belongs to the
    // failed step.
    const auto opened = [&](int fd) {
        ::close(parent);
        return fd;
    };
    const auto failed = [&](const QString &why) {
        setError(error, why);
        return opened(-1);
    };
    // Another user could only race this while the parent was still open to
    // all; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        struct stat st {};
        bool made = false;
        if (::fstatat(parent, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
                // Moved and not deleted, so its content is kept. The next round then finds the
                // name free and makes the folder.
                const QByteArray aside =
                    raw + ".taken-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
                if (::renameat(parent, raw.constData(), parent, aside.constData()) != 0)
                    return failed(QStringLiteral("cannot move %1 aside: %2").arg(path, errnoText()));
                systemLog(LOG_NOTICE, QStringLiteral("%1 was held by user %2, not by user %3; moved aside to %4")
                                          .arg(path)
                                          .arg(st.st_uid)
                                          .arg(uid)
                                          .arg(QFile::decodeName(aside)));
                continue;
            }
        } else if (errno != ENOENT) {
            return failed(QStringLiteral("%1: %2").arg(path, errnoText()));
        } else if (::mkdirat(parent, raw.constData(), mode) != 0) {
            // Someone made the name between the look and this call; the next round judges what is
            // there now.
            if (errno == EEXIST)
                continue;
            return failed(QStringLiteral("cannot make %1: %2").arg(path, errnoText()));
        } else {
            made = true;
        }
        const int fd = ::openat(parent, raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder made in this round still belongs to this process, so its owner is compared only
        // when it was found.
        if (fd < 0 || ::fstat(fd, &st) != 0 || (!made && st.st_uid != uid)) {
            if (fd >= 0)
                ::close(fd);
            continue;   // swapped since it was looked at
        }
        // The umask may have taken bits from the mode given to mkdirat, so the mode is compared
        // and set again. The group stays as it is.
        const bool given = (st.st_uid == uid || ::fchown(fd, uid, gid_t(-1)) == 0) &&
                           ((st.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0);
        if (given)
            return opened(fd);
        // Saved first, as close and unlinkat may change errno.
        const QString why = errnoText();
        ::close(fd);
        if (made)
            ::unlinkat(parent, raw.constData(), AT_REMOVEDIR);
        return failed(QStringLiteral("cannot give %1 to user %2: %3").arg(path).arg(uid).arg(why));
    }
    return failed(QStringLiteral("%1 keeps being taken").arg(path));
}
