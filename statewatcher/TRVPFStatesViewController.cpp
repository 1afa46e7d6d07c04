#include "statewatcher/TRVPFStatesViewController.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "protocols/client/BlockListHandoff.h"
#include "statewatcher/TRVStatesTextFieldCell.h"
#include "statewatcher/WatcherContext.h"
#include "statewatcher/XPCHelper.h"
#include "ui/common/HandoffAlert.h"
#include "ui/common/RefusalAlert.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <unordered_map>

namespace statewatcher {

std::optional<QString> killTargetTitle(const std::vector<const TRVState *> &selection)
{
    if (selection.size() != 1)
        return std::nullopt;
    return QStringLiteral("Kill all states with ") + selection.front()->ip;
}

std::optional<quint32> parseFlowHash(const QString &text)
{
    const std::optional<quint64> value = parseUnsigned64(text);
    if (!value || *value > 0xffffffffULL)
        return std::nullopt;
    return quint32(*value);
}

QStringList uniqueAddresses(const std::vector<const TRVState *> &selection)
{
    QStringList addresses;
    QSet<QString> seen;
    for (const TRVState *row : selection)
        if (!row->ip.isEmpty() && !seen.contains(row->ip)) {
            seen.insert(row->ip);
            addresses << row->ip;
        }
    return addresses;
}

// What the chain's work off the main thread shares with the controller.
// The rows and the last reply are the worker's alone.
struct TRVPFStatesViewController::Shared {
    ChainState state;   // statesQueue only
    SortOrder sort;     // statesQueue only
    PortNames names;
    std::atomic<int> filter{0};
    std::atomic<bool> reverseIP{true};
    std::atomic<bool> stopped{false};
    std::atomic<quint64> requests{0};
    std::atomic<quint64> pending{0};   // the request whose outcome is awaited
    std::shared_ptr<DispatchQueue> statesQueue;
    std::shared_ptr<DispatchQueue> pfUpdateQueue;
    std::shared_ptr<XPCHelper> helper;
    std::chrono::milliseconds replyTimeout{30000};

    // The first of reply, error and time-out decides a request.
    bool claim(quint64 request)
    {
        quint64 expected = request;
        return pending.compare_exchange_strong(expected, 0);
    }
};

TRVPFStatesViewController::TRVPFStatesViewController(WatcherContext &context, const QVariantMap &info, QWidget *parent)
    : QWidget(parent), m_context(context), m_shared(std::make_shared<Shared>())
{
    const QVariant filter = info.value(QStringLiteral("stateFilter"));
    const QVariant reverse = info.value(QStringLiteral("reverseIP"));
    const auto isInteger = [](const QVariant &v) {
        return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int;
    };
    m_statesfilter = isInteger(filter) ? int(filter.toLongLong()) : 0;
    m_reverseIP = isInteger(reverse) ? reverse.toLongLong() != 0 : false;
    m_shared->filter = m_statesfilter;
    m_shared->reverseIP = m_reverseIP;
    m_shared->names = context.portNames;
    m_shared->statesQueue = context.statesQueue();
    m_shared->pfUpdateQueue = context.pfUpdateQueue();
    m_shared->helper = context.sharedXPCHelper();
    m_shared->replyTimeout = context.options().replyTimeout;

    auto environment = std::make_shared<ReverseEnvironment>();
    environment->makeQuery = context.options().makeQuery;
    environment->timeout = context.options().reverseTimeout;
    std::weak_ptr<int> alive = m_alive;
    environment->reverseShown = [this, alive] { return alive.lock() && m_reverseIP; };
    environment->changed = [this, alive](TRVState &) {
        if (alive.lock())
            m_model->rowTextsChanged();
    };
    m_reverse = environment;

    m_model = new StatesModel(this);
    m_table = new TRVTableView(this);
    m_table->setModel(m_model);
    m_cell = new TRVStatesTextFieldCell(this);
    m_table->setItemDelegate(m_cell);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    // Fixed rows keep a million of them cheap to lay out.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(TRVTableView::kRowHeight);
    m_table->setIconSize(QSize(12, 12));
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // Every column as wide as its texts and title where the window has
    // room (the widest give way first where it has not), so that the
    // table scrolls sideways only when even the titles do not fit.
    // Measured on the rows in view: a million rows are never all measured.
    m_table->verticalHeader()->setResizeContentsPrecision(0);
    m_table->setColumnsFitWidth(true);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &TRVPFStatesViewController::sortChanged);

