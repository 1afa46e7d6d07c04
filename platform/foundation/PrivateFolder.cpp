#include "PrivateFolder.h"

#include "platform/foundation/ErrorText.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserFolders.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

// Opens the folder without following a link at its last component; the
// stat is of what was opened, so nothing can be swapped in between.
int openFolderUnfollowed(const QByteArray &path, struct stat *st)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::fstat(fd, st) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::optional<QString> privateFolder(const QString &path, QString *error)
{
    const QByteArray raw = QFile::encodeName(path);
    if (::mkdir(raw.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, errnoText());
        return std::nullopt;
    }
    struct stat st {};
    const int fd = openFolderUnfollowed(raw, &st);
    const bool ours = fd >= 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    // Only we may read or change what is in it, whatever the umask or the
    // group it was made with.
    if (ours && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0700);
    if (ours)
        keepUsersGroup(fd);
    if (fd >= 0)
        ::close(fd);
    if (!ours) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(path);
        return std::nullopt;
    }
    return path;
}

std::optional<QString> userRuntimeFolder(QString *error)
{
    // The session's folder is made by the system for this user alone; one
    // named by the environment but open to others, or someone else's, is
    // not taken.
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st {};
        const int fd = openFolderUnfollowed(QByteArray(runtime), &st);
        if (fd >= 0)
            ::close(fd);
        if (fd >= 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
            return QFile::decodeName(runtime);
    }
    const auto temporary = userFolder(sysPath(userTemporaryFolderPath(::geteuid())), error);
    return temporary ? privateFolder(*temporary + QStringLiteral("/tarvo-runtime"), error) : std::nullopt;
}

bool keepUsersGroup(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (st.st_gid == ::getgid() || st.st_uid != ::geteuid())
        return true;
    // The kernel lets an owner give a group it is in, judged by the group
    // files are made with (the effective one) and the supplementary groups,
    // which need not hold the real one: this thread makes files with the
    // real group while it changes it.
    const int previous = ::setfsgid(::getgid());
    const bool changed = ::fchown(fd, uid_t(-1), ::getgid()) == 0;
    ::setfsgid(gid_t(previous));
    return changed;
}

namespace {

// The lock file at `path` opened for locking, never through a link; -1 with
// *foreign set when what holds the name is not a plain file of this user's.
int openOwnFile(const QByteArray &path, bool *foreign, QString *error)
{
    *foreign = false;
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        *foreign = errno == ELOOP || errno == EACCES || errno == EPERM || errno == ENXIO;
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(path), errnoText());
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        *foreign = true;
        *error = QStringLiteral("%1 is not a file of this user's").arg(QFile::decodeName(path));
        return -1;
    }
    if ((st.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    keepUsersGroup(fd);
    return fd;
}

} // namespace

PrivateFileLock::PrivateFileLock(const QString &path, int waitMs)
{
    const QByteArray raw = QFile::encodeName(path);
    bool foreign = false;
    m_fd = openOwnFile(raw, &foreign, &m_error);
    // The folder is the user's, so the name is too: whatever another put
    // there (while the folder was open to others) gives way to the user's
    // own file.
    if (m_fd < 0 && foreign && ::unlink(raw.constData()) == 0)
        m_fd = openOwnFile(raw, &foreign, &m_error);
    const QDeadlineTimer deadline(waitMs);
    while (m_fd >= 0) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            m_error.clear();
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = QStringLiteral("%1: %2").arg(path, errnoText());
            return;
        }
        if (deadline.hasExpired()) {
            m_heldByAnother = true;
            m_error = QStringLiteral("%1 is held by another process").arg(path);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<pid_t> PrivateFileLock::holder(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131090 0 EOF": the holder's pid,
    // then the file's device (major and minor in hex) and inode. A line
    // with "->" is a process waiting for the lock.
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray file = QByteArray::number(::major(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(::minor(st.st_dev), 16).rightJustified(2, '0') + ':' +
                            QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK")
            continue;
        bool number = false;
        const pid_t pid = pid_t(fields[4].toLong(&number));
        if (number && pid > 0 && fields[5] == file)
            return pid;
    }
    return std::nullopt;
}

PrivateFileLock::~PrivateFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);   // closing lets the lock go
}
