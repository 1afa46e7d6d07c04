#pragma once
#include "FileEvents.h"

#include <QByteArray>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class DispatchQueue;

// The kernel side of a file watch: an inotify watch on the file it opened
// (so it follows the file object, not the name, as long as it is open) and
// a thread that turns each batch of inotify events into one delivery on the
// given queue. After an atomic save it moves on to the new file at the path.
class FileEventSource {
public:
    // followedNewFile: a new file had taken the path and is watched now.
    using Handler = std::function<void(FileEvents events, bool followedNewFile)>;

    FileEventSource(QByteArray path, std::shared_ptr<DispatchQueue> queue, Handler handler);
    ~FileEventSource();
    FileEventSource(const FileEventSource &) = delete;
    FileEventSource &operator=(const FileEventSource &) = delete;

    // false when the file could not be opened or watched.
    bool start();
    // Ends the thread; deliveries already queued still run.
    void stop();
    bool isRunning() const { return m_running; }

private:
    void run();
    bool followNewFile();

    const QByteArray m_path;
    const std::shared_ptr<DispatchQueue> m_queue;
    const Handler m_handler;
    int m_inotifyFd = -1;
    int m_wakeFd = -1;
    int m_fileFd = -1;
    int m_watch = -1;
    FileState m_last;
    std::thread m_thread;
    std::atomic<bool> m_running {false};
};
