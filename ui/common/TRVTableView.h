#pragma once
#include <QTableView>

class QMenu;

// A table whose context menu acts on what the user sees selected: the
// clicked row becomes the selection unless several rows are already
// selected, and a click outside the rows clears the selection. From the
// keyboard (the Menu key, Shift+F10) the menu is for the highlighted row:
// it becomes the selection unless it is one of several selected. Tabbed
// into with nothing selected, the table selects the row it highlights.
class TRVTableView : public QTableView {
public:
    // Every table's rows are this high unless its rows carry larger images.
    static constexpr int kRowHeight = 22;

    explicit TRVTableView(QWidget *parent = nullptr);

    // The table's own menu (not owned); none: no menu is shown.
    void setContextMenu(QMenu *menu) { m_menu = menu; }
    QMenu *contextMenu() const { return m_menu; }

    // Makes the selection follow a right-click at a point of the viewport
    // and answers the menu to show.
    QMenu *menuForPosition(const QPoint &viewportPosition);
    // The same for the keyboard's menu: the highlighted row.
    QMenu *menuForHighlightedRow();

    // Columns as wide as the rows in sight and their titles, the last one taking
    // the rest; where they would not fit the table's width the widest give
    // way first, none narrower than its title, so no sideways scrolling
    // while the titles fit. Kept after every change of the rows and width.
    void setColumnsFitWidth(bool fit);
    void fitColumnsToWidth();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void selectOnlyRow(int row);
    void scheduleFit();
    int widthInSight(int column) const;

    QMenu *m_menu = nullptr;
    bool m_fit = false;
    bool m_fitPending = false;
};
