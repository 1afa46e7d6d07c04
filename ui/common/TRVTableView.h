#pragma once
#include <QTableView>

class QMenu;

// A table whose context menu acts on what the user sees selected: the
// clicked row becomes the selection unless several rows are already
// selected, and a click outside the rows clears the selection.
class TRVTableView : public QTableView {
public:
    explicit TRVTableView(QWidget *parent = nullptr) : QTableView(parent) {}

    // The table's own menu (not owned); none: no menu is shown.
    void setContextMenu(QMenu *menu) { m_menu = menu; }
    QMenu *contextMenu() const { return m_menu; }

    // Makes the selection follow a right-click at a point of the viewport
    // and answers the menu to show.
    QMenu *menuForPosition(const QPoint &viewportPosition);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QMenu *m_menu = nullptr;
};
