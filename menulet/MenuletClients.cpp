#include "menulet/MenuletClients.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

namespace menulet {

void printXPCError(const QString &format, const XPCError &error)
{
    QString line = format;
    line.replace(QStringLiteral("%@"), error.localizedDescription());
    printLine(line);
}

namespace {

// A handler set from one thread and called from the connection's queue.
template <class Value>
class HandlerSlot {
public:
    void set(std::function<void(Value)> handler)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    void call(Value value)
    {
        std::function<void(Value)> handler;
        {
            std::lock_guard lock(m_mutex);
            handler = m_handler;
        }
        if (handler)
            handler(value);
    }

private:
    std::mutex m_mutex;
    std::function<void(Value)> m_handler;
};

// One cached connection that exports `agent` under Agent and talks to Remote.
template <class Remote, class Agent>
std::unique_ptr<CachedXPCConnection> cachedConnection(const QString &machServiceName, std::shared_ptr<Agent> agent)
{
    static const XPCInterface exported = XPCInterface::withProtocol<typename Agent::Protocol>();
    static const XPCInterface remote = XPCInterface::withProtocol<Remote>();
    CachedXPCConnection::Settings settings;
    settings.machServiceName = machServiceName;
    settings.exportedInterface = &exported;
    settings.exportedObject = std::move(agent);
    settings.remoteObjectInterface = &remote;
    return std::make_unique<CachedXPCConnection>(std::move(settings));
}

} // namespace

class XPCHelper::Agent : public PFAgentProtocol {
public:
    using Protocol = PFAgentProtocol;
    void pfStatusWithEnabled(bool enabled) override { handler.call(enabled); }
    HandlerSlot<bool> handler;
};

XPCHelper::XPCHelper(const QString &machServiceName)
    : m_agent(std::make_shared<Agent>()), m_connection(cachedConnection<PFHelperProtocol>(machServiceName, m_agent))
{
}

XPCHelper::~XPCHelper() = default;

std::shared_ptr<PFHelperProtocol> XPCHelper::proxy(XPCConnection::ErrorHandler handler)
{
    return connection()->remoteObjectProxyWithErrorHandler<PFHelperProtocol>(std::move(handler));
}

std::shared_ptr<PFHelperProtocol> XPCHelper::plainProxy()
{
    return connection()->remoteObjectProxy<PFHelperProtocol>();
}

void XPCHelper::setPFStatusHandler(std::function<void(bool)> handler)
{
    m_agent->handler.set(std::move(handler));
}

class PFLVHelper::Agent : public PFRecorddAgentProtocol {
public:
    using Protocol = PFRecorddAgentProtocol;
    void sendLogUserNotificationWithInfo(QVariantMap info) override { handler.call(info); }
    // Live records are the log viewer's; the companion has no use for them.
    void realTimeLogWithInfo(QVariantMap) override {}
    HandlerSlot<const QVariantMap &> handler;
};

PFLVHelper::PFLVHelper(const QString &machServiceName)
    : m_agent(std::make_shared<Agent>()),
      m_connection(cachedConnection<PFRecorddHelperProtocol>(machServiceName, m_agent))
{
}

PFLVHelper::~PFLVHelper() = default;

std::shared_ptr<PFRecorddHelperProtocol> PFLVHelper::plainProxy()
{
    return connection()->remoteObjectProxy<PFRecorddHelperProtocol>();
}

void PFLVHelper::setNotificationHandler(std::function<void(const QVariantMap &)> handler)
{
    m_agent->handler.set(std::move(handler));
}

void PFLVHelper::requestVersion()
{
    if (auto proxy = plainProxy())
        proxy->getVersionWithReply(
            [](QString version) { systemLog(LOG_NOTICE, QStringLiteral("runtime pfrecordd version: ") + version); });
}

} // namespace menulet
