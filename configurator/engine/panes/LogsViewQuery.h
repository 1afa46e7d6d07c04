#pragma once
#include "model/logs/TRVLog.h"
#include "model/logs/TRVSQLQuery.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

class QObject;

// What the logs view asks of the log file: the rows of a range, read on
// logReaderQueue() so a large file never holds up the window. Answers come
// back on the main thread, where the records are built (they read tables
// the main thread owns); an answer to a request that a newer one replaced is
// dropped.
class LogsViewQuery {
public:
    enum Range { Today = 0, LastSevenDays = 1, Custom = 2 };
    struct Bounds {
        double from = 0;
        double to = 0;
    };
    using Records = QList<std::shared_ptr<TRVLog>>;

    // The views' clock (tests set it).
    static std::function<QDateTime()> &clock();
    // From the start of the clock's day, in the local time zone, to now.
    static Bounds today(const QDateTime &now);
    // The 604,800 seconds before now, not whole days.
    static Bounds lastSevenDays(const QDateTime &now);
    static Bounds between(const QDateTime &from, const QDateTime &to);

    explicit LogsViewQuery(TRVSQLQuery reader = sqlQueryCopy());
    ~LogsViewQuery();

    void setReader(TRVSQLQuery reader) { m_reader = std::move(reader); }
    const TRVSQLQuery &reader() const { return m_reader; }
    // What the records read: the configurator's port names, accounts and
    // name cache unless set.
    void setLogEnvironment(TRVLog::EnvironmentPtr environment) { m_environment = std::move(environment); }
    const TRVLog::EnvironmentPtr &logEnvironment() const { return m_environment; }

    // Reads the range; `done` runs on the main thread with the records
    // unless `context` is gone or a newer request was made meanwhile.
    void request(Bounds bounds, QObject *context, std::function<void(Records)> done);
    // Forgets every request made so far (their answers are dropped).
    void cancel();

private:
    static TRVSQLQuery sqlQueryCopy();
    static TRVLog::EnvironmentPtr configuratorEnvironment();
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    TRVSQLQuery m_reader;
    TRVLog::EnvironmentPtr m_environment = configuratorEnvironment();
};
