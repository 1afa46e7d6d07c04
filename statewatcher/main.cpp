// PF State Watcher: started by the configurator and the companion. Shows
// PF's state table from the helper, refreshed every few seconds, and quits
// when its last window closes or the configurator quits.
#include "platform/foundation/ProcessEnd.h"
#include "platform/system/ProgramStart.h"
#include "platform/system/Workspace.h"
#include "statewatcher/AppDelegate.h"
#include "statewatcher/WatcherContext.h"
#include "ui/common/ApplicationActivation.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowPresenters.h"
// Installed set-group-ID, a sanitizer build of the program is not dumpable
// and cannot run its leak check at exit.
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"

#include <QApplication>
#include <QMainWindow>

namespace {

// The program, until its own objects are gone.
int run(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    QApplication app(argc, argv);
    installWindowPresenters();
    // Opened again while it runs, it comes forward instead.
    installApplicationActivation();
    Workspace::sharedWorkspace().registerRunningApplication();

    statewatcher::WatcherContext context;
    statewatcher::AppDelegate delegate(context);
    app.setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    showOnScreen(delegate.window());
    delegate.applicationDidFinishLaunching();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Ends without exit handlers: threads of the platform may still be at
    // work (ProcessEnd).
    ProcessEnd::end(run(argc, argv));
}
