#include "TRVTableView.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QMenu>

QMenu *TRVTableView::menuForPosition(const QPoint &viewportPosition)
{
    QItemSelectionModel *selection = selectionModel();
    const int row = rowAt(viewportPosition.y());
    if (selection) {
        if (row < 0)
            selection->clearSelection();
        else if (selection->selectedRows().size() <= 1)
            selection->select(model()->index(row, 0),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    return m_menu;
}

void TRVTableView::contextMenuEvent(QContextMenuEvent *event)
{
    if (QMenu *menu = menuForPosition(viewport()->mapFrom(this, event->pos())))
        menu->popup(event->globalPos());
    event->accept();
}
