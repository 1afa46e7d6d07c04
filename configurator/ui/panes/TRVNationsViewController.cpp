/*
 * Lists the nations of the database in a table and shows the flag, name and address blocks of a
 * single selected one beside it. The nations list and the table model are filled together, so that
 * row n of the table is entry n of the list. Each selection change goes through selectedNations,
 * which decides whether the detail side is open, and placeDivider then sets the splitter to match.
 * The list is filled by refill, first from a queued call after construction and again after a
 * database update, and is emptied when the pane is hidden.
 */
#include "TRVNationsViewController.h"

#include "TRVNAtionsDownloadViewController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/NationFlags.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVSheetHost.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/SplitSizes.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>
#include <QHideEvent>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

TRVNationsViewController::TRVNationsViewController(QWidget *parent) : QWidget(parent)
{
    left = new QWidget(this);
    auto *title = new QLabel(tr("Nations"), left);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // Must stay unsorted: selectedNations uses the row number as an index into nations.
    nationsArrayController = new QStandardItemModel(0, 2, this);
    nationsArrayController->setHorizontalHeaderLabels({tr("Nation"), tr("Code")});
    tableview = new TRVTableView(left);
    tableview->setModel(nationsArrayController);
    tableview->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableview->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableview->verticalHeader()->hide();
    tableview->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tableview->setAlternatingRowColors(true);
    // Has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(tableview->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });

    view_update = new QWidget(left);
    btn_update = new QPushButton(tr("Update Nations Database"), view_update);
    connect(btn_update, &QPushButton::clicked, this, [this] { clickUpdateNationsDatabase(); });
    auto *updateRow = new QHBoxLayout(view_update);
    updateRow->setContentsMargins(0, 0, 0, 0);
    updateRow->addStretch(1);
    updateRow->addWidget(btn_update);

    // The help button where the library panes have theirs, beside the title.
    btn_help = new QToolButton(left);
    btn_help->setText(QStringLiteral("?"));
    btn_help->setToolTip(tr("Help"));
    btn_help->setFixedSize(24, 22);
    connect(btn_help, &QToolButton::clicked, this, [] { showHelpSection(QStringLiteral("nations")); });
    auto *titleBar = new QHBoxLayout;
    titleBar->addWidget(title);
    titleBar->addStretch();
    titleBar->addWidget(btn_help);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->addLayout(titleBar);
    leftLayout->addWidget(tableview, 1);
    leftLayout->addWidget(view_update);

    right = new QWidget(this);
    flag = new QLabel(right);
    flag->setFixedSize(48, 32);
    nationname = new QLabel(right);
    nationname->setFont(bold);
    nationname->setWordWrap(true);
    nationname->setTextFormat(Qt::PlainText);
    addressesArrayController = new QStandardItemModel(this);
    addressesview = new QListView(right);
    addressesview->setModel(addressesArrayController);
    addressesview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    addressesview->setUniformItemSizes(true);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(flag);
    rightLayout->addWidget(nationname);
    rightLayout->addWidget(addressesview, 1);

    // Only the detail pane collapses, and it keeps its width when the pane
    // is resized; the divider is hidden and cannot be moved elsewhere.
    splitview = new TRVSplitView(Qt::Horizontal, this);
    splitview->addWidget(left);
    splitview->addWidget(right);
    splitview->setCollapsible(0, false);
    splitview->setCollapsible(1, true);
    splitview->setStretchFactor(0, 1);
    splitview->setStretchFactor(1, 0);
    splitview->setHandleWidth(0);
    // Changes only the default for panes without a setting of their own, so the right side can
    // still shrink to nothing.
    splitview->setChildrenCollapsible(false);
    splitview->setCollapsible(1, true);
    // A divider that gets moved is put straight back to where m_detailOpen wants it.
    connect(splitview, &QSplitter::splitterMoved, this, [this] { placeDivider(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitview);

    // Needs the finished splitter, since its first act is to place the divider.
    viewDidLoad();
}

// The detail side closes at once, but the list is filled later, so a newly made pane is empty for
// a moment.
void TRVNationsViewController::viewDidLoad()
{
    m_detailOpen = false;
    placeDivider();
    // Queued behind whatever the main window runs or waits on
    // "mainSelectionQueue" (the installation of this pane among them).
    const QPointer<TRVNationsViewController> self(this);
    // The blocking wait for mainSelectionQueue is done on a global queue so that it does not hold
    // up the main thread. Work on the widgets then returns to the main queue, where the guarded
    // pointer is tested, as the pane may be gone by that time.
    DispatchQueue::global().async([self] {
        mainSelectionQueue().sync([self] {
            DispatchQueue::main().async([self] {
                if (self)
                    self->refill();
            });
        });
    });
}

// The list is cleared before the rows. Removing a selected row signals a selection change, and
// selectedNations then finds an empty list, so the detail side closes instead of showing an old
// nation.
void TRVNationsViewController::refill()
{
    nations.clear();
    // Removing the rows keeps the column headings, which clearing the model would drop.
    nationsArrayController->removeRows(0, nationsArrayController->rowCount());
    for (const TRVNation::Ptr &nation : allNations()) {
        // List and model grow in the same step, which keeps row numbers and list positions equal.
        nations.append(nation);
        auto *name = new QStandardItem(ImageCatalog::icon(nation->image), nation->name);
        auto *code = new QStandardItem(nation->isoName.toUpper());
        nationsArrayController->appendRow({name, code});
    }
}

// Empties list and rows in the same order as refill, for the same reason. Showing the nations
// again takes another call to refill.
void TRVNationsViewController::viewWillDisappear()
{
    nations.clear();
    nationsArrayController->removeRows(0, nationsArrayController->rowCount());
}

// Spontaneous hide events come from the window system, the others from the program hiding the
// widget; only the latter empty the list.
void TRVNationsViewController::hideEvent(QHideEvent *event)
{
    // Minimising the window is no leaving of the pane.
    if (!event->spontaneous())
        viewWillDisappear();
    QWidget::hideEvent(event);
}

// The selection model does not promise row order, so the numbers are sorted: clicking row 5 and
// then adding row 2 gives nations 2 and 5.
QList<TRVNation::Ptr> TRVNationsViewController::selectedNations() const
{
    QList<TRVNation::Ptr> selected;
    const QModelIndexList rows = tableview->selectionModel()->selectedRows();
    QList<int> numbers;
    for (const QModelIndex &row : rows)
        numbers.append(row.row());
    std::sort(numbers.begin(), numbers.end());
    // A row may still count as selected after nations has been cleared, so each number is checked
    // against the list's size.
    for (int row : numbers) {
        if (row < nations.size())
            selected.append(nations[row]);
    }
    return selected;
}

// No selection and a multiple selection both close the detail side. Its widgets keep their old
// contents then, out of sight, until showNation fills them again.
void TRVNationsViewController::tableViewSelectionDidChange()
{
    const QList<TRVNation::Ptr> selected = selectedNations();
    m_detailOpen = selected.size() == 1;
    placeDivider();
    if (m_detailOpen)
        showNation(*selected.first());
}

// The picture is asked for at the label's fixed height of 32. Addresses and their model are both
// emptied first, so nothing of the previous nation remains.
void TRVNationsViewController::showNation(const TRVNation &nation)
{
    // The flag its picture names; empty where the system has no drawing.
    const QImage picture = NationFlags::image(nation.image, flag->height());
    if (picture.isNull())
        flag->clear();
    else
        flag->setPixmap(QPixmap::fromImage(picture));
    nationname->setText(nation.name);
    addresses.clear();
    addressesArrayController->clear();
    for (const QString &block : nation.nationAddresses) {
        addresses.append(block);
        addressesArrayController->appendRow(new QStandardItem(block));
    }
}

// With a pane 900 wide this is 700 while the detail is open and 900 while it is closed.
int TRVNationsViewController::dividerPosition() const
{
    const QList<int> sizes = splitview->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

// Moving the divider can signal splitterMoved, which leads back here; m_placing ends that second
// call at once. At a width of 900 an open detail gives 700 and 200, and below 200 the left share
// is held at 0 rather than going negative.
void TRVNationsViewController::placeDivider()
{
    if (m_placing)
        return;
    m_placing = true;
    const int width = splitview->width();
    if (m_detailOpen)
        setSplitSizes(splitview, {std::max(0, width - kDetailWidth), kDetailWidth});
    else
        setSplitSizes(splitview, {width, 0});
    m_placing = false;
}

// The base class handles the event first, then the divider is set from the new width, so that the
// detail side keeps its 200.
void TRVNationsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeDivider();
}

// Without a main window that can host sheets nothing is created, and so no download starts,
// because making the view is what starts it.
void TRVNationsViewController::clickUpdateNationsDatabase()
{
    const auto main = mainWindow().as<TRVSheetHost>();
    if (!main)
        return;
    if (main->sheetWindow(TRVSheetHost::Sheet::nationsUpdate))
        main->beginSheet(TRVSheetHost::Sheet::nationsUpdate);
    // The sheet's window keeps the download view; the downloads find it in
    // its slot.
    const auto sheet = makeRegistered<TRVNAtionsDownloadViewController>();
    // The local pointer and this slot hold the new view until the sheet takes it as its content in
    // the next step.
    nationsDownloadSheet().set(sheet);
    main->setSheetContent(TRVSheetHost::Sheet::nationsUpdate, sheet);
}
