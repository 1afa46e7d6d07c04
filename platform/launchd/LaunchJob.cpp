/*
 * Turns a job's property list into a LaunchJob and answers when its calendar entries are due.
 * Reading a file parses it and hands the dictionary to fromDictionary, which checks the keys one
 * after another and gives up at the first bad one with a reason, so a caller gets either a
 * complete job or none. Nothing is started here; the login check at the end reuses the same reader
 * to look for a program among the agents.
 */
#include "LaunchJob.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Booleans and floating-point values are not accepted, though QVariant could convert them.
bool isInteger(const QVariant &v)
{
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::ULongLong || t == QMetaType::Int || t == QMetaType::UInt;
}

// Fields before a bad one are already written to *out when this returns false, so the caller has
// to drop the entry, as fromDictionary does.
bool readCalendar(const QVariant &v, LaunchJob::CalendarInterval *out)
{
    if (v.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap m = v.toMap();
    struct Field {
        const char *key;
        int *target;
        int low, high;
    } fields[] = {{"Minute", &out->minute, 0, 59},
                  {"Hour", &out->hour, 0, 23},
                  {"Day", &out->day, 1, 31},
                  {"Weekday", &out->weekday, 0, 7},
                  {"Month", &out->month, 1, 12}};
    for (const Field &f : fields) {
        const QVariant value = m.value(QLatin1String(f.key));
        if (!value.isValid())
            continue;
        // An Hour of 24 or a Day of 0 makes the whole job invalid instead of being clamped.
        if (!isInteger(value) || value.toLongLong() < f.low || value.toLongLong() > f.high)
            return false;
        *f.target = int(value.toLongLong());
    }
    return true;
}

} // namespace

// All named fields have to agree, Day and Weekday included. {Hour 3, Minute 0} matches during
// 03:00 each day; {Hour 3} alone matches in each of that hour's 60 minutes, as a field left at -1
// passes.
bool LaunchJob::CalendarInterval::matches(const QDateTime &t) const
{
    const QDate d = t.date();
    // Weekday 0 and 7 are both Sunday; Qt counts Monday 1 … Sunday 7.
    const int wd = d.dayOfWeek() % 7;
    return (minute < 0 || minute == t.time().minute()) && (hour < 0 || hour == t.time().hour())
        && (day < 0 || day == d.day()) && (month < 0 || month == d.month()) && (weekday < 0 || weekday % 7 == wd);
}

