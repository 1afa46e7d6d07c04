#pragma once
#include "configurator/engine/panes/TRVOpenPort.h"
#include "model/TRVService.h"
#include "model/state/NotificationCenter.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

inline const QString kSharedDefaultsSuite = QStringLiteral("tarvoapp.shared");
inline const QString kPortsNotificationsKey = QStringLiteral("portsNotifications");
inline const QString kListeningPortTipKey = QStringLiteral("DoNotDisplayTipForSelectedListeningPortInInbound");

// The open-ports pane without its widgets: the listening ports that no
// managed service covers (fed by the monitor's "openPorts"), the library
// services that include the selected port, managing one of them or a new
// custom service for the port, and the companion's new-port notifications
// switch. The view forwards the user's actions here and redraws whenever
// `portsRebuilt` or `changed` runs. Main thread only: the notices arrive on
// the helper's reply thread and are handed over to the main queue in the
// order they came.
class TRVOpenPortsPane {
public:
    // Starts observing "openPorts".
    TRVOpenPortsPane();
    ~TRVOpenPortsPane();
    TRVOpenPortsPane(const TRVOpenPortsPane &) = delete;
    TRVOpenPortsPane &operator=(const TRVOpenPortsPane &) = delete;

    // The ports table, by port number.
    QList<TRVOpenPort> openports;
    // The last filtered answer shown.
    QVariantMap latestPortsinfo;
    // Until the first answer is shown.
    bool spinning = true;
    // Row of openports, -1 for none.
    int selectedPortRow = -1;
    QString selectedPort;
    QString portTitle;
    // The services pane under the ports; closed while no port is selected.
    bool lowerPaneOpen = false;

    // The services that include the selected port, best score first (ties
    // in library order).
    QList<TRVService::Ptr> services;
    QList<int> selectedServiceRows;
    bool manageEnabled = false;

    bool notificationsOn = false;

    // The sheet of a new custom service.
    bool sheetOpen = false;
    QString sheetTitle;
    bool confirmEnabled = false;
    // 0 tcp, any other tcp and udp.
    int protocolItem = 0;

    // Set by the view: the ports table must be rebuilt / the rest redrawn.
    std::function<void()> portsRebuilt;
    std::function<void()> changed;
    // Shows the tip for a selected port next to the services table.
    std::function<void(const QString &port)> showTip;

    void viewDidAppear();
    // Stops observing "openPorts"; later notices change nothing.
    void viewWillDisappear();
    bool isObserving() const { return m_observer != 0; }

    // A notice of the monitor, on the main thread.
    void updatePorts(const QVariantMap &portsInfo);
    void selectPort(int row);
    void selectServices(const QList<int> &rows);
    // The services of the library that include the port, scored by how
    // close their name is to the port's name.
    void matchServices(const QString &port, const QString &portname);
    static double matchScore(const TRVService &service, const QString &port, const QString &portname);

    void manageSelectedService();
    void beginNewService();
    void newServiceNameChanged(const QString &name);
    void confirmNewService(const QString &name);
    void cancelNewService();

    void setNotifications(bool on);

private:
    void manage(const TRVService::Ptr &service);
    void rebuild(const QVariantMap &portsInfo);
    void notify();

    NotificationCenter::Token m_observer = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
