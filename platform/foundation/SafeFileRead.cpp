/*
 * Reads a whole file through one descriptor, giving its bytes only if the open, the checks on
 * type, size and the caller's conditions, and a full-length read all succeed; otherwise nullopt,
 * with the cause in the optional reason.
 */
#include "SafeFileRead.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::optional<QByteArray> readFileSafely(int dirFd, const char *path, off_t maxSize,
                                         const std::function<bool(const struct stat &)> &acceptable, bool *exists,
                                         QString *reason)
{
    auto note = [&](const QString &why) {
        if (reason)
            *reason = why;
    };
    auto refuse = [&](const QString &why) -> std::optional<QByteArray> {
        note(why);
        return std::nullopt;
    };
    // O_NONBLOCK: a FIFO planted in place of the file must not hang the reader.
    const int fd = openat(dirFd, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Saved at once, since later calls may overwrite errno.
    const int openError = errno;
    // Any failure but ENOENT counts as existing, so a caller can tell an absent file from one that
    // could not be opened.
    if (exists)
        *exists = fd >= 0 || openError != ENOENT;
    if (fd < 0) {
        if (openError == ELOOP)
            return refuse(QStringLiteral("is a symbolic link"));
        return refuse(QString::fromLocal8Bit(std::strerror(openError)));
    }
    struct stat st {};
    std::optional<QByteArray> result;
    // Asking the descriptor, not the path, keeps the checks and the read on the same file even if
    // the name is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        note(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISREG(st.st_mode)) {
        note(QStringLiteral("is not a regular file"));
    } else if (st.st_size > maxSize) {
        note(QStringLiteral("is larger than %1 bytes").arg(qlonglong(maxSize)));
    } else if (acceptable && !acceptable(st)) {
        note(QStringLiteral("was refused by its owner, mode or links"));
    } else {
        QByteArray data(st.st_size, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended early: with 100 bytes expected and 60 read, got stays 60
            // and the partial data is dropped. An empty file skips the loop and gives an empty
            // array, not nullopt.
            if (n <= 0)
                break;
            got += n;
        }
        if (got == data.size())
            result = data;
        else
            note(QStringLiteral("changed while it was read"));
    }
    close(fd);
    return result;
}