std::optional<LaunchJob> LaunchJob::fromDictionary(const QVariantMap &plist, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    LaunchJob job;
    const QVariant label = plist.value(QStringLiteral("Label"));
    if (label.typeId() != QMetaType::QString || label.toString().isEmpty())
        return fail(QStringLiteral("missing Label"));
    job.label = label.toString();
    // The label names a socket and a record; nothing that reaches outside.
    if (job.label.contains(QLatin1Char('/')) || job.label.startsWith(QLatin1Char('.')))
        return fail(QStringLiteral("invalid Label \"%1\"").arg(job.label));

    const QVariant program = plist.value(QStringLiteral("Program"));
    const QVariant arguments = plist.value(QStringLiteral("ProgramArguments"));
    if (program.isValid() && program.typeId() != QMetaType::QString)
        return fail(QStringLiteral("Program is not a string"));
    if (arguments.isValid()) {
        if (arguments.typeId() != QMetaType::QVariantList)
            return fail(QStringLiteral("ProgramArguments is not an array"));
        for (const QVariant &a : arguments.toList()) {
            if (a.typeId() != QMetaType::QString)
                return fail(QStringLiteral("ProgramArguments holds a value that is not a string"));
            job.arguments.append(a.toString());
        }
    }
    // Program wins when both are given, and ProgramArguments then still supplies argv, its first
    // entry included. value(0) of an empty list is an empty string, which the next test refuses.
    job.program = program.isValid() ? program.toString() : job.arguments.value(0);
    if (job.program.isEmpty())
        return fail(QStringLiteral("neither Program nor ProgramArguments"));
    if (job.arguments.isEmpty())
        job.arguments = QStringList{job.program};
    QString refusal;
    // Resolved here only to refuse the job early; job.program keeps the path as written, and
    // startJob resolves it again.
    if (resolveProgramPath(job.program, &refusal).isEmpty())
        return fail(refusal);

    const QVariant runAtLoad = plist.value(QStringLiteral("RunAtLoad"));
    if (runAtLoad.isValid() && runAtLoad.typeId() != QMetaType::Bool)
        return fail(QStringLiteral("RunAtLoad is not a Boolean"));
    job.runAtLoad = runAtLoad.toBool();

    const QVariant interval = plist.value(QStringLiteral("StartInterval"));
    if (interval.isValid()) {
        if (!isInteger(interval))
            return fail(QStringLiteral("StartInterval is not an integer"));
        // Zero and negative intervals are written by some callers; they mean none.
        job.startInterval = int(qBound<qlonglong>(0LL, interval.toLongLong(), 365LL * 24 * 3600));
    }

    const QVariant calendar = plist.value(QStringLiteral("StartCalendarInterval"));
    if (calendar.isValid()) {
        // A single dictionary is treated as a list of one. An empty dictionary leaves all fields
        // at -1 and so matches every minute.
        const QVariantList entries =
            calendar.typeId() == QMetaType::QVariantList ? calendar.toList() : QVariantList{calendar};
        for (const QVariant &entry : entries) {
            CalendarInterval c;
            if (!readCalendar(entry, &c))
                return fail(QStringLiteral("StartCalendarInterval is malformed"));
            job.calendarIntervals.append(c);
        }
    }

    const QVariant exitTimeOut = plist.value(QStringLiteral("ExitTimeOut"));
    if (exitTimeOut.isValid()) {
        if (!isInteger(exitTimeOut))
            return fail(QStringLiteral("ExitTimeOut is not an integer"));
        // 5000 becomes 3600 and -1 becomes 0, with which SIGKILL follows SIGTERM as soon as the
        // event loop runs the timer.
        job.exitTimeOut = int(qBound<qlonglong>(0LL, exitTimeOut.toLongLong(), 3600LL));
    }

    const QVariant keepAlive = plist.value(QStringLiteral("KeepAlive"));
    if (keepAlive.isValid() && keepAlive.typeId() != QMetaType::Bool)
        return fail(QStringLiteral("KeepAlive is not a Boolean"));
    job.keepAlive = keepAlive.toBool();

    const QVariant throttle = plist.value(QStringLiteral("ThrottleInterval"));
    if (throttle.isValid()) {
        if (!isInteger(throttle))
            return fail(QStringLiteral("ThrottleInterval is not an integer"));
        job.throttleInterval = int(qBound<qlonglong>(0LL, throttle.toLongLong(), 3600LL));
    }

    const QVariant services = plist.value(QStringLiteral("MachServices"));
    if (services.isValid()) {
        if (services.typeId() != QMetaType::QVariantMap)
            return fail(QStringLiteral("MachServices is not a dictionary"));
        const QVariantMap map = services.toMap();
        // The map is walked in key order, so machServices ends up sorted by name, which fixes the
        // order of the sockets a job receives. A name is checked even if its value is false.
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.key().isEmpty() || it.key().contains(QLatin1Char('/')) || it.key().startsWith(QLatin1Char('.')))
                return fail(QStringLiteral("invalid Mach service name \"%1\"").arg(it.key()));
            // A dictionary value (options) counts as enabled.
            if (it.value().typeId() == QMetaType::Bool && !it.value().toBool())
                continue;
            job.machServices.append(it.key());
        }
    }

    // An absent key leaves an empty path: startJob then sends output to /dev/null, and errors to
    // wherever output goes.
    for (auto [key, target] : {std::pair{"StandardOutPath", &job.standardOutPath},
                               std::pair{"StandardErrorPath", &job.standardErrorPath}}) {
        const QVariant v = plist.value(QLatin1String(key));
        if (v.isValid() && v.typeId() != QMetaType::QString)
            return fail(QStringLiteral("%1 is not a string").arg(QLatin1String(key)));
        *target = v.toString();
    }
    return job;
}

// `error` may be null. The job's path is set only on success, to the path given here.
std::optional<LaunchJob> LaunchJob::fromFile(const QString &path, QString *error)
{
    QString parseError;
    const auto value = PropertyList::readFile(path, &parseError);
    if (!value) {
        if (error)
            *error = parseError;
        return std::nullopt;
    }
    if (value->typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = QStringLiteral("not a dictionary");
        return std::nullopt;
    }
    auto job = fromDictionary(value->toMap(), error);
    if (job)
        job->path = path;
    return job;
}

bool launchAgentRunsAtLoad(const QString &executable)
{
    const QString own = QFileInfo(executable).canonicalFilePath();
    // Without this return a missing executable would compare equal to a job whose program is
    // missing too, both canonical paths being empty.
    if (own.isEmpty())
        return false;
    const QString folder = sysPath(QStringLiteral("/Library/LaunchAgents"));
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.plist")}, QDir::Files)) {
        // Unreadable or invalid files are passed over without a reason.
        const std::optional<LaunchJob> job = LaunchJob::fromFile(folder + QLatin1Char('/') + name, nullptr);
        if (job && job->runAtLoad && QFileInfo(sysPath(job->program)).canonicalFilePath() == own)
            return true;
    }
    return false;
}
