#pragma once
#include "configurator/engine/store/FileWatcher.h"
#include "platform/foundation/FileEvents.h"

#include <QString>
#include <memory>

class DispatchQueue;

// Watches the file of a local address list and reads the list again
// whenever the file changes. The list is found by its table name each time;
// the observer keeps no reference to it.
class TRVFileObserver : public std::enable_shared_from_this<TRVFileObserver> {
public:
    QString path;
    QString tableName;
    // Where the file events arrive, one queue per observer.
    std::shared_ptr<DispatchQueue> readFileQueue;

    TRVFileObserver();
    ~TRVFileObserver();
    TRVFileObserver(const TRVFileObserver &) = delete;
    TRVFileObserver &operator=(const TRVFileObserver &) = delete;

    // Starts watching path; does nothing when the file is missing or cannot
    // be opened, or when this observer was started before. The observer
    // must be owned by a shared pointer.
    void startObserving();
    // Stops watching and closes the file; safe to call more than once.
    void cancel();
    bool isObserving() const;

    // One delivery of events, on readFileQueue. When the file left its path
    // for good the list stops counting as watched; in every case the list
    // is read again and the lists pane refreshed, on the main queue.
    // followedNewFile: a new file had taken the path (an atomic save) and
    // the observer now watches that one.
    void handleEvents(FileEvents events, bool followedNewFile);

private:
    FileWatcher m_watcher;
};

// Main-queue part of an observer's delivery: the list of the table (if it
// still exists) stops counting as watched when `gone`, then reads its file
// again, and the lists pane, when shown, refreshes.
void reloadWatchedList(const QString &tableName, bool gone);
