/*
 * Shows the packet filter's counters by label in a table, with one button for each set of rules to
 * read. The view asks counters to read an anchor; counters emits rowsChanged, and the model resets
 * so that the table fetches the new rows. The model keeps no rows of its own but reads
 * counters->pfLabel directly. The first read comes at the end of the constructor, once the signal
 * is connected and the table is built.
 */
#include "TRVPFCountersViewController.h"

#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/TableKeyboard.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The order must match the cases in TRVLabelsModel::data(). The column count follows from this
// array, so a title added without a case there gives an empty column.
const char *const kColumnTitles[] = {"Label", "Evaluations", "Packets", "Packets In", "Packets Out",
                                     "MB", "MB In", "MB Out"};
constexpr int kColumnCount = int(std::size(kColumnTitles));

} // namespace

TRVLabelsModel::TRVLabelsModel(const TRVPFCounters *counters, QObject *parent)
    : QAbstractTableModel(parent), m_counters(counters)
{
}

// Runs after the rows have already changed. A full reset makes the view drop its selection and ask
// for the row count and cells again, so no row-by-row changes need to be reported.
void TRVLabelsModel::reload()
{
    beginResetModel();
    endResetModel();
}

int TRVLabelsModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent, which would be a cell, has none.
    return parent.isValid() ? 0 : int(m_counters->pfLabel.size());
}

int TRVLabelsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TRVLabelsModel::data(const QModelIndex &index, int role) const
{
    // The rows live outside the model and may have shrunk since the index was made, so the row is
    // checked before at() is used.
    if (!index.isValid() || index.row() >= m_counters->pfLabel.size())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(index.column() == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const TRVLabel &row = m_counters->pfLabel.at(index.row());
    // One decimal: 12.34 is shown as "12.3". No unit is converted here; the value appears as the
    // row returns it.
    const auto megabytes = [](float value) { return QString::number(double(value), 'f', 1); };
    switch (index.column()) {
    case 0: return row.labelName;
    case 1: return QString::number(row.labelEvaluations);
    case 2: return QString::number(row.labelPacketsTotal);
    case 3: return QString::number(row.labelPacketsIn);
    case 4: return QString::number(row.labelPacketsOut);
    case 5: return megabytes(row.labelBytesTotal());
    case 6: return megabytes(row.labelBytesIn());
    case 7: return megabytes(row.labelBytesOut());
    default: return {};
    }
}

QVariant TRVLabelsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
        return tr(kColumnTitles[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

TRVPFCountersViewController::TRVPFCountersViewController(QWidget *parent) : QWidget(parent)
{
    counters = new TRVPFCounters(this);
    pfLabelArrayController = new TRVLabelsModel(counters, this);
    connect(counters, &TRVPFCounters::rowsChanged, pfLabelArrayController, &TRVLabelsModel::reload);

    auto *title = new QLabel(tr("PF Counters"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // A button group is exclusive by default, so checking one of the four buttons releases the one
    // before.
    auto *anchors = new QButtonGroup(this);
    // The click handler copies the member pointer, since it runs long after this helper's
    // arguments are gone. clicked also comes when the checked button is pressed again, which calls
    // its action once more, while setChecked() below calls none.
    auto button = [&](const QString &text, void (TRVPFCountersViewController::*action)()) {
        auto *b = new QPushButton(text, this);
        b->setCheckable(true);
        anchors->addButton(b);
        connect(b, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
        return b;
    };
    btn_main = button(tr("Main"), &TRVPFCountersViewController::updatePFCounters);
    btn_inbound = button(tr("Inbound"), &TRVPFCountersViewController::getCountersInbound);
    btn_outbound = button(tr("Outbound"), &TRVPFCountersViewController::getCountersOutbound);
    btn_custom = button(tr("Custom"), &TRVPFCountersViewController::getCountersCustom);
    btn_main->setChecked(true);
    btn_help = new QPushButton(QStringLiteral("?"), this);
    btn_help->setFixedWidth(28);
    connect(btn_help, &QPushButton::clicked, this, [this] { showHelp(); });

    auto *bar = new QHBoxLayout;
    bar->addWidget(title);
    bar->addStretch();
    for (QPushButton *b : {btn_main, btn_inbound, btn_outbound, btn_custom})
        bar->addWidget(b);
    bar->addStretch();
    bar->addWidget(btn_help);

    tableView = new QTableView(this);
    setUpTableKeyboard(tableView);
    // The model must be set before the column settings below, because the header has no sections
    // to address without it.
    tableView->setModel(pfLabelArrayController);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setAlternatingRowColors(true);
    tableView->setShowGrid(false);
    tableView->verticalHeader()->hide();
    tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Must follow the line above, which sets every column to stretch; the label column becomes
    // adjustable by hand and starts at 180 pixels.
    tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    tableView->setColumnWidth(0, 180);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(tableView, 1);

    // The main ruleset first.
    counters->readCounters(counters->anchor);
}

void TRVPFCountersViewController::showHelp()
{
    showHelpSection(QStringLiteral("pfcounters"));
}
