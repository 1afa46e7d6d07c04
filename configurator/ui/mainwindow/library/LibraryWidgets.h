#pragma once
#include "model/TRVObject.h"
#include "ui/common/SheetDialog.h"
#include <QList>
#include <QString>
#include <memory>

class QAbstractItemModel;
class QAbstractItemView;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QToolButton;
class QWidget;

// Widgets the three library panes share.

// The library left, the editor right. The divider is not for dragging
// (`dragLimit`, when given, is how far it may go); it opens and closes the
// editor, which keeps its width when the pane is resized.
QSplitter *makeLibrarySplitter(QWidget *library, QWidget *editor, QWidget *parent);
// Collapses the editor, or opens it `editorWidth` wide.
void placeLibraryEditor(QSplitter *splitter, bool open, int editorWidth);

// A small square button with a text ("+", "-", "?").
QToolButton *makeBarButton(const QString &text, const QString &tip, QWidget *parent);
// The pane's title in bold.
QLabel *makePaneTitle(const QString &text, QWidget *parent);
// The warning mark beside a refused entry.
QLabel *makeWarningMark(QWidget *parent);

// A read-only table of whole rows, several selectable, one line each.
void setUpLibraryTable(QAbstractItemView *table, QAbstractItemModel *model);

// The rows of `view` selected, as rows of the source model behind `proxy`,
// in ascending order.
QList<int> selectedSourceRows(const QAbstractItemView *view, const QSortFilterProxyModel *proxy);
// Whether two row lists are equal (QList's == hands memcmp a null pointer
// for an empty list of ints in this Qt).
bool sameRows(const QList<int> &a, const QList<int> &b);
// Selects a source row (and only it) and scrolls to it.
void selectSourceRow(QAbstractItemView *view, const QSortFilterProxyModel *proxy, int row);
// The row of a library's rows that holds `object`; -1 when none does.
template <class T>
int rowHoldingObject(const QList<std::shared_ptr<T>> &rows, const std::shared_ptr<TRVObject> &object)
{
    for (qsizetype row = 0; object && row < rows.size(); ++row)
        if (static_cast<const TRVObject *>(rows[row].get()) == object.get())
            return int(row);
    return -1;
}

// A window-modal sheet with a message line, filled by the pane, and its
// Cancel and confirm buttons at the bottom.
class LibrarySheet : public SheetDialog {
public:
    LibrarySheet(const QString &confirmTitle, QWidget *parent);
    // Where the pane adds its fields (above the buttons).
    QWidget *body = nullptr;
    QPushButton *btn_cancel = nullptr;
    QPushButton *btn_confirm = nullptr;
    // Shows the sheet over the pane's window, or hides it.
    void setShown(bool shown);
};
