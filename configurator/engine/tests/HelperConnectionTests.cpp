/*
 * Exercises the clients that talk to the helper and to pfrecordd, against small fake services
 * behind a listener with a unique name. Requests travel from a client's proxy over a connection to
 * the fake, and replies or status callbacks come back into views that record the last value they
 * were given. Other tests pass status notifications to the handler directly or through the
 * notification centre, and the port tests check how log sources become the four lists that are
 * sent. The view seams and the fakes' records are static or process-wide, so the fixture clears
 * the seams and tests compare counts with an earlier value.
 */
#include "configurator/engine/tests/EngineTestSupport.h"
#include "platform/xpc/testing/TestXPCServer.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "platform/foundation/TestRoot.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/XPCListener.h"

#include <QObject>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace enginetest;

namespace {

// The helper's side, as small as the tests need: a version, a save that
// answers, a disable that is only recorded, and the status callback.
class FakeHelperService : public PFHelperProtocol {
public:
    explicit FakeHelperService(std::weak_ptr<XPCConnection> connection) : m_connection(std::move(connection)) {}
    void getVersionWithReply(TextReply reply) override { reply(QStringLiteral("2.1.7")); }
    void saveTarvoConfigurationWithConf(QByteArray conf, QString, BoolReply reply) override
    {
        // Succeeds only for a non-empty configuration, so a true result also shows that the bytes
        // arrived.
        reply(!conf.isEmpty());
    }
    void disablePF() override
    {
        ++disabled;
        // Calls back the client, as the helper does when asked getPfStatus.
        if (auto c = m_connection.lock())
            if (auto agent = c->remoteObjectProxy<PFAgentProtocol>())
                agent->pfStatusWithEnabled(false);
    }
    // Static, so tests can read it without reaching the service instance. It is not reset between
    // tests, which is why they compare it with a value taken beforehand.
    static inline std::atomic<int> disabled{0};

private:
    std::weak_ptr<XPCConnection> m_connection;
};

// Records each message as four lists in argument order: passin, passout, blockin, blockout. The
// mutex is needed because messages may arrive while the test is reading.
class FakeRecorddService : public PFRecorddHelperProtocol {
public:
    void sendPortsArraysWithPassin(QVariantList passin, QVariantList passout, QVariantList blockin,
                                   QVariantList blockout) override
    {
        std::lock_guard lock(mutex);
        received.append({passin, passout, blockin, blockout});
    }
    static inline std::mutex mutex;
    static inline QList<QList<QVariantList>> received;
};

using HelperServer = TestXPCServer<FakeHelperService, PFHelperProtocol, PFAgentProtocol>;
using RecorddServer = TestXPCServer<FakeRecorddService, PFRecorddHelperProtocol, PFRecorddAgentProtocol>;

// Stands in for the control strip and the status page.
class StatusViews : public QObject, public TRVMainControlViewSeam, public TRVStatusViewSeam {
public:
    void setPFStatus(bool enabled) override { strip.store(enabled ? 1 : 0); }
    void updatePFStatus(bool enabled) override { page.store(enabled ? 1 : 0); }
    // -1 means that no status has arrived, 0 disabled and 1 enabled. Atomic because the test polls
    // these while a callback may be setting them.
    std::atomic<int> strip{-1};
    std::atomic<int> page{-1};
};

// Records the status in a plain integer, unlike the views above, so tests process pending events
// on their own thread before reading it.
class HelperWindow : public QObject, public TRVMainWindowSeam {
public:
    void showPFStatus(bool enabled) override { shown = enabled ? 1 : 0; }
    void setContentUnlocked(bool) override {}
    void makeKeyAndOrderFront() override {}
    void selectSidebarNode(int, int) override {}
    int shown = -1;
};

class HelperConnection : public ::testing::Test {
protected:
    void startServer()
    {
        listener = std::make_unique<XPCListener>(name);
        // The delegate is set before the listener starts, so even the first connection finds it.
        listener->setDelegate(&server);
        ASSERT_TRUE(listener->resume()) << qPrintable(listener->errorString());
    }
    void TearDown() override
    {
        // These seams are process-wide; without this, the next test would still find this test's
        // views in them.
        controlStrip().clear();
        shownPane().clear();
        closeMainWindow();
    }

