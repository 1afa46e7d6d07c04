/*
 * Replaces files by writing the new content to a hidden temporary file in the same folder and
 * renaming it over the target, so a reader opens either the old content or the new. StagedFile
 * carries the state between the two steps: a nonempty temporary name means there is still a file
 * to commit or remove. writeFileAtomically runs both steps without a lock. replaceFileExclusively
 * takes a lock file per folder, and under it clears abandoned temporaries, stages, asks its
 * callback, stamps the time and commits, in that order.
 */
#include "AtomicFile.h"
#include "PrivateFolder.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool fail(QString *error, const QString &what)
{
    if (error)
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    return false;
}
} // namespace

std::optional<StagedFile> StagedFile::stage(const QString &path, const QByteArray &data, QString *error, int mode)
{
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    // The temporary sits beside the target because rename cannot cross file systems. For a.conf
    // the template is .a.conf.XXXXXX, and mkstemp overwrites the X's in this buffer, which then
    // holds the real name.
    QByteArray tmpl = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        fail(error, QStringLiteral("cannot create a temporary file in ") + info.absolutePath());
        return std::nullopt;
    }
    auto cleanup = [&](const QString &what) -> std::optional<StagedFile> {
        // The reason is recorded before close and unlink, either of which could replace errno.
        fail(error, what);
        ::close(fd);
        ::unlink(tmpl.constData());
        return std::nullopt;
    };
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return cleanup(QStringLiteral("cannot write ") + path);
        }
        p += n;
        left -= n;
    }
    if (mode >= 0 && ::fchmod(fd, mode_t(mode)) != 0)
        return cleanup(QStringLiteral("cannot set the mode of ") + path);
    // A set-group-ID program writes its user's files with the user's group,
    // not the one it borrowed and every user running it holds.
    if (::getegid() != ::getgid() && !keepUsersGroup(fd))
        return cleanup(QStringLiteral("cannot give the user's group to ") + path);
    // Flushed before any rename, so that after a crash the target's name does not lead to content
    // that never reached the disk.
    if (::fsync(fd) != 0)
        return cleanup(QStringLiteral("cannot flush ") + path);
    // cleanup is not used here: the descriptor is gone even when close fails, and closing the
    // number again could hit a file another thread has just opened.
    if (::close(fd) != 0) {
        fail(error, QStringLiteral("cannot close ") + path);
        ::unlink(tmpl.constData());
        return std::nullopt;
    }
    return StagedFile(info.absoluteFilePath(), tmpl);
}

