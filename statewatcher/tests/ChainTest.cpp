// The fetch chain against the scripted service: cycles, filters, failures,
// the pure diff and filter rules, and the actions on selected rows.
#include "WatcherFixture.h"

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PostAsUser.h"
#include "platform/system/Workspace.h"
#include "statewatcher/StatesChain.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/tests/RowClicks.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QScopeGuard>

using namespace statewatcher;
using namespace statewatcher::testing;
using fixture::Flow;

namespace {

Flow flow(quint32 hash, const char *proto = "tcp", int remotePort = 443, int localPort = 51000,
          const char *remote = "203.0.113.45")
{
    Flow f;
    f.flowhash = hash;
    f.proto = QString::fromLatin1(proto);
    f.remotePort = remotePort;
    f.localPort = localPort;
    f.remote = QString::fromLatin1(remote);
    if (f.proto == QLatin1String("udp")) {
        f.src = QStringLiteral("MULTIPLE");
        f.dst = QStringLiteral("MULTIPLE");
    }
    return f;
}

} // namespace

TEST(StatesDiff, KeysOfBothReplies)
{
    const QVariantMap previous = fixture::reply({flow(1), flow(2), flow(3)});
    const QVariantMap reply = fixture::reply({flow(2), flow(3), flow(4), flow(5)});
    const StatesDiff diff = diffStates(previous, reply);
    EXPECT_EQ(diff.removed, QStringList{"1"});
    EXPECT_EQ(diff.added, (QStringList{"4", "5"}));
    EXPECT_EQ(diff.kept, (QStringList{"2", "3"}));
    EXPECT_EQ(diffStates({}, reply).added.size(), 4);
    EXPECT_EQ(diffStates(previous, {}).removed.size(), 3);
}

TEST(StatesFilter, Table)
{
    struct Case {
        int filter;
        Flow f;
        FilterDecision expected;
    };
    const Case cases[] = {
        {0, flow(1, "udp", 53), FilterDecision::added},
        {0, flow(1, "udp", 123), FilterDecision::added},
        {1, flow(1, "udp", 53), FilterDecision::skipped},
        {1, flow(1, "udp", 123), FilterDecision::skipped},
        {1, flow(1, "tcp", 53), FilterDecision::added},
        {2, flow(1, "udp", 53), FilterDecision::dropped},
        {2, flow(1, "udp", 123), FilterDecision::added},
        {2, flow(1, "udp", 40000, 53), FilterDecision::added},   // a local port 53 stays
        {2, flow(1, "icmp", 0), FilterDecision::added},
        {7, flow(1, "udp", 123), FilterDecision::skipped},
        {7, flow(1, "tcp", 443), FilterDecision::added},
    };
    for (const Case &c : cases)
        EXPECT_EQ(filterDecision(fixture::record(c.f), c.filter), c.expected)
            << "filter " << c.filter << " " << c.f.proto.toStdString() << " " << c.f.remotePort;
}

namespace {

// One cycle of the chain on its worker, applied as the table applies it.
struct ChainCycles {
    ChainState state;
    std::vector<StatePtr> shown;   // the table's rows, in its order

    CycleChanges run(const QVariantMap &reply, SortOrder sort = {})
    {
        CycleChanges changes = processReply(state, XPCRecordTable::fromMap(reply), 0, false, {}, sort);
        for (const CycleChanges::Refresh &r : changes.refreshed)
            r.row->applyRefresh(r.values, changes.texts.data());
        if (changes.order)
            shown = *changes.order;
        return changes;
    }
};

} // namespace

