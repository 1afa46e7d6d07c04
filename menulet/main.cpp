// The tray companion: a background program whose only face is its item in
// the tray. It checks the privileged helper, then runs its services until
// the user quits it or the session resigns.
#include "menulet/ListFileObservers.h"
#include "menulet/MENOpenPortsMonitor.h"
#include "menulet/MENUserNotificationsController.h"
#include "menulet/MenuletClients.h"
#include "menulet/MenuletEnvironment.h"
#include "menulet/MenuletStartup.h"
#include "menulet/MenuletWindows.h"
#include "menulet/StatusItem.h"
#include "menulet/TRVMenuletController.h"
#include "platform/auth/widgets/AuthorizationPasswordDialog.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/ProgramStart.h"
#include "platform/system/Workspace.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowPresenters.h"
// Installed set-group-ID, a sanitizer build of the program is not dumpable
// and cannot run its leak check at exit.
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"

#include <QApplication>
#include <QPointer>

using namespace menulet;

namespace {

// The program, until its own objects are gone.
int run(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    QApplication app(argc, argv);
    // The program runs on with no window open.
    app.setQuitOnLastWindowClosed(false);
    installWindowPresenters();
    AuthorizationPasswordDialog::installAsPromptHandler();

    MenuletEnvironment env = MenuletEnvironment::system();
    // The welcome and the login question wait for nobody: the tray answers
    // while they show.
    QList<QPointer<AlertDialog>> openAlerts;
    env.openAlert = [&openAlerts](const TRVAlert &alert, std::function<void(int)> answered) {
        openAlerts.append(openAlertWindow(alert, std::move(answered)));
    };
    UserDefaults &defaults = UserDefaults::standard();
    TrayStatusItem item;
    MENUserNotificationsController notifications(item, defaults);
    // The clients go first at exit, so no message reaches what their
    // handlers refer to.
    XPCHelper helper;
    PFLVHelper daemon;
    daemon.setNotificationHandler([&](const QVariantMap &record) { notifications.showConnectionNotification(record); });

    TRVMenuletController controller(item, helper, env, defaults, notifications);
    helper.setPFStatusHandler([&](bool enabled) {
        DispatchQueue::main().async([&controller, enabled] { controller.setPFStatus(enabled); });
    });
    TVConfigurationMenulet listObservers(helper);
    controller.setListObserversRebuild([&] { listObservers.startListObservers(); });
    MENOpenPortsMonitor portsMonitor(helper);

    MenuletStartup::Seams seams = MenuletStartup::Seams::system(env.bundlePath);
    seams.setUpController = [&] { controller.setUp(); };
    seams.setUpPortsMonitor = [&] { portsMonitor.setUp(); };
    seams.startListObservers = [&] { listObservers.startListObservers(); };
    MenuletStartup startup(env, helper, daemon, seams);

    QPointer<TRVInterfacesWindowController> interfaces;
    QPointer<TRVAboutWindow> about;
    controller.setWindows({
        [&] {
            if (!interfaces)
                interfaces = new TRVInterfacesWindowController;
            env.activate();
            showOnScreen(interfaces);
        },
        [&] {
            if (!about)
                about = new TRVAboutWindow;
            about->show({configuratorVersion(env.bundlePath), startup.carriedHelperVersion(),
                         menuletVersion(env.bundlePath)});
            env.activate();
        },
    });
    portsMonitor.setWindowPresenter([&](QList<int> ports, std::function<void()> closed) {
        auto *window = new TRVNotificationWindowController(ports, [&] { controller.activateConfigurator(true); });
        window->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(window, &QDialog::finished, window, [closed] { closed(); });
        env.activate();
        showOnScreen(window);
    });

    DispatchQueue::main().async([&] { startup.checkSystemAndStart(); });
    const int status = app.exec();
    delete interfaces.data();
    delete about.data();
    // Deleted unanswered: no answer runs into what goes after.
    for (const QPointer<AlertDialog> &alert : std::as_const(openAlerts))
        delete alert.data();
    Workspace::sharedWorkspace().unregisterRunningApplication();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Ends without exit handlers: threads of the platform may still be at
    // work (ProcessEnd).
    ProcessEnd::end(run(argc, argv));
}
