/*
 * Serves two Unix stream sockets from one epoll loop: device clients send framed requests that are
 * handed to PfKernel and answered, while log readers receive a stream of packet records. listen()
 * has to succeed before run() has anyone to accept. Client state lives in m_clients, keyed by
 * descriptor: onReadable() collects input and queues answers in the client's out buffer, and
 * flush() sends as much of that as the socket takes. flush() can end in drop(), which erases the
 * client, so a reference to a client must not be used after calling it.
 */
#include "PfKernelServer.h"

#include "PfDevice.h"
#include "PfLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A log reader that falls this far behind loses records rather than making
// the kernel wait or grow without bound.
constexpr qsizetype kMaxLogBacklog = 4 * 1024 * 1024;
// A device client that sends requests without reading the answers is not
// read from again until it has taken this much of them.
constexpr qsizetype kMaxReplyBacklog = 64 * 1024 * 1024;
// Requests being received and answers waiting to be sent, over all device
// clients together. A request that would go past it is refused at its header,
// before its body is read.
constexpr qint64 kMaxBufferedTotal = 768LL * 1024 * 1024;

int bindSocket(const QString &path, mode_t mode, QString *error)
{
    const QByteArray raw = path.toLocal8Bit();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, because the zeroed array must keep one byte for the terminating
    // NUL: with a 108-byte sun_path, 107 bytes is the longest path accepted.
    if (size_t(raw.size()) >= sizeof addr.sun_path) {
        *error = QStringLiteral("%1: path too long").arg(path);
        return -1;
    }
    std::memcpy(addr.sun_path, raw.constData(), size_t(raw.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QStringLiteral("socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    // A socket file left at this path would make bind() fail with EADDRINUSE.
    unlink(raw.constData());
    // Bind under a restrictive umask so the socket is never briefly open to
    // others before the chmod.
    const mode_t old = umask(0177);
    const int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    // The error text is built before close(), which could overwrite errno.
    if (rc != 0 || chmod(raw.constData(), mode) != 0 || ::listen(fd, 64) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

PfKernelServer::PfKernelServer(PfKernel &kernel)
    : m_kernel(kernel)
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m_wake;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    m_ownUid = geteuid();
    m_kernel.setLogSink([this](const QByteArray &rec) { publishLog(rec); });
}

PfKernelServer::~PfKernelServer()
{
    // The sink captures this, so it is cleared first; a record published during teardown would
    // otherwise reach clients that are being closed.
    m_kernel.setLogSink({});
    for (auto &[fd, c] : m_clients)
        close(fd);
    for (int fd : {m_deviceFd, m_logFd, m_wake, m_epoll})
        if (fd >= 0)
            close(fd);
    // Each path is stored only after its bind succeeded, so a failed listen() does not remove a
    // socket file this object never created.
    if (!m_devicePath.isEmpty())
        unlink(m_devicePath.toLocal8Bit().constData());
    if (!m_logPath.isEmpty())
        unlink(m_logPath.toLocal8Bit().constData());
}

bool PfKernelServer::listen(const QString &devicePath, const QString &logPath, QString *error)
{
    m_deviceFd = bindSocket(devicePath, 0600, error);
    if (m_deviceFd < 0)
        return false;
    m_devicePath = devicePath;
    // Log readers are daemons of the suite, all root; same mode as the device.
    m_logFd = bindSocket(logPath, 0600, error);
    if (m_logFd < 0)
        return false;
    m_logPath = logPath;
    // Both sockets join epoll only once both are bound, so a listen() that fails halfway accepts
    // nobody.
    for (int fd : {m_deviceFd, m_logFd}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    return true;
}

void PfKernelServer::stop()
{
    // The eventfd keeps its count until it is read, so a stop() that comes before run() is not
    // lost: run() then returns as soon as it sees the event. A plain write() is also what makes
    // this callable from a signal handler.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(m_wake, &one, sizeof one);
}

void PfKernelServer::run()
{
    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(m_epoll, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake) {
                // Consume the wake-up, so that a later run() serves again.
                uint64_t count = 0;
                [[maybe_unused]] ssize_t r = read(m_wake, &count, sizeof count);
                return;
            }
            if (fd == m_deviceFd) {
                accept(fd, false);
                continue;
            }
            if (fd == m_logFd) {
                accept(fd, true);
                continue;
            }
            // An earlier event of this batch may have dropped the client, for example when a
            // published record made flush() fail on a log reader.
            if (!m_clients.count(fd))
                continue;
            if (events[i].events & (EPOLLERR | EPOLLHUP)) {
                drop(fd);
                continue;
            }
            if (events[i].events & EPOLLIN)
                onReadable(fd);
            // onReadable() may have dropped the client, hence the second lookup.
            if (m_clients.count(fd) && (events[i].events & EPOLLOUT))
                flush(fd);
        }
    }
}

void PfKernelServer::accept(int listenFd, bool logReader)
{
    // Takes connections until accept4() fails, normally with EAGAIN once the queue is empty. The
    // listening socket is level-triggered, so a connection left behind by another error is
    // reported again.
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != m_ownUid)) {
            // Only root (or the kernel's own user in a private test root).
            close(fd);
            continue;
        }
        Client &c = m_clients[fd];
        c.pid = cred.pid;
        c.uid = cred.uid;
        c.logReader = logReader;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        // The pcap file header must be the first thing in the stream. It is queued while the
        // client is being set up, ahead of the records publishLog() appends later.
        if (logReader) {
            c.out = pflogPcapFileHeader();
            flush(fd);
        }
    }
}