TEST(StatesChain, ALastingRowShowsWhatARefreshFromItsTextsShows)
{
    // The texts of one state's record, reply after reply: the row the chain
    // keeps must show what a row refreshed from the same texts shows.
    struct Step {
        const char *bytesin, *fourin, *bytesout, *src, *creation;
    };
    const Step steps[] = {
        {"5", "0", "100", "ESTABLISHED", "10"},
        {"5", "0", "100", "ESTABLISHED", "11"},      // nothing moved
        {"+5", "0", "100", "ESTABLISHED", "11"},     // another text of the same count
        {"2048", "0", "100", "ESTABLISHED", "12"},   // moved
        {"2048", "1", "100", "ESTABLISHED", "12"},   // the same low word past 4 GiB
        {"2048", "1", "100", "ESTABLISHED", "12"},
        {"n/a", "1", "100", "ESTABLISHED", "soon"},  // unreadable: the total stays
        {"n/a", "1", "100", "ESTABLISHED", "13"},
        {"2048", "1", "100", "ESTABLISHED", "13"},   // readable again: the same count as before it
        {"2048", "1", "100", "FIN_WAIT_2", "14"},    // another status class
        {"2048", "1", "100", "FIN_WAIT_2", "14"},
    };
    QVariantMap record = fixture::record(flow(7));
    ChainCycles chain;
    StatePtr expected;
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step &s = steps[i];
        record[QStringLiteral("bytesin")] = QString::fromLatin1(s.bytesin);
        record[QStringLiteral("fourgigabytesin")] = QString::fromLatin1(s.fourin);
        record[QStringLiteral("bytesout")] = QString::fromLatin1(s.bytesout);
        record[QStringLiteral("srcstate")] = QString::fromLatin1(s.src);
        record[QStringLiteral("creation")] = QString::fromLatin1(s.creation);
        chain.run({{QStringLiteral("7"), record}});
        if (!expected)
            expected = TRVState::fromRecord(record, false, {});
        else
            expected->updateCounters(record.value(QStringLiteral("bytesin")).toString(),
                                     record.value(QStringLiteral("bytesout")).toString(),
                                     record.value(QStringLiteral("fourgigabytesin")).toString(),
                                     record.value(QStringLiteral("fourgigabytesout")).toString(),
                                     record.value(QStringLiteral("srcstate")).toString(),
                                     record.value(QStringLiteral("dststate")).toString(),
                                     record.value(QStringLiteral("creation")).toString());
        ASSERT_EQ(chain.shown.size(), 1u);
        const TRVState &row = *chain.shown.front();
        const std::string at = "step " + std::to_string(i);
        EXPECT_EQ(row.bytesin.text(), expected->bytesin.text()) << at;
        EXPECT_EQ(row.bytesout.text(), expected->bytesout.text()) << at;
        EXPECT_EQ(row.bytesupImage(), expected->bytesupImage()) << at;
        EXPECT_EQ(row.bytesdnImage(), expected->bytesdnImage()) << at;
        EXPECT_EQ(row.totalBytes, expected->totalBytes) << at;
        EXPECT_EQ(row.bytesInValue, expected->bytesInValue) << at;
        EXPECT_EQ(row.fourGBbytesin, expected->fourGBbytesin) << at;
        EXPECT_EQ(row.srcstate, expected->srcstate) << at;
        EXPECT_EQ(row.statusCode, expected->statusCode) << at;
        EXPECT_EQ(row.color, expected->color) << at;
        EXPECT_EQ(row.creation, expected->creation) << at;
    }
}

