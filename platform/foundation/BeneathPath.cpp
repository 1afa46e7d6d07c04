/*
 * Opens, replaces and removes files under an already open folder descriptor. A relative path is
 * first split and checked by components, then walked by openComponents, in one openat2 call or,
 * once the kernel has answered that it lacks it, component by component. Writing and removing go
 * through openParent, which yields a descriptor of the holding folder plus the last name, so that
 * later calls on that name do not walk the path again. The choice of walk is one flag shared by
 * the whole process.
 */
#include "BeneathPath.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Cleared for good once the kernel turns out not to offer openat2.
std::atomic<bool> g_kernelWalk{true};

bool fail(QString *error, int code, const QString &why)
{
    if (error)
        *error = why;
    // errno is set last because assigning the text could change it.
    errno = code;
    return false;
}

// The path's components; false for anything that could name a place
// outside the folder or the folder itself.
bool components(const QString &relative, QList<QByteArray> *out, QString *error)
{
    // A NUL is refused because system calls take C strings and would stop at it, opening a shorter
    // name than the one checked.
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QChar(0)))
        return fail(error, EINVAL, QStringLiteral("\"%1\" is not a relative path").arg(relative));
    out->clear();
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return fail(error, EINVAL, QStringLiteral("\"%1\" has a \"%2\" component").arg(relative, part));
        out->append(QFile::encodeName(part));
    }
    if (out->isEmpty())
        return fail(error, EINVAL, QStringLiteral("\"%1\" names no file").arg(relative));
    return true;
}

QByteArray joined(const QList<QByteArray> &parts, qsizetype count)
{
    QByteArray path;
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            path += '/';
        path += parts[i];
    }
    return path;
}

int openComponents(int folderFd, const QList<QByteArray> &parts, qsizetype count, int flags, mode_t mode)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (g_kernelWalk.load(std::memory_order_relaxed)) {
        const QByteArray path = joined(parts, count);
        open_how how{};
        how.flags = uint64_t(flags);
        // Unlike openat, openat2 refuses a nonzero mode when no file is to be created, so the mode
        // is not simply passed on.
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        int fd;
        do
            fd = int(::syscall(SYS_openat2, folderFd, path.constData(), &how, sizeof how));
        while (fd < 0 && errno == EINTR);
        // Only ENOSYS leads to the other walk; a different error, such as ELOOP for a link, is the
        // answer for this path.
        if (fd >= 0 || errno != ENOSYS)
            return fd;
        g_kernelWalk = false;
    }
    // One component at a time, none of them followed if it is a link.
    int current = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    // For a/b/c the loop opens a, then b beneath it; c is left to the final openat with the
    // caller's flags. The walk starts from a duplicate, so closing each step never closes
    // folderFd.
    for (qsizetype i = 0; current >= 0 && i + 1 < count; ++i) {
        // O_DIRECTORY is what stops at a link here: O_PATH with O_NOFOLLOW alone would open the
        // link itself.
        const int next = ::openat(current, parts[i].constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(current);
        errno = saved;
        current = next;
    }
    if (current < 0)
        return -1;
    int fd;
    do
        fd = ::openat(current, parts[count - 1].constData(), flags, mode);
    while (fd < 0 && errno == EINTR);
    const int saved = errno;
    ::close(current);
    errno = saved;
    return fd;
}

QString describe(const QString &relative)
{
    return QStringLiteral("%1: %2").arg(relative, QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

namespace BeneathPath {

void useComponentWalkForTesting(bool componentWalk)
{
    g_kernelWalk = !componentWalk;
}

int openFolder(const QString &absolutePath, QString *error)
{
    const int fd = ::open(QFile::encodeName(absolutePath).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && error)
        *error = describe(absolutePath);
    return fd;
}

int open(int folderFd, const QString &relativePath, int flags, mode_t mode, QString *error)
{
    QList<QByteArray> parts;
    if (!components(relativePath, &parts, error))
        return -1;
    const int fd = openComponents(folderFd, parts, parts.size(), flags, mode);
    if (fd < 0 && error)
        *error = describe(relativePath);
    return fd;
}

int openParent(int folderFd, const QString &relativePath, QByteArray *leaf, QString *error)
{
    QList<QByteArray> parts;
    if (!components(relativePath, &parts, error))
        return -1;
    *leaf = parts.last();
    // With one component the holding folder is folderFd itself, duplicated so that the caller can
    // close the result in either case.
    const int fd = parts.size() == 1 ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)
                                     : openComponents(folderFd, parts, parts.size() - 1, O_PATH | O_DIRECTORY, 0);
    if (fd < 0 && error)
        *error = describe(relativePath);
    return fd;
}

bool writeFile(int folderFd, const QString &relativePath, const QByteArray &contents, mode_t mode, QString *error)
{
    QByteArray leaf;
    const int parent = openParent(folderFd, relativePath, &leaf, error);
    if (parent < 0)
        return false;
    // The new file would replace a link, not follow it; a link there is
    // still refused like one anywhere else on the path.
    struct stat st;
    if (::fstatat(parent, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        ::close(parent);
        return fail(error, ELOOP, QStringLiteral("%1: is a symbolic link").arg(relativePath));
    }
    const QByteArray temporary = '.' + leaf + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const int fd = ::openat(parent, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    bool ok = fd >= 0;
    for (qsizetype done = 0; ok && done < contents.size();) {
        const ssize_t n = ::write(fd, contents.constData() + done, size_t(contents.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    // fchmod repeats the mode because the umask may have removed bits at creation: 0644 under
    // umask 077 starts as 0600.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    ok = ok && ::renameat(parent, temporary.constData(), parent, leaf.constData()) == 0;
    const int saved = errno;
    if (!ok) {
        if (error)
            *error = describe(relativePath);
        // Without a descriptor nothing was created here, and a file under that name would be
        // someone else's.
        if (fd >= 0)
            ::unlinkat(parent, temporary.constData(), 0);
    }
    ::close(parent);
    errno = saved;
    return ok;
}

bool removeFile(int folderFd, const QString &relativePath, QString *error)
{
    QByteArray leaf;
    const int parent = openParent(folderFd, relativePath, &leaf, error);
    if (parent < 0)
        return false;
    // A missing name counts as success, but a missing folder has already failed in openParent. A
    // link under this name is itself removed, not its target.
    const bool ok = ::unlinkat(parent, leaf.constData(), 0) == 0 || errno == ENOENT;
    const int saved = errno;
    if (!ok && error)
        *error = describe(relativePath);
    ::close(parent);
    errno = saved;
    return ok;
}

} // namespace BeneathPath
