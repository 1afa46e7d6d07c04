#pragma once
#include "LogDatabase.h"
#include "LogRows.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <utility>

// The queries of the log table and the dictionaries they answer. Each call
// opens its own connection and closes it before it returns. Failures are
// printed and answer the empty or zero result.
class LogQueries {
public:
    explicit LogQueries(QString path = logDatabasePath(), bool readOnly = false)
        : m_path(std::move(path)), m_readOnly(readOnly)
    {
    }

    // Counts, grouped: the keys "label", "value", "isIP", "isPort".
    // Chart entries: {"value": count}.
    struct CountAnswer {
        QVariantList rows;
        QVariantList chart;
    };

    qint64 countRows() const;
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
    // A number as the log lines write it: shortest round-trip digits, with
    // ".0" for a whole number, always with a decimal point.
    static QString decimalText(double value);

private:
    sqlite3 *open() const;
    CountAnswer groupedCount(const char *sql, int labelColumnKind, double since, const QString &action,
                             const QString &direction, const QVariant &extra) const;

    QString m_path;
    bool m_readOnly = false;
    int m_maxGroups = 0;
    int m_busyTimeoutMs = kLogBusyTimeoutMs;
};
