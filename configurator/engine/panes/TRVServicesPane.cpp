/*
 * Runs the services library: it lists the services, shows the ports and protocols of the selected
 * one, and adds, clones, edits or deletes custom ones. Rows index into `services`, a copy of the
 * model's list, so a change to the model's list has to be followed by reloadServices(). Containers
 * keep rules built from their services; edits to ports, protocols or name therefore go through
 * propagateServiceChange(), and a deletion through removeServiceFromContainers(). The view redraws
 * from the public state when notify() runs `changed`.
 */
#include "configurator/engine/panes/TRVServicesPane.h"

#include "configurator/engine/panes/LibraryShared.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/NameValidators.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>

namespace {

// The position in this list is the item number that protocolsOfItem(), itemOfProtocols() and
// setServiceProtocol() share, so entries can't be moved without changing the numbers returned
// below.
const QList<QStringList> &protocolItems()
{
    static const QList<QStringList> items{
        {QStringLiteral("tcp"), QStringLiteral("udp")},
        {QStringLiteral("tcp")},
        {QStringLiteral("udp")},
        {QStringLiteral("tcp"), QStringLiteral("udp"), QStringLiteral("esp"), QStringLiteral("gre")},
    };
    return items;
}

// Service containers of one list that manage the service.
template <class List>
void refreshManaging(const List &containers, const TRVService::Ptr &service, const FirewallModel &model)
{
    for (const auto &container : containers) {
        // Compared by pointer, not by name, so a service that has just been renamed still finds
        // its containers.
        if (!container || container->service != service)
            continue;
        container->setService(service);
        if (container->isHidden)
            container->ports.clear();   // hidden services open no ports
        // Containers for which rulesAreState() holds keep their rules untouched; for the others
        // the rules are derived and can be built anew from the changed service.
        if (!rulesAreState(*container))
            container->rules = container->buildRules(model);
        container->updateActionImage();
    }
}

template <class List>
void removeManaging(List &containers, const TRVService::Ptr &service)
{
    // Runs from the end so that a removal doesn't shift the indexes still to be visited.
    for (qsizetype i = containers.size() - 1; i >= 0; --i)
        if (containers.at(i) && containers.at(i)->service == service)
            containers.removeAt(i);
}

} // namespace

QStringList TRVServicesPane::protocolsOfItem(int item)
{
    // An item outside the list gives an empty list instead of failing.
    return protocolItems().value(item);
}

std::optional<int> TRVServicesPane::itemOfProtocols(const QStringList &proto)
{
    if (proto == protocolItems().at(1))
        return 1;
    if (proto == protocolItems().at(2))
        return 2;
    // The pair is accepted in either order, so udp before tcp is item 0 as well. The other items
    // need the exact list, and any other combination has no item.
    if (proto.size() == 2 && proto.contains(QStringLiteral("tcp")) && proto.contains(QStringLiteral("udp")))
        return 0;
    if (proto == protocolItems().at(3))
        return 3;
    return std::nullopt;
}

bool TRVServicesPane::acceptsSinglePort(const TRVService &service, const QString &text)
{
    // pfctl reads port 0 and negative numbers as no port at all.
    const std::optional<QString> plain = plainPortText(text);
    // The colon test has to come before toInt(), which would read a range such as "20:25" as 0.
    return plain && !plain->contains(QLatin1Char(':')) && !service.includesPort(plain->toInt());
}

bool TRVServicesPane::acceptsRange(const TRVService &service, const QString &text)
{
    const std::optional<QString> plain = plainPortText(text);
    // Only the same range text counts as a duplicate: with "20:30" in the list, "20:25" can still
    // be added.
    return plain && plain->contains(QLatin1Char(':')) && !service.ports.contains(*plain);
}

void TRVServicesPane::propagateServiceChange(const TRVService::Ptr &service)
{
    if (!service)
        return;
    refreshManaging(m_model.inboundContainers, service, m_model);
    refreshManaging(m_model.hiddenContainers, service, m_model);
    refreshManaging(m_model.outboundContainers, service, m_model);
    // A NAT container can hold several services, so it is searched for the service and only its
    // rules are rebuilt.
    for (const auto &nat : m_model.natContainers)
        if (nat && nat->services.contains(service))
            nat->rules = nat->buildRules(m_model);
}

void TRVServicesPane::removeServiceFromContainers(const TRVService::Ptr &service)
{
    if (!service)
        return;
    removeManaging(m_model.inboundContainers, service);
    removeManaging(m_model.hiddenContainers, service);
    removeManaging(m_model.outboundContainers, service);
    for (const auto &nat : m_model.natContainers) {
        // A NAT container only loses the service and stays, while the containers above are removed
        // whole. When nothing was removed the rules are still right and aren't rebuilt.
        if (!nat || !nat->services.removeAll(service))
            continue;
        nat->rules = nat->buildRules(m_model);
    }
}

