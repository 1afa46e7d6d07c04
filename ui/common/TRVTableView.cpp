#include "TRVTableView.h"

#include "ui/common/TableKeyboard.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTimer>

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>

TRVTableView::TRVTableView(QWidget *parent) : QTableView(parent)
{
    setUpTableKeyboard(this);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
}

void TRVTableView::selectOnlyRow(int row)
{
    QItemSelectionModel *selection = selectionModel();
    if (!selection)
        return;
    if (row < 0)
        selection->clearSelection();
    else
        selection->select(model()->index(row, 0, rootIndex()),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QMenu *TRVTableView::menuForPosition(const QPoint &viewportPosition)
{
    const int row = rowAt(viewportPosition.y());
    if (selectionModel() && (row < 0 || selectionModel()->selectedRows().size() <= 1))
        selectOnlyRow(row);
    return m_menu;
}

QMenu *TRVTableView::menuForHighlightedRow()
{
    const QModelIndex current = currentIndex();
    QItemSelectionModel *selection = selectionModel();
    // Several rows selected with the keys, the highlighted one among them,
    // stay selected; otherwise the menu is for the highlighted row alone.
    const bool amongSeveral = selection && current.isValid() &&
                              selection->isRowSelected(current.row(), rootIndex()) &&
                              selection->selectedRows().size() > 1;
    if (!amongSeveral)
        selectOnlyRow(current.isValid() ? current.row() : -1);
    return m_menu;
}

void TRVTableView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
    // A mouse's menu event comes through the viewport, in its coordinates.
    if (event->reason() == QContextMenuEvent::Mouse) {
        if (QMenu *menu = menuForPosition(event->pos()))
            menu->popup(event->globalPos());
        return;
    }
    // The keyboard's is for the highlighted row, whatever point Qt gives it
    // (the row's place in the viewport, taken as one in the table: a row
    // higher by the header's height), and opens at that row.
    QMenu *menu = menuForHighlightedRow();
    if (!menu)
        return;
    const QModelIndex current = currentIndex();
    QPoint at = mapToGlobal(rect().center());
    if (current.isValid()) {
        scrollTo(current);
        const QRect cell = visualRect(current).intersected(viewport()->rect());
        if (!cell.isEmpty())
            at = viewport()->mapToGlobal(cell.center());
    }
    menu->popup(at);
}

void TRVTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // Tabbed into, the table highlights a row (Qt makes it current); with
    // nothing selected that row is selected too, so what the user sees
    // highlighted is what the menu's actions use, as after an arrow key.
    const QModelIndex current = currentIndex();
    if ((event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) && current.isValid() &&
        selectionModel() && !selectionModel()->hasSelection())
        selectOnlyRow(current.row());
}

void TRVTableView::keyPressEvent(QKeyEvent *event)
{
    // Shift+F10 asks for the menu as the Menu key does: Qt's X platform
    // makes a menu request of that key only.
    if (event->key() == Qt::Key_F10 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
        QContextMenuEvent asked(QContextMenuEvent::Keyboard, QPoint(), mapToGlobal(QPoint()), event->modifiers());
        contextMenuEvent(&asked);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TRVTableView::setColumnsFitWidth(bool fit)
{
    m_fit = fit;
    if (!fit || !model())
        return;
    horizontalHeader()->setStretchLastSection(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(model(), &QAbstractItemModel::modelReset, this, [this] { scheduleFit(); });
    connect(model(), &QAbstractItemModel::layoutChanged, this, [this] { scheduleFit(); });
    connect(model(), &QAbstractItemModel::rowsInserted, this, [this] { scheduleFit(); });
    connect(model(), &QAbstractItemModel::dataChanged, this, [this] { scheduleFit(); });
    scheduleFit();
}

void TRVTableView::scheduleFit()
{
    if (m_fitPending)
        return;
    m_fitPending = true;
    QTimer::singleShot(0, this, [this] {
        m_fitPending = false;
        fitColumnsToWidth();
    });
}

void TRVTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    if (m_fit)
        scheduleFit();
}

int TRVTableView::widthInSight(int column) const
{
    // The rows the viewport shows, from the top one; all of them when they
    // do not fill it. Measured here, each once: the view's own measure of
    // a column took tens of milliseconds for a thousand rows whatever part
    // of them it was told to look at.
    const int rows = model()->rowCount(rootIndex());
    const int first = std::max(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0)
        last = rows - 1;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = 0;
    for (int row = first; row <= last; ++row) {
        if (isRowHidden(row))
            continue;
        const QModelIndex index = model()->index(row, column, rootIndex());
        if (QAbstractItemDelegate *delegate = itemDelegateForIndex(index))
            width = std::max(width, delegate->sizeHint(option, index).width());
    }
    // The grid line beside each cell, as the view counts it.
    return width + (showGrid() ? 1 : 0);
}

void TRVTableView::fitColumnsToWidth()
{
    if (!model())
        return;
    QHeaderView *header = horizontalHeader();
    const int columns = model()->columnCount();
    if (columns == 0)
        return;
    QList<int> widths(columns), floors(columns);
    for (int c = 0; c < columns; ++c) {
        widths[c] = std::max(widthInSight(c), header->sectionSizeHint(c));
        floors[c] = header->sectionSizeHint(c);
    }
    // The last column stretches into what is left, so it asks for its title
    // only; room is kept for a vertical scroll bar that more rows will bring.
    widths[columns - 1] = floors[columns - 1];
    const int room = viewport()->width()
                     - (verticalScrollBar()->isVisible() ? 0 : verticalScrollBar()->sizeHint().width());
    int total = 0;
    for (int w : widths)
        total += w;
    // The widest column gives way a step at a time until the row fits.
    while (total > room) {
        int widest = -1;
        for (int c = 0; c < columns; ++c)
            if (widths[c] > floors[c] && (widest < 0 || widths[c] > widths[widest]))
                widest = c;
        if (widest < 0)
            break;
        const int step = std::min(std::max(1, (total - room + 1) / 2), widths[widest] - floors[widest]);
        widths[widest] -= step;
        total -= step;
    }
    // The last one too: stretched, it never gets narrower than the size it
    // was last given, which would push the row past the width again.
    for (int c = 0; c < columns; ++c)
        header->resizeSection(c, widths[c]);
}
