#pragma once
// Tests' poster of a notification as another user: a child of the test
// takes that user's identity and sends the notification straight to every
// observer socket of root's folder and that user's, then stays until the
// object goes, so that who sent it can still be read when it arrives. Needs
// root.
#include "platform/foundation/DirectoryEntries.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/UserFolders.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <cerrno>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace notifytest {

class PostAsUser {
public:
    PostAsUser(uid_t uid, const QString &name, const QString &object = QString(),
               const std::optional<QVariantMap> &userInfo = std::nullopt)
    {
        QVariantMap map{{QStringLiteral("name"), name}};
        if (!object.isNull())
            map.insert(QStringLiteral("object"), object);
        if (userInfo)
            map.insert(QStringLiteral("userInfo"), *userInfo);
        const QByteArray body = PropertyList::toBinary(map);
        // Everything the child needs is made before the fork: it only makes
        // system calls.
        // The user reaches the sockets through the folders this process
        // opened, whatever folders above them it could not pass.
        std::vector<sockaddr_un> observers;
        for (const uid_t owner : {uid_t(0), uid}) {
            const QByteArray folder = QFile::encodeName(sysPath(userNotificationsFolderPath(owner)));
            const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            m_folders.push_back(fd);
            for (const QByteArray &entry : directoryEntries(fd)) {
                const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd) + '/' + entry;
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                if (size_t(path.size()) < sizeof addr.sun_path) {
                    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
                    observers.push_back(addr);
                }
            }
        }
        int done[2], release[2];
        if (::pipe2(done, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(done[0]);
            ::close(release[1]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            Outcome outcome;
            outcome.observers = int(observers.size());
            for (const sockaddr_un &addr : observers) {
                ssize_t n;
                do
                    n = ::sendto(fd, body.constData(), size_t(body.size()), 0, reinterpret_cast<const sockaddr *>(&addr),
                                 sizeof addr);
                while (n < 0 && errno == EINTR);
                if (n == body.size())
                    ++outcome.sent;
                else
                    outcome.lastError = errno;
            }
            [[maybe_unused]] ssize_t n = ::write(done[1], &outcome, sizeof outcome);
            char c;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(done[1]);
        ::close(release[0]);
        m_release = release[1];
        ssize_t got = -1;
        if (m_pid > 0) {
            do
                got = ::read(done[0], &m_outcome, sizeof m_outcome);
            while (got < 0 && errno == EINTR);
        }
        if (got != ssize_t(sizeof m_outcome))
            m_outcome = Outcome{};
        ::close(done[0]);
    }
    ~PostAsUser()
    {
        for (const int fd : m_folders)
            ::close(fd);
        if (m_release >= 0)
            ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    PostAsUser(const PostAsUser &) = delete;
    PostAsUser &operator=(const PostAsUser &) = delete;

    // Did it reach at least one observer?
    bool sent() const { return m_outcome.sent > 0; }
    // Why not, for a failed check's message.
    std::string problem() const
    {
        return "sent to " + std::to_string(m_outcome.sent) + " of " + std::to_string(m_outcome.observers) +
               " observer sockets; last error: " + (m_outcome.lastError ? std::strerror(m_outcome.lastError) : "none");
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::vector<int> m_folders;
    int m_release = -1;
    struct Outcome {
        int observers = 0;
        int sent = 0;
        int lastError = 0;
    } m_outcome;
};

// How often a program that quits on the notification `name` asked the
// application to quit after another user posted it, and then after root did
// (-1: that post was not handled in time). The requests are counted inside
// the application's event loop, since a quit asked outside it does nothing,
// and kept from ending it.
struct QuitRequests {
    int afterStranger = -1;
    int afterRoot = -1;
};
inline QuitRequests quitRequestsOfStrangerThenRoot(const QString &name)
{
    struct Counter : QObject {
        int quits = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() != QEvent::Quit)
                return false;
            ++quits;
            return true;
        }
    } counter;
    auto &center = DistributedNotificationCenter::defaultCenter();
    int markers = 0;
    const quint64 marker = center.addObserver(QStringLiteral("notifyTestMarker"), QString(),
                                              [&](const DistributedNotification &) { ++markers; });
    QuitRequests result;
    qApp->installEventFilter(&counter);
    QTimer::singleShot(0, qApp, [&] {
        {
            PostAsUser stranger(65534, name);
            // Root's marker follows the stranger's post: once it is here,
            // that post was taken or dropped.
            center.postNotificationName(QStringLiteral("notifyTestMarker"));
            if (stranger.sent() && testhelpers::waitUntil([&] { return markers == 1; }))
                result.afterStranger = counter.quits;
        }
        center.postNotificationName(name);
        if (testhelpers::waitUntil([&] { return counter.quits > result.afterStranger; }))
            result.afterRoot = counter.quits;
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    qApp->removeEventFilter(&counter);
    center.removeObserver(marker);
    return result;
}

} // namespace notifytest
