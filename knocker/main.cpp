// Tarvo Knocker: opens a protected server's hidden services by knocking its
// access code from this machine.
#include "knocker/AppDelegate.h"
#include "ui/common/WindowPresenters.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvo Knocker"));
    // The application ends with its window.
    QApplication::setQuitOnLastWindowClosed(true);
    installWindowPresenters();
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    delegate.window()->show();
    return app.exec();
}
