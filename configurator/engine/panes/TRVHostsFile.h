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
// A change that cannot be made is told in words: the file could not be
// read, the helper could not be reached or refused, or the file did not
// come back with the text sent within kWriteBoundMs (the helper logs why).
// Owned by a shared pointer; the pane sets the display callbacks and clears
// them before it goes.
class TRVHostsFile : public std::enable_shared_from_this<TRVHostsFile> {
public:
    // How long a change settles before the file is read.
    static constexpr int kReadPauseMs = 100;
    // How long a sent text may take to show in the file before the change
    // is told as not made.
    static constexpr int kWriteBoundMs = 10000;

    QString path;
    // The records shown (main thread).
    QList<TRVHostsRecord::Ptr> hosts;
    // Main queue: the file's text, then the records, after each read.
    std::function<void(const QString &text)> showText;
    std::function<void()> showRecords;
    // Main queue: why the last change was not made (empty: it was, or a
    // new one is under way).
    std::function<void(const QString &problem)> showProblem;
    // The bound a sent text has to reach the file (kWriteBoundMs unless
    // replaced).
    int writeBoundMs = kWriteBoundMs;

    TRVHostsFile();
    ~TRVHostsFile();

    // Starts the watcher (none when the file is missing), on hostsFileQueue();
    // a read that finds the file later starts it then.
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
    // in the sheet when refused or when the file cannot be read; nullopt
    // when the text was sent and the sheet may close.
    std::optional<QString> addRecord(const QString &address, const QString &hostname);
    // The selection's switched-on records leave the file, its switched-off
    // ones the configuration; hard-coded records are never deleted.
    void deleteRecords(const QList<TRVHostsRecord::Ptr> &selection);
    void disableRecords(const QList<TRVHostsRecord::Ptr> &selection);
    void enableRecords(const QList<TRVHostsRecord::Ptr> &selection);
    // A row's check box was set to the record's `enabled`.
    void setRecordStatus(const TRVHostsRecord::Ptr &record);

    // Sends the whole text to the helper and waits for it in the file; a
    // helper that cannot be reached or refuses is told.
    void send(const QString &text);

    // The words of a file that cannot be read for a change.
    static QString unreadableProblem(const QString &error, const QString &outcome);

private:
    // The file's text, or none with the problem told (`outcome`: what
    // became of the change).
    std::optional<QString> readForChange(const QString &outcome, QString *problem = nullptr);
    void tell(const QString &problem);
    void removeFromFile(const QList<TRVHostsRecord::Ptr> &records);
    void show(const QString &text);

    FileWatcher m_watcher;
    // The last text sent and not yet read back (main thread), and its turn.
    std::optional<QString> m_pending;
    quint64 m_sendCount = 0;
};
