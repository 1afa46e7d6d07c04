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

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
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

// An observer's socket file: the device and inode it has at its name.
using SocketFile = std::pair<dev_t, ino_t>;

qint64 monotonicNow()
{
    return QDeadlineTimer::current().deadline();
}

// One entry of the shared folder, connected to if it is an observer's socket.
// The folder is writable by everyone, so the entry is pinned by an O_PATH
// descriptor and connected through it: a link or a file swapped in after
// the check is never followed.
struct ObserverSocket {
    enum State { Skipped, Dead, Live };
    State state = Skipped;
    int fd = -1;
    SocketFile file{};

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
        file = {st.st_dev, st.st_ino};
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
    int release() { return std::exchange(fd, -1); }
    ObserverSocket(const ObserverSocket &) = delete;
    ObserverSocket &operator=(const ObserverSocket &) = delete;
};

} // namespace

// What this centre's posters could not send at once, so that no poster
// waits on an observer: a full observer's datagrams, held until it has room
// or kLateDeliveryWait runs out and sent by a thread that does nothing else,
// and whole posts to the folders of users with an observer that did not
// read, made by a second thread. The memory of such users is one entry
// each, bounded, and forgotten after kStalledMemory.
class DistributedNotificationCenter::LateDeliveries {
public:
    explicit LateDeliveries(DistributedNotificationCenter &center) : m_center(center) {}
    ~LateDeliveries()
    {
        stop();
        for (const Delivery &d : m_held)
            ::close(d.fd);
        if (m_senderWake >= 0)
            ::close(m_senderWake);
    }
    LateDeliveries(const LateDeliveries &) = delete;
    LateDeliveries &operator=(const LateDeliveries &) = delete;

    // Ends the threads, while the centre they post for is whole.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wakeSender();
        m_foldersWaiting.notify_all();
        for (std::thread *thread : {&m_sender, &m_visitor})
            if (thread->joinable())
                thread->join();
    }

    // Whether `owner` has an observer that did not read: posts to its
    // folder are then made by the second thread.
    bool isStalled(uid_t owner)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_users.find(owner);
        return it != m_users.end() && it->second.stalledUntil > monotonicNow();
    }

    // A post to a stalled user's folder; false when it was dropped.
    bool holdFolder(const QByteArray &folderName, uid_t owner, const QByteArray &body)
    {
        std::lock_guard lock(m_mutex);
        if (!reserveLocked(owner, false))
            return false;
        m_folders.push_back({folderName, owner, body});
        if (!m_visitor.joinable())
            m_visitor = std::thread([this] { visitFolders(); });
        m_foldersWaiting.notify_one();
        return true;
    }

    // Whether a datagram for this socket is held already: a later one
    // must not pass it.
    bool holds(SocketFile file)
    {
        std::lock_guard lock(m_mutex);
        return m_heldFiles.count(file) != 0;
    }

    // A datagram for the observer connected at `fd` (taken: closed when
    // dropped), whose queue is full or which has one held already; false
    // when it was dropped: the user has an observer that did not read, or
    // too much is held.
    bool holdDelivery(int fd, SocketFile file, uid_t owner, const QByteArray &key, const QByteArray &body)
    {
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_users.find(owner);
            if (it != m_users.end() && it->second.stalledUntil > monotonicNow()) {
                ::close(fd);
                return false;
            }
            if (!reserveLocked(owner, true)) {
                ::close(fd);
                return false;
            }
            m_held.push_back({fd, file, owner, key, body, monotonicNow() + kLateDeliveryWait});
            m_heldFiles.insert(file);
            if (!m_sender.joinable()) {
                m_senderWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                m_sender = std::thread([this] { sendHeld(); });
            }
        }
        wakeSender();
        return true;
    }

    size_t stalledUsers()
    {
        std::lock_guard lock(m_mutex);
        const qint64 now = monotonicNow();
        return size_t(std::count_if(m_users.begin(), m_users.end(),
                                    [now](const auto &user) { return user.second.stalledUntil > now; }));
    }

