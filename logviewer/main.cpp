// PF Log Viewer: started by the configurator and the companion with the one
// argument "tarvo". Shows the logging daemon's records, live or by range,
// and quits when its last window closes.
#include "logviewer/TRVAddressesPortsList.h"
#include "logviewer/TRVStartup.h"
#include "logviewer/ViewerContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SecureStart.h"
#include "platform/launchd/LaunchdClient.h"
#include "platform/system/Workspace.h"
#include "ui/common/WindowPresenters.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    // Set-group-ID: nothing of the caller's may name code for Qt to load.
    SecureStart::begin(argc, argv);
    askLaunchdForUserFolders();
    // The toolkit takes its own options out of the arguments: the gate reads
    // them first.
    const bool accepted = launchArgumentAccepted(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    installWindowPresenters();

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
