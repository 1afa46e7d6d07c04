/*
 * Shows one anchor path's rules, table names and table addresses, with the reading left to
 * TRVRuntimeBrowser. Clicks and selections become requests to that object, and its signals bring
 * the answers back to be put into three item models, which the views draw from. The right side is
 * a splitter whose lower half opens when a table is picked and closes again when new rules arrive.
 * Widgets, models and connections must all exist before the first request, so the constructor
 * makes it last.
 */
#include "TRVBrowserViewController.h"

#include "configurator/engine/process/MainThread.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/TableKeyboard.h"
#include "ui/common/TextCellDelegates.h"
#include "ui/common/SplitSizes.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStringListModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Keeps the lower pane collapsed or at exactly half the height through
// every resize.
class HalfSplitter : public QSplitter {
public:
    explicit HalfSplitter(QWidget *parent) : QSplitter(Qt::Vertical, parent) {}

    // Setting this moves nothing by itself; place() has to follow.
    bool lowerOpen = false;

    // Gives the upper pane everything, or half when open. The lower pane gets the remainder rather
    // than a second halving, so no pixel is lost at odd heights: 401 splits into 200 and 201 when
    // open, 401 and 0 when closed.
    void place()
    {
        const int total = height();
        const int upper = lowerOpen ? total / 2 : total;
        setSplitSizes(this, {upper, total - upper});
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class spreads the new height in its own way first; place() then overrides that,
        // so the order matters.
        QSplitter::resizeEvent(event);
        place();
    }
};

} // namespace

// The swap sits between the two reset calls, so the view drops its old indexes and asks for the
// row count again.
void TRVTableLinesModel::setLines(TRVTableLines lines)
{
    beginResetModel();
    m_lines = std::move(lines);
    endResetModel();
}

int TRVTableLinesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows only under the invalid root index; a real row reports no children.
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant TRVTableLinesModel::data(const QModelIndex &index, int role) const
{
    // Views can ask with an index from before a shorter list came in, so the row is checked
    // against the present size.
    if (!index.isValid() || index.row() >= m_lines.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return m_lines.line(index.row()).toString();
}

Qt::ItemFlags TRVTableLinesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Telling Qt that rows have no children spares it from asking for them.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

// Replaces all rows. The old list is moved out, not destroyed, inside the reset, so its freeing
// comes after the view has been told. A replaced list of 1000 rows is then freed on a worker,
// while one of 999 is freed here on return.
void TRVRuntimeRulesModel::setRules(QList<TRVBrowserRule> rules)
{
    beginResetModel();
    QList<TRVBrowserRule> previous = std::exchange(m_rules, std::move(rules));
    endResetModel();
    // Freeing thousands of rows takes milliseconds the main thread need not
    // spend: once the view has let go of them they go on a worker.
    if (previous.size() >= kRowsFreedAside)
        DispatchQueue::global().async([previous = std::move(previous)]() mutable { previous = {}; });
}

int TRVRuntimeRulesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rules.size());
}

int TRVRuntimeRulesModel::columnCount(const QModelIndex &parent) const
{
    // The last enumerator counts the ones before it, so a new column has to go ahead of it.
    return parent.isValid() ? 0 : columnCount_;
}

// Each column answers just the roles it knows; the rest leave the switch and return an empty
// value, which makes the view use its default.
QVariant TRVRuntimeRulesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rules.size())
        return {};
    const TRVBrowserRule &rule = m_rules.at(index.row());
    switch (index.column()) {
    case indexColumn:
        if (role == Qt::DisplayRole)
            return rule.attributedIndex.text;
        if (role == Qt::FontRole) {
            // Starts from the application's default font and changes weight and size only, as the
            // row asks.
            QFont font;
            font.setBold(rule.attributedIndex.bold);
            font.setPointSizeF(rule.attributedIndex.fontSize);
            return font;
        }
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case iconColumn:
        if (role == Qt::DecorationRole)
            return ImageCatalog::icon(rule.icon);
        if (role == Qt::ToolTipRole)
            return runtimeRuleTypeRawValue(rule.type);
        break;
    case textColumn:
        // Word wrap is off in the table, so a long rule may be cut short in its cell; the tooltip
        // gives the full text.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return rule.string;
        break;
    default:
        break;
    }
    return {};
}

