#include "DistributedNotificationCenter.h"

#include "platform/auth/ClientGroup.h"
#include "platform/codesign/SuiteCode.h"
#include "platform/foundation/DirectoryEntries.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ErrorText.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserFolders.h"
#include "platform/xpc/XPCAuditToken.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Each try to listen that fails doubles the wait before the next, up to
// this: a try may ask launchd for the user's folder, and launchd need not
// be there yet.
constexpr int kLongestListenRetry = 4000;   // milliseconds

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

QByteArray uidName(uid_t uid)
{
    return QByteArray::number(qulonglong(uid));
}

// A user's folder of the shared one, opened without following a link, when
// it is that user's; -1 otherwise.
int openUsersFolder(int parent, const QByteArray &name, uid_t uid)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != uid)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Root's folder, open for every user to post to root's observers and
// written by root alone; made when missing. Something else at its name
// (left while the shared folder was open to all) is moved aside. -1 with
// the reason in *why when it cannot be had.
int openRootsFolder(QString *why)
{
    return openFolderOfUser(folderPath(), QFile::decodeName(uidName(0)), 0, 0755, why);
}

// This process's user's folder, where its observer socket goes; -1 with the
// reason in *why.
int openOwnFolder(QString *why)
{
    const uid_t me = ::geteuid();
    if (me == 0)
        return openRootsFolder(why);
    // Made by launchd for this user, or by the user where launchd cannot
    // be asked and the user may write the shared folder (a private root).
    const auto path = userFolder(sysPath(userNotificationsFolderPath(me)), why);
    if (!path)
        return -1;
    const int parent = ::open(QFile::encodeName(folderPath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = parent >= 0 ? openUsersFolder(parent, uidName(me), me) : -1;
    if (parent >= 0)
        ::close(parent);
    if (fd < 0)
        *why = QStringLiteral("%1 is not a folder of this user").arg(*path);
    return fd;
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

// One datagram on a connected socket, naming this process's effective group
// as its sender's: the kernel takes the name only from a process that holds
// that group, so observers may believe it (a set-group-ID program's real
// group, which the kernel names otherwise, is its user's).
ssize_t sendNamingGroup(int fd, const QByteArray &body)
{
    iovec data{const_cast<char *>(body.constData()), size_t(body.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_CREDENTIALS;
    header->cmsg_len = CMSG_LEN(sizeof(ucred));
    const ucred self{::getpid(), ::getuid(), ::getegid()};
    std::memcpy(CMSG_DATA(header), &self, sizeof self);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0 || (errno != EPERM && errno != EINVAL))
        return sent;
    // Ids the kernel will not take as named (another namespace's): the post
    // goes with the ones it names itself, and observers judge those.
    return ::send(fd, body.constData(), size_t(body.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// A connected datagram socket polls writable only when the peer's queue has
// room, which an unconnected one cannot tell.
bool sendWhenWritable(int fd, const QByteArray &body, const QDeadlineTimer &budget)
{
    while (!budget.hasExpired()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(qMax<qint64>(1, budget.remainingTime()))) <= 0)
            continue;
        if (sendNamingGroup(fd, body) >= 0)
            return true;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
    }
    return false;
}

// One entry of the shared folder, connected to if it is an observer's socket.
// The folder is writable by everyone, so the entry is pinned by an O_PATH
// descriptor and connected through it: a link or a file swapped in after
// the check is never followed.
struct ObserverSocket {
    enum State { Skipped, Dead, Live };
    State state = Skipped;
    int fd = -1;

    ObserverSocket(int dir, const QByteArray &name)
    {
        const int pinned = ::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (pinned < 0)
            return;
        struct stat st;
        if (::fstat(pinned, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            ::close(pinned);
            return;
        }
        sockaddr_un addr;
        fillAddress(QByteArray("/proc/self/fd/") + QByteArray::number(pinned), &addr);
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int buffer = 1024 * 1024;   // room for the largest notification
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        const int connectError = errno;
        ::close(pinned);
        if (!connected) {
            state = connectError == ECONNREFUSED ? Dead : Skipped;
            return;
        }
        // Names are "<pid>.<random>": the socket must belong to that
        // observer's user or to root.
        const qsizetype dot = name.indexOf('.');
        bool ok = false;
        const pid_t pid = pid_t(name.left(dot).toInt(&ok));
        struct stat process;
        if (dot <= 0 || !ok || pid <= 0
            || ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &process) != 0
            || (st.st_uid != 0 && st.st_uid != process.st_uid))
            return;
        state = Live;
    }
    ~ObserverSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ObserverSocket(const ObserverSocket &) = delete;
    ObserverSocket &operator=(const ObserverSocket &) = delete;
};

} // namespace

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    static auto *center = new DistributedNotificationCenter;   // lives as long as the process
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter()
    : m_dropped(QStringLiteral("notifications: %1 notifications dropped (%2 in all)"), std::chrono::seconds(1)),
      m_malformed(QStringLiteral("notifications: %1 malformed notifications dropped (%2 in all)"), std::chrono::seconds(1)),
      m_notReading(QStringLiteral("notifications: %1 deliveries dropped for observers that are not reading (%2 in all)"),
                   std::chrono::seconds(1))
{
}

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
    for (int fd : {m_receiveFd, m_wakeFd})
        if (fd >= 0)
            ::close(fd);
    if (!m_socketPath.isEmpty())
        ::unlink(QFile::encodeName(m_socketPath).constData());
}

QString DistributedNotificationCenter::prepareFolder()
{
    if (::geteuid() != 0) {
        // A platform run by a user of its own: the user's folder only.
        QString why;
        const int fd = openOwnFolder(&why);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0 ? QString() : why;
    }
    QString why;
    const int fd = openRootsFolder(&why);
    if (fd < 0)
        return why;
    ::close(fd);
    return {};
}

QString DistributedNotificationCenter::listen()
{
    QString why;
    const int dir = openOwnFolder(&why);
    if (dir < 0)
        return why;
    const QByteArray name = QByteArray::number(::getpid()) + '.' + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1();
    const QString path = sysPath(userNotificationsFolderPath(::geteuid())) + QLatin1Char('/') + QFile::decodeName(name);
    // Bound through the opened folder: short whatever the root's path, and
    // nothing swapped in above it is followed.
    sockaddr_un addr;
    fillAddress("/proc/self/fd/" + QByteArray::number(dir) + '/' + name, &addr);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::close(dir);
        return QStringLiteral("no socket: %1").arg(errnoText());
    }
    const int on = 1;
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        why = QStringLiteral("cannot bind %1: %2").arg(path, errnoText());
        ::close(fd);
        ::close(dir);
        return why;
    }
    // Posters of any user who may reach the folder may write to it.
    ::fchmodat(dir, name.constData(), 0666, 0);
    ::close(dir);
    m_receiveFd = fd;
    m_socketPath = path;
    return {};
}

void DistributedNotificationCenter::startReceivingLocked()
{
    if (m_thread.joinable())
        return;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    // Most often the folder is there and the first try binds; else the
    // receiving thread keeps trying (the folder may come with the
    // platform's start, or a full disk may free up).
    if (const QString why = listen(); !why.isEmpty())
        systemLog(LOG_ERR, QStringLiteral("notifications: %1; not listening yet, trying again in %2 ms, then less often")
                               .arg(why)
                               .arg(kListenRetry));
    m_thread = std::thread([this] { receiveLoop(); });
}

bool DistributedNotificationCenter::believes(Senders senders, const DistributedNotification &notification)
{
    const uid_t sender = notification.senderUserIdentifier;
    switch (senders) {
    case Senders::Anyone:
        return true;
    case Senders::Root:
        return sender == 0;
    case Senders::Suite:
        break;
    }
    if (sender == 0)
        return true;
    // Another user's programs never speak to this user's.
    if (sender != ::getuid())
        return false;
    // The kernel's word: only the start of an installed client program gives
    // a process of this user the client group. A plain program of the user
    // (which this process, set-group-ID itself, may not look at either)
    // stops here.
    if (!ClientGroup::peerProblem(sender, notification.senderGroupIdentifier).isEmpty())
        return false;
    // The look from outside, a second wall where the kernel allows it: the
    // suite's signed code, or a hardened program the kernel hides from this
    // process. A sender that has gone, or that execed since, is neither.
    return auditTokenRunsSuiteCode(notification.senderAuditToken)
        || auditTokenCodeIsHidden(notification.senderAuditToken);
}

quint64 DistributedNotificationCenter::addObserver(const QString &name, const QString &object, Observer callback,
                                                  DispatchQueue *queue, Senders senders)
{
    std::lock_guard lock(m_mutex);
    startReceivingLocked();
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->object = object;
    entry->callback = std::move(callback);
    entry->queue = queue;
    entry->senders = senders;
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
    const int parent = ::open(QFile::encodeName(folderPath()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0)
        return true;   // nobody observes yet
    // Root speaks to every user; a user to its own observers and root's,
    // and what it hands its own programs to its own alone.
    const uid_t me = ::geteuid();
    std::vector<std::pair<QByteArray, uid_t>> folders{{uidName(me), me}};
    if (me == 0) {
        // Only root and launchd make folders in the shared one.
        for (const QByteArray &entry : directoryEntries(parent)) {
            bool ok = false;
            const qulonglong uid = entry.toULongLong(&ok);
            if (ok && uid != 0 && uidName(uid_t(uid)) == entry)
                folders.emplace_back(entry, uid_t(uid));
        }
    } else if (!isPrivateToPoster(name)) {
        folders.emplace_back(uidName(0), 0);
    }
    // A busy observer's queue holds only a few datagrams; a post may wait
    // this long in all for such queues to drain, then drops the rest.
    QDeadlineTimer budget(kMaxPostWait);
    QStringList notReading;
    for (const auto &[folderName, uid] : folders) {
        const int dir = openUsersFolder(parent, folderName, uid);
        if (dir < 0)
            continue;
        postToFolder(dir, folderName, body, budget, &notReading);
        ::close(dir);
    }
    ::close(parent);
    if (!notReading.isEmpty())
        m_notReading.note(quint64(notReading.size()),
                          QStringLiteral("latest: %1 for %2").arg(name, notReading.join(QStringLiteral(", "))));
    return true;
}

void DistributedNotificationCenter::postToFolder(int dir, const QByteArray &folderName, const QByteArray &body,
                                                 QDeadlineTimer &budget, QStringList *notReading)
{
    const std::vector<QByteArray> entries = directoryEntries(dir, kMaxEntriesPerUser);
    m_entriesVisited += entries.size();
    for (const QByteArray &entry : entries) {
        ObserverSocket observer(dir, entry);
        if (observer.state == ObserverSocket::Dead) {
            // Left behind by a process that ended.
            ::unlinkat(dir, entry.constData(), 0);
            continue;
        }
        if (observer.state != ObserverSocket::Live)
            continue;
        const QByteArray key = folderName + '/' + entry;
        if (sendNamingGroup(observer.fd, body) >= 0) {
            std::lock_guard lock(m_mutex);
            m_stalled.remove(key);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            continue;
        // An observer that already let a wait run out gets no further wait
        // until it takes a datagram again.
        bool stalled;
        {
            std::lock_guard lock(m_mutex);
            stalled = m_stalled.contains(key);
        }
        if (!stalled && sendWhenWritable(observer.fd, body, budget))
            continue;
        if (notReading->size() < 3)
            notReading->append(QString::fromLocal8Bit(key));
        std::lock_guard lock(m_mutex);
        m_stalled.insert(key);
    }
}

void DistributedNotificationCenter::receiveLoop()
{
    for (int retry = kListenRetry; m_receiveFd < 0; retry = qMin(retry * 2, kLongestListenRetry)) {
        pollfd wake{m_wakeFd, POLLIN, 0};
        if (::poll(&wake, 1, retry) > 0)
            return;
        if (listen().isEmpty())
            systemLog(LOG_NOTICE, QStringLiteral("notifications: listening at %1").arg(m_socketPath));
    }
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
        std::optional<ucred> cred;
        int flags = 0;
        const ssize_t got = receiveWithSender(m_receiveFd, buffer.data(), buffer.size(), MSG_DONTWAIT, &cred, &flags);
        if (got < 0)
            continue;
        auto notification = (flags & MSG_TRUNC) || !cred ? std::nullopt : decode(buffer.data(), got);
        if (!notification) {
            m_malformed.note(1, cred ? QStringLiteral("latest from user %1, pid %2").arg(cred->uid).arg(cred->pid)
                                     : QString());
            continue;
        }
        notification->senderProcessIdentifier = cred->pid;
        notification->senderUserIdentifier = cred->uid;
        notification->senderGroupIdentifier = cred->gid;
        if (!senderMayPost(cred->uid)) {
            noteDropped("a sender posting too fast");
            continue;
        }
        deliver(*notification);
    }
}

bool DistributedNotificationCenter::senderMayPost(uid_t uid)
{
    if (uid == 0)
        return true;
    const qint64 now = QDeadlineTimer::current().deadline();
    auto [it, fresh] = m_senders.try_emplace(uid);
    SenderAllowance &a = it->second;
    if (fresh)
        a.refilledAt = now;
    a.tokens = qMin<double>(kSenderBurst, a.tokens + double(now - a.refilledAt) * kSenderRate / 1000.0);
    a.refilledAt = now;
    if (a.tokens < 1)
        return false;
    a.tokens -= 1;
    return true;
}

void DistributedNotificationCenter::noteDropped(const char *why)
{
    m_dropped.note(1, QStringLiteral("latest: %1").arg(QLatin1String(why)));
}

bool DistributedNotificationCenter::isPrivateToPoster(const QString &name)
{
    return name.startsWith(QLatin1String("addAddressToTarvoBlackList"))
        || name == QLatin1String("tarvoapp.workspace.reopenApplication");
}

void DistributedNotificationCenter::deliver(DistributedNotification &notification)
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
    // Cheap checks first: who the sender is, as of now, only for a
    // notification somebody takes, and whether it is believed, once for each
    // kind of sender observers believe.
    bool identified = false;
    std::map<Senders, bool> believed;
    for (auto &entry : matching) {
        if (entry->pending.load() >= kMaxPendingDeliveries) {
            noteDropped("an observer that is behind");
            continue;
        }
        if (!identified) {
            identified = true;
            if (const auto token = auditTokenForProcess(notification.senderProcessIdentifier))
                notification.senderAuditToken = token->data();
        }
        auto [verdict, fresh] = believed.try_emplace(entry->senders, false);
        if (fresh)
            verdict->second = believes(entry->senders, notification);
        if (!verdict->second) {
            noteDropped("a sender the observer does not believe");
            continue;
        }
        ++entry->pending;
        DispatchQueue &queue = entry->queue ? *entry->queue : DispatchQueue::main();
        queue.async([entry, notification] {
            --entry->pending;
            if (entry->active)
                entry->callback(notification);
        });
    }
}
