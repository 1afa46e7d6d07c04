#pragma once
#include "ui/common/PaneHost.h"

#include <QMainWindow>
#include <memory>

class TRVSearchViewController;

// The configuration search in a window of its own: a fresh search pane for
// the text, held by the window while it is open.
class TRVSearchWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit TRVSearchWindowController(const QString &searchString = QString(), QWidget *parent = nullptr);

    PaneHost *mainview = nullptr;
    QString searchString;

    // The search pane while the window is open.
    std::shared_ptr<TRVSearchViewController> pane() const { return m_pane; }

    // The main window's search field (a non-empty text) and search button
    // (an empty one): a new window for the text, in front and key; the
    // caller keeps it.
    static std::shared_ptr<TRVSearchWindowController> open(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void windowDidLoad();

    std::shared_ptr<TRVSearchViewController> m_pane;
};
