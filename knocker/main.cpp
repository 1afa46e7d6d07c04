// Tarvo Knocker: opens a protected server's hidden services by knocking its
// access code from this machine.
#include "knocker/AppDelegate.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/system/ProgramStart.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowPresenters.h"
// Installed set-group-ID, a sanitizer build of the program is not dumpable
// and cannot run its leak check at exit.
#include "platform/foundation/testing/LeakCheckWhenDumpable.h"

#include <QApplication>
#include <QWidget>

namespace {

// The program, until its own objects are gone.
int run(int argc, char *argv[])
{
    ProgramStart::begin(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvo Knocker"));
    // The application ends with its window.
    QApplication::setQuitOnLastWindowClosed(true);
    installWindowPresenters();
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    showOnScreen(delegate.window());
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Ends without exit handlers: threads of the platform may still be at
    // work (ProcessEnd).
    ProcessEnd::end(run(argc, argv));
}
