/*
 * Applies the inbound service pane to its container and, in a second class, the main inbound
 * policy row to the global preferences. state() reads the container into what the pane shows; the
 * change methods write a field first and then rebuild the rules, because the generated rules
 * follow from the fields. A policy change does more: it may move the container between the global
 * inbound and hidden lists, and it starts the rules afresh. Changes to notifications also send the
 * ports through a replaceable callback.
 */
#include "configurator/engine/editors/TRVInboundControls.h"

#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/editors/RuleEditorDefaults.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"

// The base class gets its own cast copy of the pointer. Members are set up after the base, so the
// move for m_container comes last, when the argument is no longer needed.
TRVInboundControls::TRVInboundControls(std::shared_ptr<TRVContainer> container)
    : TRVServiceControls(std::dynamic_pointer_cast<TRVInboundContainer>(container)),
      sendLogNotificationPorts([] { pfRecorddHelper().sendLogNotificationPorts(); }),
      m_container(std::dynamic_pointer_cast<TRVInboundContainer>(std::move(container)))
{
}

std::optional<TRVInboundControls::State> TRVInboundControls::state() const
{
    if (!m_container)
        return std::nullopt;
    const TRVInboundContainer &c = *m_container;
    State s;
    const auto policy = c.policy;
    s.policy = int(policy);
    // Policies that work on address lists show page 1, the user's own rules page 2, and everything
    // else, hidden included, page 0.
    s.page = listsAddresses(policy) ? 1 : policy == InboundPolicy::custom ? 2 : 0;
    s.logging = int(c.logging());
    // Only 3, the value changePassBlockLogging() writes, ticks the box; other levels still reach
    // the pane through the logging field.
    s.logBox = c.logging() == 3;
    s.notifyBox = c.logNotifications != 0;
    s.notifications = int(c.logNotifications);
    s.filteringType = int(c.filteringType);
    // Flags exist only in TCP, so the choice is offered only for a service that includes it.
    s.stateOnAnyFlagsOffered = c.service && c.service->proto.contains(QStringLiteral("tcp"));
    s.traffic = c.traffic;
    s.adaptive = c.adaptive;
    s.adaptiveConnections = c.adaptive_conns;
    s.adaptiveSeconds = c.adaptive_secs;
    s.upload = c.upload;
    s.download = c.download;
    s.addressesContainers = c.addressesContainers;
    // Passing or blocking all gets the two check boxes, and the other visible policies the
    // notifications pop-up instead. Custom, for example, shows the rule buttons, notifications and
    // pipes but no options; hidden shows none of these groups.
    const bool passOrBlock = policy == InboundPolicy::passAll || policy == InboundPolicy::blockAll;
    s.ruleButtonsShown = policy == InboundPolicy::custom;
    s.optionsShown = policy != InboundPolicy::hidden && policy != InboundPolicy::custom;
    s.logBoxesShown = passOrBlock;
    s.notificationsShown = !passOrBlock && policy != InboundPolicy::hidden;
    s.pipesShown = policy != InboundPolicy::hidden;
    return s;
}

void TRVInboundControls::changePassBlockLogging(bool on)
{
    if (!m_container)
        return;
    m_container->setLogging(qlonglong(on ? 3 : 0));
    rebuildAndCommit();
}

void TRVInboundControls::changePassOnlyLogging(int item)
{
    if (!m_container)
        return;
    m_container->setLogging(qlonglong(item));
    rebuildAndCommit();
}

void TRVInboundControls::changeAdaptive(bool on)
{
    if (!m_container)
        return;
    m_container->adaptive = on;
    rebuildAndCommit();
}

// The field is a reference into the container, so it must be written before the rebuild reads it.
// Surrounding blanks are accepted: " 20 " gives 20, while "", "1.5", "0" and a number too large
// for the type are refused with nothing changed.
bool TRVInboundControls::setAdaptiveValue(qlonglong &field, const QString &text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 1)
        return false;
    field = value;
    rebuildAndCommit();
    return true;
}

bool TRVInboundControls::changeAdaptiveConnections(const QString &text)
{
    // The pointer test comes first, so the reference to the field is formed only when there is a
    // container.
    return m_container && setAdaptiveValue(m_container->adaptive_conns, text);
}

bool TRVInboundControls::changeAdaptiveSeconds(const QString &text)
{
    return m_container && setAdaptiveValue(m_container->adaptive_secs, text);
}

void TRVInboundControls::changePassBlockNotification(bool on)
{
    if (!m_container)
        return;
    // Adding 1 keeps the stored value apart from 0, which means off: a policy numbered 0 is stored
    // as 1.
    m_container->logNotifications = on ? qlonglong(m_container->policy) + 1 : 0;
    // Calling an empty std::function throws, so a callback that was cleared is skipped.
    if (sendLogNotificationPorts)
        sendLogNotificationPorts();
}

void TRVInboundControls::changeLogNotifications(int item)
{
    if (!m_container)
        return;
    m_container->logNotifications = item;
    commitChange(firewallModel());
    if (sendLogNotificationPorts)
        sendLogNotificationPorts();
}

namespace {

void reloadContainersList()
{
    // The list is reloaded only when the pane on show offers that interface; otherwise there is
    // nothing to refresh.
    if (auto list = shownPane().as<TRVMainContainersListSeam>())
        list->reloadContainers();
}

} // namespace