    m_menu = new QMenu(this);
    auto add = [this](const QString &title, auto slot) {
        QAction *action = m_menu->addAction(title);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("Kill Selected States"), [this] { killSelectedStates(); });
    m_itemKillTarget = add(QStringLiteral("Kill all states with "), [this] { killStatesOfTargets(); });
    add(QStringLiteral("Kill All States"), [this] { killAllStates(); });
    m_menu->addSeparator();
    add(QStringLiteral("Copy Remote Addresses"), [this] { copyRemoteAddresses(); });
    add(QStringLiteral("Reverse Lookup"), [this] { reverseSelectedStates(); });
    m_menu->addSeparator();
    add(QStringLiteral("Add Remote Addresses to Main Block List"), [this] { blockRemoteAddresses(); });
    connect(m_menu, &QMenu::aboutToShow, this, [this] { updateKillTargetItem(); });
    m_table->setContextMenu(m_menu);
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this] { reverseSelectedStates(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
}

TRVPFStatesViewController::~TRVPFStatesViewController()
{
    m_shared->stopped = true;
    if (*m_releasing > 0) {
        // The worker may be letting go of shown rows: the table's hold on
        // them ends after it, and the rows end on this thread.
        auto rows = std::make_shared<std::vector<StatePtr>>(m_model->setRows({}));
        m_shared->statesQueue->async([rows] { DispatchQueue::main().async([rows] { rows->clear(); }); });
    }
    if (m_quitObserver)
        DistributedNotificationCenter::defaultCenter().removeObserver(m_quitObserver);
}

void TRVPFStatesViewController::viewDidLoad()
{
    m_chainStarted = true;
    m_quitObserver = DistributedNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("tarvoIsQuitting"), QString(), [this](const DistributedNotification &) { terminate(); });
    getStates();
}

void TRVPFStatesViewController::terminate()
{
    QCoreApplication::quit();
}

// ---- the fetch chain ----

void TRVPFStatesViewController::getStates()
{
    std::weak_ptr<Shared> weak = m_shared;
    std::weak_ptr<int> alive = m_alive;
    TRVPFStatesViewController *self = this;
    DispatchQueue::global().async([weak, alive, self] {
        const std::shared_ptr<Shared> shared = weak.lock();
        if (!shared || shared->stopped)
            return;
        const auto failed = [alive, self](const QString &description) {
            DispatchQueue::main().async([alive, self, description] {
                if (alive.lock())
                    self->requestFailed(description);
            });
        };
        // The queue is held only while the request is handed over.
        shared->pfUpdateQueue->sync([&] {
            shared->pfUpdateQueue->suspend();
            const quint64 request = ++shared->requests;
            shared->pending = request;
            auto proxy = shared->helper->statesProxy([weak, request, failed](const XPCError &error) {
                if (auto s = weak.lock(); s && s->claim(request))
                    failed(error.description());
            });
            if (!proxy) {
                shared->claim(request);
                failed(QStringLiteral("no helper interface"));
                return;
            }
            proxy->getPFStatesWithReply([weak, alive, self, request](XPCRecordTable reply) {
                const std::shared_ptr<Shared> s = weak.lock();
                if (!s || !s->claim(request))
                    return;
                processOnWorker(s, alive, self, std::move(reply));
            });
            const std::chrono::milliseconds timeout = shared->replyTimeout;
            DispatchQueue::global().asyncAfter(timeout, [weak, request, failed, timeout] {
                const std::shared_ptr<Shared> s = weak.lock();
                if (!s || !s->claim(request))
                    return;
                XPCError error;
                error.code = XPCError::ConnectionInterrupted;
                error.reason = QStringLiteral("no reply to getPFStatesWithReply: within %1 s")
                                   .arg(double(timeout.count()) / 1000.0);
                s->helper->print(XPCHelper::errorLine(error));
                failed(error.description());
            });
        });
        shared->pfUpdateQueue->resume();
    });
}

