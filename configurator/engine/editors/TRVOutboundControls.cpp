/*
 * Carries edits from the outbound pane into its container, and edits from the main policy row into
 * the outbound preferences. A setter stores the new value first and then, where the rules depend
 * on it, has them rebuilt and the change committed. The state functions read the same values back
 * for display, so the numbers written and the numbers tested there must agree.
 */
#include "configurator/engine/editors/TRVOutboundControls.h"

#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/editors/RuleEditorDefaults.h"

#include "configurator/engine/clients/PFRecorddHelper.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"

// The base class is initialised before the members, so it casts a copy of the pointer and only
// then is the argument moved from. Both casts give the same object or both give null, which is why
// testing m_container is enough before calling the base's rebuildAndCommit.
TRVOutboundControls::TRVOutboundControls(std::shared_ptr<TRVContainer> container)
    : TRVServiceControls(std::dynamic_pointer_cast<TRVOutboundContainer>(container)),
      sendLogNotificationPorts([] { pfRecorddHelper().sendLogNotificationPorts(); }),
      m_container(std::dynamic_pointer_cast<TRVOutboundContainer>(std::move(container)))
{
}

std::optional<TRVOutboundControls::State> TRVOutboundControls::state() const
{
    if (!m_container)
        return std::nullopt;
    const auto &c = *m_container;
    State s;
    s.policy = int(c.policy);
    s.filteringType = int(c.filteringType);
    s.log = c.logging() == 3;
    // The box and the menu show one field: a stored 3 checks the box and gives menu value 3, while
    // a stored 1 leaves the box off and gives 1.
    s.notificationsBox = c.logNotifications == 3;
    s.traffic = c.traffic;
    s.notifications = int(c.logNotifications);
    s.upload = c.upload;
    s.download = c.download;
    const bool own = c.policy == OutboundPolicy::custom;
    s.ruleButtonsShown = own;
    s.filteringShown = !own;
    s.notificationsShown = own;
    return s;
}

void TRVOutboundControls::changePolicy(int item)
{
    // Without a container the model is still marked as modified, unlike in the other setters.
    if (!m_container) {
        firewallModel().markAsModified();
        return;
    }
    m_container->policy = static_cast<OutboundPolicy>(item);
    // Into or out of the own-rules policy the list starts afresh: empty, or
    // generated from the settings.
    m_container->rules.clear();
    rebuildAndCommit();
}

void TRVOutboundControls::changeLogging(bool on)
{
    if (!m_container)
        return;
    // Stores 3 for on because state() shows the log as on at exactly that level.
    m_container->setLogging(qlonglong(on ? 3 : 0));
    rebuildAndCommit();
}

void TRVOutboundControls::changeLogNotifications(int item)
{
    if (!m_container)
        return;
    m_container->logNotifications = item;
    // Calling an empty std::function throws, so a cleared hook is skipped.
    if (sendLogNotificationPorts)
        sendLogNotificationPorts();
}

void TRVOutboundControls::changeNotifications(bool on)
{
    if (!m_container)
        return;
    m_container->logNotifications = on ? 3 : 0;
    // Only the pane is reloaded; the rules are neither rebuilt nor committed.
    reloadRulesPane();
}

void TRVOutboundControls::clickAddNewRule()
{
    if (!m_container) {
        closeRuleEditor();
        return;
    }
    openRuleEditorWindow(RuleEditorKind::outbound, m_container);
}

TRVOutboundPolicyControls::TRVOutboundPolicyControls(std::shared_ptr<TRVContainer> container)
    : m_container(std::dynamic_pointer_cast<TRVOutboundContainer>(std::move(container)))
{
}

TRVOutboundPolicyControls::State TRVOutboundPolicyControls::state()
{
    State s;
    s.policy = int(prefMainOutboundPolicy());
    s.log = prefMainOutboundPolicyLogging() == 1;
    s.dynamic = prefMainOutboundPassDynamic() == 1;
    s.syn = prefMainOutboundOnlySyn() == 1;
    s.synShown = prefMainOutboundPolicy() != 1;
    s.passlan = prefMainOutboundPassLAN() == 1;
    s.allprotos = prefMainOutboundAllProtocols() == 1;
    return s;
}

void TRVOutboundPolicyControls::rebuildAndCommit()
{
    // The preferences have already changed by now, so a missing container skips the rebuild but
    // not the commit.
    if (m_container)
        rebuildServiceContainer(*m_container, firewallModel());
    commitChange(firewallModel());
}

void TRVOutboundPolicyControls::setPolicy(int item)
{
    prefMainOutboundPolicy() = item;
    // state() hides the SYN option under policy 1, so it is cleared here and cannot stay on
    // unseen. Going from policy 0 with the option on to 1 and back to 0 shows it off.
    if (item == 1)
        prefMainOutboundOnlySyn() = 0;
    rebuildAndCommit();
}

void TRVOutboundPolicyControls::setPolicyLog(bool on)
{
    prefMainOutboundPolicyLogging() = on ? 1 : 0;
    rebuildAndCommit();
}

void TRVOutboundPolicyControls::setDynamicPorts(bool on)
{
    prefMainOutboundPassDynamic() = on ? 1 : 0;
    rebuildAndCommit();
}

void TRVOutboundPolicyControls::setOnlySYNPackets(bool on)
{
    prefMainOutboundOnlySyn() = on ? 1 : 0;
    rebuildAndCommit();
}

void TRVOutboundPolicyControls::setAlwaysPassLAN(bool on)
{
    prefMainOutboundPassLAN() = on ? 1 : 0;
    rebuildAndCommit();
}

void TRVOutboundPolicyControls::setAllProtocols(bool on)
{
    prefMainOutboundAllProtocols() = on ? 1 : 0;
    rebuildAndCommit();
}
