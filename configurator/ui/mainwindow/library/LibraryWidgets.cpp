/*
 * Builds and drives the widgets common to the library panes: the splitter with its editor, the
 * table setup, the sheet and the selection helpers. A pane makes the splitter once and then opens
 * or closes the editor by setting sizes. Selections are exchanged as source model rows, so a
 * pane's row numbers stay valid while a filter hides or moves rows in the view.
 */
#include "LibraryWidgets.h"

#include "ui/common/DefaultButton.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/SplitSizes.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

QSplitter *makeLibrarySplitter(QWidget *library, QWidget *editor, QWidget *parent)
{
    auto *splitter = new QSplitter(Qt::Horizontal, parent);
    splitter->addWidget(library);
    splitter->addWidget(editor);
    splitter->setCollapsible(0, false);
    // A closed editor is one of width 0, so it must be collapsible, while the library may not be
    // dragged away.
    splitter->setCollapsible(1, true);
    // The library takes every change of width; the editor keeps its own.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    splitter->setHandleWidth(1);
    // Handle 1 is the divider between the two widgets; handle 0 is always hidden in a QSplitter. A
    // pane that wants dragging enables it again.
    splitter->handle(1)->setEnabled(false);
    return splitter;
}

void placeLibraryEditor(QSplitter *splitter, bool open, int editorWidth)
{
    const int width = splitter->width();
    if (open)
        setSplitSizes(splitter, {std::max(0, width - editorWidth), editorWidth});
    else
        setSplitSizes(splitter, {width, 0});
}

QToolButton *makeBarButton(const QString &text, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setFixedSize(24, 22);
    return button;
}

QLabel *makePaneTitle(const QString &text, QWidget *parent)
{
    auto *title = new QLabel(text, parent);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    return title;
}

QLabel *makeWarningMark(QWidget *parent)
{
    auto *mark = new QLabel(parent);
    mark->setPixmap(ImageCatalog::pixmap(QStringLiteral("NSCaution"), 16));
    mark->setFixedSize(16, 16);
    mark->hide();
    return mark;
}

void setUpLibraryTable(QAbstractItemView *view, QAbstractItemModel *model)
{
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    if (auto *table = qobject_cast<QTableView *>(view)) {
        table->verticalHeader()->hide();
        table->verticalHeader()->setDefaultSectionSize(22);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setWordWrap(false);
    }
}

QList<int> selectedSourceRows(const QAbstractItemView *view, const QSortFilterProxyModel *proxy)
{
    QList<int> rows;
    // A view has no selection model until a model is set.
    if (!view->selectionModel())
        return rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows.append(proxy ? proxy->mapToSource(index).row() : index.row());
    // selectedRows() follows the order of selection, not of rows, and sameRows() compares position
    // by position.
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool sameRows(const QList<int> &a, const QList<int> &b)
{
    // Lists of different length are unequal and two empty ones are equal.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend());
}

void selectSourceRow(QAbstractItemView *view, const QSortFilterProxyModel *proxy, int row)
{
    QModelIndex index = proxy ? proxy->mapFromSource(proxy->sourceModel()->index(row, 0))
                              : view->model()->index(row, 0);
    // A row hidden by the filter maps to an invalid index; the present selection then stays as it
    // is.
    if (!index.isValid())
        return;
    view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(index);
}

LibrarySheet::LibrarySheet(const QString &confirmTitle, QWidget *parent) : SheetDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    setModal(true);
    body = new QWidget(this);
    btn_cancel = new QPushButton(tr("Cancel"), this);
    btn_confirm = new QPushButton(confirmTitle, this);
    setDefaultButton(btn_confirm);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btn_cancel);
    buttons->addWidget(btn_confirm);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(body);
    layout->addLayout(buttons);
    setMinimumWidth(380);
}

void LibrarySheet::setShown(bool shown)
{
    // Checking visibility lets a pane call this on each refresh. hide() does not emit rejected(),
    // so closing the sheet from here is not reported as a cancel.
    if (shown && !isVisible())
        open();
    else if (!shown && isVisible())
        hide();
}