private:
    struct User {
        qint64 stalledUntil = 0;   // ms, monotonic
        int held = 0;              // datagrams and posts held for the user's folder
    };
    struct Folder {
        QByteArray name;
        uid_t owner;
        QByteArray body;
    };
    struct Delivery {
        int fd;
        SocketFile file;
        uid_t owner;
        QByteArray key;   // "<folder>/<entry>", for the log
        QByteArray body;
        qint64 deadline;
    };
    // Users with nothing held and no stall to remember cost no memory.
    static constexpr size_t kMaxUsers = 1024;

    bool reserveLocked(uid_t owner, bool datagram)
    {
        if (m_stopping || (datagram && m_datagrams >= kMaxHeld))
            return false;
        if (!m_users.count(owner) && m_users.size() >= kMaxUsers) {
            forgetLocked(monotonicNow());
            if (m_users.size() >= kMaxUsers)
                return false;
        }
        User &user = m_users[owner];
        if (user.held >= kMaxHeldPerUser)
            return false;
        ++user.held;
        m_datagrams += datagram;
        return true;
    }

    void releaseLocked(uid_t owner, bool datagram)
    {
        m_datagrams -= datagram;
        --m_users[owner].held;
    }

    void forgetLocked(qint64 now)
    {
        std::erase_if(m_users, [now](const auto &user) { return user.second.held == 0 && user.second.stalledUntil <= now; });
    }

    void wakeSender()
    {
        if (m_senderWake < 0)
            return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_senderWake, &one, sizeof one);
    }

    // The second thread: posts to stalled users' folders, one after another.
    void visitFolders()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_foldersWaiting.wait(lock, [this] { return m_stopping || !m_folders.empty(); });
            if (m_stopping)
                return;
            const Folder folder = std::move(m_folders.front());
            m_folders.pop_front();
            lock.unlock();
            m_center.postToFolderNamed(folder.name, folder.owner, folder.body);
            lock.lock();
            releaseLocked(folder.owner, false);
        }
    }

    // The first thread: sends what has room, in order for each socket, and
    // drops what waited too long, remembering its user. Sends are made
    // without the lock, so posters never wait for them.
    void sendHeld()
    {
        for (;;) {
            std::vector<Delivery> held;
            {
                std::lock_guard lock(m_mutex);
                if (m_stopping)
                    return;
                held.swap(m_held);
                forgetLocked(monotonicNow());
            }
            const qint64 now = monotonicNow();
            std::vector<SocketFile> waiting;
            std::vector<Delivery> ended;
            std::vector<Delivery> kept;
            for (Delivery &d : held) {
                bool done = false;
                if (std::find(waiting.begin(), waiting.end(), d.file) == waiting.end()) {
                    // Sent, or the observer is gone.
                    done = sendNamingGroup(d.fd, d.body) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                }
                if (done || now >= d.deadline) {
                    if (!done)
                        m_center.m_notReading.note(1, QString::fromLocal8Bit(d.key));
                    d.deadline = done ? 0 : -1;   // -1: it expired
                    ended.push_back(std::move(d));
                    continue;
                }
                waiting.push_back(d.file);
                kept.push_back(std::move(d));
            }
            std::vector<pollfd> fds{{m_senderWake, POLLIN, 0}};
            qint64 next = -1;
            {
                std::lock_guard lock(m_mutex);
                for (Delivery &d : ended) {
                    ::close(d.fd);
                    m_heldFiles.erase(m_heldFiles.find(d.file));
                    releaseLocked(d.owner, true);
                    if (d.deadline < 0)
                        m_users[d.owner].stalledUntil = now + kStalledMemory;
                }
                // Those held meanwhile come after those kept.
                kept.insert(kept.end(), std::make_move_iterator(m_held.begin()), std::make_move_iterator(m_held.end()));
                m_held = std::move(kept);
                for (const Delivery &d : m_held) {
                    fds.push_back({d.fd, POLLOUT, 0});
                    next = next < 0 ? d.deadline : qMin(next, d.deadline);
                }
            }
            const int timeout = next < 0 ? -1 : int(qBound(qint64(1), next - monotonicNow(), qint64(kLateDeliveryWait)));
            if (::poll(fds.data(), fds.size(), timeout) > 0 && (fds[0].revents & POLLIN)) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = ::read(m_senderWake, &count, sizeof count);
            }
        }
    }

    DistributedNotificationCenter &m_center;
    std::mutex m_mutex;
    std::map<uid_t, User> m_users;
    std::deque<Folder> m_folders;
    std::condition_variable m_foldersWaiting;
    std::vector<Delivery> m_held;
    std::multiset<SocketFile> m_heldFiles;   // of m_held and of those being sent
    int m_datagrams = 0;
    bool m_stopping = false;
    int m_senderWake = -1;
    std::thread m_sender;
    std::thread m_visitor;
};

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    static auto *center = new DistributedNotificationCenter;   // lives as long as the process
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter()
    : m_late(std::make_unique<LateDeliveries>(*this)),
      m_dropped(QStringLiteral("notifications: a notification was dropped"), std::chrono::seconds(1)),
      m_malformed(QStringLiteral("notifications: a malformed notification was dropped"), std::chrono::seconds(1)),
      m_notReading(QStringLiteral("notifications: a delivery to an observer that is not reading was dropped"),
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
    m_late->stop();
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
    struct stat st {};
    ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW);
    ::close(dir);
    m_receiveFd = fd;
    m_socketPath = path;
    m_socketDevice = st.st_dev;
    m_socketInode = st.st_ino;
    return {};
}

