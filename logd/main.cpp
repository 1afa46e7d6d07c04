// pfrecordd: records what PF logs into the log database, serves its clients
// over XPC. Started by launchd at load, as root; reads no arguments.
#include "GlobalVariables.h"
#include "LogServices.h"
#include "PurgeAtStart.h"
#include "TextLog.h"
#include "pflogger.h"
#include "db/LogWriter.h"
#include "db/TVSQLite.h"

#include "DispatchQueue.h"
#include "SysPath.h"
#include "SystemLog.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Settings of the daemon (its user defaults), with their defaults.
const QString kQueueCapacityKey = QStringLiteral("recordQueueCapacity");
const QString kTextLogMaxBytesKey = QStringLiteral("textLogMaxBytes");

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
    LogWriter::Options writerOptions;
    if (settings.contains(kQueueCapacityKey) && settings.integerForKey(kQueueCapacityKey) > 0)
        writerOptions.capacity = qsizetype(settings.integerForKey(kQueueCapacityKey));
    // One writer for the life of the process; preparation runs first on the
    // same queue, so the table exists before the first row.
    static LogWriter writer(writerOptions);
    sqlQueue->async([] { TVSQLite().prepareTables(); });
    sqlQueue->async([] { writer.run(); });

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
    sinks.writer = GlobalVariables::GVwriteondb ? &writer : nullptr;
    sinks.push = LogServices::instance().push;
    sinks.textLog = &textLog;
    static pflogger capture(sinks);
    capture.startlogging();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Before anything is served: the daemon reads root's files and PF's log.
    if (setuid(0) != 0) {
        printLine(QStringLiteral("pflogger must run as root"));
        return 1;
    }
    systemLog(LOG_NOTICE, QStringLiteral("Starting pfrecordd..."));

    static const std::shared_ptr<DispatchQueue> xpcQueue = DispatchQueue::create(QStringLiteral("xpcqueuelogviewer"));
    static const std::shared_ptr<DispatchQueue> captureQueue =
        DispatchQueue::create(QStringLiteral("mainqueuelogviewer"));
    static const std::shared_ptr<DispatchQueue> sqlQueue = DispatchQueue::create(QStringLiteral("sqlqueue"));

    xpcQueue->async([] {
        if (LogServices::instance().startListeners)
            LogServices::instance().startListeners();
    });

    PurgeAtStart().purgeAtStart();

    captureQueue->async([] { startLogging(sqlQueue); });
    return app.exec();
}