    // Declaration order matters, because members are destroyed in reverse. The helper is built
    // from name and center and so comes after both, and the listener, which has a pointer to
    // server as its delegate, goes before the server does.
    TestRoot root;
    PrintCapture capture;
    QString name = uniqueName("helper");
    HelperServer server;
    std::unique_ptr<XPCListener> listener;
    DistributedNotificationCenter center;
    XPCHelper helper{name, &center};
};

TEST_F(HelperConnection, CallingFormsReachTheHelper)
{
    startServer();
    // Form 1: the reply arrives later, on the connection's queue.
    std::atomic<int> replies{0};
    QString version;
    std::mutex m;
    // The lambda refers to locals of the test, so the test has to wait for it before going on. The
    // version is stored before the counter rises, so seeing 1 means that the text is complete.
    helper.proxy()->getVersionWithReply([&](QString v) {
        std::lock_guard lock(m);
        version = v;
        ++replies;
    });
    ASSERT_TRUE(waitUntil([&] { return replies.load() == 1; }));
    EXPECT_EQ(version, QStringLiteral("2.1.7"));

    // Form 3: the reply has run when the call returns.
    bool saved = false;
    helper.synchronousProxy()->saveTarvoConfigurationWithConf(QByteArray("conf"), QStringLiteral("/x"),
                                                              [&](bool ok) { saved = ok; });
    EXPECT_TRUE(saved);

    // Form 2: no reply; the helper sees it, and the same connection is used.
    const auto before = helper.connection();
    // The counter is shared by all tests in the process, so the call is recognised by a rise of
    // one and not by an absolute value.
    const int disabledBefore = FakeHelperService::disabled.load();
    helper.plainProxy()->disablePF();
    ASSERT_TRUE(waitUntil([&] { return FakeHelperService::disabled.load() == disabledBefore + 1; }));
    EXPECT_EQ(helper.connection(), before);
    EXPECT_TRUE(capture.prints().isEmpty()) << qPrintable(capture.prints().join('\n'));
}

TEST_F(HelperConnection, AbsentHelperReportsEachFormItsOwnWay)
{
    // Form 1: only the error handler runs, with the engine's wording.
    std::atomic<bool> replied{false};
    helper.proxy()->getVersionWithReply([&](QString) { replied = true; });
    // With no handler passed to proxy(), the failure is printed, and that line is the signal to
    // wait for. Exactly one line is expected, and the reply block must not have run.
    ASSERT_TRUE(waitUntil([&] { return !capture.prints().isEmpty(); }));
    const QStringList lines = capture.prints();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Tarvo XPC Service error: Error Domain=NSCocoaErrorDomain Code=4099")))
        << qPrintable(lines[0]);
    EXPECT_FALSE(replied.load());

    // Form 3 returns after its error handler, never hanging.
    bool handled = false;
    bool saved = false;
    // The error handler sets a plain bool that is read right after the call, which works only
    // because the synchronous form does not return before the handler has run.
    helper.synchronousProxy([&](const XPCError &) { handled = true; })
        ->saveTarvoConfigurationWithConf(QByteArray("conf"), QStringLiteral("/x"), [&](bool) { saved = true; });
    EXPECT_TRUE(handled);
    EXPECT_FALSE(saved);

    // Form 2 fails silently.
    capture.clear();
    helper.plainProxy()->disablePF();
    helper.plainProxy()->getPfStatus();
    // A form 1 request sent after them shows that they were handled in order.
    std::atomic<bool> done{false};
    // This request has a handler of its own, so it prints nothing itself; any line in the capture
    // would come from the two plain calls.
    helper.proxy([&](const XPCError &) { done = true; })->getVersionWithReply([](QString) {});
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(capture.prints().isEmpty()) << qPrintable(capture.prints().join('\n'));
}

TEST_F(HelperConnection, InvalidationIsFollowedByAFreshConnection)
{
    // No helper yet: the first request invalidates the connection.
    const auto first = helper.connection();
    std::atomic<bool> failed{false};
    helper.proxy([&](const XPCError &) { failed = true; })->getVersionWithReply([](QString) {});
    // Waits for both conditions, because the handler having run does not by itself show that the
    // helper has let go of the connection.
    ASSERT_TRUE(waitUntil([&] { return failed.load() && !helper.hasConnection(); }));
    EXPECT_TRUE(first->isInvalidated());

    // The helper is installed now; the next request reaches it on a new connection.
    startServer();
    // Fetched before the request and compared again after it, which shows that the request went
    // over this connection and did not open another.
    const auto second = helper.connection();
    EXPECT_NE(second, first);
    QString version;
    helper.synchronousProxy()->getVersionWithReply([&](QString v) { version = v; });
    EXPECT_EQ(version, QStringLiteral("2.1.7"));
    EXPECT_EQ(helper.connection(), second);

    // Forgetting the connection by hand (after an installation) also gives a new one.
    helper.resetConnection();
    EXPECT_FALSE(helper.hasConnection());
    EXPECT_NE(helper.connection(), second);
}

TEST_F(HelperConnection, StatusCallbackRefreshesStripAndPageButNotTheWindow)
{
    auto statusViews = std::make_shared<StatusViews>();
    auto window = std::make_shared<HelperWindow>();
    controlStrip().set(statusViews);
    shownPane().set(statusViews);
    mainWindow().set(window);
    startServer();
    helper.plainProxy()->disablePF();   // the fake helper answers with pfStatusWithEnabled:NO
    ASSERT_TRUE(waitUntil([&] { return statusViews->strip.load() == 0 && statusViews->page.load() == 0; }));
    // Runs whatever is still queued for this thread, so that the window's -1 means it was not
    // told, and not merely that the test looked too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->shown, -1);
}

TEST_F(HelperConnection, StatusNotificationTable)
{
    struct Case {
        const char *name;
        std::optional<QVariantMap> userInfo;
        int expected;   // -1: nothing changes
    };
    // Only a real boolean under "status" counts. The number 1 and the text "true" could both be
    // converted to true, yet they must change nothing.
    const Case cases[] = {
        {"no user information", std::nullopt, -1},
        {"no status", QVariantMap{{QStringLiteral("other"), true}}, -1},
        {"status is a number", QVariantMap{{QStringLiteral("status"), qlonglong(1)}}, -1},
        {"status is text", QVariantMap{{QStringLiteral("status"), QStringLiteral("true")}}, -1},
        {"enabled", QVariantMap{{QStringLiteral("status"), true}}, 1},
        {"disabled", QVariantMap{{QStringLiteral("status"), false}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto strip = std::make_shared<StatusViews>();
        auto window = std::make_shared<HelperWindow>();
        controlStrip().set(strip);
        // With no pane shown, an accepted status reaches the strip and the window only, so page
        // stays -1 in every row.
        shownPane().clear();   // the status page is not shown
        mainWindow().set(window);
        capture.clear();
        XPCHelper::getPFStatusFromHelperNotification({kPFStatusHasChanged, {}, c.userInfo, 0, 0});
        QCoreApplication::processEvents();
        EXPECT_EQ(strip->strip.load(), c.expected);
        EXPECT_EQ(strip->page.load(), -1);
        EXPECT_EQ(window->shown, c.expected);
        // The handler prints its name only for a status it accepts, so ignored rows must leave the
        // capture empty.
        EXPECT_EQ(capture.prints(),
                  c.expected < 0 ? QStringList() : QStringList{QStringLiteral("getPFStatusFromHelperNotification")});
    }
}

// Only root (the helper) reports the PF status; anyone may post the name.
TEST_F(HelperConnection, StatusNotificationFromOtherUsersIsIgnored)
{
    auto strip = std::make_shared<StatusViews>();
    auto window = std::make_shared<HelperWindow>();
    controlStrip().set(strip);
    mainWindow().set(window);
    // The same content as the "enabled" row above, but the last two fields are 4242 and 501 where
    // the table has zeros. That difference alone must make the handler drop it.
    XPCHelper::getPFStatusFromHelperNotification(
        {kPFStatusHasChanged, {}, QVariantMap{{QStringLiteral("status"), true}}, 4242, 501});
    QCoreApplication::processEvents();
    EXPECT_EQ(strip->strip.load(), -1);
    EXPECT_EQ(window->shown, -1);
}

TEST_F(HelperConnection, StatusNotificationArrivesThroughTheCentre)
{
    auto window = std::make_shared<HelperWindow>();
    mainWindow().set(window);
    // A second centre does the posting, so the status has to travel to the centre that the
    // fixture's helper was given. The handler is not called directly here.
    DistributedNotificationCenter poster;
    ASSERT_TRUE(poster.postNotificationName(kPFStatusHasChanged, QString(), QVariantMap{{QStringLiteral("status"), true}}));
    ASSERT_TRUE(waitUntil([&] { return window->shown == 1; }));
}

TEST(LogNotificationPorts, CollectionTable)
{
    using Q = QList<quint16>;
    struct Case {
        const char *name;
        QList<LogNotificationSource> sources;
        Q passin;
        Q blockin;
        Q passout{};
        Q blockout{};
    };
    // The first number of a source selects the lists: 1 passed, 2 blocked, 3 both, while 0 and 7
    // select none. A third value of true moves the ports to the outbound lists. Ranges are
    // expanded and duplicates dropped, so "6000:6002" with "6001" gives 6000, 6001 and 6002. Text
    // that is no port from 1 to 65535, or a range that runs backwards such as "9000:8000", adds
    // nothing and does not stop the rest.
    const Case cases[] = {
        {"nothing to notify", {{0, {"22"}}, {7, {"80"}}}, {}, {}},
        {"both", {{3, {"22", "80"}}}, {22, 80}, {22, 80}},
        {"blocked only", {{2, {"443"}}}, {}, {443}},
        {"same port twice", {{1, {"22"}}, {1, {"22"}}}, {22}, {}},
        {"range and a port inside it", {{1, {"6000:6002", "6001"}}}, {6000, 6001, 6002}, {}},
        {"plus sign", {{1, {"+53", "+10:+11"}}}, {53, 10, 11}, {}},
        {"not ports", {{1, {"70000", "abc", "9000:8000", "1:x", "", ":", "-5", "1:2:3"}}}, {}, {}},
        {"highest port", {{1, {"65535", "65534:65535"}}}, {65535, 65534}, {}},
        {"outbound services", {{1, {"25"}, true}, {2, {"443"}, true}, {3, {"22"}}}, {22}, {22}, {25}, {443}},
        {"outbound both", {{3, {"993"}, true}}, {}, {}, {993}, {993}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = PFRecorddHelper::collectLogNotificationPorts(c.sources);
        // Only passin is sorted before comparing, so its order is left open; the other three lists
        // must match in order as well.
        Q passin = got.passin, expectedPassin = c.passin;
        std::sort(passin.begin(), passin.end());
        std::sort(expectedPassin.begin(), expectedPassin.end());
        EXPECT_EQ(passin, expectedPassin);
        EXPECT_EQ(got.blockin, c.blockin);
        EXPECT_EQ(got.passout, c.passout);
        EXPECT_EQ(got.blockout, c.blockout);
    }
}

TEST(LogNotificationPorts, SentFireAndForgetWithTheOutboundLists)
{
    TestRoot root;
    PrintCapture capture;
    const QString name = uniqueName("recordd");
    PFRecorddHelper recordd(name);
    // Daemon absent: the lists are lost without a message beyond the count line.
    recordd.sendLogNotificationPorts({{22, 80}, {}});
    EXPECT_EQ(capture.prints(),
              QStringList{QStringLiteral("sending log notification ports to pfrecordd: passin:2 blockin:0")});
    // Waits until the failed connection has been dropped, so that the sends below open a new one
    // to the listener and are not lost with the old one.
    ASSERT_TRUE(waitUntil([&] { return !recordd.hasConnection(); }));

    RecorddServer server;
    XPCListener listener(name);
    listener.setDelegate(&server);
    ASSERT_TRUE(listener.resume());
    recordd.sendLogNotificationPorts({{}, {}});
    recordd.sendLogNotificationPorts({{22}, {443, 444}});
    recordd.sendLogNotificationPorts({{}, {}, {25}, {587}});
    // There is no reply to wait for, so the fake's record is polled under its lock until all three
    // messages are in.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(FakeRecorddService::mutex);
        return FakeRecorddService::received.size() == 3;
    }));
    std::lock_guard lock(FakeRecorddService::mutex);
    const auto &empty = FakeRecorddService::received[0];
    // Empty lists are still sent: a message with four empty lists arrives, not silence.
    EXPECT_EQ(empty, (QList<QVariantList>{{}, {}, {}, {}}));
    const auto &last = FakeRecorddService::received[1];
    // The struct is filled as passin, blockin, passout, blockout, but the message carries passin,
    // passout, blockin, blockout. So {22}, {443, 444} arrives as 22, nothing, 443 and 444,
    // nothing, with each port as a qlonglong.
    EXPECT_EQ(last, (QList<QVariantList>{{qlonglong(22)}, {}, {qlonglong(443), qlonglong(444)}, {}}));
    // The outbound lists go as the second and fourth arguments.
    EXPECT_EQ(FakeRecorddService::received[2], (QList<QVariantList>{{}, {qlonglong(25)}, {}, {qlonglong(587)}}));
}

} // namespace