TRVBrowserViewController::TRVBrowserViewController(const QVariantMap &info, QWidget *parent) : QWidget(parent)
{
    // Made first because the connections below and viewDidLoad() use it; as a child of this widget
    // it is deleted along with it.
    browser = new TRVRuntimeBrowser(info, this);

    btn_back = new QToolButton(this);
    btn_back->setText(tr("BACK"));
    btn_back->setIcon(ImageCatalog::icon(QStringLiteral("goBackTemplate")));
    btn_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btn_home = new QToolButton(this);
    btn_home->setText(tr("HOME"));
    btn_home->setIcon(ImageCatalog::icon(QStringLiteral("goHomeTemplate")));
    btn_home->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    pfPath = new QPushButton(this);
    pfPath->setFlat(true);
    progr = new QProgressBar(this);
    // An empty range turns the bar into a moving busy sign with no percentage. It stays hidden
    // until busyChanged shows it.
    progr->setRange(0, 0);
    progr->setFixedWidth(60);
    progr->setTextVisible(false);
    progr->hide();
    auto *toolbar = new QHBoxLayout;
    toolbar->addWidget(btn_back);
    toolbar->addWidget(btn_home);
    toolbar->addWidget(pfPath, 1);
    toolbar->addWidget(progr);

    runtimeRulesArrayController = new TRVRuntimeRulesModel(this);
    rulesTableView = new QTableView(this);
    setUpTableKeyboard(rulesTableView);
    rulesTableView->setModel(runtimeRulesArrayController);
    // The view does not take ownership of a delegate, so the table is passed as its parent to have
    // it freed.
    rulesTableView->setItemDelegateForColumn(TRVRuntimeRulesModel::textColumn, new TRVPFRuleCellDelegate(rulesTableView));
    rulesTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    rulesTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    rulesTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rulesTableView->setShowGrid(false);
    rulesTableView->setAlternatingRowColors(true);
    rulesTableView->setWordWrap(false);
    rulesTableView->verticalHeader()->hide();
    // Fixed heights spare the view from measuring rows, which counts with thousands of rules.
    rulesTableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    rulesTableView->verticalHeader()->setDefaultSectionSize(kRowHeight);
    rulesTableView->horizontalHeader()->hide();
    // A mode for a single column needs that column to exist in the header, so this has to come
    // after setModel().
    rulesTableView->horizontalHeader()->setSectionResizeMode(TRVRuntimeRulesModel::indexColumn, QHeaderView::Fixed);
    rulesTableView->horizontalHeader()->setSectionResizeMode(TRVRuntimeRulesModel::iconColumn, QHeaderView::Fixed);
    rulesTableView->horizontalHeader()->setStretchLastSection(true);
    rulesTableView->setColumnWidth(TRVRuntimeRulesModel::indexColumn, 44);
    rulesTableView->setColumnWidth(TRVRuntimeRulesModel::iconColumn, 28);
    connect(rulesTableView, &QTableView::doubleClicked, this, [this] { doubleClickRulesTable(); });

    runtimeTablesArrayController = new QStringListModel(this);
    tablesTableView = new QListView(this);
    tablesTableView->setModel(runtimeTablesArrayController);
    tablesTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With equal heights the list measures one item and reuses the result for the others.
    tablesTableView->setUniformItemSizes(true);
    QFont small = tablesTableView->font();
    small.setPointSizeF(11);
    tablesTableView->setFont(small);
    tablesTableView->setStyleSheet(QStringLiteral("QListView::item { height: %1px; }").arg(kRowHeight));
    // The selection model is created by setModel(), so connecting has to wait until then. Setting
    // another model later would bring a new selection model and leave this connection behind.
    connect(tablesTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    auto *tablesTitle = new QLabel(tr("PF Tables:"), this);
    QFont bold = tablesTitle->font();
    bold.setBold(true);
    tablesTitle->setFont(bold);
    viewup = new QWidget(this);
    auto *up = new QVBoxLayout(viewup);
    up->setContentsMargins(0, 0, 0, 0);
    up->addWidget(tablesTitle);
    up->addWidget(tablesTableView, 1);

    tableContentArrayController = new TRVTableLinesModel(this);
    tableContentView = new QListView(this);
    tableContentView->setModel(tableContentArrayController);
    tableContentView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableContentView->setUniformItemSizes(true);
    tableContentView->setFont(small);
    tableTitle = new QLabel(this);
    tableTitle->setFont(bold);
    viewdown = new QWidget(this);
    auto *down = new QVBoxLayout(viewdown);
    down->setContentsMargins(0, 6, 0, 0);
    down->addWidget(tableTitle);
    down->addWidget(tableContentView, 1);

    // The addresses pane is either collapsed or exactly half: the divider
    // is hidden and cannot be dragged.
    splitview = new HalfSplitter(this);
    splitview->addWidget(viewup);
    splitview->addWidget(viewdown);
    splitview->setCollapsible(0, false);
    // Lets place() give the lower pane a height of 0; a pane that may not collapse would be held
    // at its minimum size.
    splitview->setCollapsible(1, true);
    splitview->setHandleWidth(0);
    // Handle 1 lies between the two panes and exists only once both have been added.
    splitview->handle(1)->setEnabled(false);
    splitview->setChildrenCollapsible(true);

    auto *sides = new QSplitter(Qt::Horizontal, this);
    sides->addWidget(rulesTableView);
    sides->addWidget(splitview);
    sides->setStretchFactor(0, 3);
    sides->setStretchFactor(1, 1);
    sides->setCollapsible(0, false);
    sides->setCollapsible(1, false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(toolbar);
    layout->addWidget(sides, 1);

    connect(btn_back, &QToolButton::clicked, this, [this] { clickBack(); });
    connect(btn_home, &QToolButton::clicked, this, [this] { clickHome(); });
    connect(pfPath, &QPushButton::clicked, this, [this] { askPFRulesAndTables(); });
    connect(browser, &TRVRuntimeBrowser::busyChanged, progr, &QWidget::setVisible);
    connect(browser, &TRVRuntimeBrowser::pathChanged, this,
            [this](const QString &path) { pfPath->setText(QStringLiteral("PF Path: ") + path); });
    connect(browser, &TRVRuntimeBrowser::runtimeDataShown, this,
            [this](const TRVRuntimeData &data) { showRuntimeData(data); });
    connect(browser, &TRVRuntimeBrowser::tableContentShown, this,
            [this](const QString &table, const TRVTableLines &lines, bool empty) { showTableContent(table, lines, empty); });

    // Comes last because it already makes requests, whose answers arrive through the connections
    // above.
    viewDidLoad();
}

// Puts the view into its starting state: addresses closed, path shown, the browser's last data
// requested before a new read, then the tip.
void TRVBrowserViewController::viewDidLoad()
{
    setAddressesOpen(false);
    // Written directly, so the opening path is visible without waiting for a pathChanged signal.
    pfPath->setText(QStringLiteral("PF Path: ") + browser->path);
    browser->showLastRuntimeData();
    browser->askPFRulesAndTables();
    const QString key = QStringLiteral("DoNotDisplayTipForRuntimeRulesBrowser");
    TipService::showTip(pfPath, TipEdge::minY, TipService::tipText(key), key);
}

void TRVBrowserViewController::reloadRules()
{
    // The request is passed to the main thread because its answers change widgets, which Qt allows
    // on that thread only.
    onMain(this, [this] { askPFRulesAndTables(); });
}

void TRVBrowserViewController::showRuntimeData(const TRVRuntimeData &data)
{
    // The new names replace the list that the open table was picked from, so its addresses are put
    // away first. Resetting the names drops the selection without a selectionChanged signal, so
    // the pane is not opened again by it.
    setAddressesOpen(false);
    runtimeRulesArrayController->setRules(data.rules);
    runtimeTablesArrayController->setStringList(data.tables);
}

// Works from the selection, which holds one row at most in this table. The row is checked against
// the current rules before use, and the rule is passed on without a look at its kind.
void TRVBrowserViewController::doubleClickRulesTable()
{
    const QModelIndexList rows = rulesTableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const QList<TRVBrowserRule> &rules = runtimeRulesArrayController->rules();
    const int row = rows.first().row();
    if (row < rules.size())
        browser->enterAnchor(rules.at(row));
}

void TRVBrowserViewController::tableViewSelectionDidChange()
{
    setAddressesOpen(true);
    const QModelIndexList rows = tablesTableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const QString table = rows.first().data().toString();
    // Emptied before asking, so the former table's addresses do not stay on view while the new
    // ones are being read.
    tableContentArrayController->clear();
    browser->askTableContent(table);
}

// The flag, not the number of lines, picks the title. A table named "blocked" gives "blocked
// addresses:", or "table blocked is empty" when the flag is set.
void TRVBrowserViewController::showTableContent(const QString &table, const TRVTableLines &lines, bool empty)
{
    tableTitle->setText(empty ? QStringLiteral("table ") + table + QStringLiteral(" is empty")
                              : table + QStringLiteral(" addresses:"));
    tableContentArrayController->setLines(lines);
}

// The one place that changes the open state after construction. It keeps this object's flag and
// the splitter's flag equal, then applies the sizes at once instead of at the next resize.
void TRVBrowserViewController::setAddressesOpen(bool open)
{
    m_addressesOpen = open;
    // The member is declared as a plain QSplitter because HalfSplitter is local to this file. The
    // cast holds as long as the constructor puts a HalfSplitter there.
    auto *half = static_cast<HalfSplitter *>(splitview);
    half->lowerOpen = open;
    half->place();
}
