/*
 * Carries the configurator's requests to the logging daemon: proxies, row queries and the port
 * lists for log notifications. Each request first looks for an installed proxy source and
 * otherwise uses the cached connection; a null result from either means that no daemon can be
 * reached. The port lists are collected from the rule containers of the model, converted to
 * variant lists and sent through the plain proxy.
 */
#include "configurator/engine/clients/PFRecorddHelper.h"

#include "model/TRVOutboundContainer.h"

#include "configurator/engine/process/Globals.h"
#include "model/TRVInboundContainer.h"
#include "platform/foundation/SystemLog.h"

#include <mutex>

namespace {

// The daemon's callbacks are of no use to the configurator.
class RecorddAgent : public PFRecorddAgentProtocol {
public:
    void realTimeLogWithInfo(QVariantMap) override {}
    void sendLogUserNotificationWithInfo(QVariantMap) override {}
};

// Widens each port to a 64-bit integer for the variant list, keeping order and duplicates.
QVariantList toVariants(const QList<quint16> &ports)
{
    QVariantList list;
    list.reserve(ports.size());
    for (quint16 p : ports)
        list.append(qlonglong(p));
    return list;
}

std::mutex &recorddSourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

RecorddProxySource &currentRecorddSource()
{
    static RecorddProxySource source;
    return source;
}

// Copies the source under the lock, so that it is called with the mutex free and can itself
// install another one.
RecorddProxySource sourceNow()
{
    std::lock_guard lock(recorddSourceMutex());
    return currentRecorddSource();
}

} // namespace

void setRecorddProxySource(RecorddProxySource source)
{
    std::lock_guard lock(recorddSourceMutex());
    currentRecorddSource() = std::move(source);
}

std::shared_ptr<PFRecorddHelperProtocol> PFRecorddHelper::proxy(RecorddErrorHandler handler)
{
    // An empty handler would tell the source that a plain proxy is wanted, so the logging handler
    // takes its place here.
    if (const RecorddProxySource source = sourceNow())
        return source(handler ? std::move(handler) : RecorddErrorHandler(logRecorddXPCError));
    const std::shared_ptr<XPCConnection> c = connection();
    return c ? c->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(std::move(handler)) : nullptr;
}

std::shared_ptr<PFRecorddHelperProtocol> PFRecorddHelper::plainProxy()
{
    // The empty handler is the sign for a plain proxy.
    if (const RecorddProxySource source = sourceNow())
        return source({});
    const std::shared_ptr<XPCConnection> c = connection();
    return c ? c->remoteObjectProxy<PFRecorddHelperProtocol>() : nullptr;
}

bool PFRecorddHelper::queryRows(double from, double to, std::function<void(XPCRecordTable)> reply,
                                RecorddErrorHandler handler)
{
    if (const RecorddProxySource source = sourceNow()) {
        const auto daemon = source(handler ? std::move(handler) : RecorddErrorHandler(logRecorddXPCError));
        if (!daemon)
            return false;
        // The source's daemon answers with a list; converting it here lets the caller's reply take
        // the same table type on both paths.
        daemon->doQueryFromEpochFrom(from, to, [reply = std::move(reply)](QVariantList rows) {
            reply(XPCRecordTable::fromList(rows));
        });
        return true;
    }
    const std::shared_ptr<XPCConnection> c = connection();
    const auto rows = c ? c->remoteObjectViewProxyWithErrorHandler<PFRecorddRowsView>(std::move(handler)) : nullptr;
    if (!rows)
        return false;
    rows->doQueryFromEpochFrom(from, to, std::move(reply));
    // True says only that the question was sent. A failure after this point reaches the handler,
    // not the return value.
    return true;
}

void PFRecorddHelper::logRecorddXPCError(const XPCError &error)
{
    printLine(QStringLiteral("Pfrecordd XPC Service error: %1").arg(error.description()));
}

// The agent is exported so that the daemon's callbacks have an object to arrive at, even though it
// ignores them.
PFRecorddHelper::PFRecorddHelper(const QString &machServiceName)
    : m_connection(CachedXPCConnection::Settings::exporting<PFRecorddAgentProtocol, PFRecorddHelperProtocol>(
          machServiceName, std::make_shared<RecorddAgent>()))
{
}

LogNotificationPorts PFRecorddHelper::collectLogNotificationPorts(const QList<LogNotificationSource> &sources)
{
    // The leading :: is needed: without it the name would resolve to this member and the call
    // would recurse without end.
    return ::collectLogNotificationPorts(sources);
}

LogNotificationPorts PFRecorddHelper::collectLogNotificationPorts()
{
    QList<LogNotificationSource> sources;
    // The ports are read through the service, so a container without one is skipped. Outbound
    // entries below set a third value to true; inbound ones leave it at its default.
    for (const auto &container : allInboundContainers())
        if (container && container->service)
            sources.append({container->logNotifications, container->service->ports});
    for (const auto &container : allOutboundContainers())
        if (container && container->service)
            sources.append({container->logNotifications, container->service->ports, true});
    return collectLogNotificationPorts(sources);
}

void PFRecorddHelper::sendLogNotificationPorts()
{
    sendLogNotificationPorts(collectLogNotificationPorts());
}

void PFRecorddHelper::sendLogNotificationPorts(const LogNotificationPorts &ports)
{
    printLine(QStringLiteral("sending log notification ports to pfrecordd: passin:%1 blockin:%2")
                  .arg(ports.passin.size())
                  .arg(ports.blockin.size()));
    // The four lists have the same type, so the compiler would not notice a swap: both pass lists
    // come first, then both block lists, each with in before out.
    if (auto daemon = plainProxy())
        daemon->sendPortsArraysWithPassin(toVariants(ports.passin), toVariants(ports.passout),
                                          toVariants(ports.blockin), toVariants(ports.blockout));
}

PFRecorddHelper &pfRecorddHelper()
{
    // Allocated and not deleted, so the instance survives static destruction and can still be used
    // by code that runs while the process exits.
    static PFRecorddHelper *instance = new PFRecorddHelper;
    return *instance;
}
