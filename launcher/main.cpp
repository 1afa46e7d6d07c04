// The companion's login item: starts the companion at login unless it
// runs, and quits when the companion says it is up.
#include "launcher/TarvoLauncher.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/system/ProgramStart.h"
#include "platform/system/Workspace.h"
// Installed set-group-ID, a sanitizer build of the program is not dumpable
// and cannot run its leak check at exit.
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"

#include <QCoreApplication>

namespace {

// The program, until its own objects are gone.
int run(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    QCoreApplication app(argc, argv);
    Workspace &workspace = Workspace::sharedWorkspace();
    workspace.registerRunningApplication();
    TarvoLauncher launcher({
        [&](const QString &identifier) {
            return int(workspace.runningApplicationsWithBundleIdentifier(identifier).size());
        },
        [&](const QString &path, const QStringList &arguments, QString *error) {
            return workspace.launchApplicationAtPath(path, arguments, error,
                                                     companionEnvironment(QProcessEnvironment::systemEnvironment()));
        },
        observeDistributedNotification,
        [] { DispatchQueue::main().async([] { QCoreApplication::exit(0); }); },
        [](const QString &executable) { return launchAgentRunsAtLoad(executable); },
    });
    DispatchQueue::main().async([&] { launcher.applicationDidFinishLaunching(Bundle::main().bundlePath()); });
    const int status = app.exec();
    workspace.unregisterRunningApplication();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Ends without exit handlers: threads of the platform may still be at
    // work (ProcessEnd).
    ProcessEnd::end(run(argc, argv));
}