TEST(StatesChain, StatusOrderFollowsTheRowsAndTheirStatusClasses)
{
    Flow a = flow(1), b = flow(2), c = flow(3, "icmp", 0);
    ChainCycles chain;
    const auto order = [&] {
        QStringList hashes;
        for (const StatePtr &row : chain.shown)
            hashes << row->flowhash;
        return hashes;
    };
    chain.run(fixture::reply({a, b, c}));
    EXPECT_EQ(order(), (QStringList{"3", "1", "2"}));   // icmp first (0), then established (1) in key order

    // Counters moving and equal replies keep the order the table has.
    a.bytesIn = 4096;
    EXPECT_FALSE(chain.run(fixture::reply({a, b, c})).order);
    EXPECT_FALSE(chain.run(fixture::reply({a, b, c})).order);

    // A lasting state whose status class changes moves, with nothing else changing.
    a.src = a.dst = QStringLiteral("TIME_WAIT");
    EXPECT_TRUE(chain.run(fixture::reply({a, b, c})).order);
    EXPECT_EQ(order(), (QStringList{"3", "2", "1"}));
    b.src = QStringLiteral("CLOSED");
    chain.run(fixture::reply({a, b, c}));
    EXPECT_EQ(order(), (QStringList{"3", "1", "2"}));

    // A state that goes, and one that comes.
    chain.run(fixture::reply({b, c}));
    EXPECT_EQ(order(), (QStringList{"3", "2"}));
    chain.run(fixture::reply({a, b, c, flow(4)}));
    EXPECT_EQ(order(), (QStringList{"3", "4", "1", "2"}));

    // A sort by a column sorts every cycle; its ties stay in status order.
    a.bytesIn = 10;
    b.bytesIn = 20;
    chain.run(fixture::reply({a, b, c}), SortOrder{columnBytesIn, true});
    EXPECT_EQ(order(), (QStringList{"2", "1", "3"}));
    b.bytesIn = 5;
    chain.run(fixture::reply({a, b, c}), SortOrder{columnBytesIn, true});
    EXPECT_EQ(order(), (QStringList{"1", "2", "3"}));
}

TEST_F(WatcherTest, CyclesAddRefreshAndRemoveRows)
{
    script->setTable(fixture::reply({flow(11), flow(12), flow(13, "udp", 123)}));
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));
    EXPECT_EQ(flowhashes(), (QStringList{"11", "12", "13"}));
    const TRVState *first = c->model()->rows().front().get();

    // The same reply only refreshes: the rows stay, their arrows turn grey.
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(flowhashes(), (QStringList{"11", "12", "13"}));
    bool sameRow = false;
    for (const StatePtr &row : c->model()->rows()) {
        sameRow = sameRow || row.get() == first;
        EXPECT_EQ(row->bytesupImage(), QStringLiteral("bytesup"));
    }
    EXPECT_TRUE(sameRow);

    // A state that moved and a state that went.
    Flow moved = flow(11);
    moved.bytesIn = 8192;
    script->setTable(fixture::reply({moved, flow(13, "udp", 123), flow(14)}));
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(flowhashes(), (QStringList{"11", "13", "14"}));

    // An empty reply removes every row.
    script->setTable({});
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(c->model()->rowCount(), 0);
    EXPECT_TRUE(c->statusText().isEmpty());
}

TEST_F(WatcherTest, TheNextCycleStartsFrequencyAfterTheLastFinished)
{
    script->setTable(fixture::reply({flow(1)}));
    TRVPFStatesViewController *c = makeController();
    c->frequency = 0.3;
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));
    const int before = script->count(QStringLiteral("getPFStatesWithReply:"));
    ASSERT_TRUE(waitUntil([&] { return script->count(QStringLiteral("getPFStatesWithReply:")) > before; }));
    // Measured by the service: from the answer that ended a cycle to the
    // next request. The cycle ended after its answer left, so the gap can
    // only be longer than the watcher's wait, a deadline on the same clock.
    {
        std::lock_guard lock(script->mutex);
        ASSERT_GE(script->statesAsked.size(), size_t(before + 1));
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(script->statesAsked[size_t(before)]
                                                                               - script->statesAnswered[size_t(before - 1)]);
        EXPECT_GE(gap.count(), 300);
    }
    // One request per cycle, never two at once.
    ASSERT_TRUE(cycles(1));
    EXPECT_LE(script->count(QStringLiteral("getPFStatesWithReply:")), c->finishedCycles() + 1);
}

