#pragma once
#include "LogDatabase.h"
#include "LogRecordInfo.h"
#include "RateLimitedReport.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// The one writer of the log table. The capture thread hands records over
// through a bounded queue and never waits; the writer keeps one connection
// and one prepared insertion, and commits rows in batches of at most
// `batchRows` or `batchTime`, whichever comes first, each in one
// transaction. A batch that fails is kept and tried again, so a lock held
// by a reader or a purge costs time, never rows.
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

    quint64 committed() const { return m_committed.load(); }
    quint64 dropped() const { return m_drops.total(); }

private:
    bool openConnection();
    bool commit(const std::vector<LogRecordInfo> &batch);
    void closeConnection();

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
};
