/*
 * Fills the logs table from the daemon over XPC and carries out the context menu's actions on the
 * selected rows. A load empties the model, raises the generation and sends a query; the reply is
 * passed to the main queue, where addFirstRows() (real time) or addAllRows() (a range) drops it if
 * a newer load has begun. Live records enter through takeLiveRecord() and go on top, in real-time
 * mode only. The ignore list is applied here to real-time loads, while a range shows every record
 * of the answer.
 */
#include "logviewer/TRVLogsViewController.h"

#include "logviewer/LiveRecord.h"
#include "logviewer/LogsModel.h"
#include "logviewer/PFLVHelper.h"
#include "model/TextUtilities.h"
#include "model/logdb/LogDatabase.h"
#include "model/logs/TRVLog.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCRecordTable.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "protocols/client/BlockListHandoff.h"
#include "protocols/client/ServiceRefusal.h"
#include "ui/common/HandoffAlert.h"
#include "ui/common/RebuiltSubmenu.h"
#include "ui/common/RefusalAlert.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHeaderView>
#include <QMenu>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

namespace {

// Checked after each live insert, and one insert removes at most one row: a table of 1000 rows
// grows to 1001 and drops its last, while one loaded with 1500 rows stays at 1500.
constexpr int kLiveRowLimit = 1000;

// Seconds since the epoch with the milliseconds as fraction: 1500 ms gives 1.5.
double nowEpoch()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

TRVLogsViewController::TRVLogsViewController(ViewerContext &context, QWidget *parent)
    : QWidget(parent),
      m_context(context),
      m_model(new LogsModel(this)),
      m_proxy(new QSortFilterProxyModel(this)),
      m_table(new TRVTableView(this)),
      m_menu(new QMenu(this)),
      m_ignoreMenu(new QMenu(QStringLiteral("Ignore"), m_menu))
{
    m_proxy->setSourceModel(m_model);
    // Column -1 makes the filter look at all columns of a row instead of just the first.
    m_proxy->setFilterKeyColumn(-1);
    m_table->setModel(m_proxy);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(20);
    m_table->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {140, 80, 80, 60, 130, 90, 130, 90, 50};
    for (int c = 0; c < int(std::size(widths)); ++c)
        m_table->setColumnWidth(c, widths[c]);

    auto add = [this](const QString &title, auto slot) {
        QAction *action = m_menu->addAction(title);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("Copy Source Addresses"), [this] { copySelectedAddresses(AddressField::Source); });
    add(QStringLiteral("Copy Destination Addresses"), [this] { copySelectedAddresses(AddressField::Destination); });
    m_menu->addSeparator();
    add(QStringLiteral("Add Source Addresses to Main Block List"),
        [this] { sendAddressesToBlockList(AddressField::Source); });
    add(QStringLiteral("Add Destination Addresses to Main Block List"),
        [this] { sendAddressesToBlockList(AddressField::Destination); });
    m_menu->addSeparator();
    // The submenu depends on the selected rows, so its entries are not made here but by
    // rebuildIgnoreMenu(), which clears and refills it.
    addRebuiltSubmenu(m_menu, m_ignoreMenu, [this] { rebuildIgnoreMenu(m_ignoreMenu); });
    m_menu->addSeparator();
    // Help has nothing to show here.
    m_menu->addAction(QStringLiteral("Help"));
    m_table->setContextMenu(m_menu);
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this] { reverseSelectedRows(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

TRVLogsViewController::~TRVLogsViewController()
{
    // Zero means that viewDidLoad() never ran and there is no observer to remove.
    if (m_quitObserver)
        DistributedNotificationCenter::defaultCenter().removeObserver(m_quitObserver);
}

void TRVLogsViewController::viewDidLoad()
{
    // Uses the mode set beforehand, so setNeedrealtime(true) has to come first: in query mode
    // without bounds loadLogs() would only empty the table.
    loadLogs(m_needrealtime, std::nullopt, std::nullopt, 5);
    m_quitObserver = DistributedNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("tarvoIsQuitting"), QString(), [](const DistributedNotification &) { QCoreApplication::quit(); });
}

void TRVLogsViewController::printQueryError(const XPCError &error)
{
    m_context.print(QStringLiteral("PF Log Viewer XPC Error: ") + error.localizedDescription());
    setStatus(ServiceRefusal::logReadProblem(error));
}

void TRVLogsViewController::setStatus(const QString &text)
{
    if (showStatus)
        showStatus(text);
}

// Sets the status in two steps: at once from what can be told locally, then again when the
// daemon's own state arrives. The first step also clears the text of an earlier load when there is
// no problem.
void TRVLogsViewController::reportAnswer(bool empty)
{
    // No rows may mean no records, or a database the daemon could not read.
    const QString problem = empty ? logDatabaseProblem().value_or(QString()) : QString();
    setStatus(problem);
    // A damaged database the daemon kept aside, or writes that fail now,
    // are the daemon's to tell; a daemon that does not know the question
    // leaves the status as it is.
    const std::shared_ptr<XPCConnection> connection = m_context.helper().connection();
    if (!connection)
        return;
    // The view may be gone, or a newer load begun, by the time the daemon replies. The pointer
    // guards against the first; the generation keeps a late state from overwriting the newer
    // load's status.
    const QPointer<TRVLogsViewController> self(this);
    const quint64 generation = m_generation;
    auto proxy = connection->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>([](const XPCError &) {});
    proxy->getLogDatabaseStateWithReply([self, generation, problem](QString state) {
        // Widgets may only be touched on the GUI thread, so the reply is handed to the main queue,
        // and the view and generation are tested there, right before use.
        DispatchQueue::main().async([self, generation, problem, state] {
            if (self && generation == self->m_generation && !state.isEmpty())
                self->setStatus(problem.isEmpty() ? state : problem + QLatin1Char('\n') + state);
        });
    });
}

// In query mode both bounds are needed, in epoch seconds, and the count is ignored. In real-time
// mode the bounds are ignored: the query runs from the start of today until now, and the count
// limits the rows shown (5 when none is given, no limit when 0).
void TRVLogsViewController::loadLogs(bool realtime, std::optional<double> from, std::optional<double> to,
                                     std::optional<int> count)
{
    const QRegularExpression saved = m_proxy->filterRegularExpression();
    m_proxy->setFilterRegularExpression(QRegularExpression());
    m_model->clear();
    // Replies of earlier loads still on their way find a newer generation.
    const quint64 generation = ++m_generation;

    if (!realtime) {
        m_needrealtime = false;
        m_context.print(QStringLiteral("query from ") + (from ? epochText(*from) : QString()) + QStringLiteral(" to ") +
                        (to ? epochText(*to) : QString()));
        // A query without both bounds sends nothing and leaves the table empty. The generation has
        // already been raised, so an answer still on its way cannot fill it either.
        if (!from || !to)
            return;
    } else {
        m_needrealtime = true;
    }
    const std::shared_ptr<XPCConnection> connection = m_context.helper().connection();
    if (!connection) {
        setStatus(QStringLiteral("pfrecordd is not reachable"));
        return;
    }
    QPointer<TRVLogsViewController> self(this);
    // The answer is read as a table where it lies in the reply.
    auto proxy = connection->remoteObjectViewProxyWithErrorHandler<PFRecorddRowsView>([self](const XPCError &e) {
        DispatchQueue::main().async([self, e] {
            if (self)
                self->printQueryError(e);
        });
    });
    if (!proxy)
        return;
    if (realtime) {
        const int limit = count.value_or(5);
        proxy->doQueryFromEpochFrom(startOfTodayEpoch(), nowEpoch(), [self, limit, saved, generation](XPCRecordTable rows) {
            DispatchQueue::main().async([self, rows = std::move(rows), limit, saved, generation] {
                if (self)
                    self->addFirstRows(rows, limit, saved, generation);
            });
        });
    } else {
        proxy->doQueryFromEpochFrom(*from, *to, [self, saved, generation](XPCRecordTable rows) {
            DispatchQueue::main().async([self, rows = std::move(rows), saved, generation] {
                if (self)
                    self->addAllRows(rows, saved, generation);
            });
        });
    }
}

// Preset 1 is today and preset 2 the last seven days; other values go back to real time with five
// rows. The week is 604800 seconds (7 x 86400), so a now of 1000000 asks from 395200. It is a
// sliding span, not one that starts at midnight.
void TRVLogsViewController::selectPreset(int index)
{
    const double now = nowEpoch();
    switch (index) {
    case 1:
        loadLogs(false, startOfTodayEpoch(), now, std::nullopt);
        break;
    case 2:
        loadLogs(false, now - 604800, now, std::nullopt);
        break;
    default:
        loadLogs(true, std::nullopt, std::nullopt, 5);
        break;
    }
}

// The limit counts the rows that pass the ignore list, not the rows read. With a limit of 5 and
// the first three rows ignored, rows 0 to 2 are skipped and rows 3 to 7 shown.
void TRVLogsViewController::addFirstRows(const XPCRecordTable &rows, int limit, const QRegularExpression &predicate,
                                         quint64 generation)
{
    if (generation != m_generation)
        return;
    // Held for the whole loop, so that all rows are tested against the same compiled filters.
    const std::shared_ptr<const ExclusionFilters> filters = m_context.filters();
    const TRVLog::TableColumns c(rows);
    std::vector<std::shared_ptr<TRVLog>> logs;
    int added = 0;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (isLogRecordExcluded(*filters, rows.text(r, c.srcip), rows.text(r, c.srcport), rows.text(r, c.dstip),
                                rows.text(r, c.dstport)))
            continue;
        logs.push_back(TRVLog::create(rows, r, c, m_context.logEnvironment));
        // A limit of 0 is never reached: every passing row is shown.
        if (++added == limit)
            break;
    }
    m_model->append(std::move(logs));
    m_proxy->setFilterRegularExpression(predicate);
    // Judged by the reply, not by what is shown: when the ignore list hides every row, the
    // database has still answered and is not asked for a problem.
    reportAnswer(rows.isEmpty());
}

// Unlike addFirstRows(), this applies neither a limit nor the ignore list, so a range also shows
// records whose address or port is ignored.
void TRVLogsViewController::addAllRows(const XPCRecordTable &rows, const QRegularExpression &predicate,
                                       quint64 generation)
{
    if (generation != m_generation)
        return;
    const TRVLog::TableColumns c(rows);
    std::vector<std::shared_ptr<TRVLog>> logs;
    logs.reserve(size_t(rows.size()));
    for (qsizetype r = 0; r < rows.size(); ++r)
        logs.push_back(TRVLog::create(rows, r, c, m_context.logEnvironment));
    m_model->append(std::move(logs));
    m_proxy->setFilterRegularExpression(predicate);
    reportAnswer(rows.isEmpty());
}

void TRVLogsViewController::insertLiveRow(const QVariantMap &row)
{
    m_model->prepend(TRVLog::create(row, m_context.logEnvironment));
    if (m_model->rowCount() > kLiveRowLimit)
        m_model->removeLast();
}

// In query mode live records are dropped, so the table keeps just the answer for its range.
void TRVLogsViewController::takeLiveRecord(const LiveRecord &record)
{
    if (m_needrealtime)
        insertLiveRow(liveRecordToRow(record.dictionary));
}

// Loads again because rows hidden before may now pass, and the other way round. The row count is
// read before loadLogs() empties the model, so a table of 40 rows asks for up to 40 passing ones;
// an empty table passes 0, which means no limit. A range is not filtered by the list and needs no
// new load.
void TRVLogsViewController::exclusionsChanged()
{
    if (m_needrealtime)
        loadLogs(true, std::nullopt, std::nullopt, m_model->rowCount());
}

std::vector<std::shared_ptr<TRVLog>> TRVLogsViewController::selectedLogs() const
{
    std::vector<std::shared_ptr<TRVLog>> logs;
    if (!m_table->selectionModel())
        return logs;
    // The selection is in the proxy's rows, which differ from the model's once the table is sorted
    // or filtered, so each index is mapped back first. The shared pointers keep the records alive
    // even if a live insert pushes them out of the model meanwhile.
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        if (auto log = m_model->log(m_proxy->mapToSource(index).row()))
            logs.push_back(std::move(log));
    return logs;
}

void TRVLogsViewController::reverseSelectedRows()
{
    // Records already looked up are skipped. The block holds the log by reference, so it has to
    // finish before runAsQueue() returns.
    for (const auto &log : selectedLogs())
        if (!log->hasBeenReversed)
            ViewerContext::runAsQueue(m_context.reverseQueue(), [&log] { log->startReverseLookups(); });
}

// Gives one line for each selected row, in selection order, with repeats and empty addresses kept,
// so the printed number is the number of rows. With nothing selected the clipboard ends up with an
// empty text.
void TRVLogsViewController::copySelectedAddresses(AddressField field)
{
    QStringList addresses;
    for (const auto &log : selectedLogs())
        addresses << (field == AddressField::Source ? log->srcip : log->dstip);
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(addresses.join(QLatin1Char('\n')));
    m_context.print(QStringLiteral("copied %1 %2 addresses")
                        .arg(addresses.size())
                        .arg(field == AddressField::Source ? QStringLiteral("src") : QStringLiteral("dst")));
}

void TRVLogsViewController::sendAddressesToBlockList(AddressField field)
{
    QStringList addresses;
    for (const auto &log : selectedLogs())
        addresses << (field == AddressField::Source ? log->srcip : log->dstip);
    // Here, unlike in copying, each address counts once and empty ones go: rows with A, A, B and
    // an empty text hand over A and B.
    addresses.removeDuplicates();
    addresses.removeAll(QString());
    // Asked before the test for an empty list, so a refusal is told even when there would be
    // nothing to add.
    const blocklist::Handoff handoff = blocklist::blockListHandoffNow(addresses, m_context.bundlePath());
    if (std::holds_alternative<blocklist::Refused>(handoff)) {
        showAlert(refusalAlert(blocklist::kBlockListAction));
        return;
    }
    if (addresses.isEmpty()) {
        showAlert(nothingToAddAlert());
        return;
    }
    if (std::holds_alternative<blocklist::Post>(handoff))
        m_context.print(QStringLiteral("add %1 addresses to Tarvo Black List...").arg(addresses.size()));
    performTellingHandoff(handoff, addresses);
}

// Builds the entries from the first selected row alone, however many are selected. The IP version
// is judged by the destination address and used for the source and both ports too. Without a
// selection the menu stays empty, since the old entries are cleared first.
void TRVLogsViewController::rebuildIgnoreMenu(QMenu *menu)
{
    menu->clear();
    const auto logs = selectedLogs();
    if (logs.empty())
        return;
    const std::shared_ptr<TRVLog> &row = logs.front();
    const bool ipv6 = isIPv6Text(row->dstip);
    const int version = ipv6 ? 6 : 4;
    const AddressExclusions source = exclusionsForAddress(row->srcip, ipv6);
    const AddressExclusions destination = exclusionsForAddress(row->dstip, ipv6);
    const TRVExclusion items[] = {
        source.address,
        source.subnet,
        destination.address,
        destination.subnet,
        TRVExclusion{QStringLiteral("port"), row->dstport, {}, {}, version},
        TRVExclusion{QStringLiteral("port"), row->srcport, {}, {}, version},
    };
    for (const TRVExclusion &exclusion : items) {
        QAction *action = menu->addAction(ignoreItemTitle(exclusion));
        // The entry is captured by value, because the array is gone by the time the action is
        // triggered.
        connect(action, &QAction::triggered, this, [this, exclusion] { m_context.addExclusion(exclusion); });
    }
}