void TRVPFStatesViewController::processOnWorker(const std::shared_ptr<Shared> &shared, std::weak_ptr<int> alive,
                                                TRVPFStatesViewController *self, XPCRecordTable reply)
{
    std::weak_ptr<Shared> weak = shared;
    shared->statesQueue->async([weak, alive, self, reply = std::move(reply)]() mutable {
        const std::shared_ptr<Shared> s = weak.lock();
        if (!s)
            return;
        // No other reply is compared until this one is applied.
        s->statesQueue->suspend();
        ChainState previous;
        auto changes = std::make_shared<CycleChanges>(
            processReply(s->state, std::move(reply), s->filter, s->reverseIP, s->names, s->sort, &previous));
        std::shared_ptr<DispatchQueue> queue = s->statesQueue;
        DispatchQueue::main().async([alive, self, changes, queue] {
            if (!alive.lock()) {
                queue->resume();
                return;
            }
            self->applyChanges(std::move(*changes), true);
        });
        // The last reply goes here, while the main thread applies the changes.
        previous.rows.clear();
        s->state.spareRows = std::move(previous.rows);
    });
}

void TRVPFStatesViewController::receiveStates(XPCRecordTable reply)
{
    processOnWorker(m_shared, m_alive, this, std::move(reply));
}

void TRVPFStatesViewController::receiveStates(const QVariantMap &reply)
{
    receiveStates(XPCRecordTable::fromMap(reply));
}

void TRVPFStatesViewController::requestFailed(const QString &description)
{
    if (m_shared->stopped)
        return;
    setStatus(QStringLiteral("Cannot read the PF states: %1").arg(description));
    const auto frequencyWait = std::chrono::milliseconds(qint64(frequency * 1000));
    // The first retry waits as long as a cycle does; each further one twice as long, up to the limit.
    m_retryDelay = std::min(m_retryDelay.count() == 0 ? frequencyWait : m_retryDelay * 2,
                            m_context.options().maxRetryDelay);
    std::weak_ptr<int> alive = m_alive;
    DispatchQueue::main().asyncAfter(m_retryDelay, [this, alive] {
        if (alive.lock())
            getStates();
    });
}

void TRVPFStatesViewController::applyChanges(CycleChanges changes, bool cycle)
{
    // The whole cycle in one step, in this order: refreshes, additions,
    // removals, then a single sort.
    // A million rows, each its own first touch in this step: fetched a few ahead.
    constexpr size_t ahead = 8;
    for (size_t i = 0, n = changes.refreshed.size(); i < n; ++i) {
        if (i + ahead < n)
            __builtin_prefetch(changes.refreshed[i + ahead].row);
        const CycleChanges::Refresh &r = changes.refreshed[i];
        r.row->applyRefresh(r.values, changes.texts.data());
    }
    std::vector<StatePtr> shownBefore = adoptRows(std::move(changes.order));
    if (m_reverseIP)
        for (StatePtr &row : changes.added)
            reverseIfNeeded(std::move(row));
    // With reverse lookup off the new rows are still listed here.
    releaseRows(std::move(shownBefore), std::move(changes.added), std::move(changes.removed));
    // The replaced texts are let go on the worker, before its next cycle,
    // which writes into the same storage again.
    if (!changes.texts.empty() || !changes.refreshed.empty()) {
        auto replaced = std::make_shared<CycleChanges>();
        replaced->texts.swap(changes.texts);
        replaced->refreshed.swap(changes.refreshed);
        std::weak_ptr<Shared> weak = m_shared;
        m_shared->statesQueue->async([weak, replaced] {
            replaced->texts.clear();
            replaced->refreshed.clear();
            if (const std::shared_ptr<Shared> s = weak.lock()) {
                s->state.spareTexts = std::move(replaced->texts);
                s->state.spareRefreshed = std::move(replaced->refreshed);
            }
        });
    }
    if (cycle)
        finishCycle();
    else
        m_shared->statesQueue->resume();
}

