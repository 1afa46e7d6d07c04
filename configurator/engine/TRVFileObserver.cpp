#include "TRVFileObserver.h"

#include "Globals.h"
#include "TRVListsPane.h"
#include "model/TRVList.h"
#include "platform/foundation/DispatchQueue.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr quint32 kWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

FileState stateOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return {qint64(st.st_size), st.st_nlink};
}

} // namespace

// The kernel side of one observer: an inotify watch on the file it opened
// (so it follows the file object, not the name, as long as it is open) and
// a thread that turns each batch of inotify events into one delivery.
struct TRVFileObserver::Source {
    QByteArray path;
    int inotifyFd = -1;
    int wakeFd = -1;
    int fileFd = -1;
    int watch = -1;
    FileState last;
    std::weak_ptr<TRVFileObserver> owner;
    std::shared_ptr<DispatchQueue> queue;
    std::thread thread;
    std::atomic<bool> running {false};

    ~Source()
    {
        stop();
        for (int fd : {fileFd, inotifyFd, wakeFd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool start()
    {
        fileFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fileFd < 0)
            return false;
        inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (inotifyFd < 0 || wakeFd < 0)
            return false;
        // Watched by /proc/self/fd so the watch is on the very file opened.
        const QByteArray opened = "/proc/self/fd/" + QByteArray::number(fileFd);
        watch = ::inotify_add_watch(inotifyFd, opened.constData(), kWatchMask);
        if (watch < 0)
            return false;
        last = stateOf(fileFd);
        running = true;
        thread = std::thread([this] { run(); });
        return true;
    }

    void stop()
    {
        if (!thread.joinable())
            return;
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
        thread.join();
        running = false;
    }

    void run()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents)
                break;
            if (!(fds[0].revents & POLLIN))
                continue;
            const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            quint32 mask = 0;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->wd == watch)
                    mask |= event->mask;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
            const FileState now = stateOf(fileFd);
            const FileEvents events = fileEventsFromInotify(mask, last, now);
            last = now;
            if (!events)
                continue;
            const bool followed = (events & (FileEvent::Delete | FileEvent::Rename)) && followNewFile();
            deliver(events, followed);
        }
        running = false;
    }

    // After an atomic save a new file holds the path: watch that one from
    // now on instead of the old file nobody will write again.
    bool followNewFile()
    {
        struct stat atPath {};
        struct stat held {};
        if (::stat(path.constData(), &atPath) != 0 || ::fstat(fileFd, &held) != 0)
            return false;
        if (atPath.st_ino == held.st_ino && atPath.st_dev == held.st_dev)
            return false;
        const int newFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (newFd < 0)
            return false;
        const QByteArray opened = "/proc/self/fd/" + QByteArray::number(newFd);
        const int newWatch = ::inotify_add_watch(inotifyFd, opened.constData(), kWatchMask);
        if (newWatch < 0) {
            ::close(newFd);
            return false;
        }
        ::inotify_rm_watch(inotifyFd, watch);
        ::close(fileFd);
        fileFd = newFd;
        watch = newWatch;
        last = stateOf(fileFd);
        return true;
    }

    void deliver(FileEvents events, bool followed)
    {
        queue->async([owner = owner, events, followed] {
            if (const std::shared_ptr<TRVFileObserver> observer = owner.lock())
                observer->handleEvents(events, followed);
        });
    }
};

TRVFileObserver::TRVFileObserver()
    : readFileQueue(DispatchQueue::create(QStringLiteral("readFileQueue")))
{
}

TRVFileObserver::~TRVFileObserver()
{
    cancel();
}

void TRVFileObserver::startObserving()
{
    if (m_source || !QFile::exists(path))
        return;
    auto source = std::make_unique<Source>();
    source->path = QFile::encodeName(path);
    source->owner = weak_from_this();
    source->queue = readFileQueue;
    if (!source->start())
        return; // idle: the file could not be opened or watched
    m_source = std::move(source);
}

void TRVFileObserver::cancel()
{
    if (m_source)
        m_source->stop();
}

bool TRVFileObserver::isObserving() const
{
    return m_source && m_source->running;
}

void TRVFileObserver::handleEvents(FileEvents events, bool followedNewFile)
{
    // The list belongs to the main queue: even its update setting is
    // changed there, not here.
    const bool gone = fileEventsMeanGone(events, followedNewFile);
    DispatchQueue::main().async([table = tableName, gone] { reloadWatchedList(table, gone); });
}

void reloadWatchedList(const QString &tableName, bool gone)
{
    const TRVList::Ptr list = listWithTableName(allLists(), tableName);
    if (!list)
        return;
    if (gone)
        list->update = 0;
    list->reloadAddresses();
    if (const auto pane = views().lookup<TRVListsPane>(QStringLiteral("rightview"))) {
        pane->showSelectedList();
        pane->updateListStatus();
        pane->reloadAddresses();
    }
}
