#include "ControlsPanes.h"

#include "ContainerEditorPanes.h"
#include "ContainerEditorPlan.h"
#include "TRVBaseRulesEditorControlsViewController.h"

#include "ui/common/PaneHost.h"

namespace {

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
    registerPane<TRVBaseRulesEditorControlsViewController>(ContainerPanes::baseRulesControls);
}
