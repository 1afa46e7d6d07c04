#pragma once
#include <QList>
#include <QStringList>

// Ports whose logged connections the menu-bar companion announces, as the
// logging daemon keeps them: one list per action and direction.
struct LogNotificationPorts {
    QList<quint16> passin{};
    QList<quint16> blockin{};
    QList<quint16> passout{};
    QList<quint16> blockout{};
    bool operator==(const LogNotificationPorts &) const = default;
};

// One service as the port collection sees it: its notification setting
// (0 none, 1 passed, 2 blocked, 3 both), its port texts and whether it is an
// outbound service (its ports go to the pass-out and block-out lists).
struct LogNotificationSource {
    qlonglong logNotifications = 0;
    QStringList ports;
    bool outbound = false;
};

// The lists of the services, each port once: single ports ("22", "+22")
// and inclusive ranges ("6000:6010"); other texts are passed over.
LogNotificationPorts collectLogNotificationPorts(const QList<LogNotificationSource> &sources);

// The ports of managed services, unique and ascending: a "low:high" text
// adds every port of the range, any other text the one port it names.
// Texts that are not ports (or ranges outside 1-65535, or inverted) add
// nothing. The configurator posts these; the companion reads them from the
// file by the same rule.
QList<int> managedPorts(const QList<QStringList> &servicePortTexts);
