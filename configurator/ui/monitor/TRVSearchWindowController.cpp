/*
 * Keeps one search pane for the lifetime of an open window: construction makes the host and then
 * loads the pane into it, and closing takes the pane out and releases it, after which pane()
 * returns null.
 */
#include "TRVSearchWindowController.h"

#include "configurator/ui/mainwindow/TRVSearchViewController.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowKeys.h"

#include <QCloseEvent>

TRVSearchWindowController::TRVSearchWindowController(const QString &searchString, QWidget *parent)
    : QMainWindow(parent), searchString(searchString)
{
    setWindowTitle(tr("Search"));
    closeWithEscape(this);
    resize(760, 480);
    mainview = new PaneHost(this);
    setCentralWidget(mainview);
    windowDidLoad();
}

void TRVSearchWindowController::windowDidLoad()
{
    m_pane = makeRegistered<TRVSearchViewController>(searchString);
    mainview->fitSubview(m_pane.get());
}

void TRVSearchWindowController::closeEvent(QCloseEvent *event)
{
    // The host is cleared first, while m_pane still holds the pane.
    mainview->clear();
    m_pane.reset();
    QMainWindow::closeEvent(event);
}

std::shared_ptr<TRVSearchWindowController> TRVSearchWindowController::open(const QString &text)
{
    auto window = makeRegistered<TRVSearchWindowController>(text);
    showOnScreen(window.get());
    return window;
}
