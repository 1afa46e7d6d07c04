/*
 * Feeds a fixed set of listening ports into the open-ports view and saves it plain, with a port
 * selected and with the new-service sheet open. Port names are loaded before the view is built,
 * and the ports are handed over directly, so nothing here waits for a running monitor.
 */
#include "configurator/app/screenshots/MonitorScreenshots.h"

#include "configurator/ui/monitor/TRVOpenPortsMonitorViewController.h"
#include "configurator/engine/process/Globals.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QDialog>

void renderMonitorScreenshots(const QString &resources, const std::function<void(QWidget *, const QString &)> &save)
{
    userDefaults().setObject(kListeningPortTipKey, true);
    // An unreadable file leaves the port names as they were.
    if (const auto names = PropertyList::readFile(resources + QStringLiteral("/ports.plist")))
        for (const auto &[port, name] : names->toMap().asKeyValueRange())
            portNames().insert(port, name.toString());

    TRVOpenPortsMonitorViewController ports;
    ports.resize(900, 620);
    ports.show();
    auto program = [](const char *path, const char *pid) {
        return QVariantList{QString::fromLatin1(path), QString::fromLatin1(pid)};
    };
    // Maps the port, as text, to its program path and process id. QVariantMap sorts keys as
    // strings, so iteration gives 22, 27017, 3306, 5432, 631, 8080.
    const QVariantMap listening{
        {QStringLiteral("22"), program("/usr/sbin/sshd", "812")},
        {QStringLiteral("631"), program("/usr/sbin/cupsd", "1204")},
        {QStringLiteral("3306"), program("/usr/sbin/mysqld", "1310")},
        {QStringLiteral("5432"), program("/usr/lib/postgresql/bin/postgres", "950")},
        {QStringLiteral("8080"), program("/usr/bin/java", "3377")},
        {QStringLiteral("27017"), program("/usr/bin/mongod", "2120")},
    };
    // Straight to the view, as a notice of the monitor would arrive.
    ports.pane().updatePorts(listening);
    save(&ports, QStringLiteral("open-ports"));
    // Selects the last entry: index 5 for six open ports, or -1 if the view lists none.
    ports.pane().selectPort(int(ports.pane().openports.size()) - 1);
    save(&ports, QStringLiteral("open-ports-selected"));
    ports.clickCreateNewService();
    save(ports.addWindow, QStringLiteral("open-ports-new-service"));
    ports.cancelAddNewService();
}
