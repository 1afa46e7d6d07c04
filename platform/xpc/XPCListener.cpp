#include "XPCListener.h"

#include "XPCConnection.h"
#include "XPCPoller.h"
#include "XPCWire.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/RateLimitedReport.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/WakeableWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool validServiceName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
}

} // namespace

XPCListener::XPCListener(const QString &machServiceName) : m_serviceName(machServiceName) {}

XPCListener::~XPCListener()
{
    invalidate();
    if (m_thread.joinable())
        m_thread.join();
    // Nothing is queued any more (only the accepting thread adds lanes);
    // what still waits is refused, the delegate being gone.
    for (auto &[uid, lane] : m_lanes)
        if (lane.thread.joinable())
            lane.thread.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_spareFd >= 0)
        ::close(m_spareFd);
}

void XPCListener::setDelegate(XPCListenerDelegate *delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

int XPCListener::launchdSocketForName(const QString &machServiceName)
{
    // launchd lists the sockets it passed as "name=fd;name=fd".
    const QByteArray list = qgetenv("TARVO_LAUNCHD_SOCKETS");
    for (const QByteArray &entry : list.split(';')) {
        const qsizetype eq = entry.lastIndexOf('=');
        if (eq <= 0 || QString::fromUtf8(entry.left(eq)) != machServiceName)
            continue;
        bool ok = false;
        const int fd = entry.mid(eq + 1).toInt(&ok);
        if (!ok || fd < 0)
            continue;
        // The number may have been reused since launchd set the list (for
        // a child of the job): only a listening socket bound to the name counts.
        int listening = 0;
        socklen_t len = sizeof listening;
        sockaddr_un addr{};
        socklen_t addrLen = sizeof addr;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &addrLen) != 0 || addr.sun_family != AF_UNIX)
            continue;
        const QByteArray bound(addr.sun_path, qsizetype(strnlen(addr.sun_path, sizeof addr.sun_path)));
        if (bound.endsWith('/' + QFile::encodeName(machServiceName)))
            return fd;
    }
    return -1;
}

bool XPCListener::resume()
{
    std::lock_guard lock(m_mutex);
    if (m_listenFd >= 0)
        return true;
    if (!validServiceName(m_serviceName)) {
        m_error = QStringLiteral("invalid service name \"%1\"").arg(m_serviceName);
        return false;
    }
    int fd = launchdSocketForName(m_serviceName);
    if (fd >= 0) {
        m_checkedIn = true;
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
        const QString dir = sysPath(QStringLiteral("/var/run/xpc"));
        QDir().mkpath(dir);
        const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + m_serviceName);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof addr.sun_path) {
            m_error = QStringLiteral("socket path too long: %1").arg(QString::fromLocal8Bit(path));
            return false;
        }
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket file left by a process that is gone is replaced; one with
        // a live listener is not taken over.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            ::close(fd);
            m_error = QStringLiteral("service %1 is already being served").arg(m_serviceName);
            return false;
        }
        ::unlink(path.constData());
        if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
            m_error = QStringLiteral("cannot listen at %1: %2")
                          .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(strerror(errno)));
            ::close(fd);
            return false;
        }
        // Clients of other users (the apps) reach root's services.
        ::chmod(path.constData(), 0666);
        m_ownsPath = true;
    }
    // Connections accepted from it take the flag over, so no message ever
    // arrives without its sender.
    passCredentials(fd);
    m_listenFd = fd;
    m_wakeFd = openWakeDescriptor();
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_thread = std::thread([this] { acceptLoop(); });
    return true;
}

void XPCListener::invalidate()
{
    std::lock_guard lock(m_mutex);
    wakeWaiters(m_wakeFd);
    m_delegate = nullptr;
}

void XPCListener::acceptLoop()
{
    while (readableUnlessWoken(m_listenFd, m_wakeFd)) {
        // Non-blocking: with a socket shared with launchd another process
        // may have taken the connection first.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: take the waiting connection with the
                // one kept spare and refuse it, rather than spin on it.
                peerLog("xpc-descriptors", LOG_ERR, QStringLiteral("XPC %1: out of descriptors; a connection was refused")
                                       .arg(m_serviceName));
                ::close(m_spareFd);
                ::close(::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            }
            continue;
        }
        acceptOne(fd);
    }
    std::lock_guard lock(m_mutex);
    if (m_ownsPath)
        ::unlink(QFile::encodeName(sysPath(QStringLiteral("/var/run/xpc/") + m_serviceName)).constData());
    ::close(m_listenFd);
}