std::vector<StatePtr> TRVPFStatesViewController::adoptRows(std::optional<std::vector<StatePtr>> order)
{
    if (!order) {
        // The same rows in the same order: only their values changed.
        m_model->rowValuesChanged();
        return {};
    }
    // The selection, the current row and the scroll position follow the rows.
    QItemSelectionModel *selection = m_table->selectionModel();
    std::unordered_map<const TRVState *, bool> selected;
    for (const QModelIndex &index : selection->selectedRows())
        selected.emplace(m_model->row(index.row()), true);
    const TRVState *current = m_model->row(selection->currentIndex().row());
    const int currentColumn = std::max(0, selection->currentIndex().column());
    const int scroll = m_table->verticalScrollBar()->value();

    std::vector<StatePtr> before = m_model->setRows(std::move(*order));

    if (!selected.empty() || current) {
        QItemSelection restored;
        int first = -1;
        int newCurrent = -1;
        const std::vector<StatePtr> &rows = m_model->rows();
        const int last = m_model->columnCount() - 1;
        for (int i = 0; i <= int(rows.size()); ++i) {
            const bool in = i < int(rows.size()) && selected.count(rows[size_t(i)].get());
            if (i < int(rows.size()) && rows[size_t(i)].get() == current)
                newCurrent = i;
            if (in && first < 0)
                first = i;
            if (!in && first >= 0) {
                restored.select(m_model->index(first, 0), m_model->index(i - 1, last));
                first = -1;
            }
        }
        if (newCurrent >= 0)
            selection->setCurrentIndex(m_model->index(newCurrent, currentColumn), QItemSelectionModel::NoUpdate);
        selection->select(restored, QItemSelectionModel::Select);
    }
    m_table->verticalScrollBar()->setValue(scroll);
    return before;
}

void TRVPFStatesViewController::releaseRows(std::vector<StatePtr> shownBefore, std::vector<StatePtr> added,
                                            std::vector<StatePtr> removed)
{
    if (shownBefore.empty() && added.empty() && removed.empty())
        return;
    // A million references and the rows that left are let go on the worker,
    // not in this step. A row is let go on the main thread when its lookup
    // runs or anything but these two lists holds it (a lookup about to
    // start): those are kept here until the worker is done.
    // The rows the table still shows are held by it meanwhile (see the
    // destructor); a removed row held by the two lists alone, without a
    // lookup, can be reached by nobody else.
    std::vector<StatePtr> keep;
    for (StatePtr &row : removed)
        if (row->lookupRunning() || row.use_count() > 2)
            keep.push_back(std::move(row));
    removed.clear();   // each is held by the shown list still, or goes here
    auto rows = std::make_shared<std::array<std::vector<StatePtr>, 2>>();
    (*rows)[0] = std::move(shownBefore);
    (*rows)[1] = std::move(added);   // shown now, held by the table
    auto kept = std::make_shared<std::vector<StatePtr>>(std::move(keep));
    ++*m_releasing;
    std::weak_ptr<Shared> weak = m_shared;
    m_shared->statesQueue->async([rows, kept, weak, releasing = m_releasing] {
        for (std::vector<StatePtr> &list : *rows)
            list.clear();
        // The order the table showed before holds the next order, on this
        // queue as the sort runs: no fresh pages for a million rows.
        if (const std::shared_ptr<Shared> s = weak.lock())
            if ((*rows)[0].capacity() > s->state.sortScratch.spareOrder.capacity())
                s->state.sortScratch.spareOrder = std::move((*rows)[0]);
        if (!kept->empty())
            DispatchQueue::main().async([kept] { kept->clear(); });
        --*releasing;
    });
}

