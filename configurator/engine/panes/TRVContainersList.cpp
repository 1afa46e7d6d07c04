/*
 * Builds the rows of one of the five rule sections from the configuration's lists and carries
 * edits of those rows back. The stored containers are mixed with rows made afresh on each rebuild
 * (policy, unmanaged ports, hidden-services heading), so the row list is a working copy. Deleting
 * and reordering change that copy, filter it back into the stored list and then rebuild, while
 * adding appends to the stored list and rebuilds. Open-port notices take another path: they hop to
 * the main queue and rename the unmanaged row in place, and the new text is remembered so that the
 * next rebuild shows it again.
 */
#include "configurator/engine/panes/TRVContainersList.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/panes/TRVOpenPort.h"
#include "configurator/engine/clients/TRVOpenPortsMonitor.h"
#include "configurator/engine/editors/RefreshNATContainers.h"
#include "configurator/engine/editors/RulesViewLogic.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/state/Preferences.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>

namespace {

struct KindTraits {
    ContainersListType kind;
    const char *title;
    ContainersListControls controls;
};

// Title and controls of each kind:       add    addNAT delete nat    custom
const KindTraits kKinds[] = {
    {ContainersListType::baserules, "Option Rules", {false, false, false, false, false}},
    {ContainersListType::inbound, "Inbound Rules", {true, false, true, false, false}},
    {ContainersListType::outbound, "Outbound Rules", {true, false, true, false, false}},
    {ContainersListType::custom, "Custom Rules", {false, false, true, false, true}},
    {ContainersListType::nat, "NAT", {false, true, true, true, false}},
};

// The enumerator's raw value is the index, so kKinds must keep its entries in the order of
// ContainersListType: nat = 4 picks the fifth entry. A new kind needs its entry at the matching
// position.
const KindTraits &traits(ContainersListType kind)
{
    return kKinds[static_cast<int>(kind)];
}

// Upcasts the pointers without copying the containers, so a row and the configuration's entry are
// the same object and editing one edits the other.
template <class T>
QList<std::shared_ptr<TRVContainer>> asContainers(const QList<std::shared_ptr<T>> &list)
{
    return QList<std::shared_ptr<TRVContainer>>(list.begin(), list.end());
}

// Undoes asContainers: keeps the row order, drops rows of another class (the cast yields null, as
// it does for a null row) and drops rows that keep refuses.
template <class T>
QList<std::shared_ptr<T>> rowsOfClass(const QList<std::shared_ptr<TRVContainer>> &rows,
                                      const std::function<bool(const T &)> &keep)
{
    QList<std::shared_ptr<T>> out;
    for (const auto &row : rows)
        if (auto typed = std::dynamic_pointer_cast<T>(row); typed && keep(*typed))
            out.append(typed);
    return out;
}

// The fixed inbound rows and the hidden services, which are not in the
// inbound list.
bool isInboundListed(const TRVInboundContainer &c)
{
    // A container whose policy is hidden is left out even when its isHidden flag is not set, so
    // both have to be tested.
    return !c.isUnmanagedOperPorts && !c.isPolicy && !c.isHidden && !c.isHiddenTitle
        && c.policy != InboundPolicy::hidden;
}

// Two missing services count as the same and one missing service never equals a present one; only
// when both exist are they compared by content.
bool sameService(const TRVService::Ptr &a, const TRVService::Ptr &b)
{
    if (!a || !b)
        return !a && !b;
    return a->isEqual(*b);
}

// Containers without a service are passed over, so they never mark a service as used.
template <class T>
bool usesService(const QList<std::shared_ptr<T>> &list, const TRVService::Ptr &service)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const auto &c) { return c && c->service && sameService(c->service, service); });
}

// Compares by isEqual and not by pointer, because the container being tested has just been made
// and is in no list yet.
template <class T>
bool holdsEqual(const QList<std::shared_ptr<T>> &list, const TRVContainer &container)
{
    return std::any_of(list.begin(), list.end(), [&](const auto &c) { return c && c->isEqual(container); });
}