void XPCListener::acceptOne(int fd)
{
    // Before anything is read: a socket launchd made without the flag, or
    // one connected before it was set, still names each message's sender.
    passCredentials(fd);
    int pidfd = -1;
    QString error;
    const auto token = auditTokenForSocket(fd, &pidfd, &error);
    if (!token) {
        peerLog("xpc-connection", LOG_WARNING, QStringLiteral("XPC %1: connection dropped: %2").arg(m_serviceName, error));
        ::close(fd);
        return;
    }
    QString why = namespaceProblem(token->processIdentifier());
    auto slot = why.isEmpty() ? XPCPeerSlot::admit(token->effectiveUserIdentifier(), &why) : nullptr;
    if (!slot) {
        peerLog("xpc-refused", LOG_WARNING, QStringLiteral("XPC %1: connection of pid %2 refused: %3")
                                   .arg(m_serviceName).arg(token->processIdentifier()).arg(why));
        QVariantMap refusal;
        refusal.insert(QStringLiteral("refused"), true);
        XPCWire::writeFrame(fd, XPCWire::encodeMessage(refusal));
        ::close(fd);
        if (pidfd >= 0)
            ::close(pidfd);
        return;
    }
    std::shared_ptr<const XPCSenderCheck> sender = XPCSenderCheck::forToken(*token, &error);
    if (!sender) {
        peerLog("xpc-connection", LOG_WARNING, QStringLiteral("XPC %1: connection dropped: %2").arg(m_serviceName, error));
        ::close(fd);
        if (pidfd >= 0)
            ::close(pidfd);
        return;
    }
    queueForDecision(token->effectiveUserIdentifier(),
                     XPCConnection::createAccepted(m_serviceName, fd, *token, pidfd, std::move(slot),
                                                   std::move(sender)));
}

void XPCListener::queueForDecision(uid_t uid, std::shared_ptr<XPCConnection> connection)
{
    std::lock_guard lock(m_laneMutex);
    // Lanes whose thread has ended go, but for this user's, which is
    // started again below.
    for (auto it = m_lanes.begin(); it != m_lanes.end();) {
        if (it->second.done && it->first != uid) {
            it->second.thread.join();
            it = m_lanes.erase(it);
        } else {
            ++it;
        }
    }
    // The user's connections already wait in this process (the slots bound
    // them); this one waits behind them, holding up nobody else's.
    Lane &lane = m_lanes[uid];
    lane.waiting.push_back(std::move(connection));
    if (lane.thread.joinable() && !lane.done)
        return;
    if (lane.thread.joinable())
        lane.thread.join();
    lane.done = false;
    lane.thread = std::thread([this, l = &lane] { serveLane(l); });
}

void XPCListener::serveLane(Lane *lane)
{
    std::unique_lock lock(m_laneMutex);
    while (!lane->waiting.empty()) {
        const std::shared_ptr<XPCConnection> connection = std::move(lane->waiting.front());
        lane->waiting.pop_front();
        lock.unlock();
        decide(connection);
        lock.lock();
    }
    lane->done = true;
}

void XPCListener::decide(const std::shared_ptr<XPCConnection> &connection)
{
    XPCListenerDelegate *delegate;
    {
        std::lock_guard lock(m_mutex);
        delegate = m_delegate;
    }
    if (delegate && delegate->shouldAcceptNewConnection(*this, connection))
        return;
    // Tell the client it was refused (so it invalidates rather than
    // retries), then let go.
    QVariantMap refusal;
    refusal.insert(QStringLiteral("refused"), true);
    {
        std::lock_guard lock(connection->m_mutex);
        if (connection->m_acceptedFd >= 0)
            XPCWire::writeFrame(connection->m_acceptedFd, XPCWire::encodeMessage(refusal));
    }
    connection->invalidate();
}
