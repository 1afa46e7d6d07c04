/*
 * Shows a container's rules as a one-column table, opens the editor on a double click and lets the
 * user reorder rows by dragging. The model keeps its own copy of the list and asks the view,
 * through callbacks, which rows may be dragged and what a drop does. A drop changes the container
 * first, then reloadRules copies the list again. Hardcoded rules can be neither dragged nor edited
 * from here.
 */
#include "TRVRulesView.h"

#include "RowDrag.h"
#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/editors/RulesViewLogic.h"
#include "TRVRuleEditorWindowController.h"
#include "model/TRVContainer.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/SystemLog.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/TextCellDelegates.h"

#include <QHeaderView>
#include <QVBoxLayout>
#include <algorithm>

// Only the list of pointers is copied, so a rule edited in place is seen through the model, while
// added, removed or moved rules need a new call. The reset also drops the table's selection.
void TRVRulesTableModel::setRules(const TRVRuleList &rules)
{
    beginResetModel();
    m_rules = rules;
    endResetModel();
}

// The table is flat: a valid parent is a row, and rows have no children.
int TRVRulesTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rules.size());
}

int TRVRulesTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant TRVRulesTableModel::data(const QModelIndex &index, int role) const
{
    // A null entry in the list keeps its row but shows nothing.
    if (!index.isValid() || index.row() >= m_rules.size() || !m_rules.at(index.row()))
        return {};
    const TRVRule &rule = *m_rules.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return rule.string;
    case Qt::DecorationRole:
        return rule.image.isEmpty() ? QVariant() : QVariant(ImageCatalog::icon(rule.image));
    default:
        return {};
    }
}

TRVRulesView::TRVRulesView(std::shared_ptr<TRVContainer> container, QWidget *parent)
    : QWidget(parent), m_container(std::move(container))
{
    rulesModel = new TRVRulesTableModel(this);
    rulesModel->canDragRow = [this](int row) {
        // value() gives a null pointer for a row out of range, so such a row is refused too.
        const auto rule = rulesModel->rules().value(row);
        return rule && !rule->isHardcoded;
    };
    rulesModel->selectedRows = [this] { return selectedRows(); };
    rulesModel->startDrag = [this](const QList<int> &rows) { return startRowDrag(rows); };
    rulesModel->acceptDrop = [this](int from, int dropRow) { return moveDraggedRule(from, dropRow); };
    rulesModel->takesDrops = [this] { return rulesViewReorders(m_container.get()); };

    tableview = new TRVTableView(this);
    tableview->setModel(rulesModel);
    tableview->setItemDelegate(new TRVPFRuleCellDelegate(tableview));
    tableview->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableview->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableview->horizontalHeader()->hide();
    tableview->horizontalHeader()->setStretchLastSection(true);
    tableview->verticalHeader()->hide();
    tableview->verticalHeader()->setDefaultSectionSize(22);
    tableview->setShowGrid(false);
    tableview->setAlternatingRowColors(true);
    tableview->setIconSize(QSize(16, 16));
    tableview->setWordWrap(false);
    tableview->setDragEnabled(true);
    tableview->setAcceptDrops(true);
    tableview->setDropIndicatorShown(true);
    tableview->setDragDropMode(QAbstractItemView::DragDrop);
    tableview->setDefaultDropAction(Qt::MoveAction);
    // The handler goes by the selection, not the clicked index, so with several rows selected no
    // editor opens.
    connect(tableview, &QAbstractItemView::doubleClicked, this, [this] { editSelectedRule(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableview);

    reloadRules();
}

void TRVRulesView::reloadRules()
{
    rulesModel->setRules(m_container ? m_container->rules : TRVRuleList());
}

QList<int> TRVRulesView::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : tableview->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection model promises no row order. Sorted, rows picked as 5 and then 2 come out as
    // 2, 5, and startRowDrag relies on the first being the topmost.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<TRVRule::Ptr> TRVRulesView::selectedRules() const
{
    QList<TRVRule::Ptr> rules;
    for (int row : selectedRows())
        if (auto rule = rulesModel->rules().value(row))
            rules.append(rule);
    return rules;
}

// An open editor is closed before the checks, so it goes even when the selection then opens no
// other. A new one needs exactly one selected rule, not hardcoded, and a kind of editor for its
// type.
void TRVRulesView::editSelectedRule()
{
    closeRuleEditor();
    if (!m_container)
        return;
    const QList<TRVRule::Ptr> selected = selectedRules();
    if (selected.size() != 1 || !selected.first() || selected.first()->isHardcoded)
        return;
    const TRVRule::Ptr rule = selected.first();
    const std::optional<RuleEditorChoice> choice = ruleEditorFor(*m_container, rule->type);
    if (!choice)
        return;
    if (!choice->line.isEmpty())
        printLine(choice->line);
    openRuleEditor(choice->kind, m_container, rule);
}

// One rule moves per drag, the topmost selected. With rows 2 and 5 selected, row 2 is dragged; if
// it is hardcoded the drag is refused, even if row 5 could move.
std::optional<int> TRVRulesView::startRowDrag(const QList<int> &rows) const
{
    if (rows.isEmpty())
        return std::nullopt;
    const int first = rows.first();
    const auto rule = rulesModel->rules().value(first);
    if (!rule || rule->isHardcoded)
        return std::nullopt;
    return first;
}

// from is a row of the model's copy, so it fits the container only while both lists have the same
// order; hence the reload after each successful move. A refused move leaves the table as it is.
bool TRVRulesView::moveDraggedRule(int from, int dropRow)
{
    if (!m_container || !moveRule(firewallModel(), *m_container, from, dropRow))
        return false;
    reloadRules();
    return true;
}
