/*
 * Shows which addresses and ports occur most often for one action and direction, and opens further
 * windows that break selected rows down. The window's constructor registers its view with the
 * shared ViewerContext and then loads it. queryCounts() asks the helper for both counts over XPC,
 * filters the answers and fills two models, which the tables show through sorting proxies; live
 * records then raise the counts in place. Replies move to the main queue before they touch a
 * widget, and a weak pointer to m_alive tells there whether the view still exists. A generation
 * number discards answers that a newer query has overtaken.
 */
#include "logviewer/TRVAddressesPortsList.h"

#include "logviewer/LiveRecord.h"
#include "logviewer/PFLVHelper.h"
#include "logviewer/TRVNationInfo.h"
#include "logviewer/TRVStatisticsWindowController.h"
#include "logviewer/VisualizerModel.h"
#include "logviewer/VisualizerObj.h"
#include "model/TextUtilities.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/XPCConnection.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "protocols/client/ServiceRefusal.h"
#include "ui/common/RebuiltSubmenu.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/WindowKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

// The key is the action and the direction joined without a separator, in lower case: "pass" and
// "out" give "passout", whose address column is DSTIP. An unknown key gives nullopt, which callers
// must handle: queryCounts() falls back to SRCIP, and the window leaves its title unset.
std::optional<PairSpec> pairSpec(const QString &key)
{
    static const struct {
        const char *key, *title, *column;
    } pairs[] = {{"passin", "Passed Inbound", "SRCIP"},
                 {"passout", "Passed Outbound", "DSTIP"},
                 {"blockin", "Blocked Inbound", "SRCIP"},
                 {"blockout", "Blocked Outbound", "DSTIP"}};
    for (const auto &p : pairs)
        if (key == QLatin1String(p.key))
            return PairSpec{QString::fromLatin1(p.title), QString::fromLatin1(p.column), QStringLiteral("DSTPORT")};
    return std::nullopt;
}

// The index is the position in the period pop-up, so the cases must follow the order in which the
// constructor adds its items. The week's 592200 seconds are 164.5 hours, three and a half hours
// short of seven days; the month's 2538000 are 705 hours, fifteen short of thirty days. Index 0
// and unknown indexes count from boot.
double periodStart(int index, double bootTime, double midnight)
{
    switch (index) {
    case 1: return midnight - kLastWeekOffset;
    case 2: return midnight - kLastMonthOffset;
    default: return bootTime;
    }
}

// The keys are a contract with TRVStatisticsWindowController, which openDrillDowns() hands this
// map. The rows keep the order of the answer, since their index is passed on as the position that
// sets the colour.
QVariantMap buildDrillDownInfo(ViewerContext &context, const QVariantList &rows, const QVariantList &chart,
                               const QString &inspected, const QString &action, const QString &direction,
                               const QString &kind)
{
    QVariantList made;
    for (int i = 0; i < rows.size(); ++i)
        made.append(QVariant::fromValue(VisualizerObj::fromCountRow(context, rows[i].toMap(), i, false)));
    return {{QStringLiteral("arrayforcontroller"), made},
            {QStringLiteral("arrayforpiechart"), chart},
            {QStringLiteral("inspectedelement"), inspected},
            {QStringLiteral("action"), action},
            {QStringLiteral("direction"), direction},
            {QStringLiteral("obj"), kind}};
}

namespace {

// A value of another type gives the fallback instead of being converted, so a number under the key
// is treated like a missing entry. An empty string is still a string and is returned as it is.
QString textOf(const QVariantMap &info, const char *key, const char *fallback)
{
    const QVariant v = info.value(QLatin1String(key));
    return v.typeId() == QMetaType::QString ? v.toString() : QString::fromLatin1(fallback);
}

TRVTableView *makeTable(QAbstractItemModel *model, QWidget *parent)
{
    auto *table = new TRVTableView(parent);
    // The model must be set before the column settings below, because a header has no sections to
    // size until it has a model. The column numbers come from VisualizerModel and hold here too,
    // since the sorting proxy leaves columns where they are.
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(20);
    // The label column takes up the spare width, so the last column must not stretch as well.
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setSectionResizeMode(VisualizerModel::Label, QHeaderView::Stretch);
    table->setColumnWidth(VisualizerModel::Colour, 18);
    table->setColumnWidth(VisualizerModel::Name, 130);
    table->setColumnWidth(VisualizerModel::Count, 70);
    return table;
}

QSortFilterProxyModel *byCount(VisualizerModel *model, QObject *parent)
{
    auto *sorted = new QSortFilterProxyModel(parent);
    sorted->setSourceModel(model);
    sorted->setSortRole(VisualizerModel::ValueRole);
    // Without dynamic sorting a row keeps its place when a live record raises its count, so the
    // list does not jump while someone is selecting. The price is that queryCounts() must call
    // sort() itself after it fills the models.
    sorted->setDynamicSortFilter(false);
    return sorted;
}

} // namespace

