#pragma once
#include "LogDatabase.h"
#include "LogRecordInfo.h"
#include "platform/foundation/RateLimitedReport.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/types.h>
#include <vector>

// The one writer of the log table. The capture thread hands records over
// through a bounded queue and never waits; the writer keeps one connection
// and one prepared insertion, and commits rows in batches of at most
// `batchRows` or `batchTime`, whichever comes first, each in one
// transaction. A batch that fails is kept and tried again, so a lock held
// by a reader or a purge costs time, never rows; so does a full disk, the
// records waiting in memory until there is room. A damaged database is no
// reason to wait: it is kept aside, a new one takes its place and the
// batch goes there. A database without its table (made while the disk was
// full) is made whole before a row goes in, as soon as there is room. A
// file put in place of the open one, or its removal, is noticed before the
// next batch and within a second while idle: the writer goes on with the
// file at the name (made again when none is there), never with one nobody
// can reach, and its state says so. Every failure logged names its cause.
class LogWriter {
public:
    struct Options {
        QString path = logDatabasePath();
        qsizetype capacity = 200000;
        int batchRows = 500;
        std::chrono::milliseconds batchTime{100};
        // NORMAL keeps every committed row through a crash of the process;
        // FULL also through a power loss, at a cost.
        bool synchronousFull = false;
    };

    explicit LogWriter(Options options);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Queues a record; when the queue is full the record is dropped and
    // counted (false). Never blocks for longer than a queue lock.
    bool enqueue(LogRecordInfo record);

    // The writer's loop: runs on the calling thread (the daemon's "sqlqueue")
    // until stop(), committing what was queued before it returns.
    void run();
    // Asks run() to finish and waits until it has.
    void stop();
    // Waits until every record queued so far is committed (tests, benchmarks).
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    // At start, before anyone else opens the database: keeps a damaged
    // write-ahead log (logDatabaseWalLoss) aside with its database, puts a
    // copy of both in their place and tells how many records SQLite
    // recovered from it; keeps a damaged database aside and tells so
    // (logDatabaseDamage). False when it is damaged and could not be moved.
    bool repairIfDamaged();

    // The database's state in words for the daemon's clients: what was kept
    // aside and why, and the cause of writes failing now. Empty when the
    // log is written and nothing happened to it.
    QString stateText() const;

    quint64 committed() const { return m_committed.load(); }
    quint64 dropped() const { return m_drops.total(); }

private:
    bool openConnection();
    bool commit(const std::vector<LogRecordInfo> &batch);
    void closeConnection();
    // Records why the last statement failed (from the connection's error).
    bool failed(int resultCode);
    // The start's answer to a damaged write-ahead log (repairIfDamaged).
    void keepDamagedLogAside(const QString &loss);
    // Moves the damaged database aside and prepares a new one.
    bool keepAside(const QString &cause);
    // Makes the table when the open file lacks it; false (why in
    // m_lastFailure) while it cannot be made.
    bool makeWhole();
    // The open connection's file is no longer the one at the path: the
    // connection is closed, so that the next batch opens the file there.
    void leaveReplacedFile();
    // The connection opened after leaving a file: the state says so.
    void noteFollowedFile();
    // The state's sentence on the damaged database; under m_stateMutex.
    QString keptAsideText() const;

    const Options m_options;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<LogRecordInfo> m_queue;
    qsizetype m_inFlight = 0;
    bool m_stopping = false;
    bool m_running = false;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_insert = nullptr;
    std::atomic<quint64> m_committed{0};
    RateLimitedReport m_drops;
    RateLimitedReport m_failures;
    LogWriteFailure m_lastFailure;   // the writer's thread only

    // The file the connection has open, as it was at the path.
    dev_t m_device = 0;
    ino_t m_inode = 0;

    mutable std::mutex m_stateMutex;
    QString m_walLoss;       // what became of a damaged write-ahead log at the start
    QString m_keptAside;     // what happened to the last damaged database
    QString m_newStarted;    // when its successor was made whole; empty until then
    QString m_failingNow;    // the cause while writes fail
    QString m_leftFile;      // how the file last left went: "replaced", "removed or moved"
    QString m_followed;      // what the writer did when it last left a file
};