// Emptying the source's name leaves one object responsible for the file; otherwise the moved-from
// object's destructor would unlink it before its commit.
StagedFile::StagedFile(StagedFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_temporary(std::exchange(other.m_temporary, {}))
{
}

StagedFile::~StagedFile()
{
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
}

bool StagedFile::commit(QString *error)
{
    if (m_temporary.isEmpty()) {
        errno = EINVAL;
        return fail(error, QStringLiteral("nothing staged for ") + m_path);
    }
    if (::rename(m_temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail(error, QStringLiteral("cannot move the new file into place at ") + m_path);
    m_temporary.clear();
    // Make the rename itself durable.
    const int dfd = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void StagedFile::stampLaterThanTarget()
{
    struct stat target {};
    struct stat staged {};
    if (m_temporary.isEmpty() || ::lstat(QFile::encodeName(m_path).constData(), &target) != 0 ||
        ::stat(m_temporary.constData(), &staged) != 0)
        return;
    const timespec &was = target.st_mtim;
    const timespec &is = staged.st_mtim;
    if (is.tv_sec > was.tv_sec || (is.tv_sec == was.tv_sec && is.tv_nsec > was.tv_nsec))
        return;
    timespec times[2] = {{0, UTIME_OMIT}, was};
    // One nanosecond past the old time, with carry: 5 s 999999999 ns becomes 6 s 0 ns. UTIME_OMIT
    // in the first entry keeps the access time as it is.
    if (++times[1].tv_nsec >= 1000000000) {
        times[1].tv_nsec = 0;
        ++times[1].tv_sec;
    }
    ::utimensat(AT_FDCWD, m_temporary.constData(), times, AT_SYMLINK_NOFOLLOW);
}

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error, int mode)
{
    std::optional<StagedFile> staged = StagedFile::stage(path, data, error, mode);
    return staged && staged->commit(error);
}

namespace {

// What mkstemp puts after the stem: six letters or digits.
bool isStagedTemporaryOf(const QByteArray &entry, const QByteArray &stem)
{
    // With the stem ".a.conf." (8 bytes) only 14-byte names go on, so .a.conf.bak with its 11 is
    // left alone.
    if (entry.size() != stem.size() + 6 || !entry.startsWith(stem))
        return false;
    for (qsizetype i = stem.size(); i < entry.size(); ++i) {
        const char c = entry.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// The temporaries of `fileName` in the folder open at `dirFd`: with the
// folder locked, none is a live writer's.
void removeLeftTemporaries(int dirFd, const QByteArray &fileName)
{
    // Listing goes through a second descriptor because closedir closes the one fdopendir was
    // given, while dirFd is still needed for the unlinkat calls.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    const QByteArray stem = "." + fileName + ".";
    QList<QByteArray> left;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        struct stat st {};
        if (isStagedTemporaryOf(name, stem) && ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            left.append(name);
    }
    ::closedir(dir);
    for (const QByteArray &name : left)
        ::unlinkat(dirFd, name.constData(), 0);
}

} // namespace

QString saveLockPath(const QString &path)
{
    return QFileInfo(path).absolutePath() + QStringLiteral("/.saves.lock");
}

namespace {

// The save lock of `path`'s folder, opened for writing: -1 when it cannot be
// made or opened, or when what is there is not a plain file of this user's
// that only this user may open (someone else's file, made while the folder
// was open to others, is never locked, and never trusted to be ours).
int openSaveLock(const QString &path)
{
    const int fd = ::open(QFile::encodeName(saveLockPath(path)).constData(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The checks are made on the open descriptor, so they concern the very file that will be
    // locked. Wider permission bits alone do not refuse it: 0644 & 077 is 044, and fchmod brings
    // it back to 0600.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool replaceFileExclusively(const QString &path, const QByteArray &data, QString *error, int mode,
                            const std::function<bool(QString *error)> &beforeReplace)
{
    const QFileInfo info(path);
    const int lockFd = openSaveLock(path);
    bool locked = false;
    // A save holds the lock for one write; a few seconds cover any of them.
    QElapsedTimer waited;
    waited.start();
    // Tries without blocking every 20 ms so that the wait can end after 10 seconds, with nothing
    // staged. A flock error other than a held lock or a signal leaves the loop with locked false,
    // and the write goes on without the lock.
    while (lockFd >= 0 && !locked) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            break;
        } else if (waited.elapsed() > 10000) {
            if (error)
                *error = QStringLiteral("another save of %1 does not end").arg(path);
            ::close(lockFd);
            return false;
        } else {
            QThread::msleep(20);
        }
    }
    if (locked) {
        const int dirFd =
            ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            removeLeftTemporaries(dirFd, QFile::encodeName(info.fileName()));
            ::close(dirFd);
        }
    }
    // Staged after the clearing, which would otherwise match and delete this call's own temporary.
    std::optional<StagedFile> staged = StagedFile::stage(path, data, error, mode);
    const bool allowed = staged && (!beforeReplace || beforeReplace(error));
    if (allowed)
        staged->stampLaterThanTarget();
    const bool written = allowed && staged->commit(error);
    // Removes an uncommitted temporary while the lock is still held, so the next writer does not
    // meet it.
    staged.reset();
    if (lockFd >= 0)
        ::close(lockFd);   // lets the lock go
    return written;
}