void TRVServicesPane::notify()
{
    if (changed)
        changed();
}

void TRVServicesPane::viewDidLoad()
{
    reloadServices();
}

void TRVServicesPane::reloadServices()
{
    // Rows may have moved in the new copy, so the selection and the editor that depend on the old
    // rows are dropped with it.
    services = m_model.services;
    selectedRows.clear();
    selectedService.reset();
    editorOpen = false;
    notify();
}

void TRVServicesPane::selectionChanged(const QList<int> &rows)
{
    selectedRows = rows;
    // The editor works on exactly one service. No row, several rows or a row outside the list
    // closes it and clears the selected service, which makes the editing methods return early.
    if (rows.size() != 1 || rows.first() < 0 || rows.first() >= services.size()) {
        selectedService.reset();
        editorOpen = false;
        notify();
        return;
    }
    editorOpen = true;
    selectedService = services.at(rows.first());
    showSelectedService();
    // showSelectedService() has already notified by now, so the notify() below is the one that
    // brings this value to the view.
    deleteEnabled = selectedService && selectedService->isCustom;
    notify();
}

void TRVServicesPane::showSelectedService()
{
    if (!selectedService)
        return;
    nameError.clear();
    portAlert = false;
    portType = 0;
    if (const auto item = itemOfProtocols(selectedService->proto))
        protocolItem = *item;
    showServicePorts();
    notify();
}

void TRVServicesPane::showServicePorts()
{
    ports.clear();
    if (!selectedService)
        return;
    // A copy is sorted for display; the service's own list keeps its order until removePorts()
    // writes the shown one back.
    QStringList texts = selectedService->ports;
    std::stable_sort(texts.begin(), texts.end(), naturalLess);
    for (const QString &text : texts)
        ports.append(TRVServicePort{text, portNames().value(text)});
}

void TRVServicesPane::setPortType(int item)
{
    portType = item;
    notify();
}

bool TRVServicesPane::addPortOrRange(const QString &port, const QString &fromPort)
{
    if (!selectedService || !selectedService->isCustom)
        return false;
    // Any port type but 0 means a range: fromPort "20" and port "25" become "20:25". For a single
    // port fromPort is ignored.
    const QString text = portType != 0 ? fromPort + QLatin1Char(':') + port : port;
    const bool accepted = portType != 0 ? acceptsRange(*selectedService, text)
                                        : acceptsSinglePort(*selectedService, text);
    // A refused entry changes nothing but this flag, and the next accepted one clears it.
    portAlert = !accepted;
    if (accepted) {
        // Stored as PF reads it: "+22", "022" and " 22" are port 22.
        selectedService->ports.append(*plainPortText(text));
        propagateServiceChange(selectedService);
        showServicePorts();
        m_model.markAsModified();
    }
    notify();
    return accepted;
}

void TRVServicesPane::removePorts(const QList<int> &rows)
{
    if (!selectedService || !selectedService->isCustom || rows.isEmpty())
        return;
    // The rows refer to the sorted list on display, not to the service's own order, so what
    // remains is gathered from the display. If the service holds 80 and 22, shown as 22 and 80,
    // removing row 0 leaves 80.
    QStringList remaining;
    for (int i = 0; i < ports.size(); ++i)
        if (!rows.contains(i))
            remaining.append(ports.at(i).port);
    selectedService->ports = remaining;
    propagateServiceChange(selectedService);
    showServicePorts();
    m_model.markAsModified();
    notify();
}

void TRVServicesPane::setServiceProtocol(int item)
{
    if (!selectedService || !selectedService->isCustom)
        return;
    if (item >= 0 && item < protocolItems().size()) {
        selectedService->proto = protocolItems().at(item);
        protocolItem = item;
    }
    propagateServiceChange(selectedService);
    m_model.markAsModified();
    notify();
}

void TRVServicesPane::rename(const QString &text)
{
    if (!selectedService || !selectedService->isCustom)
        return;
    // The service itself is left out of the clash test, so confirming its present name is no
    // error. Lengths from 3 to 20 pass; on any warning the old name stays in place.
    const auto others = servicesNamed(m_model.services, text);
    const bool clash = std::any_of(others.cbegin(), others.cend(),
                                   [this](const TRVService::Ptr &other) { return other != selectedService; });
    if (text.size() < 3)
        nameError = QStringLiteral("Warning: name too short");
    else if (text.size() > 20)
        nameError = QStringLiteral("Warning: name too long");
    else if (!isValidServiceName(text))
        nameError = QStringLiteral("Warning: invalid character");
    else if (clash)
        nameError = QStringLiteral("Warning: group exists");
    else {
        nameError.clear();
        selectedService->name = text;
        propagateServiceChange(selectedService);
    }
    notify();
}

