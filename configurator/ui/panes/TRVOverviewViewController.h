#pragma once
#include "model/TRVOverviewItem.h"
#include "model/state/ModelChanges.h"

#include <QHash>
#include <QPoint>
#include <QWidget>
#include <optional>

class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

// The generated ruleset as a tree: the root, its lines and one node per
// anchor with the rules of its file. Embedded in the main window it shows
// the ruleset as it was when its section was chosen; detached (in the
// overview window) it follows every change of the model while it is shown,
// keeping the open anchors and the scroll position.
class TRVOverviewViewController : public QWidget {
    Q_OBJECT
public:
    // The room the embedded pane leaves above the tree for its buttons.
    static constexpr int kEmbeddedTopInset = 74;

    explicit TRVOverviewViewController(bool isDetached = false, QWidget *parent = nullptr);
    ~TRVOverviewViewController() override;

    const bool isDetached;
    QWidget *header = nullptr;
    QTreeView *outlineview = nullptr;
    QStandardItemModel *rulesTreeController = nullptr;
    QPushButton *btn_collapse = nullptr;
    QPushButton *btn_expand = nullptr;
    QPushButton *btn_detach = nullptr;
    // The root (one element) or nothing.
    QList<TRVOverviewItem::Ptr> rules;
    // The last scroll position.
    QPoint tmpOffSet;

    // Builds the tree anew from the current configuration, all open.
    void loadRuleset();
    // loadRuleset, keeping which anchors under the root were open and the
    // scroll position.
    void reloadKeepingState();
    // Queues reloadKeepingState on the main queue (any thread).
    void updateView();
    void clickCollapseAll();
    void clickExpandAll();
    void clickDetachWindow();

    // The item a row shows (nullptr for none).
    TRVOverviewItem::Ptr itemAt(const QModelIndex &index) const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void addRow(QStandardItem *parent, const TRVOverviewItem::Ptr &item);
    void observe(bool on);

    QHash<QStandardItem *, TRVOverviewItem::Ptr> m_items;
    ModelChanges::Observer m_observer;
    bool m_shownBefore = false;
};

// Collapses every anchor and leaves the root open, so that its lines and
// anchors stay visible.
void collapseOverview(QTreeView *outline);
