#include "TRVBrowserWindowController.h"

#include "configurator/engine/mainwindow/PaneTable.h"
#include "configurator/engine/process/Globals.h"

#include <QCloseEvent>

TRVBrowserWindowController::TRVBrowserWindowController(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(tr("PF Rules"));
    resize(900, 600);
    mainView = new PaneHost(this);
    setCentralWidget(mainView);
    // windowDidLoad: the browser at the last path, registered, then shown here.
    if (browserViewMaker())
        if (auto browser = browserViewMaker()(QVariantMap{{QStringLiteral("path"), runtimeBrowserPath()}}))
            views().store(QStringLiteral("browser"), browser);
    if (auto browser = views().lookup<QWidget>(QStringLiteral("browser")); browser && !mainView->subview())
        mainView->fitSubview(browser.get());
}

void TRVBrowserWindowController::closeEvent(QCloseEvent *event)
{
    mainView->clear();
    views().remove(QStringLiteral("browser"));
    if (windowControllers().lookup(QStringLiteral("browser")).get() == this)
        windowControllers().remove(QStringLiteral("browser"));
    QMainWindow::closeEvent(event);
}
