#pragma once
#include "protocols/client/CachedXPCConnection.h"
#include "protocols/PFRecorddHelperProtocol.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

inline const QString kRecorddMachServiceName = QStringLiteral("tarvoapp.pflogtarvo");

// Ports whose logged connections the menu-bar companion announces.
struct LogNotificationPorts {
    QList<quint16> passin;
    QList<quint16> blockin;
};

// One inbound service as the port collection sees it: its notification
// setting (0 none, 1 passed, 2 blocked, 3 both) and its port texts.
struct LogNotificationSource {
    qlonglong logNotifications = 0;
    QStringList ports;
};

// The configurator's one connection to the logging daemon.
class PFRecorddHelper {
public:
    explicit PFRecorddHelper(const QString &machServiceName = kRecorddMachServiceName);
    PFRecorddHelper(const PFRecorddHelper &) = delete;
    PFRecorddHelper &operator=(const PFRecorddHelper &) = delete;

    std::shared_ptr<XPCConnection> connection() { return m_connection.connection(); }
    bool hasConnection() const { return m_connection.hasConnection(); }

    // The ports of allInboundContainers().
    static LogNotificationPorts collectLogNotificationPorts();
    static LogNotificationPorts collectLogNotificationPorts(const QList<LogNotificationSource> &sources);
    // Sends the complete lists (pass out and block out always empty), fire
    // and forget: a daemon that is not running gets them on the next call.
    void sendLogNotificationPorts();
    void sendLogNotificationPorts(const LogNotificationPorts &ports);

private:
    CachedXPCConnection m_connection;
};

// The process-wide instance, made on first use.
PFRecorddHelper &pfRecorddHelper();
