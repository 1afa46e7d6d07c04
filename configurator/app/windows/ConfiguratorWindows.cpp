/*
 * Connects the engine, which knows panes and windows only through tables, factories and callbacks,
 * to the widgets that fill them. Installing mostly stores closures: a pane or the main window is
 * built when its factory is called, and the main window then gets its own menu bar and the
 * function that equips its control strip. The closures outlive the install call, so they capture
 * by value, and a delegate that is not null must live as long as the menus and the window factory.
 */
#include "ConfiguratorWindows.h"

#include "TRVAboutWindow.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/apply/UserApplyDefaults.h"
#include "configurator/engine/mainwindow/HelperApplyRequests.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/startup/TVStartup.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/editors/ContainerEditorPanes.h"
#include "configurator/engine/editors/ContainerEditorPlan.h"
#include "configurator/ui/editors/ControlsPanes.h"
#include "configurator/ui/features/TRVAssistantViewController.h"
#include "configurator/ui/features/TRVKnockingViewController.h"
#include "configurator/ui/features/TRVProfilesViewController.h"
#include "configurator/ui/mainwindow/containers/TRVMainContainersListController.h"
#include "configurator/ui/mainwindow/library/TRVMainGroupsViewController.h"
#include "configurator/ui/mainwindow/library/TRVMainListsViewController.h"
#include "configurator/ui/mainwindow/library/TRVMainServicesViewController.h"
#include "configurator/ui/panes/PaneRows.h"
#include "configurator/ui/monitor/RuntimePaneRows.h"
#include "configurator/ui/monitor/TRVLogViewController.h"
#include "configurator/ui/monitor/TRVOpenPortsMonitorViewController.h"
#include "configurator/ui/monitor/TRVStatusViewController.h"
#include "ui/common/PaneHost.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "configurator/ui/mainwindow/MainWindowApplyPart.h"
#include "configurator/ui/mainwindow/TRVAuthViewController.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "ui/common/WindowKeys.h"
#include "ui/common/WindowPresenters.h"
#include "platform/auth/widgets/AuthorizationPasswordDialog.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/system/Workspace.h"

#include <QApplication>
#include <QMenuBar>

// Each action is connected with its menu as context object, so the connection ends with the menu.
// With a null delegate the menu is still complete, but the entries that call the delegate do
// nothing.
QMenuBar *buildApplicationMenu(AppDelegate *delegate, QWidget *window)
{
    auto *bar = new QMenuBar(window);
    QMenu *app = bar->addMenu(QObject::tr("Tarvo"));
    // Returns the action, so that a caller can go on with it: the install entries are collected
    // for enabling, and the quit entry gets its window keys.
    auto add = [delegate, app](const QString &title, void (AppDelegate::*action)()) {
        QAction *item = app->addAction(title);
        QObject::connect(item, &QAction::triggered, app, [delegate, action] {
            if (delegate)
                (delegate->*action)();
        });
        return item;
    };
    add(QObject::tr("About Tarvo"), &AppDelegate::showAboutWindow);
    app->addSeparator();
    add(QObject::tr("Restore Warnings"), &AppDelegate::clickRestoreWarnings);
    add(QObject::tr("Restore Tips"), &AppDelegate::clickRestoreTips);
    app->addSeparator();
    // Installs are an administrator's: offered once the lock is open.
    const QList<QAction *> administrators = {
        add(QObject::tr("Install Tarvo Menulet"), &AppDelegate::installTarvoMenulet),
        add(QObject::tr("Uninstall Tarvo Menulet"), &AppDelegate::uninstallTarvoMenulet)};
    // The lock is read each time the menu is about to open, so no signal from the lock is needed.
    // The captured pointers stay valid because the actions belong to the same menu that is the
    // context here.
    QObject::connect(app, &QMenu::aboutToShow, app, [administrators] {
        for (QAction *item : administrators)
            item->setEnabled(administratorLock().isUnlocked());
    });
    add(QObject::tr("Test pfrecordd Connection"), &AppDelegate::testxpc);
    app->addSeparator();
    // Ctrl+Q, in every window of the configurator; each closes with Ctrl+W.
    installWindowKeys(add(QObject::tr("Quit Tarvo"), &AppDelegate::clickQuitTarvo));
    QMenu *windowMenu = bar->addMenu(QObject::tr("Window"));
    QAction *open = windowMenu->addAction(QObject::tr("Tarvo Configurator"));
    QObject::connect(open, &QAction::triggered, windowMenu, [delegate] {
        if (delegate)
            delegate->openTarvoWindow();
    });
    return bar;
}

// The braces fill the environment by position: helper requests, window part, user defaults. A
// change in the order of its members has to be followed here. Each call makes new objects, so two
// strips share none of them.
ApplyController::Environment composeControlStrip(TRVMainControlView &strip)
{
    return {std::make_shared<HelperApplyRequests>(), std::make_shared<MainWindowApplyPart>(strip),
            std::make_shared<UserApplyDefaults>()};
}

