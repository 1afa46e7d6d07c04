#pragma once
#include "model/TRVNation.h"

#include <QList>
#include <QSplitter>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListView;
class QPushButton;
class QToolButton;
class QStandardItemModel;
class QTableView;

// A split view whose divider code may move as a drag would.
class TRVSplitView : public QSplitter {
    Q_OBJECT
public:
    using QSplitter::QSplitter;
    using QSplitter::moveSplitter;
};

// "Nations": every country of the nations database; one selected nation
// opens a detail pane (200 wide) with its flag, name and IPv4 blocks. The
// update button rebuilds the database in a sheet of the main window; the
// pane lists the new nations as soon as the update has installed them.
class TRVNationsViewController : public QWidget {
    Q_OBJECT
public:
    // The detail pane's width.
    static constexpr int kDetailWidth = 200;

    explicit TRVNationsViewController(QWidget *parent = nullptr);

    QList<TRVNation::Ptr> nations;
    QStandardItemModel *nationsArrayController = nullptr;
    QTableView *tableview = nullptr;
    QLabel *flag = nullptr;
    QLabel *nationname = nullptr;
    QStringList addresses;
    QStandardItemModel *addressesArrayController = nullptr;
    QListView *addressesview = nullptr;
    QWidget *view_update = nullptr;
    QWidget *left = nullptr;
    QToolButton *btn_help = nullptr;
    QPushButton *btn_update = nullptr;
    TRVSplitView *splitview = nullptr;
    QWidget *right = nullptr;

    void viewDidLoad();
    void viewWillDisappear();
    void tableViewSelectionDidChange();
    void clickUpdateNationsDatabase();

    // Lists allNations afresh: when the view loads, and when a database
    // update has installed new nations while the pane is shown.
    void refill();
    // The nations of the selected rows, in row order.
    QList<TRVNation::Ptr> selectedNations() const;
    // Where the divider is: the pane's width when the detail is closed.
    int dividerPosition() const;
    bool detailIsOpen() const { return m_detailOpen; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showNation(const TRVNation &nation);
    // Puts the divider where the detail pane's state wants it.
    void placeDivider();

    bool m_detailOpen = false;
    bool m_placing = false;
};
