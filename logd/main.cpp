// pfrecordd: records what PF logs into the log database, serves its clients
// over XPC. Started by launchd at load, as root; reads no arguments.
#include "GlobalVariables.h"
#include "LogNotification.h"
#include "PurgeAtStart.h"
#include "TextLog.h"
#include "pflogger.h"
#include "model/logdb/LogWriter.h"
#include "model/logdb/TVSQLite.h"
#include "model/store/ConfigurationFile.h"

#include "platform/codesign/FileDigests.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/ProgramStart.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Settings of the daemon (its user defaults), with their defaults.
const QString kQueueCapacityKey = QStringLiteral("recordQueueCapacity");
const QString kTextLogMaxBytesKey = QStringLiteral("textLogMaxBytes");
const QString kPushCapacityKey = QStringLiteral("pushBufferCapacity");
const QString kMaxGroupsKey = QStringLiteral("maxCountGroups");

qlonglong positiveSetting(const QString &key, qlonglong fallback)
{
    UserDefaults &settings = UserDefaults::standard();
    const qlonglong value = settings.contains(key) ? settings.integerForKey(key) : 0;
    return value > 0 ? value : fallback;
}

// One writer for the life of the process.
LogWriter &writer()
{
    static LogWriter writer([] {
        LogWriter::Options options;
        options.capacity = qsizetype(positiveSetting(kQueueCapacityKey, options.capacity));
        return options;
    }());
    return writer;
}

LogNotification &services()
{
    static LogNotification services([] {
        LogNotification::Options options;
        options.pushCapacity = qsizetype(positiveSetting(kPushCapacityKey, options.pushCapacity));
        options.maxGroups = int(std::min<qlonglong>(positiveSetting(kMaxGroupsKey, options.maxGroups), 1 << 30));
        options.databaseState = [] { return writer().stateText(); };
        return options;
    }());
    return services;
}

QByteArray hostName()
{
    char name[1024] = {};
    gethostname(name, sizeof name - 1);
    return QByteArray(name);
}

// The start of logging, on "mainqueuelogviewer"; never returns while
// capture works.
void startLogging(const std::shared_ptr<DispatchQueue> &sqlQueue)
{
    GlobalVariables::GVwriteondb = true;
    GlobalVariables::GVwriteonfile = QFileInfo::exists(sysPath(GlobalVariables::markerFilePath));

    UserDefaults &settings = UserDefaults::standard();
    // Preparation runs first on the writer's queue, so the table exists
    // before the first row.
    sqlQueue->async([] { TVSQLite().prepareTables(); });
    sqlQueue->async([] { writer().run(); });

    TextLog::Options textOptions;
    textOptions.path = sysPath(GlobalVariables::GVlogpath);
    textOptions.enabled = GlobalVariables::GVwriteonfile;
    textOptions.hostName = hostName();
    if (settings.contains(kTextLogMaxBytesKey))
        textOptions.maxBytes = settings.integerForKey(kTextLogMaxBytesKey);
    timeval now{};
    gettimeofday(&now, nullptr);
    static TextLog textLog(textOptions, now);

    pflogger::Sinks sinks;
    sinks.writer = GlobalVariables::GVwriteondb ? &writer() : nullptr;
    sinks.push = [](const LogRecordInfo &record) { services().sendDistributedNotificationLog(record); };
    sinks.textLog = &textLog;
    static pflogger capture(sinks);
    capture.startlogging();
}

// The program, until its own objects are gone.
int run(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    QCoreApplication app(argc, argv);
    // Before anything is served: the daemon reads root's files and PF's log.
    if (setuid(0) != 0) {
        printLine(QStringLiteral("pflogger must run as root"));
        return 1;
    }
    systemLog(LOG_NOTICE, QStringLiteral("Starting pfrecordd..."));
    // A client checked before the daemon last started is not read whole
    // again while its program file is unchanged: the first screen after a
    // start waits for no hash of the whole program.
    FileDigests::rememberIn(sysPath(QStringLiteral("/var/run/pfrecordd.digests")));

    static const std::shared_ptr<DispatchQueue> xpcQueue = DispatchQueue::create(QStringLiteral("xpcqueuelogviewer"));
    static const std::shared_ptr<DispatchQueue> captureQueue =
        DispatchQueue::create(QStringLiteral("mainqueuelogviewer"));
    static const std::shared_ptr<DispatchQueue> sqlQueue = DispatchQueue::create(QStringLiteral("sqlqueue"));

    // Before any client is served: a configurator's lists sent later win.
    services().restorePortLists(sysPath(kDefaultConfigurationPath));

    // Before anything opens the database, a client's read included: the
    // first connection recovers the write-ahead log and resets the index
    // that tells whether the log was cut short. A damaged one is kept
    // aside and a new one started, so that logging goes on.
    writer().repairIfDamaged();
    xpcQueue->async([] { services().startListeners(); });
    PurgeAtStart().purgeAtStart();
    // The first Log pane's reads, once now: a large log's count walks its
    // whole index, and the pane after a start finds it read while nothing
    // was written since, its newest rows' pages read and their making used.
    services().viewerQueryQueue().async([] { services().prepareViewerQueries(); });

    captureQueue->async([] { startLogging(sqlQueue); });
    const int status = app.exec();
    // The rows taken are written before the process ends.
    writer().stop();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Ends without exit handlers: threads of the platform may still be at
    // work (ProcessEnd).
    ProcessEnd::end(run(argc, argv));
}
