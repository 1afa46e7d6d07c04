#pragma once
#include "model/logdb/LogRows.h"

#include <QString>

// Reads the log table straight from the database file, without the logging
// daemon. Every call opens its own read-only connection (the file is never
// created or written) and closes it before it returns; failures print their
// line and answer 0 or an empty list. The rows answer the daemon's own row
// dictionaries, so records built from either source are the same.
class TRVSQLQuery {
public:
    explicit TRVSQLQuery(QString path);

    QString path() const { return m_path; }

    int getRowsCount() const;
    double getOldestRecordEpoch() const;
    double getNewestRecordEpoch() const;
    // Rows with from < EPOCH < to, newest first, at most 1000.
    LogRows doQuery(double fromEpoch, double toEpoch) const;

    // A reader waits this long for the writer's lock before it gives up.
    static constexpr int kBusyTimeoutMs = 2000;

private:
    QString m_path;
};
