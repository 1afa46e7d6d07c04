#include "DistributedNotificationCenter.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kName = QStringLiteral("name");
const QString kObject = QStringLiteral("object");
const QString kUserInfo = QStringLiteral("userInfo");

QString folderPath()
{
    return sysPath(QStringLiteral("/var/run/notifications"));
}

bool fillAddress(const QByteArray &path, sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof addr->sun_path)
        return false;
    std::memcpy(addr->sun_path, path.constData(), size_t(path.size()));
    return true;
}

// The folder is shared by all users (root's helper posts, the apps observe):
// writable by everyone, sticky so nobody removes another's socket but its
// owner, root, or a poster finding it dead.
void ensureFolder(const QString &path)
{
    if (QDir(path).exists())
        return;
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 01777);
}

std::optional<DistributedNotification> decode(const char *data, ssize_t size)
{
    const auto value = PropertyList::parse(QByteArray::fromRawData(data, size));
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value->toMap();
    const QVariant name = map.value(kName);
    const QVariant object = map.value(kObject);
    const QVariant userInfo = map.value(kUserInfo);
    if (name.typeId() != QMetaType::QString || (object.isValid() && object.typeId() != QMetaType::QString)
        || (userInfo.isValid() && userInfo.typeId() != QMetaType::QVariantMap))
        return std::nullopt;
    DistributedNotification n;
    n.name = name.toString();
    if (object.isValid())
        n.object = object.toString().isNull() ? QLatin1String("") : object.toString();
    if (userInfo.isValid())
        n.userInfo = userInfo.toMap();
    return n;
}

// A connected datagram socket polls writable only when the peer's queue has
// room, which an unconnected one cannot tell.
bool sendWhenWritable(const sockaddr_un &addr, const QByteArray &body, const QDeadlineTimer &budget)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool sent = false;
    while (!sent && !budget.hasExpired()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(qMax<qint64>(1, budget.remainingTime()))) <= 0)
            continue;
        sent = ::send(fd, body.constData(), size_t(body.size()), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
        if (!sent && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    ::close(fd);
    return sent;
}

} // namespace

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    static auto *center = new DistributedNotificationCenter;   // lives as long as the process
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter() = default;

DistributedNotificationCenter::~DistributedNotificationCenter()
{
    // Deliveries already queued must not reach observers of a centre that is gone.
    {
        std::lock_guard lock(m_mutex);
        for (auto &[token, entry] : m_observers)
            entry->active = false;
    }
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_receiveFd, m_wakeFd, m_sendFd})
        if (fd >= 0)
            ::close(fd);
    if (!m_socketPath.isEmpty())
        ::unlink(QFile::encodeName(m_socketPath).constData());
}

bool DistributedNotificationCenter::startReceivingLocked()
{
    if (m_receiveFd >= 0)
        return true;
    const QString folder = folderPath();
    ensureFolder(folder);
    const QString path = folder + QStringLiteral("/%1.%2").arg(::getpid()).arg(
                             QUuid::createUuid().toString(QUuid::Id128).left(12));
    sockaddr_un addr;
    if (!fillAddress(QFile::encodeName(path), &addr)) {
        systemLog(LOG_ERR, QStringLiteral("notifications: socket path too long: %1").arg(path));
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        systemLogf(LOG_ERR, "notifications: cannot bind %s: %m", qPrintable(path));
        ::close(fd);
        return false;
    }
    // Posters of any user may write to it.
    ::chmod(addr.sun_path, 0666);
    m_receiveFd = fd;
    m_socketPath = path;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { receiveLoop(); });
    return true;
}

quint64 DistributedNotificationCenter::addObserver(const QString &name, const QString &object, Observer callback,
                                                  DispatchQueue *queue)
{
    std::lock_guard lock(m_mutex);
    if (!startReceivingLocked())
        return 0;
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->object = object;
    entry->callback = std::move(callback);
    entry->queue = queue;
    const quint64 token = m_nextToken++;
    m_observers.emplace(token, std::move(entry));
    return token;
}

