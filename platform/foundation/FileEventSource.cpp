/*
 * Watches one file through inotify on a thread of its own and reports changes to a handler that
 * runs on the given dispatch queue. start() opens the file, sets the watch and launches the
 * thread; run() merges each batch of events into one report. When the path comes to name another
 * file, the thread moves its descriptor and watch there before the report is queued. stop() wakes
 * the thread and joins it, while the descriptors stay open until destruction.
 */
#include "FileEventSource.h"

#include "DispatchQueue.h"
#include "WakeableWait.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

FileState stateOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    // The link count matters because unlinking a file that is still held open arrives as
    // IN_ATTRIB, not IN_DELETE_SELF.
    return {qint64(st.st_size), st.st_nlink};
}

} // namespace

FileEventSource::FileEventSource(QByteArray path, std::shared_ptr<DispatchQueue> queue, Handler handler)
    : m_path(std::move(path)), m_queue(std::move(queue)), m_handler(std::move(handler))
{
}

FileEventSource::~FileEventSource()
{
    // The thread reads these descriptors, so it must be joined before they are closed.
    stop();
    for (int fd : {m_fileFd, m_inotifyFd, m_wakeFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool FileEventSource::start()
{
    if (m_thread.joinable())
        return false;
    m_fileFd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
    if (m_fileFd < 0)
        return false;
    m_inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_wakeFd = openWakeDescriptor();
    if (m_inotifyFd < 0 || m_wakeFd < 0)
        return false;
    // Watched by /proc/self/fd so the watch is on the very file opened.
    const QByteArray opened = "/proc/self/fd/" + QByteArray::number(m_fileFd);
    m_watch = ::inotify_add_watch(m_inotifyFd, opened.constData(), kWatchMask);
    if (m_watch < 0)
        return false;
    m_last = stateOf(m_fileFd);
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void FileEventSource::stop()
{
    if (!m_thread.joinable())
        return;
    wakeWaiters(m_wakeFd);
    m_thread.join();
    m_running = false;
}

void FileEventSource::run()
{
    alignas(inotify_event) char buffer[16 * 1024];
    while (readableUnlessWoken(m_inotifyFd, m_wakeFd)) {
        const ssize_t n = ::read(m_inotifyFd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        quint32 mask = 0;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Events still queued for a watch that followNewFile() replaced carry the old number
            // and are skipped.
            if (event->wd == m_watch)
                mask |= event->mask;
            // Records vary in length: with len 0, two 16-byte events start at 0 and 16.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        const FileState now = stateOf(m_fileFd);
        const FileEvents events = fileEventsFromInotify(mask, m_last, now);
        m_last = now;
        if (!events)
            continue;
        const bool followed = (events & (FileEvent::Delete | FileEvent::Rename)) && followNewFile();
        // The block copies the handler, so it does not need this object when it runs.
        m_queue->async([handler = m_handler, events, followed] { handler(events, followed); });
    }
    m_running = false;
}

// After an atomic save a new file holds the path: watch that one from now on
// instead of the old file nobody will write again.
bool FileEventSource::followNewFile()
{
    struct stat atPath {};
    struct stat held {};
    if (::stat(m_path.constData(), &atPath) != 0 || ::fstat(m_fileFd, &held) != 0)
        return false;
    // Inode numbers are unique only within one device, so both are compared.
    if (atPath.st_ino == held.st_ino && atPath.st_dev == held.st_dev)
        return false;
    const int newFd = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
    if (newFd < 0)
        return false;
    const QByteArray opened = "/proc/self/fd/" + QByteArray::number(newFd);
    // The new watch comes first, so a failure leaves the old one working.
    const int newWatch = ::inotify_add_watch(m_inotifyFd, opened.constData(), kWatchMask);
    if (newWatch < 0) {
        ::close(newFd);
        return false;
    }
    ::inotify_rm_watch(m_inotifyFd, m_watch);
    ::close(m_fileFd);
    m_fileFd = newFd;
    m_watch = newWatch;
    m_last = stateOf(m_fileFd);
    return true;
}