bool DistributedNotificationCenter::stillListening() const
{
    // A socket in another root's folder than the one in force hears nobody
    // who posts now (a test process goes from one root to the next).
    if (!m_socketPath.startsWith(sysPath(userNotificationsFolderPath(::geteuid())) + QLatin1Char('/')))
        return false;
    struct stat st {};
    return ::lstat(QFile::encodeName(m_socketPath).constData(), &st) == 0 && S_ISSOCK(st.st_mode)
        && st.st_dev == m_socketDevice && st.st_ino == m_socketInode;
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
    // Root speaks to every user; a user to its own observers and root's;
    // and what anyone hands its own programs, root included, to its own alone.
    const uid_t me = ::geteuid();
    std::vector<std::pair<QByteArray, uid_t>> folders{{uidName(me), me}};
    if (me == 0 && !isPrivateToPoster(name)) {
        // Only root and launchd make folders in the shared one.
        for (const QByteArray &entry : directoryEntries(parent)) {
            bool ok = false;
            const qulonglong uid = entry.toULongLong(&ok);
            if (ok && uid != 0 && uidName(uid_t(uid)) == entry)
                folders.emplace_back(entry, uid_t(uid));
        }
    } else if (me != 0 && !isPrivateToPoster(name)) {
        folders.emplace_back(uidName(0), 0);
    }
    // A user with an observer that did not read is posted to by a thread
    // of its own: what its sockets cost is that user's.
    for (const auto &[folderName, uid] : folders) {
        if (m_late->isStalled(uid)) {
            if (!m_late->holdFolder(folderName, uid, body))
                m_notReading.note(1, QString::fromLocal8Bit(folderName) + QStringLiteral(" (a whole post)"));
            continue;
        }
        const int dir = openUsersFolder(parent, folderName, uid);
        if (dir < 0)
            continue;
        postToFolder(dir, folderName, uid, body);
        ::close(dir);
    }
    ::close(parent);
    return true;
}