// The comparison is by pointer and position: a reordered, shortened or extended list is assigned,
// while a change inside a container goes unnoticed here. Skipping an equal list avoids a needless
// assignment to the observed list.
template <class T>
void replaceWhenDifferent(ObservedList<T> &list, const QList<std::shared_ptr<T>> &rows)
{
    if (list.list() != rows)
        list = rows;
}

} // namespace

QString containersListTitle(ContainersListType kind)
{
    return QString::fromLatin1(traits(kind).title);
}

ContainersListControls containersListControls(ContainersListType kind)
{
    return traits(kind).controls;
}

QList<std::shared_ptr<TRVContainer>> containersListRows(ContainersListType kind,
                                                        const std::optional<QString> &unmanagedName,
                                                        const std::optional<QString> &unmanagedImage)
{
    QList<std::shared_ptr<TRVContainer>> rows;
    switch (kind) {
    case ContainersListType::baserules:
        rows = asContainers(allBaseRuleContainers());
        break;
    case ContainersListType::inbound:
        // The order matters to canDragRow and unmanagedRow. With two inbound containers and one
        // hidden service the rows are policy 0, inbound 1 and 2, unmanaged 3, heading 4 and hidden
        // service 5.
        rows.append(TRVInboundContainer::makeMainPolicyRow(firewallModel()));
        rows += asContainers(allInboundContainers().list());
        rows.append(TRVInboundContainer::makeUnmanagedRow(unmanagedName, unmanagedImage));
        // Without hidden services the heading is left out too, which makes the unmanaged row the
        // last one.
        if (!allHiddenContainers().isEmpty()) {
            rows.append(TRVInboundContainer::makeHiddenServicesTitleRow());
            rows += asContainers(allHiddenContainers().list());
        }
        break;
    case ContainersListType::outbound:
        rows.append(TRVOutboundContainer::makeMainPolicyRow(firewallModel()));
        rows += asContainers(allOutboundContainers().list());
        break;
    case ContainersListType::custom:
        rows = asContainers(allCustomContainers().list());
        break;
    case ContainersListType::nat:
        rows = asContainers(allNATContainers().list());
        break;
    }
    return rows;
}

// Zero and one have their own wording, and only from one port on is the caution image named; 3
// gives "3 open ports are unmanaged".
UnmanagedRowText unmanagedRowText(qsizetype unmanagedPorts)
{
    if (unmanagedPorts == 0)
        return {QStringLiteral("All open ports are managed"), QString()};
    if (unmanagedPorts == 1)
        return {QStringLiteral("An open port is unmanaged"), QStringLiteral("NSCaution")};
    return {QStringLiteral("%1 open ports are unmanaged").arg(unmanagedPorts), QStringLiteral("NSCaution")};
}

TRVContainersList::TRVContainersList(std::optional<ContainersListType> kind) : kind(kind) {}

// Ends the observation only. The shared monitor is not stopped here; that is done by
// stopObservingPorts().
TRVContainersList::~TRVContainersList()
{
    if (m_observer)
        appNotificationCenter().removeObserver(m_observer);
}

// Policy, unmanaged and heading rows become new objects here, so pointers to the earlier ones no
// longer match a row. Without a kind the list stays empty, yet the callback still runs.
void TRVContainersList::reloadContainers()
{
    containers.clear();
    if (kind)
        containers = containersListRows(*kind, unmanagedContainerName, unmanagedContainerActionImage);
    if (reloaded)
        reloaded();
}