TEST_F(WatcherTest, FiltersHideAndRelaxingRestores)
{
    script->setTable(fixture::reply({flow(1, "tcp", 443), flow(2, "udp", 53), flow(3, "udp", 123),
                                     flow(4, "udp", 40000, 53), flow(5, "icmp", 0)}));
    TRVPFStatesViewController *c = makeController(2);
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));
    EXPECT_EQ(flowhashes(), (QStringList{"1", "3", "4", "5"}));

    c->setStatesfilter(1);
    c->applyStatesFilter();
    ASSERT_TRUE(waitUntil([&] { return flowhashes() == QStringList{"1", "5"}; })) << flowhashes().join(' ').toStdString();
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(flowhashes(), (QStringList{"1", "5"}));

    // Relaxing the filter brings the hidden states back at once, and they stay.
    c->setStatesfilter(0);
    c->applyStatesFilter();
    ASSERT_TRUE(waitUntil([&] { return flowhashes().size() == 5; })) << flowhashes().join(' ').toStdString();
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(flowhashes(), (QStringList{"1", "2", "3", "4", "5"}));
}

TEST_F(WatcherTest, AFailedRequestIsShownAndRetriedUntilTheHelperAnswers)
{
    script->setTable(fixture::reply({flow(1)}));
    script->setMode(ServiceScript::Mode::fail);
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(waitUntil([&] { return !c->statusText().isEmpty(); }));
    EXPECT_TRUE(c->statusText().contains(QStringLiteral("the states cannot be read"))) << c->statusText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !printed().isEmpty(); }));
    EXPECT_TRUE(printed().first().startsWith(QStringLiteral("XPC error: Error Domain=NSCocoaErrorDomain")))
        << printed().first().toStdString();
    // Retried: the chain did not end.
    ASSERT_TRUE(waitUntil([&] { return script->count(QStringLiteral("getPFStatesWithReply:")) >= 3; }));
    // One line per failed request (the last one may still be on its way).
    const QStringList lines = printed();
    const int requests = script->count(QStringLiteral("getPFStatesWithReply:"));
    EXPECT_GE(lines.size(), requests - 1);
    EXPECT_LE(lines.size(), requests);
    for (const QString &line : lines)
        EXPECT_TRUE(line.startsWith(QStringLiteral("XPC error: "))) << line.toStdString();

    script->setMode(ServiceScript::Mode::answer);
    ASSERT_TRUE(cycles(1));
    EXPECT_TRUE(c->statusText().isEmpty());
    EXPECT_EQ(flowhashes(), QStringList{"1"});
}

TEST_F(WatcherTest, AnUnansweredRequestCountsAsFailed)
{
    script->setTable(fixture::reply({flow(1)}));
    script->setMode(ServiceScript::Mode::silent);
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(waitUntil([&] { return !c->statusText().isEmpty(); }));
    EXPECT_TRUE(c->statusText().contains(QStringLiteral("no reply to getPFStatesWithReply:"))) << c->statusText().toStdString();
    script->setMode(ServiceScript::Mode::answer);
    ASSERT_TRUE(cycles(1));
    EXPECT_TRUE(c->statusText().isEmpty());
}

TEST_F(WatcherTest, AReplyTooLargeForAMessageArrivesAsAnError)
{
    // Few states with long texts: past the message limit without a million
    // records. Each text differs, as a property list stores equal ones once.
    QVariantMap table;
    const QString padding(2 * 1024 * 1024, QLatin1Char('x'));
    for (quint32 i = 0; i < 36; ++i) {
        QVariantMap record = fixture::record(flow(100 + i));
        record[QStringLiteral("ifname")] = padding + QString::number(i);
        table.insert(QString::number(100 + i), record);
    }
    script->setTable(table);
    // Time enough to encode it: the failure must be the helper's, not the wait's.
    replyTimeout = std::chrono::milliseconds(60000);
    context = makeContext();
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(waitUntil([&] { return !c->statusText().isEmpty(); }, 60000));
    EXPECT_TRUE(c->statusText().contains(QStringLiteral("could not be sent"))) << c->statusText().toStdString();
    EXPECT_EQ(c->model()->rowCount(), 0);
    ASSERT_FALSE(printed().isEmpty());
    EXPECT_TRUE(printed().first().startsWith(QStringLiteral("XPC error: "))) << printed().first().toStdString();
}

