#pragma once
#include "model/logs/TRVLog.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class QObject;

// What the logs view asks of the log: the rows of a range, from the logging
// daemon's configurator service, which answers the database pane's count
// too, so that the two never tell different stories; the file itself is
// root's and the administrators' group's, which an administrator of the
// root need not be in. Answers come back on the main thread, where the
// records are built (they read tables the main thread owns); an answer to a
// request that a newer one replaced is dropped.
class LogsViewQuery {
public:
    enum Range { Today = 0, LastSevenDays = 1, Custom = 2 };
    struct Bounds {
        double from = 0;
        double to = 0;
    };
    using Records = QList<std::shared_ptr<TRVLog>>;
    // The rows, or in words why there are none to show (the daemon refused
    // this user or could not be reached); then the records are empty.
    struct Answer {
        Records records;
        QString problem;
    };

    // The views' clock (tests set it).
    static std::function<QDateTime()> &clock();
    // From the start of the clock's day, in the local time zone, to now.
    static Bounds today(const QDateTime &now);
    // The 604,800 seconds before now, not whole days.
    static Bounds lastSevenDays(const QDateTime &now);
    static Bounds between(const QDateTime &from, const QDateTime &to);

    LogsViewQuery();
    ~LogsViewQuery();

    // What the records read: the configurator's port names, accounts and
    // name cache unless set.
    void setLogEnvironment(TRVLog::EnvironmentPtr environment) { m_environment = std::move(environment); }
    const TRVLog::EnvironmentPtr &logEnvironment() const { return m_environment; }

    // Asks for the range; `done` runs on the main thread with the answer
    // unless `context` is gone or a newer request was made meanwhile.
    void request(Bounds bounds, QObject *context, std::function<void(Answer)> done);
    // Forgets every request made so far (their answers are dropped).
    void cancel();

private:
    static TRVLog::EnvironmentPtr configuratorEnvironment();
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    TRVLog::EnvironmentPtr m_environment = configuratorEnvironment();
};
