// Tarvo Knocker: opens a protected server's hidden services by knocking its
// access code from this machine.
#include "knocker/AppDelegate.h"
#include "platform/system/ProgramStart.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowPresenters.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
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