ContainersSelection TRVContainersList::selectionChanged(const QList<int> &rows)
{
    ContainersSelection outcome;
    selectedContainer.reset();
    // Several rows enable deletion even if fixed rows are among them, since
    // deleteSelectedContainers() sorts those out itself. No editor is shown for them.
    if (rows.size() != 1) {
        outcome.deleteEnabled = rows.size() > 1;
        return outcome;
    }
    // value() gives null for a row number outside the list, so an outdated selection ends with
    // deletion off and no container.
    const auto container = containers.value(rows.first());
    if (!container)
        return outcome;
    const auto *inbound = dynamic_cast<const TRVInboundContainer *>(container.get());
    const auto *outbound = dynamic_cast<const TRVOutboundContainer *>(container.get());
    if (inbound && inbound->isHiddenTitle)
        return outcome;
    // The policy and unmanaged rows can be opened in the editor but not deleted; the heading was
    // already turned away above and allows neither.
    outcome.deleteEnabled = !((inbound && (inbound->isUnmanagedOperPorts || inbound->isPolicy))
                              || (outbound && outbound->isPolicy));
    selectedContainer = container;
    outcome.container = container;
    printLine(QStringLiteral("selected container %1 (type %2)")
                  .arg(container->name)
                  .arg(static_cast<int>(container->type)));
    return outcome;
}

// Ends at the first row that is not an inbound container, so the lists of the other kinds answer
// -1 without a full walk.
int TRVContainersList::unmanagedRow() const
{
    for (int row = 0; row < containers.size(); ++row) {
        const auto *inbound = dynamic_cast<const TRVInboundContainer *>(containers.at(row).get());
        if (!inbound)
            return -1;
        if (inbound->isUnmanagedOperPorts)
            return row;
    }
    return -1;
}

// A service without ports or with a container already in place is still listed, only disabled. For
// inbound a hidden service's container counts as use as well.
QList<AddServiceEntry> TRVContainersList::addServiceMenu() const
{
    QList<AddServiceEntry> entries;
    if (kind != ContainersListType::inbound && kind != ContainersListType::outbound)
        return entries;
    for (const auto &service : allServices()) {
        if (!service)
            continue;
        AddServiceEntry entry;
        // A service "SSH" with port 22 gives "SSH (22)" and a nameLength of 3, which tells the
        // view where the lighter part begins.
        entry.title = QStringLiteral("%1 (%2)").arg(service->name, service->ports.join(QLatin1Char(' ')));
        entry.nameLength = int(service->name.size());
        entry.image = service->image;
        entry.service = service;
        const bool used = kind == ContainersListType::inbound
            ? usesService(allInboundContainers().list(), service) || usesService(allHiddenContainers().list(), service)
            : usesService(allOutboundContainers().list(), service);
        entry.enabled = !service->ports.isEmpty() && !used;
        entries.append(entry);
    }
    return entries;
}

// The container is built before the check because the lists are compared container by container.
// It is appended to the stored list and not to the rows; the reload then brings it into view.
bool TRVContainersList::addServiceContainer(const TRVService::Ptr &service)
{
    if (kind != ContainersListType::inbound && kind != ContainersListType::outbound)
        return false;
    if (!service)
        return false;
    bool added = false;
    if (kind == ContainersListType::inbound) {
        auto container = TRVInboundContainer::make(service, 0, 0);
        // The hidden list is checked too, since hidden services are kept apart from the inbound
        // list and would otherwise be missed.
        if (!holdsEqual(allInboundContainers().list(), *container)
            && !holdsEqual(allHiddenContainers().list(), *container)) {
            allInboundContainers().append(container);
            added = true;
        }
    } else {
        auto container = TRVOutboundContainer::make(service, 0, 0);
        if (!holdsEqual(allOutboundContainers().list(), *container)) {
            allOutboundContainers().append(container);
            added = true;
        }
    }
    reloadContainers();
    return added;
}

bool TRVContainersList::addCustomContainer(int itemIndex)
{
    if (kind != ContainersListType::custom || itemIndex < 1 || itemIndex > 4)
        return false;
    // Item 0 is the pull-down's title, so the numbers shift by one: items 1 to 4 pass 0 to 3.
    allCustomContainers().append(TRVCustomContainer::make(qlonglong(itemIndex - 1)));
    reloadContainers();
    return true;
}

