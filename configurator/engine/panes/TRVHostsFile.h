#pragma once
#include "configurator/engine/store/FileWatcher.h"
#include "model/TRVHostsRecord.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The hosts-file pane's logic: it watches the hosts file, reads it into
// records (followed by the switched-off ones of the configuration) and
// changes it only by sending a whole new text to the helper, which writes
// the file in place; the watcher then brings the change back as a re-read.
// Owned by a shared pointer; the pane sets the two display callbacks and
// clears them before it goes.
class TRVHostsFile : public std::enable_shared_from_this<TRVHostsFile> {
public:
    // How long a change settles before the file is read.
    static constexpr int kReadPauseMs = 100;

    QString path;
    // The records shown (main thread).
    QList<TRVHostsRecord::Ptr> hosts;
    // Main queue: the file's text, then the records, after each read.
    std::function<void(const QString &text)> showText;
    std::function<void()> showRecords;

    TRVHostsFile();
    ~TRVHostsFile();

    // Starts the watcher (none when the file is missing), on hostsFileQueue().
    void watchHostsFile();
    void cancel();
    bool isWatching() const { return m_watcher.isWatching(); }
    // Reads the file (any thread) and shows it on the main queue; a failure
    // prints "Error reading hosts file" and keeps what is shown.
    void readHostsFile();
    // One batch of watcher events (on hostsFileQueue()): a change of the
    // contents or the attributes, or a new file at the path, is read after
    // the pause; anything else is left alone.
    void hostsFileChanged(FileEvents events, bool followedNewFile);

    // The add sheet's checks, in order, then the send. The message to show
    // in the sheet when refused; nullopt when the sheet may close (sent, or
    // the file could not be read, which is logged).
    std::optional<QString> addRecord(const QString &address, const QString &hostname);
    // The selection's switched-on records leave the file, its switched-off
    // ones the configuration; hard-coded records are never deleted.
    void deleteRecords(const QList<TRVHostsRecord::Ptr> &selection);
    void disableRecords(const QList<TRVHostsRecord::Ptr> &selection);
    void enableRecords(const QList<TRVHostsRecord::Ptr> &selection);
    // A row's check box was set to the record's `enabled`.
    void setRecordStatus(const TRVHostsRecord::Ptr &record);

    // Sends the whole text to the helper (nothing without a connection).
    static void send(const QString &text);

private:
    std::optional<QString> readForChange() const;
    void removeFromFile(const QList<TRVHostsRecord::Ptr> &records);
    void show(const QString &text);

    FileWatcher m_watcher;
};