TEST(KillTarget, TitleAndFlowHashes)
{
    const StatePtr a = TRVState::fromRecord(fixture::record(flow(1, "tcp", 443, 1, "192.0.2.7")), false, {});
    const StatePtr b = TRVState::fromRecord(fixture::record(flow(2)), false, {});
    EXPECT_EQ(killTargetTitle({}), std::nullopt);
    EXPECT_EQ(killTargetTitle({a.get()}), std::optional<QString>(QStringLiteral("Kill all states with 192.0.2.7")));
    EXPECT_EQ(killTargetTitle({a.get(), b.get()}), std::nullopt);

    EXPECT_EQ(parseFlowHash(QString()), std::nullopt);
    EXPECT_EQ(parseFlowHash(QStringLiteral("abc")), std::nullopt);
    EXPECT_EQ(parseFlowHash(QStringLiteral("4294967296")), std::nullopt);
    EXPECT_EQ(parseFlowHash(QStringLiteral("-1")), std::nullopt);
    EXPECT_EQ(parseFlowHash(QStringLiteral("4294967295")), std::optional<quint32>(4294967295U));
    EXPECT_EQ(parseFlowHash(QStringLiteral("+17")), std::optional<quint32>(17U));
}

TEST_F(WatcherTest, KillsCopiesAndTheMenu)
{
    Flow bad = flow(0, "tcp", 443, 1, "198.51.100.1");
    QVariantMap table = fixture::reply({flow(7, "tcp", 443, 1, "192.0.2.1"), flow(8, "tcp", 443, 2, "192.0.2.2"),
                                        flow(9, "tcp", 443, 3, "192.0.2.1")});
    // Flow hashes the helper would never send: skipped, the others still go.
    for (const char *hash : {"", "abc", "4294967296"}) {
        QVariantMap record = fixture::record(bad);
        record[QStringLiteral("flowhash")] = QString::fromLatin1(hash);
        table.insert(QStringLiteral("bad-") + QString::fromLatin1(hash), record);
    }
    script->setTable(table);
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));
    ASSERT_EQ(c->model()->rowCount(), 6);

    // No selection: the kill-target item is hidden; one row: titled; two: hidden.
    c->updateKillTargetItem();
    EXPECT_FALSE(c->itemKillTarget()->isVisible());
    int row7 = -1;
    for (int i = 0; i < c->model()->rowCount(); ++i)
        if (c->model()->row(i)->flowhash == QLatin1String("7"))
            row7 = i;
    c->tableview()->selectRow(row7);
    c->updateKillTargetItem();
    EXPECT_TRUE(c->itemKillTarget()->isVisible());
    EXPECT_EQ(c->itemKillTarget()->text(), QStringLiteral("Kill all states with 192.0.2.1"));

    c->tableview()->selectAll();
    c->updateKillTargetItem();
    EXPECT_FALSE(c->itemKillTarget()->isVisible());

    // Copy: each address once, in table order.
    c->copyRemoteAddresses();
    QStringList copied = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    EXPECT_EQ(copied.size(), 3) << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(copied.removeDuplicates(), 0);

    c->killSelectedStates();
    ASSERT_TRUE(waitUntil([&] { return script->count(QStringLiteral("flushStateWithState:")) == 3; }));
    QStringList kills = script->taken().filter(QStringLiteral("flushStateWithState:"));
    kills.sort();
    EXPECT_EQ(kills, (QStringList{"flushStateWithState: 7", "flushStateWithState: 8", "flushStateWithState: 9"}));

    // The killed states go with the next reply.
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(c->model()->rowCount(), 3);

    c->tableview()->selectAll();
    c->killStatesOfTargets();
    ASSERT_TRUE(waitUntil([&] { return script->count(QStringLiteral("flushStatesWithSource:destination:")) == 3; }));
    EXPECT_TRUE(script->taken().contains(QStringLiteral("flushStatesWithSource:destination: [] 198.51.100.1")));

    c->killAllStates();
    ASSERT_TRUE(waitUntil([&] { return script->count(QStringLiteral("flushAllStates")) == 1; }));
    ASSERT_TRUE(cycles(2));
    EXPECT_EQ(c->model()->rowCount(), 0);
}