// Call this before the first pane or main window is asked for, since the factories they come from
// are stored here.
void installConfiguratorWindows(AppDelegate *delegate)
{
    installWindowPresenters();
    AuthorizationPasswordDialog::installAsPromptHandler();

    paneTable()[SectionType::profiles] = [] { return std::shared_ptr<QObject>(makeRegistered<TRVProfilesViewController>()); };
    paneTable()[SectionType::assistant] = [] {
        // This pane, like the log and status panes below, gets its viewDidLoad call here, after
        // construction and before anyone receives it. The other factories in this function hand
        // their pane over as constructed.
        auto pane = makeRegistered<TRVAssistantViewController>();
        pane->viewDidLoad();
        return std::shared_ptr<QObject>(pane);
    };
    installFeaturePanes();
    installRuntimePanes();
    paneTable()[SectionType::services] = [] { return std::shared_ptr<QObject>(makeRegistered<TRVMainServicesViewController>()); };
    paneTable()[SectionType::groups] = [] { return std::shared_ptr<QObject>(makeRegistered<TRVMainGroupsViewController>()); };
    paneTable()[SectionType::lists] = [] { return std::shared_ptr<QObject>(makeRegistered<TRVMainListsViewController>()); };
    // Pairs two separate enums by name, so neither has to keep its numeric values in step with the
    // other.
    const std::pair<SectionType, ContainersListType> containerSections[] = {
        {SectionType::baserules, ContainersListType::baserules}, {SectionType::inbound, ContainersListType::inbound},
        {SectionType::outbound, ContainersListType::outbound},   {SectionType::custom, ContainersListType::custom},
        {SectionType::nat, ContainersListType::nat},
    };
    // The kind is captured by value because the table above is gone when the factory runs. Opening
    // the nat section, for example, makes a list controller with ContainersListType::nat.
    for (const auto &[section, kind] : containerSections)
        paneTable()[section] = [kind] {
            return std::shared_ptr<QObject>(makeRegistered<TRVMainContainersListController>(kind));
        };
    paneTable()[SectionType::logs] = [] {
        auto pane = makeRegistered<TRVLogViewController>();
        pane->viewDidLoad();
        return std::shared_ptr<QObject>(pane);
    };
    paneTable()[SectionType::status] = [] {
        auto pane = makeRegistered<TRVStatusViewController>();
        pane->viewDidLoad();
        return std::shared_ptr<QObject>(pane);
    };

    // The container editor's panes that live in other libraries.
    registerContainerEditorPane(ContainerPanes::openPorts, [](const std::shared_ptr<TRVContainer> &) {
        // The container being edited is ignored: the pane is made the same way for every
        // container, as is the knocking pane below.
        return std::shared_ptr<QObject>(makeRegistered<TRVOpenPortsMonitorViewController>());
    });
    registerControlsPanes();
    registerContainerEditorPane(ContainerPanes::knocking, [](const std::shared_ptr<TRVContainer> &) {
        return std::shared_ptr<QObject>(makeRegistered<TRVKnockingViewController>());
    });

    // The window has no parent, so the shared pointer is its only owner. composeControlStrip is
    // passed uncalled, because it needs a strip to work on.
    mainWindowFactory() = [delegate] {
        auto window = makeRegistered<TRVMainWindowController>(nullptr, composeControlStrip);
        window->setMenuBar(buildApplicationMenu(delegate, window.get()));
        return std::shared_ptr<QObject>(window);
    };
    // The delegate and the engine's lock seam are given the same authentication view, so both act
    // on one object.
    if (delegate) {
        delegate->aboutWin = makeRegistered<TRVAboutWindow>();
        delegate->lockView = makeRegistered<TRVAuthViewController>();
        lockView().set(delegate->lockView);
    }

    // An address blocked from another program is applied at once; the strip
    // shows what became of it, as it does for its own applies.
    mainBlockListAccess().buildAndApplyRuleset = [](ApplyDone applied) {
        // The outcome is copied into the block for the main queue, because the reference may be
        // gone by the time it runs and widgets may only be touched on the main thread.
        rulesLogic().applyRuleset([applied = std::move(applied)](const ApplyOutcome &outcome) {
            DispatchQueue::main().async([applied, outcome] {
                // Without a strip, only a loaded ruleset with left out settings is reported here;
                // any other result reaches just the caller.
                if (const auto strip = controlStrip().as<TRVMainControlView>())
                    strip->controller().showOutcome(outcome);
                else if (outcome.loaded() && !outcome.warnings.isEmpty())
                    TRVRulesLogic::showLeftOutSettings(outcome.warnings);
                // Called last and on the main queue, whichever branch ran, so the caller hears of
                // the outcome after the user interface was told.
                applied(outcome);
            });
        });
    };

    // Activation raises a main window that exists but does not create one; otherwise the program
    // as a whole is brought forward.
    Workspace::sharedWorkspace().setActivationHandler([] {
        if (auto main = mainWindow().as<TRVMainWindowController>())
            main->makeKeyAndOrderFront();
        else
            bringProgramForward();
    });
}
