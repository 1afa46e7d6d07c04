#pragma once
#include "LogDatabase.h"
#include "LogRows.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <utility>

// A read-only connection to the log file kept open from one query to the
// next, so that its schema and cache outlive a query. The file is read,
// never mapped: a file cut short under a mapping ends the process with a
// bus error, where a read answers an error the query reports. Opened again
// when the path names another file than the one open (the file was
// replaced) and after a statement could not be prepared. One thread at a
// time.
class LogReadConnection {
public:
    explicit LogReadConnection(QString path = logDatabasePath(), int busyTimeoutMs = kLogBusyTimeoutMs);
    ~LogReadConnection();
    LogReadConnection(const LogReadConnection &) = delete;
    LogReadConnection &operator=(const LogReadConnection &) = delete;

    const QString &path() const { return m_path; }
    // nullptr when the file cannot be opened.
    sqlite3 *get();
    // Closes the connection; the next get() opens one again.
    void drop();

    // The row count this connection last read, while no connection has
    // written to the file since (a count walks a large log's whole index);
    // the file's version as read now in *version, for rememberCount.
    std::optional<qint64> rememberedCount(std::optional<qint64> *version);
    void rememberCount(qint64 count, std::optional<qint64> version);

private:
    // SQLite's count of changes by other connections, as this one sees it.
    std::optional<qint64> dataVersion();

    QString m_path;
    int m_busyTimeoutMs;
    sqlite3 *m_db = nullptr;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::optional<qint64> m_count;
    qint64 m_countVersion = 0;
};

// The queries of the log table and the dictionaries they answer. Each call
// opens its own connection and closes it before it returns, unless the
// queries read through a held one. Failures are printed and answer the
// empty or zero result.
class LogQueries {
public:
    explicit LogQueries(QString path = logDatabasePath(), bool readOnly = false)
        : m_path(std::move(path)), m_readOnly(readOnly)
    {
    }
    // Read-only, through `held`, on the thread that uses it.
    explicit LogQueries(std::shared_ptr<LogReadConnection> held)
        : m_path(held->path()), m_readOnly(true), m_held(std::move(held))
    {
    }

    // Counts, grouped: the keys "label", "value", "isIP", "isPort".
    // Chart entries: {"value": count}.
    struct CountAnswer {
        QVariantList rows;
        QVariantList chart;
    };

    qint64 countRows() const;
    // 0 when there is no row (or none could be read).
    double oldestEpoch() const;
    double newestEpoch() const;
    // Rows with from < EPOCH < to, newest first, at most kMaxRows.
    QVariantList queryRows(double from, double to) const;
    // The same rows, compact; their dictionaries are those of queryRows.
    LogRows readRows(double from, double to) const;
    // Grouped by one of the twelve column names; any other text answers an
    // empty array without touching the database.
    QVariantList countByColumn(double since, const QString &action, const QString &direction,
                               const QString &column) const;
    CountAnswer countPortsForAddress(double since, const QString &address, const QString &action,
                                     const QString &direction) const;
    CountAnswer countAddressesForPort(double since, qint64 port, const QString &action,
                                      const QString &direction) const;
    // Deletes the rows older than endDate; a date that is not a finite number
    // deletes nothing.
    void purgeRows(double endDate) const;

    // A group count larger than this many groups keeps its largest ones
    // (0: no limit), so that an answer always fits in one message.
    void setMaxGroups(int maxGroups) { m_maxGroups = maxGroups; }
    // How long a read-only connection waits for the writer's lock.
    void setBusyTimeout(int milliseconds) { m_busyTimeoutMs = milliseconds; }

    static constexpr int kMaxRows = 1000;
    static const QStringList &columnNames();

    // "dd MMMM yyyy HH:mm:ss" in the local time zone (14 November 2023 22:13:20).
    static QString formatRecordDate(double epoch);
    // The daemon's answer for the oldest or newest record: its date as
    // above, or empty when the log holds none (oldestEpoch's 0).
    static QString recordDateAnswer(double epoch);
    // A number as the log lines write it: shortest round-trip digits, with
    // ".0" for a whole number, always with a decimal point.
    static QString decimalText(double value);

private:
    // A connection for one call: the held one, or one of its own that
    // closes with it.
    class Connection {
    public:
        Connection(sqlite3 *db, LogReadConnection *held) : m_db(db), m_held(held) {}
        ~Connection();
        Connection(const Connection &) = delete;
        Connection &operator=(const Connection &) = delete;
        sqlite3 *get() const { return m_db; }
        // A statement could not be prepared: a held connection is opened
        // afresh for the next call.
        void failed() const;

    private:
        sqlite3 *m_db;
        LogReadConnection *m_held;
    };
    Connection open() const;
    template <class R, class Read>
    R rowQuery(double from, double to, Read read) const;
    // The EPOCH of the one row the statement answers, 0 for none.
    double epochAtEnd(const char *sql) const;
    CountAnswer groupedCount(const char *sql, int labelColumnKind, double since, const QString &action,
                             const QString &direction, const QVariant &extra) const;

    QString m_path;
    bool m_readOnly = false;
    int m_maxGroups = 0;
    int m_busyTimeoutMs = kLogBusyTimeoutMs;
    std::shared_ptr<LogReadConnection> m_held;
};
