/*
 * Hooks the monitor views into the main window by storing factories, not widgets: a view is built
 * when its lambda is called. The browser row goes through the browser maker, so a browser pane and
 * any other user of that maker get the same class.
 */
#include "RuntimePaneRows.h"

#include "TRVBrowserViewController.h"
#include "TRVPFAuthorizationViewController.h"
#include "TRVPFCountersViewController.h"
#include "TRVSearchWindowController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "ui/common/PaneHost.h"

void installRuntimePanes()
{
    browserViewMaker() = [](const QVariantMap &info) {
        return std::shared_ptr<QObject>(makeRegistered<TRVBrowserViewController>(info));
    };
    paneTable()[SectionType::browser] = [] {
        // The path is read each time the pane is made, not once at installation.
        return browserViewMaker()(QVariantMap{{QStringLiteral("path"), runtimeBrowserPath()}});
    };
    paneTable()[SectionType::pfcounters] = [] {
        return std::shared_ptr<QObject>(makeRegistered<TRVPFCountersViewController>());
    };
    paneTable()[SectionType::authorizations] = [] {
        return std::shared_ptr<QObject>(makeRegistered<TRVPFAuthorizationViewController>());
    };
    searchWindowMaker() = [](const QString &text) {
        return std::shared_ptr<QObject>(TRVSearchWindowController::open(text));
    };
}