void DistributedNotificationCenter::postToFolderNamed(const QByteArray &folderName, uid_t owner, const QByteArray &body)
{
    const int parent = ::open(QFile::encodeName(folderPath()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int dir = parent >= 0 ? openUsersFolder(parent, folderName, owner) : -1;
    if (dir >= 0) {
        postToFolder(dir, folderName, owner, body);
        ::close(dir);
    }
    if (parent >= 0)
        ::close(parent);
}

void DistributedNotificationCenter::postToFolder(int dir, const QByteArray &folderName, uid_t owner,
                                                 const QByteArray &body)
{
    const std::vector<QByteArray> entries = directoryEntries(dir, kMaxEntriesPerUser);
    m_entriesVisited += entries.size();
    for (const QByteArray &entry : entries) {
        // Every socket is tried, those of a stalled user too: one that was
        // full and reads again (a program busy for a moment) hears the next
        // post; one still full costs a send that fails at once.
        ObserverSocket observer(dir, entry);
        if (observer.state == ObserverSocket::Dead) {
            // Left behind by a process that ended.
            ::unlinkat(dir, entry.constData(), 0);
            continue;
        }
        if (observer.state != ObserverSocket::Live)
            continue;
        // Behind what is held for the same observer, never ahead of it.
        const bool behind = m_late->holds(observer.file);
        if (!behind && sendNamingGroup(observer.fd, body) >= 0)
            continue;
        if (!behind && errno != EAGAIN && errno != EWOULDBLOCK)
            continue;
        const QByteArray key = folderName + '/' + entry;
        if (!m_late->holdDelivery(observer.release(), observer.file, owner, key, body))
            m_notReading.note(1, QString::fromLocal8Bit(key));
    }
}

size_t DistributedNotificationCenter::stalledUsers() const
{
    return m_late->stalledUsers();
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
    // A socket whose name was removed (its folder with it, by root or a
    // cleaner of temporary folders) hears nobody: it is bound again, the
    // folder made again as at the platform's start.
    qint64 checkAt = monotonicNow() + kSocketCheck;
    int retry = kListenRetry;
    bool lost = false;
    for (;;) {
        pollfd fds[2] = {{m_receiveFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, int(qMax<qint64>(0, checkAt - monotonicNow())));
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (ready > 0 && fds[0].revents)
            receiveOne(m_receiveFd, buffer);
        if (monotonicNow() < checkAt)
            continue;
        // A process whose root went away with no other in force (a test's,
        // between two tests) does not take the host's folder for its own.
        const bool rootGone = systemRoot().isEmpty()
            && !m_socketPath.startsWith(userNotificationsFolderPath(::geteuid()) + QLatin1Char('/'));
        if (rootGone || stillListening()) {
            checkAt = monotonicNow() + kSocketCheck;
            continue;
        }
        const int old = m_receiveFd;
        const QString oldPath = m_socketPath;
        const dev_t oldDevice = m_socketDevice;
        const ino_t oldInode = m_socketInode;
        if (const QString why = listen(); !why.isEmpty()) {
            if (!lost)
                systemLog(LOG_ERR, QStringLiteral("notifications: %1 is gone and %2; trying again").arg(oldPath, why));
            lost = true;
            checkAt = monotonicNow() + retry;
            retry = qMin(retry * 2, kLongestListenRetry);
            continue;
        }
        // What reached the old socket before its name went is still taken.
        for (pollfd pending{old, POLLIN, 0}; ::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN);)
            receiveOne(old, buffer);
        ::close(old);
        // Left in a folder that is still there (another root's): its name
        // goes with it.
        struct stat st {};
        const QByteArray oldName = QFile::encodeName(oldPath);
        if (::lstat(oldName.constData(), &st) == 0 && st.st_dev == oldDevice && st.st_ino == oldInode)
            ::unlink(oldName.constData());
        systemLog(LOG_NOTICE, QStringLiteral("notifications: %1 is gone; listening at %2").arg(oldPath, m_socketPath));
        lost = false;
        retry = kListenRetry;
        checkAt = monotonicNow() + kSocketCheck;
    }
}

void DistributedNotificationCenter::receiveOne(int fd, std::vector<char> &buffer)
{
    std::optional<ucred> cred;
    int flags = 0;
    const ssize_t got = receiveWithSender(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, &cred, &flags);
    if (got < 0)
        return;
    auto notification = (flags & MSG_TRUNC) || !cred ? std::nullopt : decode(buffer.data(), got);
    if (!notification) {
        m_malformed.note(1, cred ? QStringLiteral("from user %1, pid %2").arg(cred->uid).arg(cred->pid) : QString());
        return;
    }
    notification->senderProcessIdentifier = cred->pid;
    notification->senderUserIdentifier = cred->uid;
    notification->senderGroupIdentifier = cred->gid;
    if (!senderMayPost(cred->uid)) {
        noteDropped("a sender posting too fast");
        return;
    }
    deliver(*notification);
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
    m_dropped.note(1, QLatin1String(why));
}

bool DistributedNotificationCenter::isPrivateToPoster(const QString &name)
{
    return name.startsWith(QLatin1String("addAddressToTarvoBlackList"))
        || name.startsWith(QLatin1String("tarvoapp.workspace.reopenApplication"));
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
