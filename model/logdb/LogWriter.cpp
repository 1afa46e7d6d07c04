/*
 * Takes decoded records into a bounded queue and writes them to the SQLite log from the thread in
 * run(), one transaction per batch. A failed batch is tried again until it is written or a stop
 * gives it up, while new records gather in the queue. Each attempt goes through commit(), which
 * leaves a file replaced at the path and opens or makes the database when needed. m_mutex guards
 * the queue and the running flags, m_stateMutex the sentences that stateText() joins.
 */
#include "LogWriter.h"

#include "model/logdb/LogQueries.h"
#include "model/logdb/TVSQLite.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <sys/stat.h>

namespace {
// commit() binds the values in exactly this order. The record's ipver is not stored.
const char *const kInsert = "INSERT INTO LOGS (EPOCH,UID,RULE,ACTION,DIRECTION,INTERFACE,SRCIP,SRCPORT,DSTIP,"
                            "DSTPORT,PROTO) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the string has to stay unchanged
// until the statement has run, as the batch in commit() does.
void bindText(sqlite3_stmt *stmt, int index, const std::string &text)
{
    sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_STATIC);
}
} // namespace

LogWriter::LogWriter(Options options)
    : m_options(std::move(options)),
      m_drops(QStringLiteral("pfrecordd: record queue full, dropped a log record")),
      m_failures(QStringLiteral("pfrecordd: writing the log database failed, retrying"))
{
}

LogWriter::~LogWriter()
{
    stop();
    closeConnection();
}

bool LogWriter::enqueue(LogRecordInfo record)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() < size_t(m_options.capacity)) {
            m_queue.push_back(std::move(record));
            // Wakes the writer only when it can act: the first record ends its idle wait, the one
            // that fills a batch ends the gathering. With batchRows at 100, records 1 and 100
            // notify, 2 to 99 do not.
            if (m_queue.size() == 1 || m_queue.size() == size_t(m_options.batchRows))
                m_wake.notify_one();
            return true;
        }
    }
    m_drops.note();
    return false;
}

