#pragma once
#include "protocols/client/CachedXPCConnection.h"
#include "protocols/PFHelperProtocol.h"

#include <QString>
#include <memory>

struct DistributedNotification;
class DistributedNotificationCenter;

inline const QString kHelperMachServiceName = QStringLiteral("tarvoapp.pf.helper.tarvo");
inline const QString kPFStatusHasChanged = QStringLiteral("PFStatusHasChanged");

// The configurator's one connection to the privileged helper. Every request
// to the helper goes through connection() or one of the three proxies:
//   proxy()             asynchronous; on failure only the error handler runs
//   plainProxy()        fire and forget; failures are not reported
//   synchronousProxy()  returns after the reply block or the error handler ran
// The helper's PF status arrives as the distributed notification
// "PFStatusHasChanged" (and as the pfStatusWithEnabled: callback).
class XPCHelper {
public:
    // Observes "PFStatusHasChanged" on the given centre (the default one
    // when none is given) for as long as it lives.
    explicit XPCHelper(const QString &machServiceName = kHelperMachServiceName,
                       DistributedNotificationCenter *center = nullptr);
    ~XPCHelper();
    XPCHelper(const XPCHelper &) = delete;
    XPCHelper &operator=(const XPCHelper &) = delete;

    std::shared_ptr<XPCConnection> connection() { return m_connection.connection(); }
    // Forgets the cached connection, so that the next request reaches a
    // helper that was just installed.
    void resetConnection() { m_connection.reset(); }
    bool hasConnection() const { return m_connection.hasConnection(); }

    std::shared_ptr<PFHelperProtocol> proxy(XPCConnection::ErrorHandler handler = logHelperXPCError);
    std::shared_ptr<PFHelperProtocol> plainProxy();
    std::shared_ptr<PFHelperProtocol> synchronousProxy(XPCConnection::ErrorHandler handler = logHelperXPCError);

    // The helper's callback: refreshes the control strip and the status page.
    static void pfStatusWithEnabled(bool enabled);
    // Observer of "PFStatusHasChanged"; also updates the main window.
    static void getPFStatusFromHelperNotification(const DistributedNotification &notification);
    // Prints "Tarvo XPC Service error: <description>".
    static void logHelperXPCError(const XPCError &error);

private:
    CachedXPCConnection m_connection;
    DistributedNotificationCenter &m_center;
    quint64 m_observer = 0;
};

// The process-wide instance, made on first use.
XPCHelper &xpcHelper();
