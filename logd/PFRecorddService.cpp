/*
 * Serves one of the daemon's XPC services: it decides which peers may connect, answers their
 * queries about the log and keeps a push channel for each connection. start() brings up the
 * listener, shouldAcceptNewConnection() checks the peer and records connection and channel
 * together, and the protocol methods then run on the connections' threads. A request that needs
 * the owner passes serves(), takes an OwnerUse and only then reaches m_owner. stop() closes that
 * gate before it tears the clients down. m_useMutex guards the gate and its count, m_mutex the two
 * lists.
 */
#include "PFRecorddService.h"

#include "GlobalVariables.h"
#include "LogNotification.h"

#include "platform/auth/AdministratorCheck.h"
#include "platform/auth/ClientGroup.h"
#include "platform/foundation/Bundle.h"
#include "platform/codesign/ClientSigning.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/codesign/SecCode.h"
#include "platform/codesign/SecRequirement.h"
#include "platform/foundation/RateLimitedReport.h"
#include "platform/foundation/SystemLog.h"

#include <QStringList>

namespace {

// Every element a number from 0 to 65535; nullopt otherwise.
std::optional<std::vector<quint16>> portNumbers(const QVariantList &list)
{
    std::vector<quint16> ports;
    for (const QVariant &element : list) {
        const int type = element.typeId();
        // The stored type is tested because QVariant converts willingly: the string "80" would
        // pass toLongLong() as well.
        const bool integer = type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::ULongLong
                             || type == QMetaType::UInt;
        // 0 and 65535 pass while -1 and 65536 fail, so the narrowing cast below loses nothing.
        if (!integer || element.toLongLong() < 0 || element.toLongLong() > 65535
            || (type == QMetaType::ULongLong && element.toULongLong() > 65535))
            return std::nullopt;
        ports.push_back(quint16(element.toLongLong()));
    }
    return ports;
}

} // namespace

PFRecorddService::PFRecorddService(LogServiceKind kind, LogNotification &owner) : m_kind(kind), m_owner(owner) {}

// Open connections hold this service as their exported object, so the owner cannot rely on the
// destructor to end them and has to call stop() itself.
PFRecorddService::~PFRecorddService()
{
    stop();
}

// The check and the count share one lock with stop(): a request is either counted before m_stopped
// is set, and waited for, or finds it set and gets a null m_service.
PFRecorddService::OwnerUse::OwnerUse(const PFRecorddService &service) : m_service(&service)
{
    std::lock_guard lock(service.m_useMutex);
    if (service.m_stopped)
        m_service = nullptr;
    else
        ++service.m_uses;
}

PFRecorddService::OwnerUse::~OwnerUse()
{
    // A refused use was never counted, so it must not be subtracted.
    if (!m_service)
        return;
    std::lock_guard lock(m_service->m_useMutex);
    // Notified with the mutex still held, so stop() cannot wake and return before notify_all() is
    // done.
    if (--m_service->m_uses == 0)
        m_service->m_usesEnded.notify_all();
}

// The order matters: first no new connections, then no new requests, then the clients. It must not
// be called from a request that holds an OwnerUse, as m_uses would never fall to 0 and the wait
// would not end.
void PFRecorddService::stop()
{
    if (m_listener)
        m_listener->invalidate();
    {
        // A request already past its check may still be querying; the owner
        // must outlive it.
        std::unique_lock lock(m_useMutex);
        m_stopped = true;
        m_usesEnded.wait(lock, [this] { return m_uses == 0; });
    }
    // The lists are swapped out so that nothing below runs under m_mutex, which the invalidation
    // handler takes as well. That handler then finds an empty list and leaves the channels to this
    // code.
    std::vector<Client> clients;
    std::vector<std::weak_ptr<PushChannel>> retiredChannels;
    {
        std::lock_guard lock(m_mutex);
        clients.swap(m_connections);
        retiredChannels.swap(m_retiredChannels);
    }
    for (const Client &client : clients) {
        client.channel->closeAndWait();
        // Each connection exports this service: invalidating it breaks that
        // cycle, so nothing serves a request once the owner is gone.
        client.connection->invalidate();
    }
    // Clients that left earlier may still have a send running. An expired channel has none, since
    // a scheduled drain keeps its channel alive.
    for (const std::weak_ptr<PushChannel> &retired : retiredChannels)
        if (const auto channel = retired.lock())
            channel->closeAndWait();
}

