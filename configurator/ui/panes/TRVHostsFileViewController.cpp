/*
 * Shows the hosts records as a checkable list and the file's text in a second tab, and passes
 * edits on to the shared TRVHostsFile logic. Clicks go down through calls such as addRecord() or
 * setRecordStatus(); results come back through three callbacks set in the constructor, which
 * refill the list, replace the text or show a problem. Rows carry only an index into the logic's
 * hosts list, so the rows have to match that list, which reloadRecords() restores. The callbacks
 * have to be set before viewDidLoad() does the first read and cleared before the pane goes.
 */
#include "TRVHostsFileViewController.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/SheetDialog.h"
#include "ui/common/TRVTableView.h"

#include "configurator/ui/mainwindow/TipService.h"

#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Holds, on the address item of a row, the record's index in m_logic->hosts as it was at the last
// reloadRecords(). The host name item has no such value.
constexpr int kRecordRole = Qt::UserRole + 1;

} // namespace

TRVHostsFileViewController::TRVHostsFileViewController(QWidget *parent)
    : QWidget(parent), m_logic(std::make_shared<TRVHostsFile>())
{
    auto *title = new QLabel(tr("Hosts File"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    hostsTreeController = new QStandardItemModel(this);
    hostsTreeController->setHorizontalHeaderLabels({tr("Address"), tr("Host Name")});
    outlineview = new QTreeView;
    outlineview->setModel(hostsTreeController);
    outlineview->setRootIsDecorated(false);
    outlineview->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outlineview->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Turns off text editing only; the check boxes still react to clicks, because they do not
    // depend on the edit triggers.
    outlineview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineview->header()->resizeSection(addressColumn, 260);
    outlineview->setUniformRowHeights(true);
    // Rows as high as every other table's.
    outlineview->setStyleSheet(QStringLiteral("QTreeView::item { height: %1px; }").arg(TRVTableView::kRowHeight));
    textview = new QPlainTextEdit;
    textview->setReadOnly(true);
    textview->setLineWrapMode(QPlainTextEdit::NoWrap);
    tabview = new QTabWidget(this);
    tabview->addTab(outlineview, tr("Records"));
    tabview->addTab(textview, tr("File"));

    btn_add = new QToolButton(this);
    btn_add->setText(QStringLiteral("+"));
    btn_add->setToolTip(tr("Add a record"));
    btn_del = new QToolButton(this);
    btn_del->setText(QStringLiteral("\u2212"));
    btn_del->setToolTip(tr("Delete the selected records"));
    btn_disable = new QPushButton(tr("Disable"), this);
    btn_enable = new QPushButton(tr("Enable"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btn_add);
    buttons->addWidget(btn_del);
    buttons->addStretch();
    buttons->addWidget(btn_disable);
    buttons->addWidget(btn_enable);
    label_problem = new QLabel(this);
    label_problem->setTextFormat(Qt::PlainText);
    label_problem->setWordWrap(true);
    label_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_problem->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(tabview, 1);
    layout->addWidget(label_problem);
    layout->addLayout(buttons);

    // The add sheet.
    addWindow = new SheetDialog(this);
    addWindow->setWindowTitle(tr("New Record"));
    addWindow->setWindowModality(Qt::WindowModal);
    field_address = new QLineEdit(addWindow);
    field_address->setPlaceholderText(tr("IP address"));
    field_hostname = new QLineEdit(addWindow);
    field_hostname->setPlaceholderText(tr("host name"));
    field_error = new QLabel(addWindow);
    field_error->setTextFormat(Qt::PlainText);
    QPalette red = field_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xd0, 0x20, 0x20));
    field_error->setPalette(red);
    field_error->setWordWrap(true);
    label_problem->setPalette(red);
    btn_addrecord = new QPushButton(tr("Add"), addWindow);
    setDefaultButton(btn_addrecord);
    btn_cancel = new QPushButton(tr("Cancel"), addWindow);
    auto *form = new QFormLayout;
    form->addRow(tr("Address:"), field_address);
    form->addRow(tr("Host name:"), field_hostname);
    auto *sheetButtons = new QHBoxLayout;
    sheetButtons->addStretch();
    sheetButtons->addWidget(btn_cancel);
    sheetButtons->addWidget(btn_addrecord);
    auto *sheet = new QVBoxLayout(addWindow);
    sheet->addLayout(form);
    sheet->addWidget(field_error);
    sheet->addLayout(sheetButtons);

    connect(btn_add, &QToolButton::clicked, this, [this] { clickAddNewRecord(); });
    connect(btn_del, &QToolButton::clicked, this, [this] { clickDeleteSelectedRecords(); });
    connect(btn_disable, &QPushButton::clicked, this, [this] { clickDisable(); });
    connect(btn_enable, &QPushButton::clicked, this, [this] { clickEnable(); });
    connect(btn_addrecord, &QPushButton::clicked, this, [this] { clickAdd(); });
    connect(btn_cancel, &QPushButton::clicked, this, [this] { clickCancel(); });
    connect(tabview, &QTabWidget::currentChanged, this, [this](int index) { tabViewDidSelectTabViewItem(index); });
    connect(hostsTreeController, &QStandardItemModel::itemChanged, this,
            [this](QStandardItem *item) { checkBoxChanged(item); });

    // These callbacks capture this, while m_logic is shared and may live longer than the pane; the
    // destructor therefore clears all three.
    m_logic->showText = [this](const QString &text) { textview->setPlainText(text); };
    m_logic->showRecords = [this] { reloadRecords(); };
    // An empty problem takes the line away, so the logic clears an old message by reporting an
    // empty one.
    m_logic->showProblem = [this](const QString &problem) {
        label_problem->setText(problem);
        label_problem->setVisible(!problem.isEmpty());
    };
    // Comes last, because the first read may already use the callbacks and the widgets behind
    // them.
    viewDidLoad();
}

// The callbacks are cleared before cancel(), so nothing it sets off can reach a pane that is being
// destroyed.
TRVHostsFileViewController::~TRVHostsFileViewController()
{
    m_logic->showText = nullptr;
    m_logic->showRecords = nullptr;
    m_logic->showProblem = nullptr;
    m_logic->cancel();
}

void TRVHostsFileViewController::viewDidLoad()
{
    // The watch starts before the first read; in the other order a write falling between the two
    // could go unnoticed.
    m_logic->watchHostsFile();
    m_logic->readHostsFile();
    const QString key = QStringLiteral("DoNotDisplayTipForHostsFile");
    TipService::showTip(btn_add, TipEdge::minY, TipService::tipText(key), key);
}

// Rebuilds the rows from m_logic->hosts in list order, so row and index agree: the third record
// gets row 2 and index 2. Since the old rows are removed, the selection does not survive a reload.
void TRVHostsFileViewController::reloadRecords()
{
    // Keeps item changes made while filling from being taken for clicks on a check box, which
    // would send them back to the logic.
    m_reloading = true;
    hostsTreeController->removeRows(0, hostsTreeController->rowCount());
    const QColor dimmed = palette().color(QPalette::Disabled, QPalette::Text);
    for (qsizetype i = 0; i < m_logic->hosts.size(); ++i) {
        const TRVHostsRecord::Ptr &record = m_logic->hosts[i];
        auto *address = new QStandardItem(record->address);
        address->setCheckable(true);
        address->setCheckState(record->enabled ? Qt::Checked : Qt::Unchecked);
        address->setData(qlonglong(i), kRecordRole);
        auto *hostname = new QStandardItem(record->hostname);
        if (!record->enabled) {
            address->setForeground(dimmed);
            hostname->setForeground(dimmed);
        }
        hostsTreeController->appendRow({address, hostname});
    }
    m_reloading = false;
}

// Goes through the stored indexes, not the list itself. An index past the end of hosts gives a
// null record, which stays in the result here, unlike in selectedRecords().
QList<TRVHostsRecord::Ptr> TRVHostsFileViewController::shownRecords() const
{
    QList<TRVHostsRecord::Ptr> records;
    for (int row = 0; row < hostsTreeController->rowCount(); ++row)
        records.append(m_logic->hosts.value(hostsTreeController->item(row)->data(kRecordRole).toLongLong()));
    return records;
}

QList<TRVHostsRecord::Ptr> TRVHostsFileViewController::selectedRecords() const
{
    QModelIndexList rows = outlineview->selectionModel()->selectedRows(addressColumn);
    // The selection model lists rows in no promised order, so they are sorted to follow the list.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<TRVHostsRecord::Ptr> records;
    for (const QModelIndex &index : rows)
        if (const auto record = m_logic->hosts.value(index.data(kRecordRole).toLongLong()))
            records.append(record);
    return records;
}

// Handles a click on a check box. The signal also comes for other data changes of an item, such as
// its colour, so a state equal to the record's is ignored and sends nothing. Only the record is
// changed here; the dimmed text of a switched-off row is set by reloadRecords().
void TRVHostsFileViewController::checkBoxChanged(QStandardItem *item)
{
    if (m_reloading || item->column() != addressColumn)
        return;
    const TRVHostsRecord::Ptr record = m_logic->hosts.value(item->data(kRecordRole).toLongLong());
    if (!record)
        return;
    const bool checked = item->checkState() == Qt::Checked;
    if (checked == record->enabled)
        return;
    record->enabled = checked;
    m_logic->setRecordStatus(record);
}

void TRVHostsFileViewController::clickAddNewRecord()
{
    // A new record each time: nothing of the last one is left in the sheet,
    // and the keyboard starts in the address, wherever it was when it closed.
    field_error->clear();
    field_address->clear();
    field_hostname->clear();
    // Set while the sheet is hidden, this picks the field that has the focus when it appears.
    // open() returns at once without waiting for the user, so the second call below runs with the
    // sheet already up.
    field_address->setFocus();
    addWindow->open();
    field_address->setFocus();
}

void TRVHostsFileViewController::clickCancel()
{
    addWindow->close();
}

// No value from addRecord() means the record was accepted and the sheet can close. Otherwise the
// value is the reason, and the sheet stays open with the typed text so that it can be corrected.
void TRVHostsFileViewController::clickAdd()
{
    if (const std::optional<QString> refusal = m_logic->addRecord(field_address->text(), field_hostname->text())) {
        field_error->setText(*refusal);
        return;
    }
    addWindow->close();
}

// With nothing selected, the logic gets an empty list; the same goes for the disable and enable
// buttons.
void TRVHostsFileViewController::clickDeleteSelectedRecords()
{
    m_logic->deleteRecords(selectedRecords());
}

void TRVHostsFileViewController::clickDisable()
{
    m_logic->disableRecords(selectedRecords());
}

void TRVHostsFileViewController::clickEnable()
{
    m_logic->enableRecords(selectedRecords());
}

// Index 1 is the raw text, where there are no rows to delete: going to it hides the button, and
// going back to index 0 shows it again.
void TRVHostsFileViewController::tabViewDidSelectTabViewItem(int index)
{
    btn_del->setVisible(index != 1);
}
