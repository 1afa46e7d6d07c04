// Reverse lookups of remote addresses: the row's states, the double click,
// the setting, the numeric address check and the system resolver.
#include "WatcherFixture.h"

#include "platform/system/HostNameQueryLog.h"

#include "ui/common/TRVTableView.h"

#include <QHeaderView>
#include <QTest>

using namespace statewatcher;
using namespace statewatcher::testing;
using fixture::Answer;
using fixture::Flow;

namespace {

Flow at(quint32 hash, const char *remote)
{
    Flow f;
    f.flowhash = hash;
    f.remote = QString::fromLatin1(remote);
    return f;
}

std::shared_ptr<ReverseEnvironment> environment(fixture::Answers answers, bool *shown = nullptr)
{
    auto e = std::make_shared<ReverseEnvironment>();
    e->makeQuery = [answers](const QByteArray &a) { return fixture::ScriptedQuery::make(a, answers); };
    e->timeout = std::chrono::milliseconds(200);
    if (shown)
        e->reverseShown = [shown] { return *shown; };
    return e;
}

} // namespace

TEST(ReverseLookup, EveryTransitionOfARow)
{
    const auto named = environment({{"192.0.2.1", {Answer::name, "one.example"}}});
    const StatePtr row = TRVState::fromRecord(fixture::record(at(1, "192.0.2.1")), true, {});
    EXPECT_EQ(row->lookupState(), TRVState::Lookup::neverTried);
    row->startReverseLookup(named);
    EXPECT_EQ(row->lookupState(), TRVState::Lookup::running);
    EXPECT_TRUE(row->hasBeenReversed);
    ASSERT_TRUE(waitUntil([&] { return row->lookupState() != TRVState::Lookup::running; }));
    EXPECT_EQ(row->lookupState(), TRVState::Lookup::named);
    EXPECT_EQ(row->remotestring(), QStringLiteral("one.example"));
    EXPECT_EQ(row->reversedIP, QStringLiteral("one.example"));
    EXPECT_EQ(row->ip, QStringLiteral("192.0.2.1"));
    // The stopped timer does nothing later.
    QTest::qWait(300);
    EXPECT_EQ(row->lookupState(), TRVState::Lookup::named);
    EXPECT_TRUE(row->hasBeenReversed);

    // A resolver error: failed, the address stays, no retry.
    const StatePtr failing = TRVState::fromRecord(fixture::record(at(2, "192.0.2.2")), true, {});
    failing->startReverseLookup(environment({}));
    ASSERT_TRUE(waitUntil([&] { return failing->lookupState() == TRVState::Lookup::failed; }));
    EXPECT_EQ(failing->remotestring(), QStringLiteral("192.0.2.2"));
    EXPECT_TRUE(failing->hasBeenReversed);

    // An answer without names leaves it to the time-out, which allows a retry.
    const StatePtr quiet = TRVState::fromRecord(fixture::record(at(3, "192.0.2.3")), true, {});
    quiet->startReverseLookup(environment({{"192.0.2.3", {Answer::empty, {}}}}));
    QTest::qWait(50);
    EXPECT_EQ(quiet->lookupState(), TRVState::Lookup::running);
    ASSERT_TRUE(waitUntil([&] { return quiet->lookupState() == TRVState::Lookup::timedOut; }));
    EXPECT_FALSE(quiet->hasBeenReversed);
    EXPECT_EQ(quiet->remotestring(), QStringLiteral("192.0.2.3"));

    // A host name is no numeric address: no query, the time-out ends it.
    int made = 0;
    auto counting = environment({});
    counting->makeQuery = [&made](const QByteArray &) {
        ++made;
        return std::shared_ptr<HostNameQueryLog>();
    };
    QVariantMap record = fixture::record(at(4, "192.0.2.4"));
    record[QStringLiteral("remotestring")] = QStringLiteral("gateway.local");
    const StatePtr named2 = TRVState::fromRecord(record, true, {});
    named2->startReverseLookup(counting);
    ASSERT_TRUE(waitUntil([&] { return named2->lookupState() == TRVState::Lookup::timedOut; }));
    EXPECT_EQ(made, 0);
}

TEST(ReverseLookup, NumericAddressesOnly)
{
    const auto family = [](const char *text) {
        const std::optional<QByteArray> a = numericSocketAddress(QString::fromLatin1(text));
        return a ? int(reinterpret_cast<const sockaddr *>(a->constData())->sa_family) : -1;
    };
    EXPECT_EQ(family("192.0.2.1"), AF_INET);
    EXPECT_EQ(family("2001:db8::1"), AF_INET6);
    EXPECT_EQ(family("[2001:db8::1]:80"), -1);
    EXPECT_EQ(family("192.0.2.1:80"), -1);
    EXPECT_EQ(family("fe80::1%nosuchinterface"), -1);
    EXPECT_EQ(family("example.net"), -1);
}

TEST(ReverseLookup, TheSystemResolverNamesTheLoopback)
{
    auto e = std::make_shared<ReverseEnvironment>();
    e->timeout = std::chrono::milliseconds(8000);
    const StatePtr row = TRVState::fromRecord(fixture::record(at(5, "127.0.0.1")), true, {});
    row->startReverseLookup(e);
    ASSERT_TRUE(waitUntil([&] { return row->lookupState() != TRVState::Lookup::running; }, 10000));
    EXPECT_EQ(row->lookupState(), TRVState::Lookup::named);
    EXPECT_FALSE(row->reversedIP.isEmpty());
    EXPECT_NE(row->reversedIP, QStringLiteral("127.0.0.1"));
}