void DistributedNotificationCenter::removeObserver(quint64 token)
{
    std::lock_guard lock(m_mutex);
    auto it = m_observers.find(token);
    if (it == m_observers.end())
        return;
    it->second->active = false;
    m_observers.erase(it);
}

bool DistributedNotificationCenter::postNotificationName(const QString &name, const QString &object,
                                                         const std::optional<QVariantMap> &userInfo, unsigned)
{
    QVariantMap map;
    map.insert(kName, name);
    if (!object.isNull())
        map.insert(kObject, object);
    if (userInfo)
        map.insert(kUserInfo, *userInfo);
    QString error;
    const QByteArray body = PropertyList::toBinary(map, &error);
    if (body.isEmpty() || body.size() > kMaxNotificationSize) {
        systemLog(LOG_ERR, QStringLiteral("notifications: %1 not posted: %2")
                               .arg(name, body.isEmpty() ? error : QStringLiteral("too large")));
        return false;
    }
    int fd;
    {
        std::lock_guard lock(m_mutex);
        if (m_sendFd < 0) {
            m_sendFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int buffer = 1024 * 1024;
            ::setsockopt(m_sendFd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        }
        fd = m_sendFd;
    }
    const QString folder = folderPath();
    const QStringList entries = QDir(folder).entryList(QDir::System | QDir::Files | QDir::Hidden);
    // A busy observer's queue holds only a few datagrams; a post may wait
    // this long in all for such queues to drain, then drops the rest.
    QDeadlineTimer budget(kMaxPostWait);
    for (const QString &entry : entries) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + entry);
        sockaddr_un addr;
        if (!fillAddress(path, &addr))
            continue;
        const ssize_t sent = ::sendto(fd, body.constData(), size_t(body.size()), MSG_DONTWAIT | MSG_NOSIGNAL,
                                      reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        if (sent >= 0) {
            std::lock_guard lock(m_mutex);
            m_stalled.remove(path);
            continue;
        }
        if (errno == ECONNREFUSED) {
            // Left behind by a process that ended.
            ::unlink(path.constData());
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            continue;
        // An observer that already let a wait run out gets no further wait
        // until it takes a datagram again.
        bool stalled;
        {
            std::lock_guard lock(m_mutex);
            stalled = m_stalled.contains(path);
        }
        if (!stalled && sendWhenWritable(addr, body, budget))
            continue;
        systemLog(LOG_WARNING, QStringLiteral("notifications: observer %1 is not reading; %2 dropped for it")
                                   .arg(entry, name));
        std::lock_guard lock(m_mutex);
        m_stalled.insert(path);
    }
    return true;
}

void DistributedNotificationCenter::receiveLoop()
{
    std::vector<char> buffer(size_t(kMaxNotificationSize) + 1);
    for (;;) {
        pollfd fds[2] = {{m_receiveFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(m_receiveFd, &msg, MSG_DONTWAIT);
        if (got < 0)
            continue;
        const ucred *cred = nullptr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                cred = reinterpret_cast<const ucred *>(CMSG_DATA(c));
        auto notification = (msg.msg_flags & MSG_TRUNC) || !cred ? std::nullopt : decode(buffer.data(), got);
        if (!notification) {
            systemLog(LOG_WARNING, QStringLiteral("notifications: dropped a malformed notification"));
            continue;
        }
        notification->senderProcessIdentifier = cred->pid;
        notification->senderUserIdentifier = cred->uid;
        deliver(*notification);
    }
}

void DistributedNotificationCenter::deliver(const DistributedNotification &notification)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &[token, entry] : m_observers) {
            if (!entry->name.isEmpty() && entry->name != notification.name)
                continue;
            if (!entry->object.isNull() && entry->object != notification.object)
                continue;
            matching.push_back(entry);
        }
    }
    for (auto &entry : matching) {
        DispatchQueue &queue = entry->queue ? *entry->queue : DispatchQueue::main();
        queue.async([entry, notification] {
            if (entry->active)
                entry->callback(notification);
        });
    }
}
