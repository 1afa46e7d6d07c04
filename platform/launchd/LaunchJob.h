#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

// One job property list, as launchd reads it. Unknown keys are ignored;
// keys of the wrong type make the job invalid with a reason.
struct LaunchJob {
    // One entry of StartCalendarInterval; -1 is "any".
    struct CalendarInterval {
        int minute = -1, hour = -1, day = -1, weekday = -1, month = -1;
        bool matches(const QDateTime &localTime) const;
    };

    QString label;
    QString program;             // Program, or the first of ProgramArguments
    QStringList arguments;       // ProgramArguments, or just the program
    bool runAtLoad = false;
    int startInterval = 0;       // seconds; 0 (also for 0 or less in the file) is none
    QList<CalendarInterval> calendarIntervals;
    int exitTimeOut = 20;        // seconds between SIGTERM and SIGKILL
    bool keepAlive = false;      // started again whenever it ends
    int throttleInterval = 10;   // seconds at least between two starts of a kept-alive job
    QStringList machServices;
    QString standardOutPath;
    QString standardErrorPath;
    QString path;                // the file it was read from (mapped into the root)

    static std::optional<LaunchJob> fromDictionary(const QVariantMap &plist, QString *error);
    static std::optional<LaunchJob> fromFile(const QString &path, QString *error);
};

// Whether a job of the launch agents folder ("/Library/LaunchAgents", under
// the system root) runs `executable` at load, that is at every login.
bool launchAgentRunsAtLoad(const QString &executable);
