/*
 * Serves two NAT panes with one class, told apart by the container's isNATConf flag. The
 * configuration pane edits global preferences such as the WAN and LAN interfaces, while the
 * clients pane edits the policy, groups and services of its own container. Each setter checks that
 * it is on the right pane, writes the value and then calls refreshNATContainers(), so the write
 * has to come first. changePolicy() is the exception: it rebuilds its own container's rules and
 * commits them directly.
 */
#include "configurator/engine/editors/TRVNATControls.h"

#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/editors/RefreshNATContainers.h"
#include "configurator/engine/editors/RuleEditorDefaults.h"

#include "configurator/engine/process/Globals.h"
#include "model/TRVGroup.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"

namespace {

// Returns a new list without the given positions. Rows refer to the list before the removal, so
// repeated or unordered rows do no harm and rows past the end are ignored.
template <class T>
QList<T> without(const QList<T> &items, const QList<int> &rows)
{
    QList<T> kept;
    for (int i = 0; i < items.size(); ++i)
        if (!rows.contains(i))
            kept << items[i];
    return kept;
}

} // namespace

TRVNATControls::TRVNATControls(std::shared_ptr<TRVContainer> container)
    : m_container(std::dynamic_pointer_cast<TRVNATContainer>(std::move(container)))
{
}

std::optional<TRVNATControls::State> TRVNATControls::state() const
{
    if (!m_container)
        return std::nullopt;
    State s;
    // The configuration page fills only the preference fields and returns early; policy, groups
    // and services keep their defaults.
    if (m_container->isNATConf) {
        s.page = 0;
        s.wans = prefNATWan();
        s.lans = prefNATLan();
        s.blockLanWan = prefNATBlockLANtoWAN();
        s.lazyInterfaces = prefNATLazyInterfaces();
        s.forceIPv4 = prefNATForceIPv4();
        // The box shows whether a value is present, not which one.
        s.clampMSS = prefNATClampMSS().has_value();
        return s;
    }
    s.page = 1;
    s.policy = int(m_container->policy);
    s.groups = m_container->addressesContainers;
    s.services = m_container->services;
    s.servicesShown = usesServices(m_container->policy);
    s.ruleButtonsShown = m_container->policy == NATPolicy::noRules;
    return s;
}

void TRVNATControls::addWan(const QString &name)
{
    if (!isConfiguration() || name.isEmpty())
        return;
    // The preference accessor returns a reference, so appending changes the stored list itself.
    prefNATWan().append(name);
    refreshNATContainers();
}

void TRVNATControls::deleteWans(const QList<int> &rows)
{
    if (!isConfiguration())
        return;
    prefNATWan() = without(prefNATWan(), rows);
    refreshNATContainers();
}

void TRVNATControls::addLan(const QString &name)
{
    if (!isConfiguration() || name.isEmpty())
        return;
    prefNATLan().append(name);
    refreshNATContainers();
}

void TRVNATControls::deleteLans(const QList<int> &rows)
{
    if (!isConfiguration())
        return;
    prefNATLan() = without(prefNATLan(), rows);
    refreshNATContainers();
}

void TRVNATControls::setBlockLanWan(bool on)
{
    if (!isConfiguration())
        return;
    prefNATBlockLANtoWAN() = on;
    refreshNATContainers();
}

void TRVNATControls::setLazyInterfaces(bool on)
{
    if (!isConfiguration())
        return;
    prefNATLazyInterfaces() = on;
    refreshNATContainers();
}

void TRVNATControls::setForceIPv4(bool on)
{
    if (!isConfiguration())
        return;
    prefNATForceIPv4() = on;
    refreshNATContainers();
}

void TRVNATControls::setClampMSS(bool on)
{
    if (!isConfiguration())
        return;
    // Switching on always stores 1440, replacing any other value held before; switching off
    // removes the value, which state() shows as an empty box.
    prefNATClampMSS() = on ? std::optional<qlonglong>(1440) : std::nullopt;
    refreshNATContainers();
}

QStringList TRVNATControls::interfacesMenu(const QString &systemNames)
{
    // Names used on either side are left out, so an interface already serving as WAN is not
    // offered as LAN, nor the reverse.
    return offeredInterfaces(systemNames,
                             QStringList{QStringLiteral("lo0"), QStringLiteral("pflog0")} + prefNATWan() + prefNATLan());
}

void TRVNATControls::changePolicy(int item)
{
    // This test has to pass before m_container is dereferenced; the configuration pane has no
    // policy of its own.
    if (!isClients())
        return;
    m_container->policy = static_cast<NATPolicy>(item);
    // Depends on the policy set just above. Services are dropped when the new policy does not use
    // them, so they do not come back if a later policy does.
    if (!usesServices(m_container->policy))
        m_container->services.clear();
    // Emptied before the rebuild, which receives the whole container and so does not see rules of
    // the old policy.
    m_container->rules.clear();
    m_container->rules = rebuiltRules(*m_container, firewallModel());
    commitChange(firewallModel());
}

QList<MenuEntry> TRVNATControls::groupsMenu() const
{
    QList<MenuEntry> entries;
    if (!isClients())
        return entries;
    // Groups are compared by name, so another object with the same name also counts as held.
    auto held = [this](const TRVGroup &group) {
        for (const auto &c : m_container->addressesContainers)
            if (c && c->name == group.name)
                return true;
        return false;
    };
    for (const auto &group : allGroups())
        if (group && !group->isEveryone && !held(*group))
            entries << MenuEntry{MenuEntry::Kind::item, group->name, {}, {},
                                 QVariant::fromValue(TRVAddressesContainer::Ptr(group)), group->image};
    return entries;
}

QList<MenuEntry> TRVNATControls::servicesMenu() const
{
    QList<MenuEntry> entries;
    if (!isClients())
        return entries;
    // Services are compared by content through isEqual(), so an equal copy of a held service is
    // left out as well.
    auto held = [this](const TRVService &service) {
        for (const auto &s : m_container->services)
            if (s && s->isEqual(service))
                return true;
        return false;
    };
    for (const auto &service : allServices())
        if (service && service->name != QStringLiteral("All Ports") && !held(*service))
            entries << MenuEntry{MenuEntry::Kind::item, service->name,
                                 QStringLiteral(" (") + service->ports.join(QLatin1Char(' ')) + QLatin1Char(')'), {},
                                 QVariant::fromValue(service), service->image};
    return entries;
}

void TRVNATControls::addGroup(const TRVAddressesContainer::Ptr &group)
{
    if (!isClients() || !group)
        return;
    // Repeats are not tested here; groupsMenu() leaves out the groups already held.
    m_container->addressesContainers.append(group);
    refreshNATContainers();
}

void TRVNATControls::deleteGroups(const QList<int> &rows)
{
    if (!isClients())
        return;
    m_container->addressesContainers = without(m_container->addressesContainers, rows);
    refreshNATContainers();
}

void TRVNATControls::addService(const TRVService::Ptr &service)
{
    if (!isClients() || !service)
        return;
    m_container->services.append(service);
    refreshNATContainers();
}

void TRVNATControls::deleteServices(const QList<int> &rows)
{
    if (!isClients())
        return;
    m_container->services = without(m_container->services, rows);
    refreshNATContainers();
}

void TRVNATControls::clickAddNewRule()
{
    // Without a container no new editor can open, but one still open from before is closed.
    if (!m_container) {
        closeRuleEditor();
        return;
    }
    openRuleEditorWindow(RuleEditorKind::nat, m_container);
}

void TRVNATControls::clickDeleteRule()
{
    if (m_container)
        deleteRuleAndNotify(firewallModel(), *m_container);
}
