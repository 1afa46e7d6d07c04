#pragma once
#include <QWidget>

class PaneHost;
class QPushButton;

// The overview in a window of its own (window controller "overview"): the
// detached pane (view "overview") with its own Collapse and Expand. There is
// one at most; closing it keeps it registered for the next Detach.
class TRVOverviewWindowController : public QWidget {
    Q_OBJECT
public:
    explicit TRVOverviewWindowController(QWidget *parent = nullptr);

    PaneHost *main = nullptr;
    QPushButton *btn_collapse = nullptr;
    QPushButton *btn_expand = nullptr;

    // Makes the detached pane, registers it and shows it in `main`.
    void windowDidLoad();
    void clickCollapseAll();
    void clickExpandAll();
};