void PfKernelServer::onReadable(int fd)
{
    char buf[65536];
    for (;;) {
        auto it = m_clients.find(fd);
        if (it == m_clients.end())
            return;
        // Tested before each recv(), not between frames, so out can pass the limit by the answers
        // to frames already received. Unread requests stay in the socket buffer until flush() has
        // brought the backlog down and updateInterest() asks for input again.
        if (!it->second.logReader && it->second.out.size() > kMaxReplyBacklog)
            break;
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r == 0) {
            drop(fd);
            return;
        }
        if (r < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                drop(fd);
            break;
        }
        // Stays valid while requests run even if other clients are dropped, since erasing from a
        // std::map leaves references to its other elements intact.
        Client &c = it->second;
        if (c.logReader)
            continue;   // readers have nothing to say

        // A frame is two 32-bit words in host byte order, the request code and the body length,
        // followed by the body. One recv() may bring part of a frame or several of them.
        c.in.append(buf, r);
        // Serve every complete frame.
        while (c.in.size() >= 8) {
            uint32_t head[2];
            std::memcpy(head, c.in.constData(), sizeof head);
            // The shared limit is tested only while expected is -1, so a request once admitted is
            // not refused halfway through its body. With 700 MiB held for other clients and
            // nothing queued here, a 68 MiB body is refused: the 8 header bytes take the sum past
            // 768 MiB.
            const int refusal = head[1] > kPfMaxFrame ? E2BIG
                : (c.expected < 0 && bufferedBytes(fd) + c.out.size() + 8 + qint64(head[1]) > kMaxBufferedTotal) ? ENOBUFS : 0;
            if (refusal) {
                // No way to find the next frame: answer once and hang up.
                const int32_t reply[4] = {-1, refusal, 0, 0};
                c.out.append(reinterpret_cast<const char *>(reply), sizeof reply);
                c.in.clear();
                c.expected = -1;
                c.closing = true;
                break;
            }
            // Remembered while the body is incomplete, so that bufferedBytes() reserves its full
            // size against the other clients.
            c.expected = qint64(head[1]);
            if (uint64_t(c.in.size()) < 8 + uint64_t(head[1]))
                break;
            c.expected = -1;
            QByteArray record;
            if (c.in.size() == 8 + qsizetype(head[1])) {
                // The usual case, one request at a time: no second copy of it.
                record = std::move(c.in);
                record.remove(0, 8);
                c.in = QByteArray();
            } else {
                record = c.in.mid(8, qsizetype(head[1]));
                c.in.remove(0, 8 + qsizetype(head[1]));
            }
            QByteArray extra;
            int error = 0;
            const int rc = m_kernel.request(PfKernel::Peer{c.pid, c.uid}, head[0], record, &extra, &error);
            if (rc != 0) {
                // A failed request answers its error alone, never the request back.
                record.clear();
                extra.clear();
            }
            // The answer is 16 bytes (result, error, record size, extra size), then the record,
            // then the extra data; the two sizes tell the client where each part ends.
            const int32_t reply[4] = {rc, error, int32_t(record.size()), int32_t(extra.size())};
            c.out.append(reinterpret_cast<const char *>(reply), sizeof reply);
            c.out.append(record);
            c.out.append(extra);
        }
        if (c.closing)
            break;
    }
    if (m_clients.count(fd))
        flush(fd);
}

qint64 PfKernelServer::bufferedBytes(int except) const
{
    qint64 total = 0;
    for (const auto &[fd, c] : m_clients)
        if (!c.logReader && fd != except)
            total += std::max<qint64>(c.in.size(), c.expected >= 0 ? 8 + c.expected : 0) + c.out.size();
    return total;
}

void PfKernelServer::flush(int fd)
{
    auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    Client &c = it->second;
    while (!c.out.isEmpty()) {
        const ssize_t w = send(fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                drop(fd);
                return;
            }
            break;
        }
        // send() may take only part of the buffer; the rest stays at the front, in order.
        c.out.remove(0, w);
    }
    if (c.out.isEmpty() && c.closing) {
        drop(fd);
        return;
    }
    updateInterest(fd);
}

void PfKernelServer::updateInterest(int fd)
{
    const Client &c = m_clients[fd];
    epoll_event ev{};
    const bool readable = c.logReader || c.out.size() <= kMaxReplyBacklog;
    // Output is watched only while something is queued. A level-triggered EPOLLOUT on an idle
    // socket would be ready nearly all the time and keep the loop spinning.
    ev.events = (readable ? uint32_t(EPOLLIN) : 0u) | (c.out.isEmpty() ? 0u : uint32_t(EPOLLOUT));
    ev.data.fd = fd;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
}

void PfKernelServer::drop(int fd)
{
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    m_clients.erase(fd);
}

void PfKernelServer::publishLog(const QByteArray &record)
{
    // Descriptors are collected first because flush() may drop a reader, and erasing from
    // m_clients would break the loop over it. A record that does not fit is skipped whole, so the
    // reader's pcap stream never holds a partial record.
    std::vector<int> readers;
    for (auto &[fd, c] : m_clients)
        if (c.logReader && c.out.size() + record.size() <= kMaxLogBacklog) {
            c.out.append(record);
            readers.push_back(fd);
        }
    for (int fd : readers)
        flush(fd);
}
