/*
 * Rebuilds the NAT containers in place, where those with the user's own rules get them back
 * unchanged, then reloads and marks once for the whole batch.
 */
#include "configurator/engine/editors/RefreshNATContainers.h"

#include "configurator/engine/editors/ControlsSteps.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVNATContainer.h"

void refreshNATContainers()
{
    FirewallModel &model = firewallModel();
    for (const auto &container : model.natContainers)
        if (container)
            container->rules = rebuiltRules(*container, model);
    if (auto rulesView = editorRulesPane().get())
        rulesView->reloadRules();
    model.markAsModified();
}
