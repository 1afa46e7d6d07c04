/*
 * Ties each container kind's pane name to a function that builds the matching controls pane. No
 * pane is built during registration: a maker runs later, with the container to edit, and makes a
 * new pane for it. The rule editor window is installed in the same call, so one call to
 * registerControlsPanes sets up both.
 */
#include "ControlsPanes.h"

#include "configurator/engine/editors/ContainerEditorPanes.h"
#include "configurator/engine/editors/ContainerEditorPlan.h"
#include "TRVBaseRulesEditorControlsViewController.h"
#include "TRVCustomEditorControlsViewController.h"
#include "TRVInboundEditorControlsViewController.h"
#include "TRVNATEditorControlsViewController.h"
#include "TRVOutboundEditorControlsViewController.h"
#include "TRVRuleEditorWindowController.h"

#include "ui/common/PaneHost.h"

namespace {

// The maker returns the pane as a QObject, so whoever calls it needs no pane class; Pane must
// therefore derive from QObject.
template <class Pane>
void registerPane(const QString &className)
{
    registerContainerEditorPane(className, [](const std::shared_ptr<TRVContainer> &container) {
        return std::shared_ptr<QObject>(makeRegistered<Pane>(container));
    });
}

} // namespace

void registerControlsPanes()
{
    installRuleEditorWindow();
    registerPane<TRVBaseRulesEditorControlsViewController>(ContainerPanes::baseRulesControls);
    registerPane<TRVInboundPolicyViewController>(ContainerPanes::inboundPolicy);
    registerPane<TRVInboundEditorControlsViewController>(ContainerPanes::inboundControls);
    registerPane<TRVOutboundPolicyViewController>(ContainerPanes::outboundPolicy);
    registerPane<TRVOutboundEditorControlsViewController>(ContainerPanes::outboundControls);
    registerPane<TRVNATEditorControlsViewController>(ContainerPanes::natControls);
    registerPane<TRVCustomEditorControlsViewController>(ContainerPanes::customControls);
}
