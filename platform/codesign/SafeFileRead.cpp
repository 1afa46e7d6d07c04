#include "SafeFileRead.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::optional<QByteArray> readFileSafely(int dirFd, const char *path, off_t maxSize,
                                         const std::function<bool(const struct stat &)> &acceptable, bool *exists)
{
    // O_NONBLOCK: a FIFO planted in place of the file must not hang the reader.
    int fd = openat(dirFd, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (exists)
        *exists = fd >= 0 || errno != ENOENT;
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> result;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxSize && (!acceptable || acceptable(st))) {
        QByteArray data(st.st_size, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < data.size()) {
            ssize_t n = read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        if (got == data.size())
            result = data;
    }
    close(fd);
    return result;
}