bool TRVContainersList::addNATClientContainer()
{
    if (kind != ContainersListType::nat)
        return false;
    allNATContainers().append(TRVNATContainer::makeClients());
    // The NAT containers are refreshed before the reload, so the rows are read from the list as
    // the refresh leaves it.
    refreshNATContainers();
    reloadContainers();
    return true;
}

// The preference is stored before the refresh. This method itself neither rebuilds the rows nor
// calls reloaded.
void TRVContainersList::setNAT(bool on)
{
    prefNATEnable() = on;
    refreshNATContainers();
}

void TRVContainersList::deleteSelectedContainers(const QList<int> &rows)
{
    if (rows.isEmpty() || !kind)
        return;
    selectedContainer.reset();
    // Row numbers are turned into objects first, because removing a row shifts the numbers of
    // those after it. Numbers outside the list are skipped.
    QList<std::shared_ptr<TRVContainer>> selected;
    for (int row : rows)
        if (auto container = containers.value(row))
            selected.append(container);

    QList<std::shared_ptr<TRVContainer>> removed;
    switch (*kind) {
    case ContainersListType::baserules:
        break;
    case ContainersListType::inbound:
        for (const auto &container : selected) {
            const auto inbound = std::dynamic_pointer_cast<TRVInboundContainer>(container);
            // The policy, unmanaged and heading rows are not containers of the
            // configuration; deleting the heading must not empty the hidden list.
            if (!inbound || inbound->isUnmanagedOperPorts || inbound->isPolicy || inbound->isHiddenTitle)
                continue;
            removed.append(container);
            // writeBack() covers the inbound list only, so hidden services are taken out of their
            // own list here, along with other hidden containers of the same service.
            if (inbound->isHidden)
                for (const auto &hidden : allHiddenContainers().list())
                    if (hidden && sameService(hidden->service, inbound->service))
                        allHiddenContainers().removeAll(hidden);
        }
        break;
    case ContainersListType::outbound:
        for (const auto &container : selected)
            if (!container->isPolicy)
                removed.append(container);
        break;
    case ContainersListType::custom:
        removed = selected;
        break;
    case ContainersListType::nat: {
        // One configuration row in the selection blocks the whole deletion: choosing it together
        // with two client rows removes none of the three.
        const bool holdsConfiguration = std::any_of(selected.begin(), selected.end(), [](const auto &c) {
            const auto *nat = dynamic_cast<const TRVNATContainer *>(c.get());
            return nat && nat->isNATConf;
        });
        if (!holdsConfiguration)
            removed = selected;
        break;
    }
    }
    // Only the working copy shrinks here; writeBack() then derives the stored list from the rows
    // that remain.
    for (const auto &container : removed)
        containers.removeAll(container);
    if (!removed.isEmpty()) {
        writeBack();
        if (kind == ContainersListType::nat)
            refreshNATContainers();
    }
    reloadContainers();
}

// Expects containers to hold the wanted order already and must run before reloadContainers(),
// which reads the stored lists again. Fixed rows are filtered out, and hidden services are not
// written from here.
void TRVContainersList::writeBack()
{
    if (!kind)
        return;
    switch (*kind) {
    case ContainersListType::baserules:
        break;
    case ContainersListType::inbound:
        replaceWhenDifferent(allInboundContainers(), rowsOfClass<TRVInboundContainer>(containers, isInboundListed));
        break;
    case ContainersListType::outbound:
        replaceWhenDifferent(allOutboundContainers(),
                             rowsOfClass<TRVOutboundContainer>(containers, [](const auto &c) { return !c.isPolicy; }));
        break;
    case ContainersListType::custom:
        replaceWhenDifferent(allCustomContainers(),
                             rowsOfClass<TRVCustomContainer>(containers, [](const auto &) { return true; }));
        break;
    case ContainersListType::nat:
        replaceWhenDifferent(allNATContainers(),
                             rowsOfClass<TRVNATContainer>(containers, [](const auto &) { return true; }));
        break;
    }
}

