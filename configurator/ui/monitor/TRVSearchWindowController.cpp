#include "TRVSearchWindowController.h"

#include "configurator/engine/process/Globals.h"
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
    views().store(QStringLiteral("search"), makeRegistered<TRVSearchViewController>(searchString));
    if (auto pane = views().lookup<TRVSearchViewController>(QStringLiteral("search")))
        mainview->fitSubview(pane.get());
}

void TRVSearchWindowController::closeEvent(QCloseEvent *event)
{
    mainview->clear();
    views().remove(QStringLiteral("search"));
    QMainWindow::closeEvent(event);
}

std::shared_ptr<TRVSearchWindowController> TRVSearchWindowController::open(const QString &text)
{
    auto window = makeRegistered<TRVSearchWindowController>(text);
    windowControllers().store(QStringLiteral("search"), window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
