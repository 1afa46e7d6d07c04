#pragma once
#include <QWidget>
#include <memory>

class PaneHost;
class QPushButton;
class TRVOverviewViewController;

// The overview in a window of its own: the detached pane, which the window
// holds, with its own Collapse and Expand. The main window keeps the one
// there is (TRVDetachedOverviewHolder).
class TRVOverviewWindowController : public QWidget {
    Q_OBJECT
public:
    explicit TRVOverviewWindowController(QWidget *parent = nullptr);

    PaneHost *main = nullptr;
    QPushButton *btn_collapse = nullptr;
    QPushButton *btn_expand = nullptr;

    // Makes the detached pane and shows it in `main`.
    void windowDidLoad();
    void clickCollapseAll();
    void clickExpandAll();
    std::shared_ptr<TRVOverviewViewController> view() const { return m_view; }

private:
    std::shared_ptr<TRVOverviewViewController> m_view;
};
