#include "LogNotification.h"

#include "GlobalVariables.h"
#include "PFRecorddService.h"

#include "DispatchQueue.h"

#include <algorithm>

LogNotification::LogNotification(Options options)
    : m_options(std::move(options)), m_portListQueue(DispatchQueue::create(QStringLiteral("portListQueue"))),
      m_viewerQueue(DispatchQueue::create(QStringLiteral("viewerqueryqueue")))
{
    if (m_options.databasePath.isEmpty())
        m_options.databasePath = logDatabasePath();
    for (const LogServiceInfo &info : kLogServices)
        m_services[size_t(info.kind)] = std::make_shared<PFRecorddService>(info.kind, *this);
}

LogNotification::~LogNotification() = default;

void LogNotification::startListeners()
{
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

LogQueries LogNotification::viewerQueries() const
{
    // Its own read-only connection: WAL lets it read while the writer writes.
    LogQueries queries(m_options.databasePath, true);
    queries.setMaxGroups(m_options.maxGroups);
    return queries;
}

void LogNotification::sendDistributedNotificationLog(const LogRecordInfo &record)
{
    QVariantMap dictionary = logRecordDictionary(record);
    if (GlobalVariables::GVsendNotificationLog.load()) {
        const std::optional<PFRecorddService::Client> viewer = service(LogServiceKind::Viewer).newestClient();
        if (!viewer)
            GlobalVariables::GVsendNotificationLog = false;
        else
            viewer->channel->push(dictionary);
    }
    m_portListQueue->async([this, dictionary = std::move(dictionary), action = record.action,
                            direction = record.direction, port = record.dstport] {
        checkNotification(dictionary, action, direction, port);
    });
}

void LogNotification::checkNotification(const QVariantMap &record, const std::string &action,
                                        const std::string &direction, quint16 port)
{
    PortList list;
    if (action == "pass" && direction == "in")
        list = PassIn;
    else if (action == "pass" && direction == "out")
        list = PassOut;
    else if (action == "block" && direction == "in")
        list = BlockIn;
    else if (action == "block" && direction == "out")
        list = BlockOut;
    else
        return;
    const std::vector<quint16> &ports = m_portLists[list];
    if (std::find(ports.begin(), ports.end(), port) == ports.end())
        return;
    if (const std::optional<PFRecorddService::Client> menulet = service(LogServiceKind::Menulet).newestClient())
        menulet->channel->push(record);
}

void LogNotification::replacePortLists(std::array<std::vector<quint16>, 4> lists)
{
    m_portListQueue->async([this, lists = std::move(lists)] { m_portLists = lists; });
}

std::array<std::vector<quint16>, 4> LogNotification::portLists() const
{
    std::array<std::vector<quint16>, 4> lists;
    m_portListQueue->sync([&] { lists = m_portLists; });
    return lists;
}