void TRVPFStatesViewController::finishCycle()
{
    m_shared->statesQueue->resume();
    m_retryDelay = std::chrono::milliseconds(0);
    setStatus(QString());
    ++m_finishedCycles;
    emit cycleFinished();
    if (!m_chainStarted)
        return;
    std::weak_ptr<int> alive = m_alive;
    DispatchQueue::main().asyncAfter(std::chrono::milliseconds(qint64(frequency * 1000)), [this, alive] {
        if (alive.lock())
            getStates();
    });
}

void TRVPFStatesViewController::setStatus(const QString &text)
{
    if (m_status == text)
        return;
    m_status = text;
    emit statusChanged(text);
}

// ---- settings ----

void TRVPFStatesViewController::setStatesfilter(int filter)
{
    m_statesfilter = filter;
    m_shared->filter = filter;
}

void TRVPFStatesViewController::setReverseIP(bool on)
{
    m_reverseIP = on;
    m_shared->reverseIP = on;
}

void TRVPFStatesViewController::applyStatesFilter()
{
    std::weak_ptr<Shared> weak = m_shared;
    std::weak_ptr<int> alive = m_alive;
    const int filter = m_statesfilter;
    const SortOrder sort = m_sort;
    m_shared->statesQueue->async([weak, alive, self = this, filter, sort] {
        const std::shared_ptr<Shared> s = weak.lock();
        if (!s)
            return;
        s->statesQueue->suspend();
        s->sort = sort;
        auto moved = std::make_shared<CycleChanges>(applyFilter(s->state, filter, s->reverseIP, s->names, sort));
        std::shared_ptr<DispatchQueue> queue = s->statesQueue;
        DispatchQueue::main().async([alive, self, moved, queue] {
            if (!alive.lock()) {
                queue->resume();
                return;
            }
            self->applyChanges(std::move(*moved), false);
        });
    });
}

void TRVPFStatesViewController::applyReverseSetting()
{
    for (const StatePtr &row : m_model->rows()) {
        if (!m_reverseIP) {
            row->setRemotestring(row->ip);
        } else if (row->hasBeenReversed) {
            row->setRemotestring(row->reversedIP.isEmpty() ? row->ip : row->reversedIP);
        } else {
            row->setRemotestring(row->ip);
            scheduleReverseLookup(row);
        }
    }
    m_model->rowTextsChanged();
    if (m_sort.column == columnRemote)
        resort();
}

void TRVPFStatesViewController::sortChanged(int column, Qt::SortOrder order)
{
    m_sort = SortOrder{column, order == Qt::DescendingOrder};
    resort();
}

void TRVPFStatesViewController::resort()
{
    std::weak_ptr<Shared> weak = m_shared;
    std::weak_ptr<int> alive = m_alive;
    const SortOrder sort = m_sort;
    m_shared->statesQueue->async([weak, alive, self = this, sort] {
        const std::shared_ptr<Shared> s = weak.lock();
        if (!s)
            return;
        s->statesQueue->suspend();
        s->sort = sort;
        auto order = std::make_shared<std::optional<std::vector<StatePtr>>>(sortedRows(s->state, sort));
        std::shared_ptr<DispatchQueue> queue = s->statesQueue;
        DispatchQueue::main().async([alive, self, order, queue] {
            if (alive.lock())
                self->adoptRows(std::move(*order));
            queue->resume();
        });
    });
}

// ---- reverse lookup ----

namespace {

// The reverse queue puts the starts in one order, one at a time.
void scheduleOn(DispatchQueue &queue, StatePtr row, const std::shared_ptr<const ReverseEnvironment> &environment)
{
    queue.sync([&] {
        DispatchQueue::main().async([row = std::move(row), environment] { row->startReverseLookup(environment); });
    });
}

} // namespace

