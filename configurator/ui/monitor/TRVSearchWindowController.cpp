#include "TRVSearchWindowController.h"

#include "configurator/ui/mainwindow/TRVSearchViewController.h"

#include <QCloseEvent>

TRVSearchWindowController::TRVSearchWindowController(const QString &searchString, QWidget *parent)
    : QMainWindow(parent), searchString(searchString)
{
    setWindowTitle(tr("Search"));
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
    mainview->clear();
    m_pane.reset();
    QMainWindow::closeEvent(event);
}

std::shared_ptr<TRVSearchWindowController> TRVSearchWindowController::open(const QString &text)
{
    auto window = makeRegistered<TRVSearchWindowController>(text);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
