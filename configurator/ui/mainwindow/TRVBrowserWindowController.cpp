/*
 * Shows the rules browser in its own window, made in the constructor and released on closing.
 */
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
    // windowDidLoad: the browser at the last path, shown here.
    if (browserViewMaker())
        m_browser = browserViewMaker()(QVariantMap{{QStringLiteral("path"), runtimeBrowserPath()}});
    if (auto *browser = qobject_cast<QWidget *>(m_browser.get()))
        mainView->fitSubview(browser);
}

void TRVBrowserWindowController::closeEvent(QCloseEvent *event)
{
    // The host lets go of the browser before the reference is dropped, so it is not left with a
    // widget that is gone.
    mainView->clear();
    m_browser.reset();
    QMainWindow::closeEvent(event);
}