bool PFRecorddService::start()
{
    m_listener = std::make_unique<XPCListener>(QString::fromLatin1(info().machService));
    // Set before resume(), so the first peer already meets the check in
    // shouldAcceptNewConnection().
    m_listener->setDelegate(this);
    if (!m_listener->resume()) {
        systemLog(LOG_ERR, QStringLiteral("pfrecordd: cannot serve %1: %2")
                               .arg(QString::fromLatin1(info().machService), m_listener->errorString()));
        return false;
    }
    return true;
}

SecRequirementRef PFRecorddService::clientRequirement() const
{
    // Connections may ask at the same time, and only one call compiles. A failure is remembered
    // too: m_requirement stays null and later calls do not try again.
    std::call_once(m_requirementCompiled, [this] {
        // From the daemon's own embedded list, so a client is accepted only
        // on the service of its own identifier.
        const QString needle =
            QStringLiteral("identifier \"%1\"").arg(QString::fromLatin1(info().clientIdentifier));
        // The closing quote in the needle keeps an identifier from matching a longer one that
        // begins with it. If several entries match, the last one counts.
        QString text;
        for (const QVariant &entry :
             Bundle::main().objectForInfoDictionaryKey(QStringLiteral("SMAuthorizedClients")).toList())
            if (entry.typeId() == QMetaType::QString && entry.toString().contains(needle))
                text = entry.toString();
        SecRequirementRef requirement;
        if (!text.isEmpty() && SecRequirementCreateWithString(text, kSecCSDefaultFlags, &requirement) == errSecSuccess)
            m_requirement = requirement;
    });
    return m_requirement;
}

bool PFRecorddService::peerIsOwnClient(const XPCConnection &connection) const
{
    // The kernel's word first; the signature checks below look at the
    // process from outside.
    const XPCAuditToken token = connection.auditToken();
    if (const QString problem =
            ClientGroup::peerProblem(token.effectiveUserIdentifier(), token.effectiveGroupIdentifier());
        !problem.isEmpty()) {
        systemLog(LOG_NOTICE, QStringLiteral("pfrecordd: client with PID %1 refused: %2")
                                  .arg(token.processIdentifier())
                                  .arg(problem));
        return false;
    }
    // Without a requirement there is nothing to hold the peer to, so it is refused.
    const SecRequirementRef requirement = clientRequirement();
    if (!requirement)
        return false;
    // The audit token names this very process, where a PID may since have passed to another.
    SecCodeRef guest;
    if (SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, connection.auditToken().data()}},
                                       kSecCSDefaultFlags, &guest)
            != errSecSuccess
        || !guest)
        return false;
    // The configurator's service purges and stores what the helper's
    // clients may: its client is held to what the helper asks of one.
    if (m_kind == LogServiceKind::Configurator) {
        QVariantMap signing;
        if (SecCodeCopySigningInformation(guest, kSecCSDynamicInformation, &signing) != errSecSuccess
            || clientSigningProblem(signing) != ClientSigningProblem::None)
            return false;
    }
    return SecCodeCheckValidity(guest, kSecCSDefaultFlags, requirement) == errSecSuccess;
}