TEST_F(WatcherTest, DoubleClickRetriesOnlyRowsWithoutAnAnswer)
{
    resolver->answers = {{"192.0.2.1", {Answer::name, "one.example"}}, {"192.0.2.3", {Answer::empty, {}}}};
    script->setTable(fixture::reply({at(1, "192.0.2.1"), at(2, "192.0.2.2"), at(3, "192.0.2.3")}));
    TRVPFStatesViewController *c = makeController(0, 0);
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));
    // Built with reverse lookup off: no lookup yet.
    QTest::qWait(100);
    EXPECT_EQ(resolver->made.load(), 0);

    c->tableview()->selectAll();
    c->reverseSelectedStates();
    ASSERT_TRUE(waitUntil([&] { return resolver->made.load() == 3; }));
    const auto stateOf = [&](const char *hash) {
        for (const StatePtr &row : c->model()->rows())
            if (row->flowhash == QLatin1String(hash))
                return row->lookupState();
        return TRVState::Lookup::neverTried;
    };
    ASSERT_TRUE(waitUntil([&] { return stateOf("3") == TRVState::Lookup::timedOut; }));
    EXPECT_EQ(stateOf("1"), TRVState::Lookup::named);
    EXPECT_EQ(stateOf("2"), TRVState::Lookup::failed);

    // Named and failed rows are not tried again; the timed-out one is.
    c->reverseSelectedStates();
    ASSERT_TRUE(waitUntil([&] { return resolver->made.load() == 4; }));
    QTest::qWait(100);
    EXPECT_EQ(resolver->made.load(), 4);
}

TEST_F(WatcherTest, SwitchingReverseLookupOnAndOff)
{
    resolver->answers = {{"192.0.2.1", {Answer::name, "one.example"}}};
    script->setTable(fixture::reply({at(1, "192.0.2.1")}));
    TRVPFStatesViewController *c = makeController(0, 0);
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));
    TRVState *row = c->model()->row(0);

    c->setReverseIP(true);
    c->applyReverseSetting();
    // Off again before the answer: the name is kept but not shown.
    c->setReverseIP(false);
    c->applyReverseSetting();
    ASSERT_TRUE(waitUntil([&] { return row->lookupState() == TRVState::Lookup::named; }));
    EXPECT_EQ(row->remotestring(), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(row->reversedIP, QStringLiteral("one.example"));
    EXPECT_EQ(c->model()->data(c->model()->index(0, columnRemote), Qt::DisplayRole).toString(),
              QStringLiteral("192.0.2.1"));

    // On: the name found earlier shows, without a new lookup.
    c->setReverseIP(true);
    c->applyReverseSetting();
    EXPECT_EQ(row->remotestring(), QStringLiteral("one.example"));
    EXPECT_EQ(resolver->made.load(), 1);

    // New rows start their lookup while reverse lookup is on.
    script->setTable(fixture::reply({at(1, "192.0.2.1"), at(2, "192.0.2.1")}));
    ASSERT_TRUE(waitUntil([&] { return resolver->made.load() == 2; }));
}

namespace {

// A lookup that answers only when told to.
class SilentQuery : public HostNameQueryLog {
public:
    using Made = std::vector<std::weak_ptr<SilentQuery>>;
    static std::shared_ptr<HostNameQueryLog> make(const QByteArray &address, const std::shared_ptr<Made> &made)
    {
        std::shared_ptr<SilentQuery> query(new SilentQuery(address));
        made->push_back(query);
        return query;
    }
    void fail() { end({}, ResolverDomain::Netdb, EAI_NONAME); }

protected:
    explicit SilentQuery(const QByteArray &address) : HostNameQueryLog(address, QString(), QString()) {}
    void resolve() override {}
};

} // namespace

// Rows leave the table by the hundred thousand and are let go off the main
// thread; those whose lookup still runs stop it, and the others' go on.
TEST_F(WatcherTest, RowsLeavingTheTableStopTheirLookups)
{
    auto made = std::make_shared<SilentQuery::Made>();   // main thread only
    context = makeContext([made](const QByteArray &address) { return SilentQuery::make(address, made); },
                          std::chrono::milliseconds(600000));
    script->setTable(fixture::reply({at(1, "192.0.2.1"), at(2, "192.0.2.2"), at(3, "192.0.2.3")}));
    TRVPFStatesViewController *c = makeController(0, 1);
    c->viewDidLoad();
    ASSERT_TRUE(waitUntil([&] { return made->size() == 3; }));
    // By address: the lookups start in no fixed order.
    std::vector<std::shared_ptr<SilentQuery>> queries(3);
    for (const auto &weak : *made) {
        std::shared_ptr<SilentQuery> query = weak.lock();
        const QString address = fixture::addressText(query->address);
        ASSERT_TRUE(address.startsWith(QStringLiteral("192.0.2."))) << qPrintable(address);
        queries[size_t(address.mid(8).toInt() - 1)] = query;
    }

    script->setTable(fixture::reply({at(2, "192.0.2.2")}));
    ASSERT_TRUE(waitUntil([&] { return c->model()->rowCount() == 1; }));
    // Each query's delegate is the lookup of the row that made it: gone with the row.
    ASSERT_TRUE(waitUntil([&] { return queries[0]->delegate.expired() && queries[2]->delegate.expired(); }));
    EXPECT_FALSE(queries[0]->isRunning());
    EXPECT_FALSE(queries[2]->isRunning());
    EXPECT_TRUE(queries[1]->isRunning());
    EXPECT_EQ(c->model()->row(0)->lookupState(), TRVState::Lookup::running);
    for (const auto &query : queries)
        query->fail();
}
