// The configurator: its windows, the application delegate's launch (single
// instance, helper check, start-up sequence) and the event loop, ended by the
// menu's quit, closing the last window once the main window has shown (an
// alert or prompt of the start never ends it), the companion's quit notification,
// the end of the session, SIGTERM or SIGINT, each of which runs the
// delegate's termination steps once. Without a display it runs offscreen.
#include "configurator/app/windows/ConfiguratorWindows.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/process/ViewSeams.h"
#include "platform/foundation/DispatchQueue.h"
// Installed set-group-ID and started by other users, a sanitizer build of the
// program is not dumpable there and cannot run its leak check at exit.
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/ProgramStart.h"
#include "platform/system/Workspace.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing else is safe in a signal handler; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// The program, until its own objects are gone.
int run(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    QApplication app(argc, argv);
    // Closing the last window quits through the termination steps.
    app.setQuitOnLastWindowClosed(false);
    // Only the copy that holds the one copy's lock is the running one: a
    // second copy, which only says so and leaves, takes no reopen or
    // hand-off (it would drop them) and writes no record that would name it
    // to openers and viewers. The running copy takes them while it starts
    // or runs (a hand-off racing this start), heard before the record that
    // lets others find it is written.
    const bool runningCopy = Workspace::sharedWorkspace().claimOnlyCopy(kTarvoBundleIdentifier);
    if (runningCopy) {
        Workspace::sharedWorkspace().setReopenHandler(
            [](const QStringList &arguments) { interactions().openedAgain(arguments); });
        interactions().listenForHandoffs();
        Workspace::sharedWorkspace().registerRunningApplication();
    }

    AppDelegate delegate(QCoreApplication::arguments());
    installConfiguratorWindows(&delegate);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, [&] {
        if (delegate.applicationShouldTerminateAfterLastWindowClosed()) {
            // A person closed it: asked here, not where nobody waits.
            delegate.askBeforeReplacingNewerConfiguration();
            terminateApplication();
        }
    });
    bool terminating = false;
    applicationTerminator() = [&] {
        if (terminating)
            return;
        terminating = true;
        delegate.applicationWillTerminate();
        QCoreApplication::exit(0);
    };

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&delegate, runningCopy] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
            printLine(QStringLiteral("quitting: asked by a signal"));
            // As the menu's quit ends it, with nobody to answer its
            // questions (a save that fails at the end is logged, not shown,
            // or the end would wait for ever): the viewers it opened end
            // with it. A second copy, which only says so and leaves, is not
            // the Tarvo that runs: nobody is told that Tarvo quits.
            answerAlertsUnattended();
            if (runningCopy)
                delegate.postQuitting();
            terminateApplication();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }

    DispatchQueue::main().async([&] { delegate.applicationDidFinishLaunching(); });
    const int status = app.exec();
    applicationTerminator() = nullptr;
    // The delegate's windows go with deleteLater: let
    // them go, and run those deletions, while the application still exists.
    delegate.aboutWin.reset();
    delegate.lockView.reset();
    // An open rule editor holds itself until it closes.
    closeRuleEditor();
    closeMainWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The main window's deletion lets go of its pane, which goes the same way.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // Ends without exit handlers: threads of the platform may still be at
    // work (ProcessEnd).
    ProcessEnd::end(run(argc, argv));
}
