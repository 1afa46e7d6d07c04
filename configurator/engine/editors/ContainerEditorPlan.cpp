/*
 * Works out, from a container's type and flags alone, which panes the container editor shows, how
 * high they start and which help goes with them. The type first picks the controls and help; the
 * flags then adjust the rules pane and heights on top of that. No container gives the default
 * plan, and nothing here touches a view or changes the container.
 */
#include "configurator/engine/editors/ContainerEditorPlan.h"

#include "model/TRVInboundContainer.h"
#include "model/TRVOutboundContainer.h"

ContainerEditorPlan containerEditorPlan(const TRVContainer *container)
{
    ContainerEditorPlan plan;
    if (!container)
        return plan;
    const auto *inbound = dynamic_cast<const TRVInboundContainer *>(container);
    const auto *outbound = dynamic_cast<const TRVOutboundContainer *>(container);
    const bool unmanaged = inbound && inbound->isUnmanagedOperPorts;
    // The unmanaged flag is taken out here, so a container with both flags never gets the knocking
    // pane.
    const bool hidden = inbound && !unmanaged && inbound->isHidden;

    switch (container->type) {
    case ContainerType::model:
        break;
    case ContainerType::baserules:
        plan.controls = ContainerPanes::baseRulesControls;
        plan.helpKey = QStringLiteral("baserules");
        break;
    case ContainerType::inbound:
        if (unmanaged)
            plan.controls = ContainerPanes::openPorts;
        else if (inbound && inbound->isPolicy)
            plan.controls = ContainerPanes::inboundPolicy;
        else
            plan.controls = ContainerPanes::inboundControls;
        // The help follows the row's flags, whatever its class.
        if (container->isUnmanagedOperPorts)
            plan.helpKey = QStringLiteral("unmanagedports");
        else if (container->isHidden)
            plan.helpKey = QStringLiteral("hiddenservices");
        else
            plan.helpKey = QStringLiteral("inboundrules");
        break;
    case ContainerType::outbound:
        plan.controls = outbound && outbound->isPolicy ? ContainerPanes::outboundPolicy
                                                       : ContainerPanes::outboundControls;
        plan.helpKey = QStringLiteral("outboundrules");
        break;
    case ContainerType::nat:
        plan.controls = ContainerPanes::natControls;
        plan.helpKey = QStringLiteral("natrules");
        plan.editable = true;
        break;
    case ContainerType::custom:
        plan.controls = ContainerPanes::customControls;
        plan.helpKey = QStringLiteral("customrules");
        plan.editable = true;
        break;
    }

    // This copies the default of 350 before the cases below lower it, so a case that needs another
    // starting height has to set the divider as well as the minimum.
    plan.divider = plan.minimum;
    if (unmanaged) {
        plan.rules = RulesPaneKind::none;
        plan.divider = std::nullopt;
        plan.shownName = QStringLiteral("Unmanaged Open Ports");
    } else if (hidden) {
        plan.rules = RulesPaneKind::knocking;
        plan.divider = 150;
    }
    if (container->type == ContainerType::custom) {
        plan.divider = 110;
        plan.minimum = 110;
    } else if (container->isHidden) {
        // A hidden inbound container ends with divider and minimum both at 150; an unmanaged one
        // that is also hidden gets this minimum but keeps no divider.
        plan.minimum = 150;
    }
    return plan;
}
