#include "configurator/engine/panes/LogsViewQuery.h"

#include "configurator/engine/process/Globals.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/system/TRVSystemUser.h"

#include <atomic>

struct LogsViewQuery::Shared {
    std::atomic<quint64> generation{0};
};

std::function<QDateTime()> &LogsViewQuery::clock()
{
    static std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    return now;
}

LogsViewQuery::Bounds LogsViewQuery::today(const QDateTime &now)
{
    const QDateTime local = now.toLocalTime();
    return {double(local.date().startOfDay(Qt::LocalTime).toMSecsSinceEpoch()) / 1000.0,
            double(now.toMSecsSinceEpoch()) / 1000.0};
}

LogsViewQuery::Bounds LogsViewQuery::lastSevenDays(const QDateTime &now)
{
    const double to = double(now.toMSecsSinceEpoch()) / 1000.0;
    return {to - 604800.0, to};
}

LogsViewQuery::Bounds LogsViewQuery::between(const QDateTime &from, const QDateTime &to)
{
    return {double(from.toMSecsSinceEpoch()) / 1000.0, double(to.toMSecsSinceEpoch()) / 1000.0};
}

TRVSQLQuery LogsViewQuery::sqlQueryCopy()
{
    return sqlQuery();
}

TRVLog::EnvironmentPtr LogsViewQuery::configuratorEnvironment()
{
    // The tables live as long as the process; the records read and fill
    // them on the main thread.
    static const TRVLog::EnvironmentPtr environment = [] {
        auto made = std::make_shared<TRVLog::Environment>();
        made->portNames = &portNames();
        made->uidNameCache = &userNameCache();
        made->systemUsers = &allSystemUsers();
        return made;
    }();
    return environment;
}

LogsViewQuery::LogsViewQuery(TRVSQLQuery reader) : m_shared(std::make_shared<Shared>()), m_reader(std::move(reader))
{
}

LogsViewQuery::~LogsViewQuery()
{
    cancel();
}

void LogsViewQuery::cancel()
{
    ++m_shared->generation;
}

void LogsViewQuery::request(Bounds bounds, QObject *context, std::function<void(Records)> done)
{
    const quint64 generation = ++m_shared->generation;
    const std::weak_ptr<Shared> weak = m_shared;
    const QPointer<QObject> target(context);
    const TRVSQLQuery reader = m_reader;
    const TRVLog::EnvironmentPtr environment = m_environment;
    logReaderQueue().async([=, done = std::move(done)] {
        // A request already replaced is not read at all.
        if (const auto shared = weak.lock(); !shared || shared->generation != generation)
            return;
        const LogRows rows = reader.doQuery(bounds.from, bounds.to);
        DispatchQueue::main().async([=] {
            const auto shared = weak.lock();
            if (!shared || shared->generation != generation || !target)
                return;
            Records records;
            records.reserve(rows.size());
            LogRowTexts texts;
            for (qsizetype i = 0; i < rows.size(); ++i)
                records.append(TRVLog::create(rows.values(i), texts, environment));
            done(std::move(records));
        });
    });
}