// The caller must hold an OwnerUse, as the capacity comes from the owner's options. The service
// kind picks the message: the menulet gets user notifications, the others real-time log records.
// With readsRows false the channel still takes and drains records, but the send does nothing.
std::shared_ptr<PushChannel> PFRecorddService::makeChannel(const std::shared_ptr<XPCConnection> &connection,
                                                          bool readsRows) const
{
    const QString label = QString::fromLatin1(info().machService) + QStringLiteral(".push");
    // The proxy holds the connection; the channel's sends are its only user.
    std::shared_ptr<PFRecorddAgentProtocol> proxy;
    if (m_kind == LogServiceKind::Menulet) {
        // A companion that goes with notices in flight fails each of them:
        // one line a second says so, not one per notice.
        proxy = connection->remoteObjectProxyWithErrorHandler<PFRecorddAgentProtocol>([](const XPCError &error) {
            peerPrint("menulet-notice", QStringLiteral("PFRecordd->Menulet XPC Service error: ") + error.description());
        });
        // Nothing more is sent once the connection is gone, even before its
        // invalidation handler closes the channel (the proxy holds it anyway).
        return std::make_shared<PushChannel>(label, m_owner.options().pushCapacity,
                                             [proxy, readsRows, connection](const QVariantMap &record) {
                                                 if (proxy && readsRows && !connection->isInvalidated())
                                                     proxy->sendLogUserNotificationWithInfo(record);
                                             });
    }
    proxy = connection->remoteObjectProxy<PFRecorddAgentProtocol>();
    return std::make_shared<PushChannel>(label, m_owner.options().pushCapacity,
                                         [proxy, readsRows](const QVariantMap &record) {
                                             if (proxy && readsRows)
                                                 proxy->realTimeLogWithInfo(record);
                                         });
}

// The OwnerUse covers the whole method: stop() waits for it, so a connection accepted at the last
// moment is already in m_connections when stop() collects the list.
bool PFRecorddService::shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &connection)
{
    const OwnerUse use(*this);   // its push channel reads the owner's options
    if (!use)
        return false;
    // A check set through setPeerCheck() replaces the whole of peerIsOwnClient() and is not run in
    // addition to it.
    if (!(m_peerCheck ? m_peerCheck(*connection) : peerIsOwnClient(*connection)))
        return false;
    // The log database is root's and the administrators' alone: its rows,
    // pushed or asked for, and every change to what the daemon keeps go to
    // them only; anybody's client may learn the version.
    const uid_t uid = connection->auditToken().effectiveUserIdentifier();
    // Settled once for the push channel, while the filter below asks again whenever it is called.
    const bool readsRows = AdministratorCheck::isRootOrAdministrator(uid);
    connection->setRequestFilter([uid](const QString &selector) {
        return selector == QLatin1String(logOperation(LogOperation::Version).selector)
                   ? QString()
                   : AdministratorCheck::rootOrAdministratorProblem(uid);
    });
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFRecorddAgentProtocol>());
    connection->setExportedInterface(XPCInterface::withProtocol<PFRecorddHelperProtocol>());
    // shared_from_this() needs the service to be owned by a shared_ptr, or it throws
    // std::bad_weak_ptr.
    connection->setExportedObject(shared_from_this());
    // The connection keeps the handler, so the handler holds the service weakly and the connection
    // as a bare pointer, used for comparison only. A shared_ptr to the connection would keep it
    // alive through its own handler.
    std::weak_ptr<PFRecorddService> self = weak_from_this();
    XPCConnection *key = connection.get();
    connection->setInvalidationHandler([self, key] {
        const std::shared_ptr<PFRecorddService> service = self.lock();
        if (!service)
            return;
        std::lock_guard lock(service->m_mutex);
        auto &list = service->m_connections;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->connection.get() == key) {
                // A send may still be in flight on the channel's queue; the
                // destructor waits for it, so the channel is remembered weakly.
                it->channel->close();
                auto &retired = service->m_retiredChannels;
                // Each departed client adds an entry, so expired ones are dropped here to keep the
                // list short.
                std::erase_if(retired, [](const std::weak_ptr<PushChannel> &c) { return c.expired(); });
                retired.push_back(it->channel);
                list.erase(it);
                break;
            }
    });
    {
        // Listed before resume(), so an invalidation that follows finds the entry to remove.
        std::lock_guard lock(m_mutex);
        m_connections.push_back({connection, makeChannel(connection, readsRows)});
    }
    connection->resume();
    return true;
}

