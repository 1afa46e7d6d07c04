#include "configurator/engine/clients/PFRecorddHelper.h"

#include "model/TRVOutboundContainer.h"

#include "configurator/engine/process/Globals.h"
#include "model/TRVInboundContainer.h"
#include "platform/foundation/SystemLog.h"

#include <QSet>
#include <mutex>
#include <optional>

namespace {

// The daemon's callbacks are of no use to the configurator.
class RecorddAgent : public PFRecorddAgentProtocol {
public:
    void realTimeLogWithInfo(QVariantMap) override {}
    void sendLogUserNotificationWithInfo(QVariantMap) override {}
};

// An unsigned 16-bit decimal number, an optional leading "+" accepted.
std::optional<quint16> portNumber(QStringView text)
{
    if (text.startsWith(QLatin1Char('+')))
        text = text.mid(1);
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    uint value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + uint(c.unicode() - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return quint16(value);
}

void addPortText(QList<quint16> &list, const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        if (auto port = portNumber(text); port && !list.contains(*port))
            list.append(*port);
        return;
    }
    const auto first = portNumber(QStringView(text).left(colon));
    const auto last = portNumber(QStringView(text).mid(colon + 1));
    if (!first || !last || *first > *last)
        return;
    QSet<quint16> seen(list.cbegin(), list.cend());
    for (uint port = *first; port <= *last; ++port)
        if (!seen.contains(quint16(port))) {
            seen.insert(quint16(port));
            list.append(quint16(port));
        }
}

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
    if (const RecorddProxySource source = sourceNow())
        return source(handler ? std::move(handler) : RecorddErrorHandler(logRecorddXPCError));
    const std::shared_ptr<XPCConnection> c = connection();
    return c ? c->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(std::move(handler)) : nullptr;
}

std::shared_ptr<PFRecorddHelperProtocol> PFRecorddHelper::plainProxy()
{
    if (const RecorddProxySource source = sourceNow())
        return source({});
    const std::shared_ptr<XPCConnection> c = connection();
    return c ? c->remoteObjectProxy<PFRecorddHelperProtocol>() : nullptr;
}

void PFRecorddHelper::logRecorddXPCError(const XPCError &error)
{
    printLine(QStringLiteral("Pfrecordd XPC Service error: %1").arg(error.description()));
}

PFRecorddHelper::PFRecorddHelper(const QString &machServiceName)
    : m_connection(CachedXPCConnection::Settings::exporting<PFRecorddAgentProtocol, PFRecorddHelperProtocol>(
          machServiceName, std::make_shared<RecorddAgent>()))
{
}

LogNotificationPorts PFRecorddHelper::collectLogNotificationPorts(const QList<LogNotificationSource> &sources)
{
    LogNotificationPorts result;
    for (const auto &source : sources) {
        const bool pass = source.logNotifications == 1 || source.logNotifications == 3;
        const bool block = source.logNotifications == 2 || source.logNotifications == 3;
        QList<quint16> &passed = source.outbound ? result.passout : result.passin;
        QList<quint16> &blocked = source.outbound ? result.blockout : result.blockin;
        if (pass)
            for (const auto &text : source.ports)
                addPortText(passed, text);
        if (block)
            for (const auto &text : source.ports)
                addPortText(blocked, text);
    }
    return result;
}

LogNotificationPorts PFRecorddHelper::collectLogNotificationPorts()
{
    QList<LogNotificationSource> sources;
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
    if (auto daemon = plainProxy())
        daemon->sendPortsArraysWithPassin(toVariants(ports.passin), toVariants(ports.passout),
                                          toVariants(ports.blockin), toVariants(ports.blockout));
}

PFRecorddHelper &pfRecorddHelper()
{
    static PFRecorddHelper *instance = new PFRecorddHelper;
    return *instance;
}
