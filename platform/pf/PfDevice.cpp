/*
 * Carries PF requests over a Unix stream socket and brings the answers back with errno set on
 * failure. pfdev_ioctl handles fixed-size records and pfdevRequest variable ones; both go through
 * exchange. A descriptor serves one exchange at a time, because answers carry no mark tying them
 * to their request.
 */
#include "PfDevice.h"

#include "PfRecords.h"
#include "platform/foundation/SysPath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

QString pfDevicePath()
{
    return sysPath(QStringLiteral("/dev/pf"));
}

namespace {

// send may take part of the data, so it is repeated until all is gone. MSG_NOSIGNAL turns a closed
// peer into an EPIPE error instead of a SIGPIPE that would end the process.
bool writeAll(int fd, const char *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        n -= size_t(w);
    }
    return true;
}

bool readAll(int fd, char *data, size_t n)
{
    while (n > 0) {
        const ssize_t r = recv(fd, data, n, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // An end of stream in the middle of an answer sets no errno, so one is supplied for the
        // caller's message.
        if (r == 0) {
            errno = EIO;
            return false;
        }
        data += r;
        n -= size_t(r);
    }
    return true;
}

// One exchange; answers the device's result with errno set on failure.
int exchange(int fd, uint32_t code, const QByteArray &in, QByteArray *record, QByteArray *extra)
{
    // Checked before the first byte is sent, so an oversized request leaves the stream usable.
    if (uint64_t(in.size()) > kPfMaxFrame) {
        errno = E2BIG;
        return -1;
    }
    const uint32_t head[2] = {code, uint32_t(in.size())};
    if (!writeAll(fd, reinterpret_cast<const char *>(head), sizeof head) || !writeAll(fd, in.constData(), size_t(in.size())))
        return -1;
    int32_t reply[4];
    if (!readAll(fd, reinterpret_cast<char *>(reply), sizeof reply))
        return -1;
    // Read as unsigned, a negative length becomes a huge one and fails the limit before any buffer
    // is sized by it.
    const uint32_t recLen = uint32_t(reply[2]), extraLen = uint32_t(reply[3]);
    if (recLen > kPfMaxFrame || extraLen > kPfMaxFrame) {
        errno = EIO;
        return -1;
    }
    record->resize(qsizetype(recLen));
    if (!readAll(fd, record->data(), recLen))
        return -1;
    // Bulk bytes must be read even when the caller does not want them; left in the socket, they
    // would be taken for the next answer's header.
    QByteArray scratch;
    QByteArray *bulk = extra ? extra : &scratch;
    bulk->resize(qsizetype(extraLen));
    if (!readAll(fd, bulk->data(), extraLen))
        return -1;
    // Judged only after the whole answer is read, which keeps the stream in step and gives the
    // caller the record even on failure.
    if (reply[0] != 0) {
        errno = reply[1] ? reply[1] : EIO;
        return -1;
    }
    return 0;
}

} // namespace

int pfdev_open(int mode)
{
    (void)mode;
    const QByteArray path = pfDevicePath().toLocal8Bit();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed structure provides.
    if (size_t(path.size()) >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        close(fd);
        // A device that is there but has no kernel behind it reads as absent.
        errno = e == ECONNREFUSED ? ENXIO : e;
        return -1;
    }
    return fd;
}

int pfdev_close(int fd)
{
    return close(fd);
}

int pfdev_ioctl(int fd, unsigned long code, void *record)
{
    const uint32_t c = uint32_t(code);
    // A code with neither of the top two bits set carries no record, and record may then be null.
    const size_t size = (c & 0xC0000000u) ? pfIocSize(c) : 0;
    if (size && !record) {
        errno = EFAULT;
        return -1;
    }
    const QByteArray in = size ? QByteArray(static_cast<const char *>(record), qsizetype(size)) : QByteArray();
    QByteArray out, extra;
    const int rc = exchange(fd, c, in, &out, &extra);
    const int savedErrno = errno;
    if (size && size_t(out.size()) == size) {
        // The answer would overwrite the caller's buffer pointer and length, so both are saved
        // first. If the room is 300 bytes and 400 arrive, 300 are copied.
        if (c == DIOCGETSTATES) {
            auto *ps = static_cast<pfioc_states *>(record);
            pfsync_state *buf = ps->ps_buf;
            const uint32_t room = ps->ps_len;
            std::memcpy(record, out.constData(), size);
            ps->ps_buf = buf;
            if (buf && !extra.isEmpty())
                std::memcpy(buf, extra.constData(), std::min<size_t>(room, size_t(extra.size())));
        } else {
            std::memcpy(record, out.constData(), size);
        }
    }
    errno = savedErrno;
    return rc;
}

bool pfdevRequest(int fd, uint32_t code, const QByteArray &in, QByteArray *out)
{
    QByteArray scratch;
    return exchange(fd, code, in, out ? out : &scratch, nullptr) == 0;
}
