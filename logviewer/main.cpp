// PF Log Viewer: started by the configurator and the companion with the one
// argument "tarvo". Shows the logging daemon's records, live or by range,
// and quits when its last window closes.
#include "logviewer/TRVAddressesPortsList.h"
#include "logviewer/TRVStartup.h"
#include "logviewer/ViewerContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/system/ProgramStart.h"
#include "platform/system/Workspace.h"
#include "ui/common/ApplicationActivation.h"
#include "ui/common/WindowPresenters.h"
// Installed set-group-ID, a sanitizer build of the program is not dumpable
// and cannot run its leak check at exit.
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"

#include <QApplication>
#include <cstdio>

namespace {

// The program, until its own objects are gone.
int run(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    // The toolkit takes its own options out of the arguments: the gate reads
    // them first.
    const bool accepted = launchArgumentAccepted(argc, argv);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    installWindowPresenters();
    // Opened again while it runs, it comes forward instead.
    installApplicationActivation();

    std::printf("Starting PF Log Viewer...\n");
    std::fflush(stdout);
    if (!accepted) {
        showAlert(refusedLaunchAlert());
        return 0;
    }
    Workspace::sharedWorkspace().registerRunningApplication();
    Workspace::sharedWorkspace().activateIgnoringOtherApps(true);

    ViewerContext context;
    installStatisticsWindows(context);
    TRVStartup startup;
    startup.start(context);
    context.restoreExclusions();
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // Ends without exit handlers: threads of the platform may still be at
    // work (ProcessEnd).
    ProcessEnd::end(run(argc, argv));
}
