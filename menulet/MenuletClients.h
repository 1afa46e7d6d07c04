#pragma once
#include "platform/xpc/XPCConnection.h"
#include "protocols/PFHelperProtocol.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "protocols/client/CachedXPCConnection.h"

#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace menulet {

inline const QString kHelperServiceName = QStringLiteral("tarvoapp.pf.helper.tarvomenulet");
inline const QString kDaemonServiceName = QStringLiteral("tarvoapp.pflogmenulet");

// The companion's client of the privileged helper's service for it: one
// cached connection, forgotten when it ends, that every privileged action
// goes through.
class XPCHelper {
public:
    explicit XPCHelper(const QString &machServiceName = kHelperServiceName);
    ~XPCHelper();
    XPCHelper(const XPCHelper &) = delete;
    XPCHelper &operator=(const XPCHelper &) = delete;

    std::shared_ptr<XPCConnection> connection() { return m_connection->connection(); }
    // After a blessing: the next request reaches the newly installed helper.
    void dropConnection() { m_connection->reset(); }
    bool hasConnection() const { return m_connection->hasConnection(); }

    std::shared_ptr<PFHelperProtocol> proxy(XPCConnection::ErrorHandler handler);
    std::shared_ptr<PFHelperProtocol> plainProxy();

    // The helper's status callback (its service for the companion never
    // sends it; the interface has it).
    void setPFStatusHandler(std::function<void(bool)> handler);

private:
    class Agent;
    std::shared_ptr<Agent> m_agent;
    std::unique_ptr<CachedXPCConnection> m_connection;
};

// How long the companion waits before asking a daemon that went away again:
// `first`, then twice as long each time up to `max`.
struct ResendWaits {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds max{30000};
};

// The companion's client of the logging daemon's service for it. Its
// version request opens the connection over which the daemon pushes
// logged connections. A daemon that went away knows nothing of the
// companion when it comes back, so the request is sent again until it is
// answered.
class PFLVHelper {
public:
    explicit PFLVHelper(const QString &machServiceName = kDaemonServiceName, ResendWaits waits = {});
    ~PFLVHelper();
    PFLVHelper(const PFLVHelper &) = delete;
    PFLVHelper &operator=(const PFLVHelper &) = delete;

    std::shared_ptr<XPCConnection> connection() { return m_connection->connection(); }
    std::shared_ptr<PFRecorddHelperProtocol> plainProxy();

    // Where pushed records go (on the connection's queue).
    void setNotificationHandler(std::function<void(const QVariantMap &)> handler);
    // The start-up request: a plain proxy, its answer logged.
    void requestVersion();

private:
    class Agent;
    class Resender;
    std::shared_ptr<Agent> m_agent;
    std::shared_ptr<Resender> m_resender;
    std::shared_ptr<CachedXPCConnection> m_connection;
};

// Prints a request's failure as the callers do: the format's "%@" replaced
// by the error's description.
void printXPCError(const QString &format, const XPCError &error);

} // namespace menulet
