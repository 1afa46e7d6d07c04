/*
 * Registers how the feature panes are built: a section type is tied to a maker that constructs its
 * pane when called, so filling the table creates no widget. The same call points the help
 * presenter at the help window.
 */
#include "PaneRows.h"

#include "TRVHelpWindowController.h"
#include "TRVHostsFileViewController.h"
#include "TRVMainDummynetViewController.h"
#include "TRVNationsViewController.h"
#include "TRVOverviewViewController.h"
#include "TRVRuntimeDummynetViewController.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "ui/common/PaneHost.h"

namespace {

// Yields a factory, not a pane; makeRegistered() runs on each call of it.
template <class Pane>
PaneMaker maker()
{
    return [] { return std::shared_ptr<QObject>(makeRegistered<Pane>()); };
}

} // namespace

void installFeaturePanes()
{
    helpPresenter() = [](const QString &key) { TRVHelpWindowController::showSection(key); };
    paneTable()[SectionType::overview] = maker<TRVOverviewViewController>();
    paneTable()[SectionType::hostsfile] = maker<TRVHostsFileViewController>();
    paneTable()[SectionType::dummynet] = maker<TRVMainDummynetViewController>();
    paneTable()[SectionType::dummynetruntime] = maker<TRVRuntimeDummynetViewController>();
    paneTable()[SectionType::nations] = maker<TRVNationsViewController>();
}