// Row 0 is refused for each kind, and for inbound the last row as well: of four inbound rows only
// 1 and 2 can be picked up.
bool TRVContainersList::canDragRow(int row) const
{
    if (!kind || row <= 0 || row >= containers.size() || kind == ContainersListType::baserules)
        return false;
    return !(kind == ContainersListType::inbound && row == containers.size() - 1);
}

std::optional<int> TRVContainersList::startContainerDrag(const QList<int> &rows) const
{
    if (rows.size() != 1 || !canDragRow(rows.first()))
        return std::nullopt;
    return rows.first();
}

bool TRVContainersList::takesDrops() const
{
    // The NAT configuration stays first and the option rules keep their order.
    return kind && kind != ContainersListType::baserules && kind != ContainersListType::nat;
}

// Fixed rows need no special care in the move, as they are filtered out and made anew. If B is
// dropped above the policy row in policy, A, B, the stored list becomes B, A and the reload shows
// policy, B, A.
bool TRVContainersList::moveDraggedContainer(int from, int dropRow)
{
    if (!takesDrops() || from < 0 || from >= containers.size())
        return false;
    containers.move(from, moveTargetIndex(from, dropRow, int(containers.size())));
    // The new order has to be stored before the reload, which would otherwise bring back the old
    // one.
    writeBack();
    reloadContainers();
    return true;
}

void TRVContainersList::refreshUnmanagedRow(const QVariantMap &ports)
{
    const UnmanagedRowText text = unmanagedRowText(removeManagedPorts(ports).size());
    const int row = unmanagedRow();
    // Without an unmanaged row the remembered text is dropped too, so a later rebuild does not
    // show an outdated count.
    if (row < 0) {
        unmanagedContainerName.reset();
        unmanagedContainerActionImage.reset();
        return;
    }
    // The row object is changed in place and only that row is reported, so the other rows and the
    // selection are not disturbed. The remembered copies are what containersListRows() hands to
    // the next unmanaged row.
    const auto &container = containers.at(row);
    container->name = text.name;
    container->actionImage = text.actionImage;
    unmanagedContainerName = container->name;
    unmanagedContainerActionImage = container->actionImage;
    if (rowChanged)
        rowChanged(row);
}

void TRVContainersList::startObservingPorts()
{
    // A non-zero token means observation is already running, so a second call adds no second
    // observer.
    if (kind != ContainersListType::inbound || m_observer)
        return;
    printLine(QStringLiteral("add 'openPorts' observer to TRVMainContainersListController"));
    // A block already queued on the main queue can outlive this object, even after the observer is
    // removed. The weak pointer expires together with m_alive, and the block tests it before it
    // touches this.
    std::weak_ptr<int> alive = m_alive;
    // Posted on the helper's reply thread; rows change on the main thread only.
    m_observer = appNotificationCenter().addObserver(kOpenPorts, [this, alive](const NotificationCenter::Notification &n) {
        DispatchQueue::main().async([this, alive, ports = n.userInfo] {
            if (alive.lock())
                refreshUnmanagedRow(ports);
        });
    });
    openPortsMonitor().start();
}

void TRVContainersList::stopObservingPorts()
{
    if (m_observer) {
        printLine(QStringLiteral("remove 'openPorts' observer from TRVMainContainersListController"));
        appNotificationCenter().removeObserver(m_observer);
        // Clearing the token lets startObservingPorts() register again and keeps the destructor
        // from removing the same observer twice.
        m_observer = 0;
    }
    // Whichever view started the monitor, leaving a containers list stops it.
    openPortsMonitor().stop();
}
