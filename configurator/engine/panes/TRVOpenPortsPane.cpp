/*
 * Shows the listening ports that no managed service covers and lets the user put one under
 * management. A ports notice is moved to the main queue, filtered by updatePorts() and, if the
 * result differs from the last one, turned into sorted rows. Selecting a port fills `services`
 * with library services that include it, best match first. From there either a chosen service or a
 * new custom one goes to manage(), which adds an inbound container. selectedPort links the steps,
 * so a port must be selected before a service is matched or created.
 */
#include "configurator/engine/panes/TRVOpenPortsPane.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVInboundContainer.h"
#include "model/TextUtilities.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>

namespace {

// Ports first by number; keys that are not numbers (kept by the filter)
// after them, by text.
bool portOrder(const TRVOpenPort &a, const TRVOpenPort &b)
{
    // Compared as numbers because text order would put "443" before "80".
    const std::optional<qint64> x = wholeInteger(a.port);
    const std::optional<qint64> y = wholeInteger(b.port);
    if (x && y)
        return *x < *y;
    if (x || y)
        return x.has_value();
    return a.port < b.port;
}

// A service whose one entry is the range 1 to 65535 covers every port and
// says nothing about this one.
bool coversEveryPort(const TRVService &service)
{
    if (service.ports.size() != 1)
        return false;
    // "1:65535" splits into two pieces and matches; a single port such as "22" gives one piece and
    // does not.
    const QStringList pieces = service.ports.first().split(QLatin1Char(':'));
    return pieces.size() == 2 && wholeInteger(pieces[0]) == 1 && wholeInteger(pieces[1]) == 65535;
}

// Compares by isEqual(), since manage() asks about a container it has just made, which no list can
// hold by pointer.
bool isManaged(const TRVInboundContainer &container)
{
    for (const auto *list : {&allInboundContainers(), &allHiddenContainers()})
        for (const auto &held : *list)
            if (held && held->isEqual(container))
                return true;
    return false;
}

} // namespace

TRVOpenPortsPane::TRVOpenPortsPane()
{
    printLine(QStringLiteral("add 'openPorts' observer to TRVOpenPortsMonitorViewController"));
    std::weak_ptr<int> alive = m_alive;
    // Posted on the helper's reply thread; the main queue keeps the
    // notices in order and is the only place the lists and the pane change.
    m_observer = appNotificationCenter().addObserver(kOpenPorts, [this, alive](const NotificationCenter::Notification &n) {
        // A block already queued can run after the pane is gone. The token is tested first,
        // because isObserving() and updatePorts() need a living pane.
        DispatchQueue::main().async([this, alive, info = n.userInfo] {
            if (alive.lock() && isObserving())
                updatePorts(info);
        });
    });
}

TRVOpenPortsPane::~TRVOpenPortsPane()
{
    // viewWillDisappear() sets the id to 0, so an observer removed there is not removed twice.
    if (m_observer)
        appNotificationCenter().removeObserver(m_observer);
}

void TRVOpenPortsPane::viewDidAppear()
{
    const QVariant stored = UserDefaults(kSharedDefaultsSuite).object(kPortsNotificationsKey);
    // A missing value or one of another type counts as off.
    notificationsOn = stored.typeId() == QMetaType::Bool && stored.toBool();
    lowerPaneOpen = false;
    notify();
}

void TRVOpenPortsPane::viewWillDisappear()
{
    printLine(QStringLiteral("remove 'openPorts' observer from TRVOpenPortsMonitorViewController"));
    if (m_observer)
        appNotificationCenter().removeObserver(m_observer);
    m_observer = 0;
}

void TRVOpenPortsPane::updatePorts(const QVariantMap &portsInfo)
{
    const QVariantMap filtered = removeManagedPorts(portsInfo);
    // The filtered maps are compared, so a change that concerns only managed ports does not
    // rebuild the rows.
    if (filtered != latestPortsinfo) {
        rebuild(filtered);
        latestPortsinfo = filtered;
        if (portsRebuilt)
            portsRebuilt();
    }
    // Any answer ends the spinner, even one that changes nothing.
    spinning = false;
    notify();
}

void TRVOpenPortsPane::rebuild(const QVariantMap &portsInfo)
{
    openports.clear();
    for (auto it = portsInfo.cbegin(); it != portsInfo.cend(); ++it)
        if (std::optional<TRVOpenPort> record = TRVOpenPort::make(it.key(), it.value()))
            openports.append(*record);
    std::sort(openports.begin(), openports.end(), portOrder);
    // The selected port stays selected while it is listed.
    const int wasSelected = selectedPortRow;
    // The selection is found again by port text, because rows move: with 22 and 443 listed and 443
    // selected, a new port 80 shifts it from row 1 to row 2.
    selectedPortRow = -1;
    if (wasSelected >= 0) {
        for (int row = 0; row < openports.size(); ++row)
            if (openports[row].port == selectedPort)
                selectedPortRow = row;
        // The selected port is no longer listed, so the pane with its services closes.
        if (selectedPortRow < 0)
            lowerPaneOpen = false;
    }
}

