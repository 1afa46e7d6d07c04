#pragma once
#include "protocols/client/CachedXPCConnection.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "model/LogNotificationPorts.h"

#include "platform/xpc/XPCError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

inline const QString kRecorddMachServiceName = QStringLiteral("tarvoapp.pflogtarvo");

// Requests to the logging daemon take their proxy here; tests install a
// source of their own. The source gets the error handler, or an empty one for
// a plain proxy; nullptr means no daemon can be reached.
using RecorddErrorHandler = std::function<void(const XPCError &)>;
using RecorddProxySource = std::function<std::shared_ptr<PFRecorddHelperProtocol>(RecorddErrorHandler)>;
// Replaces the source (an empty function brings back the daemon connection).
void setRecorddProxySource(RecorddProxySource source);

// The configurator's one connection to the logging daemon.
class PFRecorddHelper {
public:
    explicit PFRecorddHelper(const QString &machServiceName = kRecorddMachServiceName);
    PFRecorddHelper(const PFRecorddHelper &) = delete;
    PFRecorddHelper &operator=(const PFRecorddHelper &) = delete;

    std::shared_ptr<XPCConnection> connection() { return m_connection.connection(); }
    bool hasConnection() const { return m_connection.hasConnection(); }
    // Forgets the cached connection (a daemon started or moved since).
    void resetConnection() { m_connection.reset(); }

    // A proxy whose failures go to the handler, and one whose failures are
    // not reported (fire and forget).
    std::shared_ptr<PFRecorddHelperProtocol> proxy(RecorddErrorHandler handler = logRecorddXPCError);
    std::shared_ptr<PFRecorddHelperProtocol> plainProxy();
    // Asks for the rows of a range (doQueryFromEpochFrom:to:reply:); the
    // answer is read as a table where it lies in the reply, with no map made
    // per row. A test's source answers a list, made a table the same way.
    // False, with nothing asked, when no daemon can be reached.
    bool queryRows(double from, double to, std::function<void(XPCRecordTable)> reply, RecorddErrorHandler handler);
    // Prints "Pfrecordd XPC Service error: <description>".
    static void logRecorddXPCError(const XPCError &error);

    // The ports of allInboundContainers() and allOutboundContainers().
    static LogNotificationPorts collectLogNotificationPorts();
    static LogNotificationPorts collectLogNotificationPorts(const QList<LogNotificationSource> &sources);
    // Sends the complete lists, fire and forget: a daemon that is not running
    // gets them on the next call.
    void sendLogNotificationPorts();
    void sendLogNotificationPorts(const LogNotificationPorts &ports);

private:
    CachedXPCConnection m_connection;
};

// The process-wide instance, made on first use.
PFRecorddHelper &pfRecorddHelper();
