/*
 * Writes the settings shared by the service panes into the container, rebuilding its rules for
 * some and only marking the model as modified for others.
 */
#include "configurator/engine/editors/TRVServiceControls.h"

#include "configurator/engine/editors/ControlsSteps.h"

#include "model/state/FirewallModel.h"

void TRVServiceControls::rebuildAndCommit()
{
    // Dereferences the container unchecked, so every caller must have ruled out null first.
    rebuildServiceContainer(*m_service, firewallModel());
    commitChange(firewallModel());
}

void TRVServiceControls::changeCountTraffic(bool on)
{
    if (!m_service)
        return;
    m_service->traffic = on;
    rebuildAndCommit();
}

void TRVServiceControls::changeFilteringType(int item)
{
    if (!m_service)
        return;
    m_service->filteringType = item;
    rebuildAndCommit();
}

void TRVServiceControls::setUpload(const QVariant &itemValue)
{
    if (!m_service)
        return;
    // The rules are left as they are, so this needs no rebuild.
    m_service->upload = pipeValue(itemValue);
    firewallModel().markAsModified();
}

void TRVServiceControls::setDownload(const QVariant &itemValue)
{
    if (!m_service)
        return;
    m_service->download = pipeValue(itemValue);
    firewallModel().markAsModified();
}

void TRVServiceControls::clickDeleteRule()
{
    if (m_service)
        deleteRuleAndNotify(firewallModel(), *m_service);
}
