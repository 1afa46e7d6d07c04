// PF State Watcher: started by the configurator and the companion. Shows
// PF's state table from the helper, refreshed every few seconds, and quits
// when its last window closes or the configurator quits.
#include "platform/foundation/SecureStart.h"
#include "platform/launchd/LaunchdClient.h"
#include "platform/system/Workspace.h"
#include "statewatcher/AppDelegate.h"
#include "statewatcher/WatcherContext.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowPresenters.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    // Set-group-ID: nothing of the caller's may name code for Qt to load.
    SecureStart::begin(argc, argv);
    askLaunchdForUserFolders();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installWindowPresenters();
    Workspace::sharedWorkspace().registerRunningApplication();

    statewatcher::WatcherContext context;
    statewatcher::AppDelegate delegate(context);
    app.setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    showOnScreen(delegate.window());
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