// Entries are appended on acceptance and erasing keeps their order, so the last one is the newest.
// The copy shares ownership: both objects stay alive after the lock is released, even if the
// client is removed meanwhile.
std::optional<PFRecorddService::Client> PFRecorddService::newestClient() const
{
    std::lock_guard lock(m_mutex);
    if (m_connections.empty())
        return std::nullopt;
    return m_connections.back();
}

qsizetype PFRecorddService::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_connections.size());
}

// Answers instead of staying silent, so the client is not left waiting. An operation the table
// denies this service and a service already stopped get the same text.
template <class Reply>
void PFRecorddService::refuse(const Reply &reply) const
{
    XPCFailReply(reply, QStringLiteral("operation not supported by ") + QString::fromLatin1(info().machService));
}

// Needs neither serves() nor an OwnerUse, because it reads the bundle and not the owner.
void PFRecorddService::getVersionWithReply(TextReply reply)
{
    reply(Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString")).toString());
}

void PFRecorddService::doQueryFromEpochFrom(double from, double to, RowsReply reply)
{
    if (!serves(LogOperation::RowQuery))
        return refuse(reply);
    const OwnerUse use(*this);
    if (!use)
        return refuse(reply);
    QVariantList rows;
    // sync() returns only after the block has run, which is why the block may fill the local rows
    // by reference. The reply goes out once the block is done but with the use still held, so
    // stop() waits for that too.
    m_owner.viewerQueryQueue().sync([&] { rows = m_owner.viewerQueries().queryRows(from, to); });
    reply(rows);
}

void PFRecorddService::getOBJcontWithEpoch(double since, QString action, QString direction, QString obj,
                                           RowsReply reply)
{
    if (!serves(LogOperation::CountByColumn))
        return refuse(reply);
    const OwnerUse use(*this);
    if (!use)
        return refuse(reply);
    QVariantList rows;
    m_owner.viewerQueryQueue().sync([&] { rows = m_owner.viewerQueries().countByColumn(since, action, direction, obj); });
    reply(rows);
}

void PFRecorddService::startSendingLog()
{
    // The flag is one for the process and not one per client, so the latest start or stop wins.
    // There is no reply, so a service that does not serve the operation ignores the call silently.
    if (serves(LogOperation::StartSending))
        GlobalVariables::GVsendNotificationLog = true;
}

void PFRecorddService::stopSendingLog()
{
    if (serves(LogOperation::StopSending))
        GlobalVariables::GVsendNotificationLog = false;
}

void PFRecorddService::getPORTfromIPcontWithEpoch(double since, QString ip, QString action, QString direction,
                                                  RowsAndChartReply reply)
{
    if (!serves(LogOperation::PortsForAddress))
        return refuse(reply);
    const OwnerUse use(*this);
    if (!use)
        return refuse(reply);
    LogQueries::CountAnswer answer;
    m_owner.viewerQueryQueue().sync(
        [&] { answer = m_owner.viewerQueries().countPortsForAddress(since, ip, action, direction); });
    reply(answer.rows, answer.chart);
}

void PFRecorddService::getIPfromPORTcontWithEpoch(double since, qint64 port, QString action, QString direction,
                                                  RowsAndChartReply reply)
{
    if (!serves(LogOperation::AddressesForPort))
        return refuse(reply);
    const OwnerUse use(*this);
    if (!use)
        return refuse(reply);
    LogQueries::CountAnswer answer;
    m_owner.viewerQueryQueue().sync(
        [&] { answer = m_owner.viewerQueries().countAddressesForPort(since, port, action, direction); });
    reply(answer.rows, answer.chart);
}

// The four lists are converted first and handed over together, so one bad element, say 70000 in
// blockout, leaves the owner's lists as they were.
void PFRecorddService::sendPortsArraysWithPassin(QVariantList passin, QVariantList passout, QVariantList blockin,
                                                 QVariantList blockout)
{
    if (!serves(LogOperation::StorePortLists))
        return;
    const OwnerUse use(*this);
    if (!use)
        return;
    const QString sender = QString::fromLatin1(info().portListSender);
    std::array<std::vector<quint16>, 4> lists;
    // The position here becomes the index in lists, which is read below through
    // LogNotification::PassIn and BlockIn, so the order must agree with those constants.
    const QVariantList *received[] = {&passin, &passout, &blockin, &blockout};
    for (size_t i = 0; i < 4; ++i) {
        std::optional<std::vector<quint16>> ports = portNumbers(*received[i]);
        if (!ports) {
            systemLog(LOG_WARNING, QStringLiteral("refused log notifications ports list from %1: an element is not "
                                                  "a port number")
                                       .arg(sender));
            return;
        }
        lists[i] = std::move(*ports);
    }
    systemLog(LOG_NOTICE, QStringLiteral("received log notifications ports list from %1:\n pass in: %2\n block in: %3")
                              .arg(sender, LogNotification::portListText(lists[LogNotification::PassIn]),
                                   LogNotification::portListText(lists[LogNotification::BlockIn])));
    m_owner.replacePortLists(std::move(lists));
}

void PFRecorddService::getOldestRecordDateWithReply(TextReply reply)
{
    if (!serves(LogOperation::OldestDate))
        return refuse(reply);
    const OwnerUse use(*this);
    if (!use)
        return refuse(reply);
    double oldest = 0;
    m_owner.viewerQueryQueue().sync([&] { oldest = m_owner.viewerQueries().oldestEpoch(); });
    systemLog(LOG_NOTICE, QStringLiteral("PFRECORDD ") + LogQueries::decimalText(oldest));
    reply(LogQueries::recordDateAnswer(oldest));
}

void PFRecorddService::getNewestRecordDateWithReply(TextReply reply)
{
    if (!serves(LogOperation::NewestDate))
        return refuse(reply);
    const OwnerUse use(*this);
    if (!use)
        return refuse(reply);
    double newest = 0;
    m_owner.viewerQueryQueue().sync([&] { newest = m_owner.viewerQueries().newestEpoch(); });
    reply(LogQueries::recordDateAnswer(newest));
}

void PFRecorddService::getRowsCountWithReply(TextReply reply)
{
    if (!serves(LogOperation::RowCount))
        return refuse(reply);
    const OwnerUse use(*this);
    if (!use)
        return refuse(reply);
    qint64 count = 0;
    m_owner.viewerQueryQueue().sync([&] { count = m_owner.viewerQueries().countRows(); });
    reply(QString::number(count));
}

void PFRecorddService::purgeLogDBWithEndDate(double endDate)
{
    if (!serves(LogOperation::Purge))
        return;
    const OwnerUse use(*this);
    if (!use)
        return;
    systemLog(LOG_NOTICE, QStringLiteral("purge log db (endDate=") + LogQueries::decimalText(endDate) + QLatin1Char(')'));
    // Runs on the calling thread through queries(), not on the viewer queue with viewerQueries().
    m_owner.queries().purgeRows(endDate);
}

void PFRecorddService::getLogDatabaseStateWithReply(TextReply reply)
{
    if (!serves(LogOperation::DatabaseState))
        return refuse(reply);
    const OwnerUse use(*this);
    if (!use)
        return refuse(reply);
    // The callback is optional: without one the client gets an empty string, not a refusal.
    const auto &state = m_owner.options().databaseState;
    reply(state ? state() : QString());
}
