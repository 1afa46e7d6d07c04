#pragma once
#include "platform/foundation/FileEventSource.h"

#include <QString>
#include <memory>

class DispatchQueue;

// One watched file: its events arrive on a queue, batch by batch, and the
// watch moves on to a new file that replaces it by rename. The list-file
// observers and the hosts-file pane share it.
class FileWatcher {
public:
    using Handler = FileEventSource::Handler;

    FileWatcher() = default;
    ~FileWatcher();
    FileWatcher(const FileWatcher &) = delete;
    FileWatcher &operator=(const FileWatcher &) = delete;

    // Starts watching; false, and idle, when the file is missing or cannot
    // be opened or watched, or when this watcher was started before.
    bool start(const QString &path, std::shared_ptr<DispatchQueue> queue, Handler handler);
    // Stops watching and closes the file; safe to call more than once.
    void cancel();
    bool isWatching() const;

private:
    std::unique_ptr<FileEventSource> m_source;
};
