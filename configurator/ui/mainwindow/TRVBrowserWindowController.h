#pragma once
#include "ui/common/PaneHost.h"

#include <QMainWindow>
#include <QWidget>

// A window of its own for the runtime rules browser (view "browser"); it
// opens at the path of the latest navigation.
class TRVBrowserWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit TRVBrowserWindowController(QWidget *parent = nullptr);

    PaneHost *mainView = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
};

// The interfaces pane: its content is its layout alone.
class TRVInterfacesViewController : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
