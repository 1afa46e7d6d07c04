/*
 * Shows the ruleset as a tree of rules with descriptions, either embedded in the main window or in
 * a detached window. The tree comes from rulesLogic().renderTree() and is copied row by row into
 * the item model, with m_items leading from a row back to its source item. A change goes through
 * updateView to reloadKeepingState, which rebuilds everything and then restores the open anchors
 * and the scroll position. A detached view follows changes of the firewall model only while it is
 * shown, and catches up when shown again.
 */
#include "TRVOverviewViewController.h"

#include "TRVOverviewWindowController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/panes/TRVOverviewState.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/mainwindow/MainWindowSeams.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PaneHost.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/TextCellDelegates.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

// Reopens the first top-level row after collapsing, so its direct children stay visible instead of
// a single closed line.
void collapseOverview(QTreeView *outline)
{
    outline->collapseAll();
    if (outline->model()->rowCount() > 0)
        outline->expand(outline->model()->index(0, 0));
}

TRVOverviewViewController::TRVOverviewViewController(bool detached, QWidget *parent)
    : QWidget(parent), isDetached(detached)
{
    header = new QWidget(this);
    header->setFixedHeight(kEmbeddedTopInset);
    auto *title = new QLabel(tr("Ruleset Overview"), header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    btn_collapse = new QPushButton(tr("Collapse All"), header);
    btn_expand = new QPushButton(tr("Expand All"), header);
    btn_detach = new QPushButton(tr("Detach"), header);
    auto *bar = new QHBoxLayout(header);
    bar->addWidget(title);
    bar->addStretch();
    bar->addWidget(btn_collapse);
    bar->addWidget(btn_expand);
    bar->addWidget(btn_detach);

    rulesTreeController = new QStandardItemModel(this);
    rulesTreeController->setHorizontalHeaderLabels({tr("Rule"), tr("Description")});
    outlineview = new QTreeView(this);
    outlineview->setModel(rulesTreeController);
    outlineview->setItemDelegateForColumn(0, new TRVPFRuleCellDelegate(outlineview));
    outlineview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view take one row's height for all of them, which helps with long rulesets; it
    // holds only while no row is taller than the others.
    outlineview->setUniformRowHeights(true);
    outlineview->header()->resizeSection(0, 520);
    outlineview->header()->setStretchLastSection(true);

    // Embedded, the tree sits below the buttons; detached it fills the pane
    // and the window carries its own buttons.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(outlineview, 1);
    header->setVisible(!isDetached);
    btn_detach->setVisible(!isDetached);

    // Both handlers keep the last scroll position in tmpOffSet, also when code rather than the
    // user moves the bars.
    connect(outlineview->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int y) { tmpOffSet.setY(y); });
    connect(outlineview->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int x) { tmpOffSet.setX(x); });
    connect(btn_collapse, &QPushButton::clicked, this, [this] { clickCollapseAll(); });
    connect(btn_expand, &QPushButton::clicked, this, [this] { clickExpandAll(); });
    connect(btn_detach, &QPushButton::clicked, this, [this] { clickDetachWindow(); });

    loadRuleset();
    const QString key = QStringLiteral("DoNotDisplayTipForOverview");
    // The tip points at the detach button, which is hidden in a detached view.
    if (!isDetached)
        TipService::showTip(btn_detach, TipEdge::minY, TipService::tipText(key), key);
}

TRVOverviewViewController::~TRVOverviewViewController()
{
    observe(false);
}

// Adds the item's row and then, by recursion, its children below it. A null parent means the top
// level.
void TRVOverviewViewController::addRow(QStandardItem *parent, const TRVOverviewItem::Ptr &item)
{
    auto *line = new QStandardItem(ImageCatalog::icon(item->image), item->string.text);
    line->setToolTip(item->string.text);
    auto *info = new QStandardItem(item->info);
    // Only the first column's item serves as a key, so lookups must start from column 0.
    m_items.insert(line, item);
    if (parent)
        parent->appendRow({line, info});
    else
        rulesTreeController->appendRow({line, info});
    for (const TRVOverviewItem::Ptr &child : item->rules)
        addRow(line, child);
}

// Accepts an index from either column by moving to column 0 first. An invalid index finds no entry
// and gives an empty pointer.
TRVOverviewItem::Ptr TRVOverviewViewController::itemAt(const QModelIndex &index) const
{
    return m_items.value(rulesTreeController->itemFromIndex(index.siblingAtColumn(0)));
}

