#include "LogNotification.h"

#include "GlobalVariables.h"
#include "PFRecorddService.h"

#include "model/store/ConfigurationView.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>

LogNotification::LogNotification(Options options)
    : m_options(std::move(options)), m_portListQueue(DispatchQueue::create(QStringLiteral("portListQueue"))),
      m_viewerQueue(DispatchQueue::create(QStringLiteral("viewerqueryqueue")))
{
    if (m_options.databasePath.isEmpty())
        m_options.databasePath = logDatabasePath();
    m_reader = std::make_shared<LogReadConnection>(m_options.databasePath);
    for (const LogServiceInfo &info : kLogServices)
        m_services[size_t(info.kind)] = std::make_shared<PFRecorddService>(info.kind, *this);
}

LogNotification::~LogNotification()
{
    // The services' connections may keep them alive past this object; they
    // stop here, while what they refer to still exists.
    for (const auto &service : m_services)
        if (service)
            service->stop();
    // Checks queued for the companion read the lists and the services; they
    // run now, while both exist (the stopped services queue no more).
    m_portListQueue->sync([] {});
}

void LogNotification::startListeners()
{
    // What each client's check needs, made before the first client comes:
    // the requirements compiled, the anchors read and their signatures
    // verified and remembered (the chains of clients end in them), and the
    // library's algorithms fetched on the way.
    for (const auto &service : m_services)
        service->clientRequirement();
    TrustStore::anchors();
    // In the order the clients expect them up: viewer, configurator, companion.
    for (LogServiceKind kind : {LogServiceKind::Viewer, LogServiceKind::Configurator, LogServiceKind::Menulet})
        service(kind).start();
}

LogQueries LogNotification::queries() const
{
    LogQueries queries(m_options.databasePath);
    queries.setMaxGroups(m_options.maxGroups);
    return queries;
}

void LogNotification::prepareViewerQueries() const
{
    const LogQueries queries = viewerQueries();
    queries.countRows();
    queries.oldestEpoch();
    const double newest = queries.newestEpoch();
    // The newest rows, which a first screen of today's asks for: their pages
    // read once, and the dictionaries made once on this queue's thread.
    queries.queryRows(newest - 86400, newest + 1);
}

LogQueries LogNotification::viewerQueries() const
{
    // Read-only: WAL lets it read while the writer writes.
    LogQueries queries(m_reader);
    queries.setMaxGroups(m_options.maxGroups);
    return queries;
}

void LogNotification::sendDistributedNotificationLog(const LogRecordInfo &record)
{
    if (GlobalVariables::GVsendNotificationLog.load()) {
        const std::optional<PFRecorddService::Client> viewer = service(LogServiceKind::Viewer).newestClient();
        if (!viewer)
            GlobalVariables::GVsendNotificationLog = false;
        else
            viewer->channel->push(logRecordDictionary(record));
    }
    // Without a companion the check could only end there; the capture thread
    // saves the hop.
    if (service(LogServiceKind::Menulet).connectionCount() > 0)
        m_portListQueue->async([this, record] { checkNotification(record); });
}

void LogNotification::checkNotification(const LogRecordInfo &record)
{
    PortList list;
    if (record.action == "pass" && record.direction == "in")
        list = PassIn;
    else if (record.action == "pass" && record.direction == "out")
        list = PassOut;
    else if (record.action == "block" && record.direction == "in")
        list = BlockIn;
    else if (record.action == "block" && record.direction == "out")
        list = BlockOut;
    else
        return;
    const std::vector<quint16> &ports = m_portLists[list];
    if (std::find(ports.begin(), ports.end(), record.dstport) == ports.end())
        return;
    if (const std::optional<PFRecorddService::Client> menulet = service(LogServiceKind::Menulet).newestClient())
        menulet->channel->push(logRecordDictionary(record));
}

void LogNotification::replacePortLists(std::array<std::vector<quint16>, 4> lists)
{
    m_portListQueue->async([this, lists = std::move(lists)] { m_portLists = lists; });
}

void LogNotification::restorePortLists(const QString &path)
{
    const ConfigurationView configuration = ConfigurationView::read(path);
    if (!configuration) {
        systemLog(LOG_NOTICE, QStringLiteral("no log notifications ports restored: ") +
                                  configurationFaultMessage(configuration.fault(), path));
        return;
    }
    const LogNotificationPorts ports = configuration.logNotificationPorts();
    const auto list = [](const QList<quint16> &ports) { return std::vector<quint16>(ports.begin(), ports.end()); };
    std::array<std::vector<quint16>, 4> lists{list(ports.passin), list(ports.passout), list(ports.blockin),
                                              list(ports.blockout)};
    systemLog(LOG_NOTICE, QStringLiteral("restored log notifications ports list from the configuration:\n pass in: ") +
                              portListText(lists[PassIn]) + QStringLiteral("\n block in: ") +
                              portListText(lists[BlockIn]));
    replacePortLists(std::move(lists));
}

std::array<std::vector<quint16>, 4> LogNotification::portLists() const
{
    std::array<std::vector<quint16>, 4> lists;
    m_portListQueue->sync([&] { lists = m_portLists; });
    return lists;
}

QString LogNotification::portListText(const std::vector<quint16> &ports)
{
    QStringList texts;
    for (quint16 port : ports)
        texts << QString::number(port);
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