// "Kill Selected States" from a right-click kills the state under the
// pointer: the top, a middle and the last row.
TEST_F(WatcherTest, RightClickKillsTheStateUnderThePointer)
{
    const QVariantMap table = fixture::reply({flow(1, "tcp", 443, 1, "198.51.100.7"), flow(2, "tcp", 443, 2, "198.51.100.9"),
                                              flow(3, "tcp", 443, 3, "198.51.100.11"),
                                              flow(4, "tcp", 443, 4, "198.51.100.13")});
    TRVPFStatesViewController *c = makeController();
    c->show();
    c->viewDidLoad();
    for (const int row : {0, 1, 3}) {
        SCOPED_TRACE(row);
        // The killed state comes back for the next case.
        script->setTable(table);
        ASSERT_TRUE(cycles(2));
        ASSERT_EQ(c->model()->rowCount(), 4);
        const QString clicked = c->model()->row(row)->flowhash;
        const int before = script->count(QStringLiteral("flushStateWithState:"));
        QMenu *menu = rowclicks::rightClickRow(c->tableview(), row);
        ASSERT_TRUE(menu);
        rowclicks::clickMenuItem(menu, rowclicks::menuItem(menu, QStringLiteral("Kill Selected States")));
        rowclicks::closeMenus();
        ASSERT_TRUE(waitUntil([&] { return script->count(QStringLiteral("flushStateWithState:")) > before; }));
        EXPECT_EQ(script->taken().filter(QStringLiteral("flushStateWithState:")).last(),
                  QStringLiteral("flushStateWithState: ") + clicked);
    }
}

TEST_F(WatcherTest, SelectionSurvivesCyclesAndSorting)
{
    script->setTable(fixture::reply({flow(1, "tcp", 22), flow(2, "tcp", 443), flow(3, "tcp", 80)}));
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));
    c->tableview()->horizontalHeader()->setSortIndicator(columnRemotePort, Qt::DescendingOrder);
    ASSERT_TRUE(waitUntil([&] { return c->model()->row(0)->remoteportint == 443; }));
    EXPECT_EQ(c->model()->row(2)->remoteportint, 22);
    c->tableview()->selectRow(1);
    ASSERT_TRUE(cycles(2));
    const auto selected = c->selectedRows();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.front()->flowhash, QStringLiteral("3"));
}