void TRVOpenPortsPane::selectPort(int row)
{
    if (row < 0 || row >= openports.size()) {
        selectedPortRow = -1;
        lowerPaneOpen = false;
        notify();
        return;
    }
    selectedPortRow = row;
    lowerPaneOpen = true;
    // A copy, so the port handed to showTip() stays valid even if the callback in notify() leads
    // to new rows.
    const TRVOpenPort record = openports[row];
    matchServices(record.port, record.portname);
    notify();
    if (showTip)
        showTip(record.port);
}

void TRVOpenPortsPane::selectServices(const QList<int> &rows)
{
    selectedServiceRows.clear();
    // Rows outside the current services are dropped, and managing needs exactly one that is left.
    for (const int row : rows)
        if (row >= 0 && row < services.size())
            selectedServiceRows.append(row);
    manageEnabled = selectedServiceRows.size() == 1;
    notify();
}

double TRVOpenPortsPane::matchScore(const TRVService &service, const QString &port, const QString &portname)
{
    // stringSimilarity calls two empty texts equal; a port without a name
    // is like no service's name.
    double score = portname.trimmed().isEmpty() ? 0.0 : stringSimilarity(portname, service.name, true, true);
    // A service that lists the port by itself gains 0.5, one that only covers it by a range such
    // as "8000:8100" does not. Similarity 0.6 with the bonus gives 1.1 and ranks above 0.9 without
    // it.
    if (service.ports.contains(port))
        score += 0.5;
    return score;
}

void TRVOpenPortsPane::matchServices(const QString &port, const QString &portname)
{
    selectedPort = port;
    manageEnabled = false;
    portTitle = QStringLiteral("Port ") + port;
    services.clear();
    selectedServiceRows.clear();
    const std::optional<qint64> number = wholeInteger(port);
    // A key that is not a number matches no service, and the list stays empty.
    if (number) {
        for (const TRVService::Ptr &service : allServices()) {
            if (!service || !service->includesPort(*number) || coversEveryPort(*service))
                continue;
            // The score is written into the library's own service object and holds for the latest
            // port matched.
            service->score = matchScore(*service, port, portname);
            services.append(service);
        }
    }
    // The stable sort keeps services of equal score in library order.
    std::stable_sort(services.begin(), services.end(),
                     [](const TRVService::Ptr &a, const TRVService::Ptr &b) { return a->score > b->score; });
}

void TRVOpenPortsPane::manageSelectedService()
{
    if (selectedServiceRows.isEmpty())
        return;
    manage(services.value(selectedServiceRows.first()));
    notify();
}

void TRVOpenPortsPane::manage(const TRVService::Ptr &service)
{
    if (!service)
        return;
    const TRVInboundContainer::Ptr container = TRVInboundContainer::make(service);
    // The list marks the model modified by itself.
    if (!isManaged(*container))
        allInboundContainers().append(container);
    // Reloads the shown pane if it is a list of main containers; any other pane is left alone.
    if (auto list = shownPane().as<TRVMainContainersListSeam>())
        list->reloadContainers();
    lowerPaneOpen = false;
}

void TRVOpenPortsPane::beginNewService()
{
    sheetOpen = true;
    sheetTitle = QStringLiteral("Create new Custom Service for port ") + selectedPort;
    confirmEnabled = false;
    notify();
}

void TRVOpenPortsPane::newServiceNameChanged(const QString &name)
{
    // Making the service is a trial whose result is dropped; the library gains it only in
    // confirmNewService(). "ab" is too short, "abc" reaches the trial.
    confirmEnabled = name.length() > 2 && TRVService::makeCustom(firewallModel(), name) != nullptr;
    notify();
}

void TRVOpenPortsPane::confirmNewService(const QString &name)
{
    // The name may have been taken since it was typed.
    const TRVService::Ptr service = TRVService::makeCustom(firewallModel(), name);
    if (!service)
        return;
    sheetOpen = false;
    // Ports and protocols are set before manage(), which makes the container from the service.
    service->ports = {selectedPort};
    service->proto = protocolItem == 0 ? QStringList{QStringLiteral("tcp")}
                                       : QStringList{QStringLiteral("tcp"), QStringLiteral("udp")};
    allServices().append(service);
    manage(service);
    firewallModel().markAsModified();
    notify();
}

void TRVOpenPortsPane::cancelNewService()
{
    sheetOpen = false;
    notify();
}

void TRVOpenPortsPane::setNotifications(bool on)
{
    notificationsOn = on;
    UserDefaults shared(kSharedDefaultsSuite);
    shared.setObject(kPortsNotificationsKey, on);
    shared.synchronize();
    notify();
}

void TRVOpenPortsPane::notify()
{
    if (changed)
        changed();
}
