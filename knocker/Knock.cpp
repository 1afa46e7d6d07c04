#include "knocker/Knock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void report(const char *what, const QString &reason)
{
    std::fprintf(stderr, "%s: %s\n", what, reason.toLocal8Bit().constData());
}

void noteFailure(KnockResult &result, const QString &reason)
{
    ++result.failedLocally;
    if (result.firstError.isEmpty())
        result.firstError = reason;
    report("fail", reason);
}

} // namespace

KnockResult Knock::knock(const QString &host, int port, int times) const
{
    KnockResult result;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.toUtf8().constData(), &address.sin_addr) != 1) {
        // The view takes IPv4 addresses only; this guards the sender.
        const QString reason = QStringLiteral("\"%1\" is not an IPv4 address").arg(host);
        report("fail v4", reason);
        result.failedLocally = times > 0 ? times : 0;
        result.firstError = reason;
        return result;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (m_seams.addressBuilt)
        m_seams.addressBuilt(address);

    for (int attempt = 0; attempt < times; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (fd < 0) {
            noteFailure(result, QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        if (m_seams.socketOpen)
            m_seams.socketOpen(fd);
        const int flags = ::fcntl(fd, F_GETFL, 0);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            noteFailure(result, QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            continue;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            ++result.reachedWire;
        } else if (errno == EINPROGRESS) {
            // The request is out; wait for the answer, or give up after half
            // a second. Accepted, refused or silent: the knock was made.
            ++result.reachedWire;
            // A descriptor beyond select's reach is closed without the wait;
            // its request has gone out all the same.
            timeval wait{0, 500000};
            for (int rc = -1; rc < 0 && fd < FD_SETSIZE;) {
                fd_set writable;
                FD_ZERO(&writable);
                FD_SET(fd, &writable);
                rc = ::select(fd + 1, nullptr, &writable, nullptr, &wait);
                if (rc < 0 && errno != EINTR)
                    break;
            }
        } else if (errno == ECONNREFUSED) {
            ++result.reachedWire; // answered at once, as the loopback does
        } else {
            noteFailure(result, QString::fromLocal8Bit(std::strerror(errno)));
        }
        ::close(fd);
    }
    return result;
}