TEST_F(WatcherTest, BlockListPostsToARunningConfiguratorAfterTheKills)
{
    script->setTable(fixture::reply({flow(1, "tcp", 443, 1, "192.0.2.1"), flow(2, "tcp", 443, 2, "192.0.2.2"),
                                     flow(3, "tcp", 443, 3, "192.0.2.1")}));
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));

    // A stand-in configurator: this process registered as "tarvoapp.Tarvo".
    std::mutex mutex;
    QVariantList heard;
    DistributedNotificationCenter center;
    const quint64 observer = center.addObserver(
        QStringLiteral("addAddressToTarvoBlackList"), QString(), [&](const DistributedNotification &n) {
            std::lock_guard lock(mutex);
            heard << (n.userInfo ? n.userInfo->value(QStringLiteral("addresses")) : QVariant());
        });
    ASSERT_NE(observer, 0u);
    ASSERT_TRUE(Workspace::sharedWorkspace().registerRunningApplication(QStringLiteral("tarvoapp.Tarvo")));
    QList<TRVAlert> alerts;
    const AlertPresenter saved = std::exchange(alertPresenter(), [&](TRVAlert &alert) {
        alerts.append(alert);
        return 0;
    });
    const auto restore = qScopeGuard([&] { alertPresenter() = saved; });
    // No row selected: nothing is handed over, nothing killed, and it says so.
    c->tableview()->clearSelection();
    c->blockRemoteAddresses();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("There is nothing to add to Tarvo Main Block List"));
    alerts.clear();
    c->tableview()->selectAll();
    c->blockRemoteAddresses();
    Workspace::sharedWorkspace().unregisterRunningApplication();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return !heard.isEmpty();
    }));
    QStringList addresses = heard.first().toStringList();
    addresses.sort();
    EXPECT_EQ(addresses, (QStringList{"192.0.2.1", "192.0.2.2"}));
    // Every selected row's states were killed. The kills are sent before
    // the notification is posted, but the helper takes them in on its own
    // connection's queue, which may not have read them all when the
    // notification is heard.
    EXPECT_TRUE(waitUntil([&] { return script->count(QStringLiteral("flushStatesWithSource:destination:")) == 3; }))
        << script->count(QStringLiteral("flushStatesWithSource:destination:")) << " kills";
    // The stand-in never said it took them: after a while the user reads
    // that nothing was added.
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 10000));
    EXPECT_EQ(alerts[0].message, QStringLiteral("No address has been added to Tarvo Main Block List"));
    // Its states were ended all the same: said, not "nothing was blocked".
    EXPECT_TRUE(alerts[0].informativeText.contains(QStringLiteral("192.0.2.1")) &&
                alerts[0].informativeText.contains(QStringLiteral("states were ended")) &&
                !alerts[0].informativeText.contains(QStringLiteral("nothing was blocked")))
        << alerts[0].informativeText.toStdString();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard.size(), 1);   // the empty click posted nothing
    }
    center.removeObserver(observer);
}

TEST_F(WatcherTest, AnotherUsersQuitIsIgnored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as another user";
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    const notifytest::QuitRequests quits = notifytest::quitRequestsOfStrangerThenRoot("tarvoIsQuitting");
    EXPECT_EQ(quits.afterStranger, 0);
    EXPECT_EQ(quits.afterRoot, 1);
}

TEST_F(WatcherTest, BlockListStartsTheConfiguratorWhenItDoesNotRun)
{
    // The configurator's bundle three components above the watcher's: a
    // stand-in program that writes down its arguments.
    QTemporaryDir dir;
    const QString configurator = dir.path() + QStringLiteral("/Tarvo.app");
    const QString watcher = configurator + QStringLiteral("/Contents/Resources/PF State Watcher.app");
    QDir().mkpath(configurator + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(watcher);
    const QString argv = dir.path() + QStringLiteral("/argv");
    QFile program(configurator + QStringLiteral("/Contents/MacOS/Tarvo"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(argv).toUtf8());
    program.close();
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile info(configurator + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>Tarvo</string>"
               "<key>CFBundleIdentifier</key><string>tarvoapp.Tarvo</string></dict></plist>\n");
    info.close();

    WatcherContext::Options options = context->options();
    options.bundlePath = watcher;
    context = std::make_unique<WatcherContext>(options);
    context->setPrinter([](const QString &) {});
    script->setTable(fixture::reply({flow(1, "tcp", 443, 1, "192.0.2.9")}));
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));
    c->tableview()->selectAll();
    c->blockRemoteAddresses();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(argv); }));
    QFile taken(argv);
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(taken.readAll()),
              QStringLiteral("doNotShowMainWindowOnStartup\nblacklist\n192.0.2.9\n"));
    EXPECT_EQ(script->taken().filter(QStringLiteral("flushStatesWithSource")),
              QStringList{"flushStatesWithSource:destination: [] 192.0.2.9"});
}
