#pragma once
#include "ui/common/PaneHost.h"

#include <QMainWindow>
#include <QWidget>
#include <memory>

// A window of its own for the runtime rules browser, which it holds while
// it is open; it opens at the path of the latest navigation.
class TRVBrowserWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit TRVBrowserWindowController(QWidget *parent = nullptr);

    PaneHost *mainView = nullptr;

    // The browser while the window is open.
    std::shared_ptr<QObject> browser() const { return m_browser; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::shared_ptr<QObject> m_browser;
};

// The interfaces pane: its content is its layout alone.
class TRVInterfacesViewController : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};
