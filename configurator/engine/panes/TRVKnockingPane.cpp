/*
 * Edits the port knocking settings: the services hidden behind a knock, the logging switches and
 * the access code with its ports and sequence. The functions keep no state of their own; each call
 * reads or writes the shared model, so results follow the latest edit. The access code is a map of
 * string lists under "ports" and "sequence", written field by field while its sheet is open.
 * accessCodeSheetClosed() must follow those edits, as it marks the model modified and checks the
 * result.
 */
#include "configurator/engine/panes/TRVKnockingPane.h"

#include "configurator/engine/process/Globals.h"
#include "model/KnockSequence.h"
#include "model/TVAddress.h"
#include "model/state/Preferences.h"
#include "platform/foundation/UserDefaults.h"

#include <QUrl>
#include <algorithm>

namespace TRVKnocking {

namespace {

// Compares only the service inside each container, so a container with other settings still counts
// as managing it. holdsEqualContainer() compares the containers as a whole.
template <class List>
bool managesEqualService(const List &containers, const TRVService &service)
{
    return std::any_of(containers.begin(), containers.end(), [&](const auto &container) {
        return container && container->service && container->service->isEqual(service);
    });
}

template <class List>
bool holdsEqualContainer(const List &containers, const TRVInboundContainer &container)
{
    return std::any_of(containers.begin(), containers.end(),
                       [&](const auto &other) { return other && other->isEqual(container); });
}

QStringList storedPorts()
{
    return portKnockingAccessCode().value(QStringLiteral("ports"));
}

} // namespace

// A service without ports cannot be hidden, nor can one that an inbound or hidden container
// already manages. A null service gives false.
bool canHide(const TRVService::Ptr &service)
{
    return service && !service->ports.isEmpty() && !managesEqualService(allInboundContainers(), *service)
           && !managesEqualService(allHiddenContainers(), *service);
}

QList<ServiceChoice> addMenuChoices()
{
    QList<ServiceChoice> choices;
    for (const TRVService::Ptr &service : allServices()) {
        if (!service)
            continue;
        ServiceChoice choice;
        choice.service = service;
        choice.name = service->name;
        // Ports 80 and 443 give " (80 443)"; the leading space lets the text follow the name
        // directly.
        choice.ports = QStringLiteral(" (") + service->ports.join(' ') + ')';
        choice.image = service->image;
        // A service that cannot be hidden stays in the list, only disabled.
        choice.enabled = canHide(service);
        choices.append(choice);
    }
    return choices;
}

// Returns false and leaves the list as it was for a null service or when an equal container exists
// in either list.
bool addHiddenService(const TRVService::Ptr &service)
{
    if (!service)
        return false;
    const TRVInboundContainer::Ptr container = TRVInboundContainer::makeHidden(service);
    if (holdsEqualContainer(allHiddenContainers(), *container) || holdsEqualContainer(allInboundContainers(), *container))
        return false;
    allHiddenContainers().append(container);
    return true;
}

void removeHiddenServices(const QList<TRVInboundContainer::Ptr> &containers)
{
    // Works on a copy and assigns it back only if something was removed, so a call without a match
    // does not touch the model. Matching is by pointer, so callers pass the containers taken from
    // the list itself.
    QList<TRVInboundContainer::Ptr> remaining = allHiddenContainers().list();
    const qsizetype before = remaining.size();
    remaining.removeIf([&](const TRVInboundContainer::Ptr &c) { return containers.contains(c); });
    if (remaining.size() != before)
        allHiddenContainers() = remaining;
}

void setLogAuthorized(bool on)
{
    FirewallModel &model = firewallModel();
    // The preference is written inside change(), unlike the access code setters below, which write
    // directly and leave markAsModified() to accessCodeSheetClosed().
    model.change([&] { model.preferences.portKnockingLogAuthorized = on; });
}

void setLogBlocked(bool on)
{
    FirewallModel &model = firewallModel();
    model.change([&] { model.preferences.portKnockingLogBlocked = on; });
}

void setLogHidden(bool on)
{
    FirewallModel &model = firewallModel();
    model.change([&] { model.preferences.portKnockingLogHidden = on; });
}

QString knockPort(int index)
{
    // An index outside the stored list gives an empty string, so a short list shows as blank
    // fields.
    return storedPorts().value(index);
}

// Stores the text unchecked; the ports are judged later, when the sheet closes or the key is made.
// Setting index 2 to "9000" with only "7000" stored gives "7000", "", "9000".
void setKnockPort(int index, const QString &text)
{
    if (index < 0 || index > 2)
        return;
    QStringList ports = storedPorts();
    // A hand-made file may hold fewer than three; the fields always show three.
    while (ports.size() <= index)
        ports.append(QString());
    ports[index] = text;
    portKnockingAccessCode()[QStringLiteral("ports")] = ports;
}

// Row i is step i of the stored sequence, and removeSteps() relies on that same numbering.
QList<TRVPKTask> tasks()
{
    QList<TRVPKTask> rows;
    for (const QString &step : portKnockingAccessCode().value(QStringLiteral("sequence")))
        rows.append(TRVPKTask(step));
    return rows;
}

void addStep(const QString &letter, int count)
{
    // A step is stored as the letter followed by its count, so "a" and 3 become "a3".
    portKnockingAccessCode()[QStringLiteral("sequence")].append(letter + QString::number(count));
}

void removeSteps(const QList<int> &rows)
{
    const QStringList steps = portKnockingAccessCode().value(QStringLiteral("sequence"));
    QStringList kept;
    // Builds a new list instead of deleting in place, so the row numbers keep their meaning:
    // removing rows 0 and 2 from a1, b2, c3 leaves b2. Rows outside the list have no effect.
    for (int i = 0; i < steps.size(); ++i)
        if (!rows.contains(i))
            kept.append(steps[i]);
    portKnockingAccessCode()[QStringLiteral("sequence")] = kept;
}

QString timesLabel(int count)
{
    return QStringLiteral("for ") + QString::number(count) + QStringLiteral(" times");
}

// Returns a warning to show, or an empty string when the settings are usable. With no hidden
// service there is nothing to protect, so even an incomplete access code raises no warning.
QString accessCodeSheetClosed()
{
    // The sheet's fields wrote the access code as they were edited.
    firewallModel().markAsModified();
    if (allHiddenContainers().isEmpty())
        return QString();
    QStringList hiddenPorts;
    for (const auto &container : allHiddenContainers())
        if (container && container->service)
            hiddenPorts += container->service->ports;
    const QString problem = knockSettingsProblem(portKnockingAccessCode(), hiddenPorts);
    return problem.isEmpty() ? QString() : QStringLiteral("Port knocking will be left out of the ruleset: ") + problem;
}

QString knockerWebAddress()
{
    const QString value = userDefaults().stringForKey(QStringLiteral("knockerWebAddress"));
    const QUrl url(value, QUrl::StrictMode);
    // A value without a scheme counts as relative and falls back to the default, as does an empty
    // or malformed one.
    return !value.isEmpty() && url.isValid() && !url.isRelative() ? value : QStringLiteral("https://www.tarvoapp.com");
}

QString knockerKeyText(QString *key)
{
    // The ports are checked before a key is made. On a problem `key` receives an empty string and
    // the text gives the reason in the key's place; `key` may be null.
    const QString problem = knockPortsProblem(portKnockingAccessCode());
    const QString code = problem.isEmpty() ? makeAccessCode(portKnockingAccessCode()) : QString();
    if (key)
        *key = code;
    return QStringLiteral("Use this key within Tarvo Knocker app to access hidden services on this Mac:\n\n\n ")
           + (problem.isEmpty() ? code : QStringLiteral("No key: ") + problem)
           + QStringLiteral("\n\n\n\nTo obtain the latest Tarvo Knocker version please visit ") + knockerWebAddress()
           + QStringLiteral("\n\n");
}

QString presetAddress(const QStringList &interfaceAddresses, const QString &current)
{
    QString preset = current;
    for (const QString &address : interfaceAddresses) {
        const auto parsed = TVAddress::parse(address);
        if (parsed && parsed->version == 4)
            preset = address;
    }
    return preset;
}

QString scriptAddressProblem(const QString &address)
{
    return isScriptAddress(address) ? QString() : QStringLiteral("Not a valid IP address or host name: ") + address;
}

} // namespace TRVKnocking