// Rebuilds the model from nothing and opens every row. When renderTree returns no root, the tree
// simply stays empty.
void TRVOverviewViewController::loadRuleset()
{
    // Cleared before the rows go, since its keys are pointers to the items that removeRows
    // deletes.
    m_items.clear();
    rulesTreeController->removeRows(0, rulesTreeController->rowCount());
    rules.clear();
    if (const TRVOverviewItem::Ptr root = rulesLogic().renderTree()) {
        rules.append(root);
        addRow(nullptr, root);
    }
    outlineview->expandAll();
}

// Every item and index is replaced by the reload, so open anchors are remembered by their text.
// Only direct children of the root are treated this way; deeper rows stay open as loadRuleset
// leaves them.
void TRVOverviewViewController::reloadKeepingState()
{
    // A copy, because rebuilding the tree can move the scroll bars, and their handlers would then
    // overwrite tmpOffSet.
    const QPoint offset = tmpOffSet;
    QStringList remembered;
    // In an empty model this index is invalid and stands for the top level, which has no rows, so
    // the loop does not run.
    const QModelIndex oldRoot = rulesTreeController->index(0, 0);
    for (int row = 0; row < rulesTreeController->rowCount(oldRoot); ++row) {
        const QModelIndex child = rulesTreeController->index(row, 0, oldRoot);
        if (const auto item = itemAt(child); item && item->isAnchor && outlineview->isExpanded(child))
            remembered.append(item->string.text);
    }
    loadRuleset();
    const QModelIndex newRoot = rulesTreeController->index(0, 0);
    const QList<bool> open = TRVOverviewState::reopenedAnchors(rules.value(0), remembered);
    for (int row = 0; row < open.size(); ++row) {
        const QModelIndex child = rulesTreeController->index(row, 0, newRoot);
        // Rule rows too: the view counts every row as open after expandAll.
        outlineview->setExpanded(child, open[row]);
    }
    // Lays the rows out now, so that the scroll bars have their new ranges before the old values
    // are set; a bar cuts a value to its range.
    outlineview->doItemsLayout();
    outlineview->horizontalScrollBar()->setValue(offset.x());
    outlineview->verticalScrollBar()->setValue(offset.y());
    // Puts the wanted position back if a bar had to cut it. With an offset of 300 and a bar that
    // now ends at 120, the handler stores 120, but 300 is kept for a later reload with more rows.
    tmpOffSet = offset;
}

// The reload is queued on the main queue and runs after this call, not within it. The pane may be
// destroyed in between, hence the guard.
void TRVOverviewViewController::updateView()
{
    QPointer<TRVOverviewViewController> guard(this);
    DispatchQueue::main().async([guard] {
        if (guard)
            guard->reloadKeepingState();
    });
}

void TRVOverviewViewController::clickCollapseAll()
{
    collapseOverview(outlineview);
}

void TRVOverviewViewController::clickExpandAll()
{
    outlineview->expandAll();
}

void TRVOverviewViewController::clickDetachWindow()
{
    // The main window keeps the detached window; a pane shown without one
    // has nothing to detach into.
    const auto holder = mainWindow().as<TRVDetachedOverviewHolder>();
    if (!holder)
        return;
    // Created on the first click and then kept by the holder, so later clicks bring back the same
    // window.
    if (!holder->detachedOverview)
        holder->detachedOverview = makeRegistered<TRVOverviewWindowController>();
    showOnScreen(holder->detachedOverview.get());
}

// May be called repeatedly with the same value: a second true keeps the existing observer, so one
// change does not reload twice, and a second false does nothing.
void TRVOverviewViewController::observe(bool on)
{
    if (on && !m_observer) {
        QPointer<TRVOverviewViewController> guard(this);
        m_observer = firewallModel().modified().observe([guard] {
            if (guard)
                guard->updateView();
        });
    } else if (!on && m_observer) {
        m_observer = {};
    }
}

// The first showing skips the reload, because the constructor has just loaded the tree. Each later
// one reloads before observing again, which covers the time without an observer.
void TRVOverviewViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!isDetached)
        return;
    // Edits made while the window was closed were not followed.
    if (m_shownBefore)
        reloadKeepingState();
    m_shownBefore = true;
    observe(true);
}

// A detached view stops observing on every hide event, including those from the window system; the
// next show event reloads the tree. An embedded view's observer is left as it is.
void TRVOverviewViewController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (isDetached)
        observe(false);
}
