#include "TRVSQLQuery.h"

#include "model/logdb/LogQueries.h"

TRVSQLQuery::TRVSQLQuery(QString path) : m_path(std::move(path)) {}

namespace {

LogQueries reader(const QString &path)
{
    LogQueries queries(path, true);
    queries.setBusyTimeout(TRVSQLQuery::kBusyTimeoutMs);
    return queries;
}

} // namespace

int TRVSQLQuery::getRowsCount() const
{
    // The table never holds more than a 32-bit count would show; a larger
    // one is clamped rather than wrapped into a negative number.
    return int(qMin<qint64>(reader(m_path).countRows(), std::numeric_limits<int>::max()));
}

double TRVSQLQuery::getOldestRecordEpoch() const
{
    return reader(m_path).oldestEpoch();
}

double TRVSQLQuery::getNewestRecordEpoch() const
{
    return reader(m_path).newestEpoch();
}

LogRows TRVSQLQuery::doQuery(double fromEpoch, double toEpoch) const
{
    return reader(m_path).readRows(fromEpoch, toEpoch);
}
