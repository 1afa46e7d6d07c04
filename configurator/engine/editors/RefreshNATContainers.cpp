#include "configurator/engine/editors/RefreshNATContainers.h"

#include "configurator/engine/editors/ControlsSteps.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVNATContainer.h"

void refreshNATContainers()
{
    for (const auto &container : allNATContainers())
        if (container)
            container->rules = rebuiltRules(*container);
    if (auto rulesView = views().lookup<TRVRulesViewSeam>(QStringLiteral("rulesViewer")))
        rulesView->reloadRules();
    postNeedsUpdate();
}