// Brings up m_db and m_insert, whichever is missing, and leaves the reason in m_lastFailure when
// it cannot. A failed insert in commit() drops only the statement, which is then prepared again on
// the same connection.
bool LogWriter::openConnection()
{
    if (m_insert)
        return true;
    if (!m_db) {
        // A folder or a link at the path would refuse every open for good.
        if (const std::optional<QString> damage = logDatabaseDamage(m_options.path); damage && !keepAside(*damage))
            return false;
        auto open = [this] {
            int opened = SQLITE_OK;
            m_db = openLogDatabase(m_options.path, &opened);
            if (!m_db)
                return failed(opened);
            if (opened != SQLITE_OK) {
                failed(sqlite3_extended_errcode(m_db));
                closeConnection();
                return false;
            }
            // Keeps the device and inode now at the path. leaveReplacedFile() compares them
            // through the same lstat(), so both see a link itself and not its target.
            struct stat st{};
            if (lstat(QFile::encodeName(m_options.path).constData(), &st) != 0) {
                closeConnection();
                return failed(SQLITE_CANTOPEN);
            }
            m_device = st.st_dev;
            m_inode = st.st_ino;
            noteLogWriterFile(m_options.path, LogFileIdentity{m_device, m_inode});
            return true;
        };
        if (!open())
            return false;
        if (!TVSQLite::isWhole(m_db)) {
            // The journal mode changes only on a connection of its own.
            closeConnection();
            if (!makeWhole() || !open())
                return false;
        }
        runLogStatement(m_db, m_options.synchronousFull ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
        noteFollowedFile();
    }
    if (sqlite3_prepare_v2(m_db, kInsert, -1, &m_insert, nullptr) != SQLITE_OK) {
        printLine(QStringLiteral("error preparing insert: ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
        sqlite3_finalize(m_insert);
        m_insert = nullptr;
        return failed(sqlite3_extended_errcode(m_db));
    }
    return true;
}

bool LogWriter::makeWhole()
{
    LogWriteFailure failure;
    if (!TVSQLite(m_options.path).prepareTables(&failure)) {
        m_lastFailure = failure;
        m_lastFailure.cause = QStringLiteral("the log database cannot be made: %1").arg(failure.cause);
        return false;
    }
    std::lock_guard lock(m_stateMutex);
    // The date is set only when a damaged file was moved aside and no start was told for it yet,
    // so an ordinary new database stays silent and a second call does not change the date.
    if (!m_keptAside.isEmpty() && m_newStarted.isEmpty()) {
        m_newStarted = LogQueries::formatRecordDate(double(QDateTime::currentMSecsSinceEpoch()) / 1000);
        systemLog(LOG_NOTICE, QStringLiteral("pfrecordd: a new log database %1 was started on %2.")
                                  .arg(m_options.path, m_newStarted));
    }
    return true;
}

// Needs an open m_db. An open file stays writable after it is renamed or deleted, so without this
// check the records would go on into a file no longer at the path. After the close,
// openConnection() opens or makes what belongs at the name.
void LogWriter::leaveReplacedFile()
{
    struct stat st{};
    const bool present = lstat(QFile::encodeName(m_options.path).constData(), &st) == 0;
    if (present && st.st_dev == m_device && st.st_ino == m_inode)
        return;
    systemLog(LOG_WARNING,
              QStringLiteral("pfrecordd: the log database %1 was %2 while it was written: the records go to the file "
                             "now at that name.")
                  .arg(m_options.path, present ? QStringLiteral("replaced") : QStringLiteral("removed or moved")));
    // What the old file's log holds goes into the old file, so that none of
    // it is ever read as part of the new one.
    runLogStatement(m_db, "PRAGMA wal_checkpoint(TRUNCATE)");
    closeConnection();
    // A missing "-wal" also has size 0 and passes. One with content is left, since it may hold
    // records that the checkpoint did not move.
    if (!present && QFileInfo(m_options.path + QStringLiteral("-wal")).size() == 0) {
        // The companions at the name are the old file's, its log written
        // into it. Gone, they are made afresh for the new one: the reader of
        // this process may still map the old "-shm", which the new file's
        // first connection would otherwise cut to nothing under it.
        for (const char *companion : {"-wal", "-shm"})
            QFile::remove(m_options.path + QLatin1String(companion));
    }
    std::lock_guard lock(m_stateMutex);
    m_leftFile = present ? QStringLiteral("replaced") : QStringLiteral("removed or moved");
}

void LogWriter::noteFollowedFile()
{
    std::lock_guard lock(m_stateMutex);
    if (m_leftFile.isEmpty())
        return;
    const QString date = LogQueries::formatRecordDate(double(QDateTime::currentMSecsSinceEpoch()) / 1000);
    m_followed = QStringLiteral("The log database %1 was %2 while it was written: %3 on %4.")
                     .arg(m_options.path, m_leftFile,
                          m_leftFile == QLatin1String("replaced")
                              ? QStringLiteral("the records go to the file put at its name since")
                              : QStringLiteral("it was made again at its name"),
                          date);
    m_leftFile.clear();
    systemLog(LOG_NOTICE, QStringLiteral("pfrecordd: ") + m_followed);
}

// Returns false in every case, so a caller can end with it. To report an SQLite error it has to
// run before the connection is closed or used again, because sqlite3_errmsg() tells only of the
// latest call.
bool LogWriter::failed(int resultCode)
{
    m_lastFailure = logWriteFailure(resultCode, m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                                     : QString::fromUtf8(sqlite3_errstr(resultCode)));
    return false;
}

// True means that the damaged file is out of the way, even when a new one could not be made yet:
// the caller goes on, and a later open tries again. False means that it could not be moved.
bool LogWriter::keepAside(const QString &cause)
{
    closeConnection();
    QString error;
    const std::optional<QString> aside = keepDamagedLogDatabaseAside(m_options.path, &error);
    if (!aside) {
        m_lastFailure.kind = LogWriteFailure::Damaged;
        m_lastFailure.cause =
            QStringLiteral("the database file is damaged (%1) and %2").arg(cause, error);
        // run() passes this detail back here when openConnection() failed this way; the whole
        // sentence above would be wrapped into itself.
        m_lastFailure.detail = cause;
        return false;
    }
    // Built before m_lastFailure changes: run() passes m_lastFailure.detail as the cause, so the
    // reference may name a part of it.
    const QString kept =
        QStringLiteral("The log database %1 was damaged (%2): it was kept as %3").arg(m_options.path, cause, *aside);
    LogWriteFailure failure;
    const bool made = TVSQLite(m_options.path).prepareTables(&failure);
    QString told;
    {
        std::lock_guard lock(m_stateMutex);
        m_keptAside = kept;
        m_newStarted = made ? LogQueries::formatRecordDate(double(QDateTime::currentMSecsSinceEpoch()) / 1000)
                            : QString();
        told = keptAsideText();
    }
    if (!made) {
        // Made at a later batch, once there is room; the rows wait in memory.
        m_lastFailure = failure;
        m_lastFailure.cause = QStringLiteral("the log database cannot be made: %1").arg(failure.cause);
        told = kept + QStringLiteral("; a new one cannot be made yet: %1.").arg(failure.cause);
    }
    systemLog(LOG_ERR, QStringLiteral("pfrecordd: ") + told);
    return true;
}

// Reads both fields without locking: the caller holds m_stateMutex, as keepAside() and stateText()
// do.
QString LogWriter::keptAsideText() const
{
    if (m_keptAside.isEmpty())
        return {};
    return m_newStarted.isEmpty() ? m_keptAside + QStringLiteral("; a new one is not made yet.")
                                  : m_keptAside + QStringLiteral(" and a new one was started on %1.").arg(m_newStarted);
}

// Must not overlap run(), since keepAside() closes the connection and sets m_lastFailure without a
// lock. False only when a damaged database could not be moved away; damage to the log alone still
// gives true.
bool LogWriter::repairIfDamaged()
{
    // Before the probe below: its connection recovers the log.
    if (const std::optional<QString> loss = logDatabaseWalLoss(m_options.path))
        keepDamagedLogAside(*loss);
    const std::optional<QString> damage = logDatabaseDamage(m_options.path);
    if (!damage || keepAside(*damage))
        return true;
    systemLog(LOG_ERR, QStringLiteral("pfrecordd: ") + m_lastFailure.cause);
    return false;
}

void LogWriter::keepDamagedLogAside(const QString &loss)
{
    const QString damaged = QStringLiteral("The log database's write-ahead log %1-wal was damaged (%2)")
                                .arg(m_options.path, loss);
    // The database goes aside with its log as it is, for whoever wants to
    // look at what the log held; a copy of both takes its place, from
    // which SQLite recovers what reads back.
    QString error;
    QString told;
    const std::optional<QString> aside = keepDamagedLogDatabaseAside(m_options.path, &error);
    // If nothing could be moved aside, no copy is tried, and the else branch tells of that as well
    // as of a copy that worked.
    if (aside && !copyLogDatabase(*aside, m_options.path, &error)) {
        told = damaged + QStringLiteral(": it was kept with its database as %1, which could not be copied back (%2): "
                                        "the records before it are there only, and a new database is started.")
                             .arg(*aside, error);
    } else {
        told = aside ? damaged + QStringLiteral(": it was kept with its database as %1").arg(*aside)
                     : damaged + QStringLiteral(" and could not be kept aside (%1)").arg(error);
        told += QStringLiteral("; %1 records were recovered, and some written since the last checkpoint may be lost.")
                    .arg(LogQueries(m_options.path).countRows());
    }
    systemLog(LOG_ERR, QStringLiteral("pfrecordd: ") + told);
    std::lock_guard lock(m_stateMutex);
    m_walLoss = told;
}

QString LogWriter::stateText() const
{
    // Empty when there is nothing to tell. The first three parts stay once set, while the failure
    // line goes when a batch is written again.
    std::lock_guard lock(m_stateMutex);
    QStringList parts;
    if (!m_walLoss.isEmpty())
        parts << m_walLoss;
    if (!m_keptAside.isEmpty())
        parts << keptAsideText();
    if (!m_followed.isEmpty())
        parts << m_followed;
    if (!m_failingNow.isEmpty())
        parts << QStringLiteral("Writing the log database fails: %1; the records wait in memory.").arg(m_failingNow);
    return parts.join(QLatin1Char('\n'));
}

// Can be called again, as both pointers are cleared. The statement is finalized while m_db is
// open, since its error text comes from that handle.
void LogWriter::closeConnection()
{
    if (m_db)
        noteLogWriterFile(m_options.path, std::nullopt);
    if (m_insert && sqlite3_finalize(m_insert) != SQLITE_OK)
        printLine(QStringLiteral("error finalizing prepared statement: ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
    m_insert = nullptr;
    if (m_db)
        closeLogDatabase(m_db);
    m_db = nullptr;
}

// Writes the whole batch or nothing. If row 30 of 50 fails, the rollback takes back the 29 before
// it, so run() can pass the same batch again without storing a record twice.
bool LogWriter::commit(const std::vector<LogRecordInfo> &batch)
{
    if (m_db)
        leaveReplacedFile();
    if (!openConnection())
        return false;
    // Takes the write lock at the start, so a database held by another writer fails here and not
    // after some rows.
    if (!runLogStatement(m_db, "BEGIN IMMEDIATE"))
        return failed(sqlite3_extended_errcode(m_db));
    for (const LogRecordInfo &r : batch) {
        sqlite3_stmt *s = m_insert;
        sqlite3_bind_double(s, 1, r.epoch);
        sqlite3_bind_int64(s, 2, r.uid);
        bindText(s, 3, r.rule);
        bindText(s, 4, r.action);
        bindText(s, 5, r.direction);
        bindText(s, 6, r.interface);
        bindText(s, 7, r.srcip);
        sqlite3_bind_int64(s, 8, r.srcport);
        bindText(s, 9, r.dstip);
        sqlite3_bind_int64(s, 10, r.dstport);
        bindText(s, 11, r.proto);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        if (rc != SQLITE_DONE) {
            printLine(QStringLiteral("failure inserting foo: ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
            // Read before the rollback, whose own result would replace the error.
            failed(sqlite3_extended_errcode(m_db));
            runLogStatement(m_db, "ROLLBACK");
            // The table may have been replaced under us: prepare again next time.
            sqlite3_finalize(m_insert);
            m_insert = nullptr;
            return false;
        }
    }
    if (!runLogStatement(m_db, "COMMIT")) {
        failed(sqlite3_extended_errcode(m_db));
        // A commit refused by a busy database leaves the transaction open; without the rollback
        // the next BEGIN would fail.
        runLogStatement(m_db, "ROLLBACK");
        return false;
    }
    return true;
}

void LogWriter::run()
{
    {
        std::lock_guard lock(m_mutex);
        // Both flags are handled under one lock, so stop() either sees the writer running or keeps
        // it from starting.
        if (m_stopping)
            return;
        m_running = true;
    }
    std::vector<LogRecordInfo> batch;
    batch.reserve(size_t(m_options.batchRows));
    std::unique_lock lock(m_mutex);
    for (;;) {
        while (!m_stopping && m_queue.empty()) {
            // While idle too: a reader of this process waits for the writer
            // to leave a replaced file before it opens the new one.
            if (m_wake.wait_for(lock, std::chrono::seconds(1)) == std::cv_status::timeout && m_db) {
                // The file is looked at without the lock, so enqueue() is not held up meanwhile.
                lock.unlock();
                leaveReplacedFile();
                lock.lock();
            }
        }
        // Empty here only when stopping, so a stop first works through what is queued.
        if (m_queue.empty())
            break;
        // Set once per batch, so records that trickle in cannot push it back. A full batch or a
        // stop ends the wait sooner.
        const auto deadline = std::chrono::steady_clock::now() + m_options.batchTime;
        while (!m_stopping && m_queue.size() < size_t(m_options.batchRows))
            if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        const size_t take = std::min(m_queue.size(), size_t(m_options.batchRows));
        for (size_t i = 0; i < take; ++i) {
            batch.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        // Set under the same lock that took the records; otherwise waitUntilIdle() could see an
        // empty queue while the batch is still unwritten.
        m_inFlight = qsizetype(take);
        lock.unlock();

        // Counts only failures after a stop was seen. Until then the batch is retried without
        // limit, with pauses of up to 250 milliseconds; afterwards the twentieth failure gives it
        // up, with no pause between attempts.
        int attempts = 0;
        bool written = true;
        bool keptAside = false;
        while (!commit(batch)) {
            // Once per batch, so that a database damaged again at once waits
            // like any other failure.
            if (m_lastFailure.kind == LogWriteFailure::Damaged && !keptAside) {
                keptAside = true;
                if (keepAside(m_lastFailure.detail))
                    continue;
            }
            m_failures.note(1, m_lastFailure.cause);
            {
                std::lock_guard state(m_stateMutex);
                m_failingNow = m_lastFailure.cause;
            }
            lock.lock();
            const bool stopping = m_stopping;
            if (!stopping)
                m_wake.wait_for(lock, std::chrono::milliseconds(250), [&] { return m_stopping; });
            lock.unlock();
            if (stopping && ++attempts >= 20) {
                systemLog(LOG_ERR, QStringLiteral("pfrecordd: %1 log records could not be written: %2")
                                       .arg(batch.size())
                                       .arg(m_lastFailure.cause));
                written = false;
                break;
            }
        }
        if (written) {
            m_committed.fetch_add(batch.size());
            std::lock_guard state(m_stateMutex);
            if (!m_failingNow.isEmpty())
                systemLog(LOG_NOTICE, QStringLiteral("pfrecordd: writing the log database works again"));
            m_failingNow.clear();
        }
        batch.clear();
        lock.lock();
        // Cleared for a batch given up as well, so a waiting caller does not hang on it.
        m_inFlight = 0;
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_running = false;
    m_idle.notify_all();
    lock.unlock();
    closeConnection();
}

// Returns once run() has left its loop, with the queue written or given up, or at once if it is
// not running. Called from the writing thread, it would wait for itself.
void LogWriter::stop()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_idle.wait(lock, [&] { return !m_running; });
}

// True means that nothing is queued or in flight, which includes a batch given up at a stop. A
// batch short of batchRows still waits out batchTime, so the timeout has to be longer than that.
bool LogWriter::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_wake.notify_all();
    return m_idle.wait_for(lock, timeout, [&] { return m_queue.empty() && m_inFlight == 0; });
}
