#include "LogWriter.h"

#include "model/logdb/LogQueries.h"
#include "model/logdb/TVSQLite.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>
#include <QStringList>

namespace {
const char *const kInsert = "INSERT INTO LOGS (EPOCH,UID,RULE,ACTION,DIRECTION,INTERFACE,SRCIP,SRCPORT,DSTIP,"
                            "DSTPORT,PROTO) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";

void bindText(sqlite3_stmt *stmt, int index, const std::string &text)
{
    sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_STATIC);
}
} // namespace

LogWriter::LogWriter(Options options)
    : m_options(std::move(options)),
      m_drops(QStringLiteral("pfrecordd: record queue full, dropped %1 log records (%2 in all)")),
      m_failures(QStringLiteral("pfrecordd: writing the log database failed %1 times (%2 in all), retrying"))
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
            if (m_queue.size() == 1 || m_queue.size() == size_t(m_options.batchRows))
                m_wake.notify_one();
            return true;
        }
    }
    m_drops.note();
    return false;
}

bool LogWriter::openConnection()
{
    if (m_insert)
        return true;
    if (!m_db) {
        // A folder or a link at the path would refuse every open for good.
        if (const std::optional<QString> damage = logDatabaseDamage(m_options.path); damage && !keepAside(*damage))
            return false;
        int opened = SQLITE_OK;
        m_db = openLogDatabase(m_options.path, &opened);
        if (!m_db)
            return failed(opened);
        if (opened != SQLITE_OK) {
            failed(sqlite3_extended_errcode(m_db));
            closeConnection();
            return false;
        }
        runLogStatement(m_db, m_options.synchronousFull ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    }
    if (sqlite3_prepare_v2(m_db, kInsert, -1, &m_insert, nullptr) != SQLITE_OK) {
        printLine(QStringLiteral("error preparing insert: ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
        sqlite3_finalize(m_insert);
        m_insert = nullptr;
        return failed(sqlite3_extended_errcode(m_db));
    }
    return true;
}

bool LogWriter::failed(int resultCode)
{
    m_lastFailure = logWriteFailure(resultCode, m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                                                     : QString::fromUtf8(sqlite3_errstr(resultCode)));
    return false;
}

bool LogWriter::keepAside(const QString &cause)
{
    closeConnection();
    QString error;
    const std::optional<QString> aside = keepDamagedLogDatabaseAside(m_options.path, &error);
    if (!aside) {
        m_lastFailure.kind = LogWriteFailure::Damaged;
        m_lastFailure.cause =
            QStringLiteral("the database file is damaged (%1) and %2").arg(cause, error);
        m_lastFailure.detail = cause;
        return false;
    }
    const QString told = QStringLiteral("The log database %1 was damaged (%2): it was kept as %3 and a new one was "
                                        "started on %4.")
                             .arg(m_options.path, cause, *aside,
                                  LogQueries::formatRecordDate(double(QDateTime::currentMSecsSinceEpoch()) / 1000));
    systemLog(LOG_ERR, QStringLiteral("pfrecordd: ") + told);
    {
        std::lock_guard lock(m_stateMutex);
        m_keptAside = told;
    }
    TVSQLite(m_options.path).prepareTables();
    return true;
}

bool LogWriter::repairIfDamaged()
{
    const std::optional<QString> damage = logDatabaseDamage(m_options.path);
    if (!damage || keepAside(*damage))
        return true;
    systemLog(LOG_ERR, QStringLiteral("pfrecordd: ") + m_lastFailure.cause);
    return false;
}

QString LogWriter::stateText() const
{
    std::lock_guard lock(m_stateMutex);
    QStringList parts;
    if (!m_keptAside.isEmpty())
        parts << m_keptAside;
    if (!m_failingNow.isEmpty())
        parts << QStringLiteral("Writing the log database fails: %1; the records wait in memory.").arg(m_failingNow);
    return parts.join(QLatin1Char('\n'));
}

void LogWriter::closeConnection()
{
    if (m_insert && sqlite3_finalize(m_insert) != SQLITE_OK)
        printLine(QStringLiteral("error finalizing prepared statement: ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
    m_insert = nullptr;
    if (m_db)
        closeLogDatabase(m_db);
    m_db = nullptr;
}

bool LogWriter::commit(const std::vector<LogRecordInfo> &batch)
{
    if (!openConnection())
        return false;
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
        runLogStatement(m_db, "ROLLBACK");
        return false;
    }
    return true;
}

void LogWriter::run()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_running = true;
    }
    std::vector<LogRecordInfo> batch;
    batch.reserve(size_t(m_options.batchRows));
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            break;
        const auto deadline = std::chrono::steady_clock::now() + m_options.batchTime;
        while (!m_stopping && m_queue.size() < size_t(m_options.batchRows))
            if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        const size_t take = std::min(m_queue.size(), size_t(m_options.batchRows));
        for (size_t i = 0; i < take; ++i) {
            batch.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        m_inFlight = qsizetype(take);
        lock.unlock();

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
        m_inFlight = 0;
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_running = false;
    m_idle.notify_all();
    lock.unlock();
    closeConnection();
}

void LogWriter::stop()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_idle.wait(lock, [&] { return !m_running; });
}

bool LogWriter::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_wake.notify_all();
    return m_idle.wait_for(lock, timeout, [&] { return m_queue.empty() && m_inFlight == 0; });
}
