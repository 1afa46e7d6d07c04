#include "menulet/MenuletClients.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace menulet {

void printXPCError(const QString &format, const XPCError &error)
{
    QString line = format;
    line.replace(QStringLiteral("%@"), error.localizedDescription());
    printLine(line);
}

namespace {

// A handler set from one thread and called from the connection's queue.
// Clearing it waits for a call in progress, so whatever the handler refers
// to may go as soon as clear() returns.
template <class Value>
class HandlerSlot {
public:
    void set(std::function<void(Value)> handler)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    void clear()
    {
        std::unique_lock lock(m_mutex);
        m_handler = nullptr;
        // A handler that clears its own slot would wait for itself.
        m_idle.wait(lock, [this] { return m_calls == 0 || m_caller == std::this_thread::get_id(); });
    }
    void call(Value value)
    {
        std::function<void(Value)> handler;
        {
            std::lock_guard lock(m_mutex);
            if (!m_handler)
                return;
            handler = m_handler;
            ++m_calls;
            m_caller = std::this_thread::get_id();
        }
        handler(value);
        handler = nullptr;   // its captures go before the slot says it is idle
        std::lock_guard lock(m_mutex);
        if (--m_calls == 0) {
            m_caller = {};
            m_idle.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_calls = 0;
    std::thread::id m_caller;
    std::function<void(Value)> m_handler;
};

// One cached connection that exports `agent` under Agent and talks to Remote.
template <class Remote, class Agent>
std::unique_ptr<CachedXPCConnection> cachedConnection(const QString &machServiceName, std::shared_ptr<Agent> agent)
{
    return std::make_unique<CachedXPCConnection>(
        CachedXPCConnection::Settings::exporting<typename Agent::Protocol, Remote>(machServiceName, std::move(agent)));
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

XPCHelper::~XPCHelper()
{
    // A message arriving meanwhile must not reach what the handler refers to.
    m_agent->handler.clear();
}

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

// Sends the version request again after the daemon went away, until one
// is answered; one round at a time however often the connection breaks.
class PFLVHelper::Resender : public std::enable_shared_from_this<PFLVHelper::Resender> {
public:
    explicit Resender(ResendWaits waits) : m_waits(waits) {}

    void setConnection(std::weak_ptr<CachedXPCConnection> connection) { m_connection = std::move(connection); }

    void interrupted()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_resending)
                return;
            m_resending = true;
        }
        sendAfter(m_waits.first);
    }

private:
    // The global queue, not one of ours: the last holder of this object may
    // be the block that runs.
    void sendAfter(std::chrono::milliseconds wait)
    {
        std::weak_ptr<Resender> weak = weak_from_this();
        DispatchQueue::global().asyncAfter(wait, [weak, wait] {
            if (auto self = weak.lock())
                self->send(std::min(wait * 2, self->m_waits.max));
        });
    }

    void send(std::chrono::milliseconds next)
    {
        const std::shared_ptr<CachedXPCConnection> cached = m_connection.lock();
        if (!cached)
            return;
        std::weak_ptr<Resender> weak = weak_from_this();
        auto proxy = cached->connection()->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(
            [weak, next](const XPCError &) {
                if (auto self = weak.lock())
                    self->sendAfter(next);
            });
        if (!proxy) {
            std::lock_guard lock(m_mutex);
            m_resending = false;
            return;
        }
        proxy->getVersionWithReply([weak](QString version) {
            systemLog(LOG_NOTICE, QStringLiteral("runtime pfrecordd version: ") + version);
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->m_mutex);
                self->m_resending = false;
            }
        });
    }

    const ResendWaits m_waits;
    std::weak_ptr<CachedXPCConnection> m_connection;
    std::mutex m_mutex;
    bool m_resending = false;
};

PFLVHelper::PFLVHelper(const QString &machServiceName, ResendWaits waits)
    : m_agent(std::make_shared<Agent>()), m_resender(std::make_shared<Resender>(waits)),
      m_connection(cachedConnection<PFRecorddHelperProtocol>(machServiceName, m_agent))
{
    m_connection->setInterruptionHandler([weak = std::weak_ptr<Resender>(m_resender)] {
        if (auto resender = weak.lock())
            resender->interrupted();
    });
    m_resender->setConnection(m_connection);
}

PFLVHelper::~PFLVHelper()
{
    // A notice arriving meanwhile must not reach what the handler refers to.
    m_agent->handler.clear();
}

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