void TRVInboundControls::changePolicy(int item)
{
    // Choosing the current policy again must stop here, since going on would clear the rules,
    // including those the user wrote.
    if (!m_container || item == int(m_container->policy))
        return;
    const auto newPolicy = static_cast<InboundPolicy>(item);
    // Read before changePolicy() replaces the old value. Changes between two visible policies take
    // neither branch and leave the global lists alone.
    const bool wasHidden = m_container->policy == InboundPolicy::hidden;
    if (newPolicy == InboundPolicy::hidden) {
        m_container->isHidden = true;
        // m_container shares ownership, so the container stays alive between leaving one list and
        // joining the other.
        allInboundContainers().removeAll(m_container);
        allHiddenContainers().append(m_container);
        firewallModel().markAsModified();
        reloadContainersList();
    } else if (wasHidden) {
        allHiddenContainers().removeAll(m_container);
        m_container->isHidden = false;
        allInboundContainers().append(m_container);
        firewallModel().markAsModified();
        reloadContainersList();
    }
    m_container->changePolicy(newPolicy);
    // The stored value may encode the old policy, as policy + 1, so it is reset and notifications
    // start switched off.
    m_container->logNotifications = 0;
    // A new policy starts its rules afresh: generated, or empty for the
    // user's own.
    m_container->rules.clear();
    rebuildServiceContainer(*m_container, firewallModel());
    reloadRulesPane();
    firewallModel().markAsModified();
    if (sendLogNotificationPorts)
        sendLogNotificationPorts();
}

QList<MenuEntry> TRVInboundControls::addMenuEntries() const
{
    QList<MenuEntry> entries{MenuEntry::header(QStringLiteral("GROUPS"))};
    // Compares pointers, not names. Without a container nothing counts as attached.
    auto attached = [this](const TRVAddressesContainer::Ptr &candidate) {
        return m_container && m_container->addressesContainers.contains(candidate);
    };
    for (const auto &group : allGroups())
        if (group && !group->isEveryone && !attached(group))
            entries << MenuEntry{MenuEntry::Kind::item, group->name, {}, {},
                                 QVariant::fromValue(TRVAddressesContainer::Ptr(group)), group->image};
    entries << MenuEntry::separator() << MenuEntry::header(QStringLiteral("USER-DEFINED LISTS"));
    for (const auto &list : allLists())
        if (list && !attached(list) && list->valid && list->type != TRVList::MainBlockList
            && list->type != TRVList::MainPassList && list->policy == TRVList::UserDefined)
            entries << MenuEntry{MenuEntry::Kind::item, list->name, {}, {},
                                 QVariant::fromValue(TRVAddressesContainer::Ptr(list)), list->image};
    return entries;
}

QList<MenuEntry> TRVInboundControls::nationEntries() const
{
    QList<MenuEntry> entries;
    for (const auto &nation : allNations())
        if (nation)
            entries << MenuEntry{MenuEntry::Kind::item, nation->name, {}, nation->isoName,
                                 QVariant::fromValue(TRVAddressesContainer::Ptr(nation)), nation->image};
    return entries;
}

bool TRVInboundControls::addAddressContainer(const TRVAddressesContainer::Ptr &container)
{
    // The nations menu also offers those already attached, so repeats have to be stopped here.
    if (!m_container || !container || m_container->addressesContainers.contains(container))
        return false;
    m_container->addressesContainers.append(container);
    rebuildAndCommit();
    return true;
}

void TRVInboundControls::deleteAddressContainers(const QList<int> &rows)
{
    if (!m_container)
        return;
    QList<TRVAddressesContainer::Ptr> kept;
    // Rows are positions before the removal, so deleting several at once needs no index
    // correction.
    for (int i = 0; i < m_container->addressesContainers.size(); ++i)
        if (!rows.contains(i))
            kept << m_container->addressesContainers[i];
    m_container->addressesContainers = kept;
    rebuildAndCommit();
}

void TRVInboundControls::clickAddNewRule()
{
    if (m_container)
        openRuleEditorWindow(RuleEditorKind::inbound, m_container);
}

TRVInboundPolicyControls::TRVInboundPolicyControls(std::shared_ptr<TRVContainer> container)
    : m_container(std::dynamic_pointer_cast<TRVInboundContainer>(std::move(container)))
{
}

// Policy and logging live in the preferences, not in a container, so both getters can be static.
int TRVInboundPolicyControls::policy()
{
    return int(prefMainInboundPolicy());
}

bool TRVInboundPolicyControls::log()
{
    return prefMainInboundPolicyLogging() == 1;
}

void TRVInboundPolicyControls::rebuildAndCommit()
{
    // The container is optional here: the preference has changed in any case, so the commit runs
    // even when there are no rules to rebuild.
    if (m_container)
        rebuildServiceContainer(*m_container, firewallModel());
    commitChange(firewallModel());
}

void TRVInboundPolicyControls::setPolicy(int item)
{
    prefMainInboundPolicy() = item;
    rebuildAndCommit();
}

void TRVInboundPolicyControls::setPolicyLog(bool on)
{
    prefMainInboundPolicyLogging() = on ? 1 : 0;
    rebuildAndCommit();
}