// Members are initialised in the order the class declares them: the models come before the proxies
// built on them, and the address menu before the submenu it owns. The tables are declared ahead of
// the proxies they show, so they are created in the body, when the proxies exist.
TRVAddressesPortsListViewController::TRVAddressesPortsListViewController(ViewerContext &context,
                                                                         const QVariantMap &info, QWidget *parent)
    : QWidget(parent),
      m_context(context),
      m_action(textOf(info, "action", "pass")),
      m_direction(textOf(info, "direction", "out")),
      m_popup(new QComboBox(this)),
      m_status(new QLabel(this)),
      m_ipModel(new VisualizerModel(true, false, this)),
      m_portModel(new VisualizerModel(false, false, this)),
      m_ipSorted(byCount(m_ipModel, this)),
      m_portSorted(byCount(m_portModel, this)),
      m_ipMenu(new QMenu(this)),
      m_ignoreMenu(new QMenu(QStringLiteral("Ignore"), m_ipMenu)),
      m_portMenu(new QMenu(this))
{
    m_ipTable = makeTable(m_ipSorted, this);
    m_portTable = makeTable(m_portSorted, this);
    // The order of these items gives the index that periodStart() and statisticsPeriod use: 0 is
    // boot, 1 the week, 2 the month.
    m_popup->addItems({QStringLiteral("Since Boot"), QStringLiteral("Last Week"), QStringLiteral("Last Month")});
    // The activated signal comes from a choice by the user, not from setCurrentIndex(). That lets
    // queryCounts() set the pop-up without starting another query.
    connect(m_popup, &QComboBox::activated, this, &TRVAddressesPortsListViewController::popupChangeSinceLog);

    auto add = [this](QMenu *menu, const QString &title, auto slot) {
        connect(menu->addAction(title), &QAction::triggered, this, slot);
    };
    add(m_ipMenu, QStringLiteral("Show Statistics"), [this] { showStatisticsIP(); });
    add(m_ipMenu, QStringLiteral("Copy Addresses"), [this] { copyAddresses(); });
    add(m_ipMenu, QStringLiteral("Send Addresses"), [this] { sendToTarvo(); });
    m_ipMenu->addSeparator();
    // The submenu's items depend on the selected address, so they are made by a callback instead
    // of being fixed here.
    addRebuiltSubmenu(m_ipMenu, m_ignoreMenu, [this] { rebuildIgnoreMenu(m_ignoreMenu); });
    add(m_portMenu, QStringLiteral("Show Statistics"), [this] { showStatisticsPORT(); });
    add(m_portMenu, QStringLiteral("Ignore Port"), [this] { ignorePort(); });
    m_ipTable->setContextMenu(m_ipMenu);
    m_portTable->setContextMenu(m_portMenu);
    connect(m_ipTable, &QAbstractItemView::doubleClicked, this, [this] { reverseSelectedRows(); });
    // Rows get their nation details when they come into view, so scrolling has to ask for the
    // newly shown ones.
    connect(m_ipTable->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { lookUpVisibleRows(); });

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Period:"), this));
    bar->addWidget(m_popup);
    bar->addStretch(1);
    // Why the tables stay empty, when the daemon did not answer.
    m_status->setObjectName(QStringLiteral("statisticsStatus"));
    m_status->hide();
    bar->addWidget(m_status);
    auto *tables = new QHBoxLayout;
    tables->addWidget(m_ipTable, 3);
    tables->addWidget(m_portTable, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(tables, 1);
}

TRVAddressesPortsListViewController::~TRVAddressesPortsListViewController() = default;

void TRVAddressesPortsListViewController::viewDidLoad()
{
    // The period is shared through the context, so a new list starts with the one last chosen in
    // another list.
    m_selectedEpoch = m_context.statisticsStartEpoch;
    queryCounts();
}

void TRVAddressesPortsListViewController::printError(const XPCError &error)
{
    m_context.print(QStringLiteral("Tarvo XPC Service error: ") + error.localizedDescription());
    setStatusText(ServiceRefusal::logReadProblem(error));
}

QString TRVAddressesPortsListViewController::statusText() const
{
    return m_status->text();
}

void TRVAddressesPortsListViewController::setStatusText(const QString &text)
{
    m_status->setText(text);
    // An empty text hides the label, which is how a successful query takes an earlier error away.
    m_status->setVisible(!text.isEmpty());
}

void TRVAddressesPortsListViewController::queryCounts()
{
    m_popup->setCurrentIndex(m_context.statisticsPeriod);
    const std::optional<PairSpec> spec = pairSpec(m_action + m_direction);
    const QString addressColumn = spec ? spec->addressColumn : QStringLiteral("SRCIP");
    // Each call takes a new number and its settle callback keeps a copy. If the user changes the
    // period twice quickly, the first query's answers carry the older number and are dropped,
    // whatever order they arrive in.
    const quint64 generation = ++m_generation;
    const std::shared_ptr<XPCConnection> connection = m_context.helper().connection();
    if (!connection)
        return;
    // Both answers, kept until the second arrives; the tables change only
    // when both are in, and stay empty when either failed.
    struct Answers {
        QVariantList addresses, ports;
        // Counts answers still to come, failed ones included, so that one failure cannot leave the
        // query waiting.
        int outstanding = 2;
        bool failed = false;
    };
    auto answers = std::make_shared<Answers>();
    std::weak_ptr<int> alive = m_alive;
    auto settle = [this, answers, generation] {
        // The first answer brings the count from 2 to 1 and stops here; the second brings it to 0
        // and goes on, unless a newer query has started. Each query has its own Answers, so
        // results of two periods do not mix.
        if (--answers->outstanding > 0 || generation != m_generation)
            return;
        // Goes from 2 straight to 0, so queryPending() stays true until both answers are in.
        m_pending = 0;
        if (!answers->failed)
            setStatusText(QString());
        // Both tables are filtered with this one set, held by the shared pointer for as long as
        // the rows are built.
        const std::shared_ptr<const ExclusionFilters> filters = m_context.filters();
        auto rowsOf = [&](const QVariantList &answer) {
            std::vector<std::shared_ptr<VisualizerObj>> rows;
            if (answers->failed)
                return rows;
            for (const QVariant &value : answer) {
                const QVariantMap row = value.toMap();
                if (!isStatisticsRowExcluded(*filters, row))
                    rows.push_back(VisualizerObj::fromCountRow(m_context, row, 0, true));
            }
            return rows;
        };
        m_portModel->setRows(rowsOf(answers->ports));
        m_ipModel->setRows(rowsOf(answers->addresses));
        // The proxies do not sort by themselves, and the lookup below depends on the final order,
        // because it works on the rows that are in view.
        m_ipSorted->sort(VisualizerModel::Count, Qt::DescendingOrder);
        m_portSorted->sort(VisualizerModel::Count, Qt::DescendingOrder);
        ViewerContext::runAsQueue(m_context.visualizerTableQueue(), [this] { lookUpVisibleRows(); });
    };
    auto onError = [this, alive, answers, settle](const XPCError &error) {
        // The handler may be called away from the main thread, so printing, the failure mark and
        // settling all wait for the main queue. The alive check comes first there, because the
        // view may have been closed in the meantime.
        DispatchQueue::main().async([this, alive, answers, settle, error] {
            if (!alive.lock())
                return;
            printError(error);
            // Must be set before settle(), which reads it to decide whether the tables are filled
            // or emptied.
            answers->failed = true;
            settle();
        });
    };
    m_pending = 2;
    // Sends one of the two requests with the same period, action and direction; the flag says
    // which half of Answers the reply fills.
    auto ask = [&](const QString &column, bool addresses) {
        auto proxy = connection->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(onError);
        if (!proxy)
            return;
        proxy->getOBJcontWithEpoch(m_selectedEpoch, m_action, m_direction, column,
                                   [alive, answers, settle, addresses](QVariantList rows) {
                                       DispatchQueue::main().async([alive, answers, settle, addresses, rows] {
                                           if (!alive.lock())
                                               return;
                                           (addresses ? answers->addresses : answers->ports) = rows;
                                           settle();
                                       });
                                   });
    };
    ask(addressColumn, true);
    ask(QStringLiteral("DSTPORT"), false);
}

void TRVAddressesPortsListViewController::popupChangeSinceLog(int index)
{
    // The choice is stored in the context for lists opened later, and in this list for its own
    // queries and drill-downs.
    m_context.statisticsPeriod = index;
    m_context.statisticsStartEpoch = periodStart(index, m_context.bootTime, startOfTodayEpoch());
    m_selectedEpoch = m_context.statisticsStartEpoch;
    queryCounts();
}

// Adds one record to both tables without asking the daemon again. The record must match this
// list's action and direction exactly; both searches run through the rows one by one and stop at
// the first match.
void TRVAddressesPortsListViewController::countLiveRecord(const LiveRecord &record)
{
    if (record.direction != m_direction || record.action != m_action)
        return;
    // Rows are matched by text, so the number is written in plain decimal, as in "443".
    const QString port = QString::number(record.dstport);
    bool found = false;
    for (const auto &row : m_portModel->rows())
        if (row->originallabel == port) {
            ++row->value;
            m_portModel->rowChanged(row.get());
            found = true;
            break;
        }
    if (!found)
        m_portModel->append(VisualizerObj::fromValues(m_context, port, 1, false, true));
    // Follows the same rule as pairSpec(): inbound traffic is counted by source, outbound by
    // destination.
    const QString address = m_direction == QLatin1String("in") ? record.srcip : record.dstip;
    found = false;
    for (const auto &row : m_ipModel->rows())
        if (row->originallabel == address) {
            ++row->value;
            m_ipModel->rowChanged(row.get());
            found = true;
            break;
        }
    if (!found) {
        auto row = VisualizerObj::fromValues(m_context, address, 1, true, false);
        // A new row may appear in view without any scrolling, so its nation is looked up at once
        // instead of waiting for lookUpVisibleRows().
        row->setNationInfo();
        m_ipModel->append(std::move(row));
    }
}

// Walks the proxy from top to bottom and maps each position back to the model. A proxy row number
// must not be used on the model directly: the top row on screen can be the model's last.
std::vector<std::shared_ptr<VisualizerObj>> TRVAddressesPortsListViewController::arrangedRows(bool addresses) const
{
    const QSortFilterProxyModel *sorted = addresses ? m_ipSorted : m_portSorted;
    const VisualizerModel *model = addresses ? m_ipModel : m_portModel;
    std::vector<std::shared_ptr<VisualizerObj>> rows;
    for (int i = 0; i < sorted->rowCount(); ++i)
        rows.push_back(model->row(sorted->mapToSource(sorted->index(i, 0)).row()));
    return rows;
}

std::vector<std::shared_ptr<VisualizerObj>> TRVAddressesPortsListViewController::selectedRows(bool addresses) const
{
    const TRVTableView *table = addresses ? m_ipTable : m_portTable;
    const QSortFilterProxyModel *sorted = addresses ? m_ipSorted : m_portSorted;
    const VisualizerModel *model = addresses ? m_ipModel : m_portModel;
    std::vector<std::shared_ptr<VisualizerObj>> rows;
    if (!table->selectionModel())
        return rows;
    // The selection holds proxy indexes, which need mapping to the model first. Positions for
    // which the model has no row are left out, so callers get no null pointers.
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        if (auto row = model->row(sorted->mapToSource(index).row()))
            rows.push_back(std::move(row));
    return rows;
}

void TRVAddressesPortsListViewController::lookUpVisibleRows()
{
    // The range is in proxy positions with both ends included, which is why it is applied to
    // arrangedRows() and not to the model. No range means there is nothing to look up.
    const auto range = rowsInViewPlusOne(m_ipTable, m_ipSorted->rowCount());
    if (!range)
        return;
    const auto rows = arrangedRows(true);
    for (int i = range->first; i <= range->second; ++i)
        rows[size_t(i)]->setNationInfo();
}

void TRVAddressesPortsListViewController::rebuildIgnoreMenu(QMenu *menu)
{
    // Cleared before the selection is read, so that with nothing selected the menu is empty and
    // offers no items from an earlier address.
    menu->clear();
    const auto rows = selectedRows(true);
    if (rows.empty())
        return;
    // With several rows selected, the first one alone decides what the menu offers.
    const QString address = rows.front()->originallabel;
    const AddressExclusions items = exclusionsForAddress(address, isIPv6Text(address));
    // Each item is titled with what it ignores, the address or its block.
    for (const TRVExclusion &exclusion : {items.address, items.subnet}) {
        QAction *item = menu->addAction(exclusion.exclusion);
        // The exclusion is captured by value, because the list it comes from is gone by the time
        // the item is chosen.
        connect(item, &QAction::triggered, this, [this, exclusion] { m_context.addExclusion(exclusion); });
    }
}

void TRVAddressesPortsListViewController::ignorePort()
{
    const auto rows = selectedRows(false);
    if (rows.empty())
        return;
    // Takes the first selected row. The port is kept as text because the filters compare ports as
    // text; the 4 plays no part in matching a port.
    m_context.addExclusion(TRVExclusion{QStringLiteral("port"), rows.front()->originallabel, {}, {}, 4});
}

// Puts one address on each line in selection order. With no selection the clipboard ends up
// without addresses and the message reports 0.
void TRVAddressesPortsListViewController::copyAddresses()
{
    QStringList addresses;
    for (const auto &row : selectedRows(true))
        addresses << row->originallabel;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(addresses.join(QLatin1Char('\n')));
    m_context.print(QStringLiteral("copied %1 addresses").arg(addresses.size()));
}

// Posts the selected addresses as one list, so the receiver gets a single notification however
// many rows are chosen. An empty selection is posted too, as an empty list.
void TRVAddressesPortsListViewController::sendToTarvo()
{
    QStringList addresses;
    for (const auto &row : selectedRows(true))
        addresses << row->originallabel;
    DistributedNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("sendAddressesToTarvo"), QString(), QVariantMap{{QStringLiteral("addresses"), addresses}},
        DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
}

void TRVAddressesPortsListViewController::reverseSelectedRows()
{
    // Port rows have no host name to find, and rows already reversed are skipped, so a second
    // double-click does not repeat their lookup.
    for (const auto &row : selectedRows(true))
        if (row->isIP && !row->hasBeenReversed)
            row->setHostname();
}

void TRVAddressesPortsListViewController::showStatisticsIP()
{
    openDrillDowns(selectedRows(true), QStringLiteral("ip"));
}

void TRVAddressesPortsListViewController::showStatisticsPORT()
{
    openDrillDowns(selectedRows(false), QStringLiteral("port"));
}

// Sends one request per row and opens a window for each answer. The rows' titles and inspected
// values are copied into the slots first, so later changes to a row do not alter its window.
void TRVAddressesPortsListViewController::openDrillDowns(const std::vector<std::shared_ptr<VisualizerObj>> &rows,
                                                         const QString &kind)
{
    if (rows.empty())
        return;
    const std::shared_ptr<XPCConnection> connection = m_context.helper().connection();
    if (!connection)
        return;
    // One slot per row: windows open in selection order as answers come.
    struct Pending {
        QString title;
        QString inspected;
        std::optional<QVariantMap> info;
        bool done = false;
    };
    auto pending = std::make_shared<std::vector<Pending>>();
    for (const auto &row : rows)
        pending->push_back(Pending{(kind == QLatin1String("ip") ? QStringLiteral("IP ") : QStringLiteral("Port ")) +
                                       (kind == QLatin1String("ip") ? row->originallabel : row->label),
                                   kind == QLatin1String("ip") ? row->originallabel : row->label,
                                   std::nullopt, false});
    std::weak_ptr<int> alive = m_alive;
    // Index of the first slot not yet dealt with, shared by all the replies of this call.
    auto next = std::make_shared<size_t>(0);
    auto openReady = [this, alive, pending, next] {
        if (!alive.lock())
            return;
        // Stops at the first unanswered slot. With three rows, an answer for the second opens
        // nothing; when the first arrives, both windows open in order, and the third follows
        // later. A failed slot counts as done, so it does not hold up those behind it.
        while (*next < pending->size() && (*pending)[*next].done) {
            const Pending &p = (*pending)[(*next)++];
            if (!p.info)
                continue;   // no answer: no window
            const QString key = m_context.nextDrillDownKey();
            auto *window = new TRVStatisticsWindowController(m_context, *p.info, key, p.title);
            // Registered under its own new key, so several drill-downs can be open at once.
            m_context.registerWindow(key, window);
            showOnScreen(window);
        }
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        auto finish = [this, alive, pending, i, openReady, kind](std::optional<QVariantList> first,
                                                                  std::optional<QVariantList> second,
                                                                  std::optional<XPCError> error) {
            DispatchQueue::main().async([this, alive, pending, i, openReady, kind, first, second, error] {
                if (!alive.lock())
                    return;
                Pending &p = (*pending)[i];
                // The first result for a slot counts. Should an error follow a reply, or the
                // reverse, the slot has perhaps been opened already and must not change.
                if (p.done)
                    return;
                p.done = true;
                // The reply sets both lists together, so testing the first is enough before
                // reading the second.
                if (first)
                    p.info = buildDrillDownInfo(m_context, *first, *second, p.inspected, m_action, m_direction, kind);
                else if (error)
                    printError(*error);
                openReady();
            });
        };
        auto proxy = connection->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(
            [finish](const XPCError &e) { finish(std::nullopt, std::nullopt, e); });
        if (!proxy)
            return;
        auto reply = [finish](QVariantList first, QVariantList second) { finish(first, second, std::nullopt); };
        // Each kind asks for its opposite: an address is broken down by ports, a port by
        // addresses. The address goes out as text, the port as a number read from its label.
        if (kind == QLatin1String("ip"))
            proxy->getPORTfromIPcontWithEpoch(m_selectedEpoch, rows[i]->originallabel, m_action, m_direction, reply);
        else
            proxy->getIPfromPORTcontWithEpoch(m_selectedEpoch, rows[i]->label.toLongLong(), m_action, m_direction,
                                              reply);
    }
}

TRVAddressesPortsListWindowsController::TRVAddressesPortsListWindowsController(ViewerContext &context,
                                                                               const QVariantMap &info)
    : m_context(context), m_name(info.value(QStringLiteral("name")).toString())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    closeWithEscape(this);
    m_view = new TRVAddressesPortsListViewController(context, info, this);
    // Registered before the first query, so live records count from now.
    context.registerView(m_name, m_view, m_view);
    // Comes after registerView(), so that the context takes this list into account when it decides
    // about live sending.
    context.updateRealTimeSending();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    if (const std::optional<PairSpec> spec = pairSpec(m_name))
        setWindowTitle(spec->title);
    resize(720, 480);
    m_view->viewDidLoad();
}

