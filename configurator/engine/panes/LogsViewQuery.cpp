/*
 * Turns a time range into log records and hands them over on the main thread. Each request takes a
 * number from a counter that its pending answer can also see; rows, errors and a request that
 * could not be sent all go through one delivery step, which compares the numbers before it builds
 * anything. A newer request, a cancel or the destructor raises the counter, and older answers then
 * fall away. The range helpers give seconds since the epoch, the form in which the bounds are
 * sent.
 */
#include "configurator/engine/panes/LogsViewQuery.h"

#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/panes/LogDatabasePane.h"
#include "configurator/engine/process/Globals.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/system/TRVSystemUser.h"
#include "platform/xpc/XPCRecordTable.h"

#include <QPointer>
#include <atomic>

// The query owns this and pending answers hold it weakly, so a late answer can tell that the query
// is gone without touching it.
struct LogsViewQuery::Shared {
    std::atomic<quint64> generation{0};
};

// Hands out a reference, so assigning to it replaces the clock for all later callers.
std::function<QDateTime()> &LogsViewQuery::clock()
{
    static std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    return now;
}

LogsViewQuery::Bounds LogsViewQuery::today(const QDateTime &now)
{
    // The day is taken from the local time, since a UTC date can differ from it. startOfDay also
    // copes with days whose midnight is skipped by a clock change.
    const QDateTime local = now.toLocalTime();
    return {double(local.date().startOfDay(Qt::LocalTime).toMSecsSinceEpoch()) / 1000.0,
            double(now.toMSecsSinceEpoch()) / 1000.0};
}

LogsViewQuery::Bounds LogsViewQuery::lastSevenDays(const QDateTime &now)
{
    const double to = double(now.toMSecsSinceEpoch()) / 1000.0;
    // 604,800 is 7 * 86,400. For to = 1,000,000 the range starts at 395,200.
    return {to - 604800.0, to};
}

LogsViewQuery::Bounds LogsViewQuery::between(const QDateTime &from, const QDateTime &to)
{
    // Dividing by 1000.0 keeps the milliseconds: 1,500 ms becomes 1.5.
    return {double(from.toMSecsSinceEpoch()) / 1000.0, double(to.toMSecsSinceEpoch()) / 1000.0};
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

LogsViewQuery::LogsViewQuery() : m_shared(std::make_shared<Shared>()) {}

LogsViewQuery::~LogsViewQuery()
{
    cancel();
}

void LogsViewQuery::cancel()
{
    // If request 1 is pending, the counter goes from 1 to 2, and the answer that still carries 1
    // no longer matches.
    ++m_shared->generation;
}

void LogsViewQuery::request(Bounds bounds, QObject *context, std::function<void(Answer)> done)
{
    // Taken before anything is sent, so the earlier request is outdated even if this one cannot be
    // asked.
    const quint64 generation = ++m_shared->generation;
    const std::weak_ptr<Shared> weak = m_shared;
    const QPointer<QObject> target(context);
    // Copied now, so a later setLogEnvironment does not change how the rows of this request are
    // read.
    const TRVLog::EnvironmentPtr environment = m_environment;
    // The reply or the error comes on the connection's thread; only the
    // newest request's reaches the view, on the main thread.
    auto deliver = [weak, generation, target, done = std::move(done)](std::function<Answer()> make) {
        // The checks run inside the queued block because a newer request may arrive while it
        // waits. Passing a maker instead of a finished answer means that a dropped answer costs no
        // record building.
        DispatchQueue::main().async([=] {
            const auto shared = weak.lock();
            if (!shared || shared->generation != generation || !target)
                return;
            done(make());
        });
    };
    const bool asked = pfRecorddHelper().queryRows(
        bounds.from, bounds.to,
        [deliver, environment](XPCRecordTable rows) {
            // The table is read where the reply lies; the records share its texts.
            auto table = std::make_shared<const XPCRecordTable>(std::move(rows));
            deliver([table, environment] {
                Answer answer;
                answer.records.reserve(table->size());
                // Made once for the whole table and passed to every row, so the columns are not
                // worked out again per record.
                const TRVLog::TableColumns columns(*table);
                for (qsizetype r = 0; r < table->size(); ++r)
                    answer.records.append(TRVLog::create(*table, r, columns, environment));
                return answer;
            });
        },
        [deliver](const XPCError &error) {
            PFRecorddHelper::logRecorddXPCError(error);
            const QString problem = LogDatabasePane::readProblem(error);
            deliver([problem] { return Answer{{}, problem}; });
        });
    // This path is queued like the others, so `done` does not run before request has returned to a
    // caller on the main thread.
    if (!asked)
        deliver([] { return Answer{{}, LogDatabasePane::kDaemonWarning}; });
}