void TRVPFStatesViewController::reverseIfNeeded(StatePtr row)
{
    std::shared_ptr<const ReverseEnvironment> environment = m_reverse;
    std::shared_ptr<DispatchQueue> queue = m_context.reverseQueue();
    DispatchQueue::global().async([row = std::move(row), environment, queue]() mutable {
        if (!row->hasBeenReversed)
            scheduleOn(*queue, std::move(row), environment);
        else   // rows are let go on the main thread
            DispatchQueue::main().async([row = std::move(row)] {});
    });
}

void TRVPFStatesViewController::scheduleReverseLookup(StatePtr row)
{
    scheduleOn(*m_context.reverseQueue(), std::move(row), m_reverse);
}

// ---- actions ----

std::vector<StatePtr> TRVPFStatesViewController::selectedStates() const
{
    QModelIndexList indexes = m_table->selectionModel()->selectedRows();
    std::sort(indexes.begin(), indexes.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    std::vector<StatePtr> rows;
    for (const QModelIndex &index : indexes)
        if (index.row() >= 0 && size_t(index.row()) < m_model->rows().size())
            rows.push_back(m_model->rows()[size_t(index.row())]);
    return rows;
}

std::vector<const TRVState *> TRVPFStatesViewController::selectedRows() const
{
    std::vector<const TRVState *> rows;
    for (const StatePtr &row : selectedStates())
        rows.push_back(row.get());
    return rows;
}

// A user who is not an administrator is refused each kill: told once for
// the click, however many states it asked for.
const QString kKillStates = QStringLiteral("kill states");

void TRVPFStatesViewController::killSelectedStates()
{
    const auto refused = tellingRefusal(kKillStates);
    for (const TRVState *row : selectedRows()) {
        const std::optional<quint32> state = parseFlowHash(row->flowhash);
        if (!state)
            continue;
        if (auto proxy = m_context.xpcHelper().proxy(refused))
            proxy->flushStateWithState(*state);
    }
}

void TRVPFStatesViewController::killStatesOfTargets()
{
    const auto refused = tellingRefusal(kKillStates);
    for (const TRVState *row : selectedRows())
        if (auto proxy = m_context.xpcHelper().proxy(refused))
            proxy->flushStatesWithSource(QString(), row->ip);
}

void TRVPFStatesViewController::killAllStates()
{
    if (auto proxy = m_context.xpcHelper().proxy(tellingRefusal(kKillStates)))
        proxy->flushAllStates();
}

void TRVPFStatesViewController::reverseSelectedStates()
{
    for (StatePtr &row : selectedStates())
        reverseIfNeeded(std::move(row));
}

void TRVPFStatesViewController::copyRemoteAddresses()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(uniqueAddresses(selectedRows()).join(QLatin1Char('\n')));
}

void TRVPFStatesViewController::blockRemoteAddresses()
{
    const std::vector<const TRVState *> rows = selectedRows();
    const QStringList addresses = uniqueAddresses(rows);
    const blocklist::Handoff handoff = blocklist::blockListHandoffNow(addresses, m_context.bundlePath());
    if (std::holds_alternative<blocklist::Refused>(handoff)) {
        showAlert(refusalAlert(blocklist::kBlockListAction));
        return;
    }
    if (addresses.isEmpty()) {
        showAlert(nothingToAddAlert());
        return;
    }
    // The kills are this click's part of blocking the addresses: a refusal
    // is told as the click, not as a kill the user never asked for.
    const auto refused = tellingRefusal(blocklist::kBlockListAction);
    for (const TRVState *row : rows)
        if (auto proxy = m_context.xpcHelper().proxy(refused))
            proxy->flushStatesWithSource(QString(), row->ip);
    performTellingHandoff(handoff, addresses, HandoffBeside::StatesEnded);
}

void TRVPFStatesViewController::updateKillTargetItem()
{
    const std::optional<QString> title = killTargetTitle(selectedRows());
    m_itemKillTarget->setVisible(title.has_value());
    if (title)
        m_itemKillTarget->setText(*title);
}

} // namespace statewatcher