void TRVServicesPane::describe(const QString &text)
{
    // Up to 109 characters are taken; a longer text is ignored whole and the earlier description
    // stays.
    if (selectedService && selectedService->isCustom && text.size() < 110)
        selectedService->descr = text;
}

void TRVServicesPane::openAddSheet()
{
    sheetTitle = QStringLiteral("Add New Custom Service");
    // Clears what an earlier clone may have left, so that confirmSheet() creates an empty service.
    isDuplicatingService = false;
    duplicatingService.reset();
    sheetName.clear();
    sheetConfirmEnabled = false;
    sheetOpen = true;
    notify();
}

void TRVServicesPane::openCloneSheet()
{
    if (selectedRows.size() != 1 || selectedRows.first() >= services.size())
        return;
    isDuplicatingService = true;
    duplicatingService = services.at(selectedRows.first());
    sheetName = duplicatingService->name;
    // The sheet opens with the source's own name, which is taken, so confirming stays off until
    // sheetNameChanged() sees a free one. Services that aren't custom can be cloned too.
    sheetConfirmEnabled = false;
    sheetTitle = QStringLiteral("Clone Service ") + duplicatingService->name;
    sheetOpen = true;
    notify();
}

void TRVServicesPane::sheetNameChanged(const QString &text)
{
    sheetName = text;
    // The name reaches the ruleset inside a quoted label: it must be a
    // valid service name, as a rename requires.
    sheetConfirmEnabled = isValidServiceName(text) && servicesNamed(m_model.services, text).isEmpty();
    notify();
}

void TRVServicesPane::confirmSheet()
{
    if (!sheetOpen || !isValidServiceName(sheetName))
        return;
    if (isDuplicatingService && !duplicatingService)
        return;
    // When no service can be made, the sheet stays open and the model is unchanged.
    const TRVService::Ptr service = TRVService::makeCustom(m_model, sheetName);
    if (!service)
        return;
    sheetOpen = false;
    const bool cloning = isDuplicatingService;
    if (cloning) {
        service->ports = duplicatingService->ports;
        service->proto = duplicatingService->proto;
        duplicatingService.reset();
    }
    m_model.services.append(service);
    // The new service was appended last, so after the reload it is the last row. Selecting has to
    // wait until then, because the reload clears the selection. Without a selectRow callback the
    // selection is set here directly.
    reloadServices();
    const int last = int(services.size()) - 1;
    if (selectRow)
        selectRow(last);
    else
        selectionChanged({last});
    m_model.markAsModified();
    if (!cloning && showTip)
        showTip(QStringLiteral("DoNotDisplayTipForNewServiceInServicesLibrary"));
    notify();
}

void TRVServicesPane::cancelSheet()
{
    sheetOpen = false;
    notify();
}

void TRVServicesPane::deleteSelectedService()
{
    if (selectedRows.size() != 1 || selectedRows.first() >= services.size())
        return;
    // This pointer is still needed after the model and the reloaded list have dropped theirs,
    // since the containers are matched against it at the end.
    const TRVService::Ptr service = services.at(selectedRows.first());
    if (!service || !service->isCustom)
        return;
    m_model.services.removeAll(service);
    reloadServices();
    selectionChanged({});
    removeServiceFromContainers(service);
    m_model.markAsModified();
}

void TRVServicesPane::searchPort(const QString &text)
{
    // No set at all means no search is active, while an empty set means that nothing matched. A
    // text that is no number, such as "ssh", gives the empty set.
    if (text.isEmpty()) {
        searchNames.reset();
        notify();
        return;
    }
    QSet<QString> names;
    bool isNumber = false;
    const qint64 port = text.toLongLong(&isNumber, 10);
    if (isNumber)
        for (const auto &service : services)
            if (service && service->includesPort(port))
                names.insert(service->name);
    searchNames = names;
    notify();
}

QStringList TRVServicesPane::doubleClickLines() const
{
    QStringList lines;
    // The view's rows may lie outside the current list, so those are skipped.
    for (int row : selectedRows)
        if (row >= 0 && row < services.size())
            lines.append(QStringLiteral("Tarvo ID: ") + QString::number(services.at(row)->id()));
    return lines;
}

void TRVServicesPane::doubleClickService() const
{
    for (const QString &line : doubleClickLines())
        printLine(line);
}

void TRVServicesPane::showHelp() const
{
    showHelpSection(QStringLiteral("services"));
}
