#pragma once
#include "ui/common/PaneHost.h"

#include <QMainWindow>
#include <memory>

// The configuration search in a window of its own: a fresh search pane for
// the text, registered as view "search" while the window is open.
class TRVSearchWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit TRVSearchWindowController(const QString &searchString = QString(), QWidget *parent = nullptr);

    PaneHost *mainview = nullptr;
    QString searchString;

    // The main window's search field (a non-empty text) and search button
    // (an empty one): a new window for the text, kept as window controller
    // "search", in front and key.
    static std::shared_ptr<TRVSearchWindowController> open(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void windowDidLoad();
};