TRVAddressesPortsListWindowsController::~TRVAddressesPortsListWindowsController()
{
    // Covers deletion without a close event. The view is a child widget and is destroyed after
    // this body, so it is still whole while it is being unregistered.
    windowWillClose();
}

void TRVAddressesPortsListWindowsController::closeEvent(QCloseEvent *event)
{
    windowWillClose();
    QWidget::closeEvent(event);
}

// Runs from closeEvent() and again from the destructor, since closing also deletes the window;
// m_closed makes the second call do nothing. The view is removed before updateRealTimeSending(),
// so that the decision no longer counts this list.
void TRVAddressesPortsListWindowsController::windowWillClose()
{
    if (m_closed)
        return;
    m_closed = true;
    m_context.removeView(m_name);
    m_context.updateRealTimeSending();
    m_context.removeWindow(m_name);
}

// Plugs this code into the context through callbacks, so nothing is created or loaded until they
// are called. A window from the factory deletes itself when closed, so the caller must not delete
// it after that.
void installStatisticsWindows(ViewerContext &context)
{
    context.listWindowFactory = [](ViewerContext &c, const QVariantMap &info) -> QWidget * {
        return new TRVAddressesPortsListWindowsController(c, info);
    };
    context.loadNations = [](ViewerContext &c) {
        c.nationInfo().loadNations(sysPath(QStringLiteral("/Library/Application Support/Tarvo/NationsDB/worldCIDR.plist")),
                                   c.print);
    };
}
