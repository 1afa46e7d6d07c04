// The three services in this process, reached over XPC by clients of this
// process, with the peer check replaced (the real one is exercised against
// the daemon under launchd).
#include "logd/GlobalVariables.h"
#include "model/logdb/testing/LogDbFixture.h"
#include "logd/LogNotification.h"
#include "logd/PFRecorddService.h"
#include "logd/PushChannel.h"

#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCWire.h"

#include <QFile>
#include <QScopeGuard>
#include "WaitFor.h"
#include <condition_variable>
#include <mutex>
#include <vector>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

using namespace std::chrono_literals;

// What a client receives from the daemon.
class Agent : public PFRecorddAgentProtocol {
public:
    void realTimeLogWithInfo(QVariantMap info) override { add(std::move(info), &m_live); }
    void sendLogUserNotificationWithInfo(QVariantMap info) override { add(std::move(info), &m_notices); }
    // Returns a copy taken under the lock, so a test can walk the list while more records arrive.
    QList<QVariantMap> live() const
    {
        std::lock_guard lock(m_mutex);
        return m_live;
    }
    QList<QVariantMap> notices() const
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

private:
    // Takes the lock for both lists. The mutex is not recursive, so a caller must not hold it
    // already.
    void add(QVariantMap info, QList<QVariantMap> *list)
    {
        std::lock_guard lock(m_mutex);
        list->append(std::move(info));
    }
    mutable std::mutex m_mutex;
    QList<QVariantMap> m_live, m_notices;
};

// One connection to a named service, with the agent that collects what the service sends back.
// Destroying it is how a test makes a client go away.
struct Client {
    std::shared_ptr<XPCConnection> connection;
    std::shared_ptr<Agent> agent = std::make_shared<Agent>();

    // The agent exists before this body runs, through its member initializer. Interfaces and
    // exported object are set before resume(), so nothing can arrive while there is no one to take
    // it.
    explicit Client(const char *service)
    {
        connection = XPCConnection::create(QString::fromLatin1(service), XPCConnection::Privileged);
        connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFRecorddHelperProtocol>());
        connection->setExportedInterface(XPCInterface::withProtocol<PFRecorddAgentProtocol>());
        connection->setExportedObject(agent);
        connection->resume();
    }
    ~Client() { connection->invalidate(); }

    // A synchronous proxy: the call returns once the reply or the error came.
    std::shared_ptr<PFRecorddHelperProtocol> sync(QString *error)
    {
        // The handler keeps the pointer, so the caller's string must outlive the calls made
        // through the proxy. It is written only on failure: a string still empty afterwards means
        // no error came.
        return connection->synchronousRemoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(
            [error](const XPCError &e) { *error = e.localizedDescription(); });
    }
    // Returns once every request sent before it was handled.
    QString version()
    {
        // A failed call shows only as an empty result, since the error text is dropped here. Tests
        // mostly call this for the round trip: one-way requests such as startSendingLog() give no
        // reply to wait for.
        QString error, version;
        sync(&error)->getVersionWithReply([&](QString v) { version = v; });
        return version;
    }
};

// The sink is a plain function without a context argument, so the lines it captures live in
// globals. They outlast a test, which is why SetUp() clears them.
QStringList g_logged;
std::mutex g_logMutex;
void captureLog(int, const QString &message, bool)
{
    std::lock_guard lock(g_logMutex);
    g_logged << message;
}

// Runs the services on top of the log database fixture, with a known time zone, a known
// live-record switch and the log lines captured.
class LogServices : public LogDbFixture {
protected:
    void SetUp() override
    {
        LogDbFixture::SetUp();
        // POSIX zones count westward, so CET-1 is one hour ahead of UTC. The dates expected below
        // rest on it: epoch 1000 reads 01:16:40 and epoch 2499 reads 01:41:39.
        setenv("TZ", "CET-1", 1);
        tzset();
        // The switch is global to the process and would otherwise carry over from the test before.
        GlobalVariables::GVsendNotificationLog = false;
        LogNotification::Options options;
        // AViewerThatStopsReadingCannotHoldUpCapture checks its pending count against this number;
        // change both together.
        options.pushCapacity = 10000;
        // A fixed answer lets the DatabaseState reply be recognized without damaging a database.
        options.databaseState = [] { return QStringLiteral("kept aside"); };
        services = std::make_unique<LogNotification>(options);
        for (const LogServiceInfo &info : kLogServices)
            services->service(info.kind).setPeerCheck([](const XPCConnection &) { return true; });
        // The peer checks are replaced before this, so that no connection meets the real one.
        services->startListeners();
        // Held to the end of the function: a line logged as soon as the sink is set waits until
        // the old ones are cleared. What the start itself logs is not captured.
        std::lock_guard lock(g_logMutex);
        g_logged.clear();
        setLogSink(captureLog);
    }
    void TearDown() override
    {
        // The sink goes first, so lines logged during shutdown are not collected. The services go
        // before the fixture takes their database away. A test may have reset them already, and
        // then the second reset does nothing.
        setLogSink(nullptr);
        services.reset();
        unsetenv("TZ");
        tzset();
        LogDbFixture::TearDown();
    }
    // Matches a whole captured line, not a part of one.
    bool logged(const QString &text)
    {
        std::lock_guard lock(g_logMutex);
        return g_logged.contains(text);
    }
    std::unique_ptr<LogNotification> services;
};

// Epoch and source address are the same for each record, so tests tell records apart by
// destination port.
LogRecordInfo pushed(const std::string &action, const std::string &direction, uint16_t port)
{
    LogRecordInfo r = logRecord(1700000000, "192.0.2.7", port, action, direction);
    return r;
}

} // namespace

// Tries each operation on each service and compares the outcome with the served table. Operations
// with a reply are judged after the switch; one-way operations are judged in their case by the
// effect they had, and then continue. The fixed answers for OldestDate and RowCount suppose all
// 1500 rows, so a served Purge has to come after them in the order of both tables.
TEST_F(LogServices, EachServiceCarriesOutItsOwnOperations)
{
    std::vector<LogRecordInfo> rows;
    // Epochs 1000 to 2499, more rows than one row query returns.
    for (int i = 0; i < 1500; ++i)
        rows.push_back(logRecord(1000 + i));
    write(rows);

    for (const LogServiceInfo &service : kLogServices) {
        Client client(service.machService);
        for (const LogOperationInfo &op : kLogOperations) {
            SCOPED_TRACE(std::string(service.machService) + " " + op.selector);
            const bool served = op.served[size_t(service.kind)];
            // Read anew for each operation, because a purge served earlier lowers the count.
            const qint64 rowsBefore = queries.countRows();
            QString error;
            // Becomes true only when a reply came and held what was expected, so a wrong answer
            // fails like a missing one.
            bool replied = false;
            auto proxy = client.sync(&error);
            switch (op.operation) {
            case LogOperation::Version:
                proxy->getVersionWithReply([&](QString v) { replied = v == "2.6"; });
                break;
            case LogOperation::RowQuery:
                // The range covers at least 1400 rows even after a purge, so exactly 1000 shows
                // the cap at work.
                proxy->doQueryFromEpochFrom(0, 1e12, [&](QVariantList r) { replied = r.size() == 1000; });
                break;
            case LogOperation::CountByColumn:
                // The rows share one destination port, so a single group must hold the whole
                // count.
                proxy->getOBJcontWithEpoch(0, "block", "in", "DSTPORT", [&](QVariantList r) {
                    replied = r.size() == 1 && r[0].toMap().value("value").toLongLong() == rowsBefore;
                });
                break;
            case LogOperation::PortsForAddress:
                proxy->getPORTfromIPcontWithEpoch(0, "192.0.2.7", "block", "in", [&](QVariantList r, QVariantList c) {
                    replied = r.size() == 1 && c.size() == 1;
                });
                break;
            case LogOperation::AddressesForPort:
                proxy->getIPfromPORTcontWithEpoch(0, 22, "block", "in", [&](QVariantList r, QVariantList c) {
                    replied = r.size() == 1 && r[0].toMap().value("label") == "192.0.2.7" && c.size() == 1;
                });
                break;
            case LogOperation::OldestDate:
                proxy->getOldestRecordDateWithReply([&](QString d) { replied = d == "01 January 1970 01:16:40"; });
                break;
            case LogOperation::NewestDate:
                proxy->getNewestRecordDateWithReply([&](QString d) { replied = d == "01 January 1970 01:41:39"; });
                break;
            case LogOperation::RowCount:
                proxy->getRowsCountWithReply([&](QString n) { replied = n == "1500"; });
                break;
            case LogOperation::DatabaseState:
                proxy->getLogDatabaseStateWithReply([&](QString s) { replied = s == "kept aside"; });
                break;
            case LogOperation::StartSending:
                // Set to the opposite of what the operation does, so that a refusal shows as an
                // unchanged value. StopSending does the same the other way round, hence its
                // !served.
                GlobalVariables::GVsendNotificationLog = false;
                proxy->startSendingLog();
                client.version();
                EXPECT_EQ(GlobalVariables::GVsendNotificationLog.load(), served);
                continue;
            case LogOperation::StopSending:
                GlobalVariables::GVsendNotificationLog = true;
                proxy->stopSendingLog();
                client.version();
                EXPECT_EQ(GlobalVariables::GVsendNotificationLog.load(), !served);
                continue;
            case LogOperation::StorePortLists:
                // Emptied first, or lists stored through the previous service would pass for this
                // one's.
                services->replacePortLists({});
                proxy->sendPortsArraysWithPassin({22}, {}, {80, 443}, {});
                client.version();
                EXPECT_EQ(services->portLists()[LogNotification::BlockIn].size(), served ? 2u : 0u);
                continue;
            case LogOperation::Purge:
                // Rows 1000 to 1099 go, which leaves 1400 of 1500. A second service purging with
                // the same date finds nothing more to delete, so 1400 holds for it too.
                proxy->purgeLogDBWithEndDate(1100);
                client.version();
                EXPECT_EQ(queries.countRows(), served ? 1400 : rowsBefore);
                continue;
            }
            if (served) {
                EXPECT_TRUE(replied);
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            } else {
                // A refused operation must not call the reply block at all; the caller learns of
                // it through the error handler alone.
                EXPECT_FALSE(replied);
                EXPECT_EQ(error, QStringLiteral("operation not supported by ") + service.machService);
            }
        }
    }
    EXPECT_TRUE(logged("received log notifications ports list from Tarvo:\n pass in: [22]\n block in: [80, 443]"));
    EXPECT_TRUE(logged("received log notifications ports list from menulet:\n pass in: [22]\n block in: [80, 443]"));
    EXPECT_TRUE(logged("purge log db (endDate=1100.0)"));
    EXPECT_TRUE(logged("PFRECORDD 1000.0"));
}

TEST_F(LogServices, EmptyDatabaseAnswers)
{
    Client client("tarvoapp.pflogtarvo");
    QString error, count;
    // Starts as a text no reply would give, so that an empty answer can be told from none.
    QString oldest = QStringLiteral("unanswered"), newest = oldest;
    client.sync(&error)->getRowsCountWithReply([&](QString n) { count = n; });
    client.sync(&error)->getOldestRecordDateWithReply([&](QString d) { oldest = d; });
    client.sync(&error)->getNewestRecordDateWithReply([&](QString d) { newest = d; });
    EXPECT_EQ(count, "0");
    // No date at all, not the clock's start.
    EXPECT_EQ(oldest, QString());
    EXPECT_EQ(newest, QString());
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
}

TEST_F(LogServices, PortListsWithANonPortAreRefusedWhole)
{
    // The list that must survive. The first two calls below carry a valid 80 for the same place,
    // so storing the good arrays and skipping the bad one would show up as 80 here.
    services->replacePortLists({std::vector<quint16>{22}, {}, {}, {}});
    Client client("tarvoapp.pflogtarvo");
    QString error;
    auto proxy = client.sync(&error);
    // Four ways not to be a port: a string, even one that reads as a number; a value above 65535;
    // a negative one; a fraction.
    proxy->sendPortsArraysWithPassin({80}, {}, {QString("443")}, {});
    proxy->sendPortsArraysWithPassin({80}, {}, {70000}, {});
    proxy->sendPortsArraysWithPassin({-1}, {}, {}, {});
    proxy->sendPortsArraysWithPassin({80.5}, {}, {}, {});
    client.version();
    EXPECT_EQ(services->portLists()[LogNotification::PassIn], std::vector<quint16>{22});
    EXPECT_TRUE(logged("refused log notifications ports list from Tarvo: an element is not a port number"));
}

TEST_F(LogServices, LiveRecordsGoToTheNewestViewerThatAsked)
{
    // Switched on with nobody connected: the first record turns it off.
    GlobalVariables::GVsendNotificationLog = true;
    services->sendDistributedNotificationLog(pushed("block", "in", 1));
    EXPECT_FALSE(GlobalVariables::GVsendNotificationLog.load());

    auto older = std::make_unique<Client>("tarvoapp.pflogviewer");
    older->version();
    services->sendDistributedNotificationLog(pushed("block", "in", 2));   // not asked for: not sent
    QString error;
    older->sync(&error)->startSendingLog();
    older->version();
    services->sendDistributedNotificationLog(pushed("block", "in", 3));
    ASSERT_TRUE(waitFor([&] { return older->agent->live().size() == 1; }));
    const QVariantMap record = older->agent->live().first();
    EXPECT_EQ(record.value("DSTPORT").toInt(), 3) << "records sent before startSendingLog never arrive";
    // The types clients read.
    EXPECT_EQ(record.value("EPOCH").typeId(), QMetaType::Double);
    for (const char *key : {"UID", "SRCPORT", "DSTPORT", "IPVER"})
        EXPECT_TRUE(record.value(key).typeId() == QMetaType::LongLong) << key;
    for (const char *key : {"RULE", "ACTION", "DIRECTION", "INTERFACE", "SRCIP", "DSTIP", "PROTO"})
        EXPECT_EQ(record.value(key).typeId(), QMetaType::QString) << key;
    // EPOCH, four integers and seven strings: no further key is sent.
    EXPECT_EQ(record.size(), 12);

    // This viewer never calls startSendingLog() itself. The switch is one for the process and
    // still on from the older viewer's request, so record 4 goes to the newest connection.
    auto newer = std::make_unique<Client>("tarvoapp.pflogviewer");
    newer->version();
    services->sendDistributedNotificationLog(pushed("block", "in", 4));
    ASSERT_TRUE(waitFor([&] { return newer->agent->live().size() == 1; }));
    newer.reset();
    // The service notices the lost connection in its own time. Without this wait, record 5 could
    // still be handed to the viewer that is leaving.
    ASSERT_TRUE(waitFor([&] { return services->service(LogServiceKind::Viewer).connectionCount() == 1; }));
    services->sendDistributedNotificationLog(pushed("block", "in", 5));
    // Records 3 and 5; number 4 went to the newer viewer alone.
    ASSERT_TRUE(waitFor([&] { return older->agent->live().size() == 2; }));
    EXPECT_EQ(older->agent->live().last().value("DSTPORT").toInt(), 5) << "the older viewer missed the newer's record";
}

TEST_F(LogServices, NoticesForWatchedPortsGoToTheCompanion)
{
    services->replacePortLists({std::vector<quint16>{22}, {}, std::vector<quint16>{80}, {}});
    Client menulet("tarvoapp.pflogmenulet");
    menulet.version();
    // Three of the seven match. Port 80 is not on the pass list, "in/out" does not count as "in",
    // "scrub" has no list, and the list for passing out is empty. The repeated block on port 80
    // gives a second notice; the two are not merged.
    const struct {
        const char *action, *direction;
        uint16_t port;
    } records[] = {{"pass", "in", 22},     {"pass", "in", 80},  {"block", "in", 80},
                   {"block", "in/out", 80}, {"scrub", "in", 22}, {"pass", "out", 22},
                   {"block", "in", 80}};
    for (const auto &r : records)
        services->sendDistributedNotificationLog(pushed(r.action, r.direction, r.port));
    // At least three rather than exactly three, so that a surplus notice fails the comparison
    // below with its contents shown instead of running into the time limit.
    ASSERT_TRUE(waitFor([&] { return menulet.agent->notices().size() >= 3; }));
    QStringList seen;
    for (const QVariantMap &n : menulet.agent->notices())
        seen << n.value("ACTION").toString() + "/" + n.value("DIRECTION").toString() + "/"
                    + n.value("DSTPORT").toString();
    EXPECT_EQ(seen, QStringList({"pass/in/22", "block/in/80", "block/in/80"}));
    EXPECT_TRUE(menulet.agent->live().isEmpty());
}

// Checks still queued for the companion when the services go must not run on
// what went with them (AddressSanitizer sees it if they do). The notices then
// in flight fail, and the daemon says so in a line a second, not one each.
TEST_F(LogServices, ChecksQueuedWhenTheServicesGoEndWithoutThem)
{
    // Taken before the first push, so the span covers any error line the pushes can cause.
    const auto began = std::chrono::steady_clock::now();
    services->replacePortLists({std::vector<quint16>{22}, {}, {}, {}});
    Client menulet("tarvoapp.pflogmenulet");
    menulet.version();
    constexpr size_t sent = 20000;
    for (size_t i = 0; i < sent; ++i)
        services->sendDistributedNotificationLog(pushed("pass", "in", 22));
    // Destroyed right after the pushes, while the client is still connected. How many notices got
    // through depends on timing, so only the upper limit and their content are checked.
    services.reset();
    const QList<QVariantMap> notices = menulet.agent->notices();
    EXPECT_LE(size_t(notices.size()), sent);
    for (const QVariantMap &n : notices)
        EXPECT_EQ(n.value("DSTPORT").toString(), QStringLiteral("22"));

    qsizetype errorLines = 0;
    {
        std::lock_guard lock(g_logMutex);
        for (const QString &line : std::as_const(g_logged))
            errorLines += line.startsWith(QStringLiteral("PFRecordd->Menulet XPC Service error")) ? 1 : 0;
    }
    // Whole seconds, rounded down; the one added allows for the line at the very start. A run of
    // 2.7 seconds gives 2 and permits three lines.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
    EXPECT_LE(errorLines, seconds.count() + 1) << "a line for each failed notice";
}

TEST_F(LogServices, AViewerThatStopsReadingCannotHoldUpCapture)
{
    // A viewer that asks for live records and then never reads its socket.
    const QByteArray path = QFile::encodeName(sysPath(QStringLiteral("/var/run/xpc/tarvoapp.pflogviewer")));
    // A bare socket instead of a Client, so that nothing in this process reads what the service
    // sends.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const QVariantMap start{{"sel", "startSendingLog"}, {"id", qlonglong(0)}, {"tags", ""}, {"args", QVariantList()}};
    ASSERT_TRUE(XPCWire::writeFrame(fd, XPCWire::encodeMessage(start)));
    ASSERT_TRUE(waitFor([&] { return GlobalVariables::GVsendNotificationLog.load(); }));

    // The capture thread's side: every push returns without waiting.
    const int kRecords = 60000;
    std::atomic<int> sent{0};
    std::thread capture([&] {
        for (int i = 0; i < kRecords; ++i) {
            services->sendDistributedNotificationLog(pushed("block", "in", uint16_t(i)));
            ++sent;
        }
    });
    // Watches the counter with a time limit, which join() does not have: a capture thread stuck in
    // a push then fails the check.
    ASSERT_TRUE(waitFor([&] { return sent == kRecords; }, 120s)) << "capture waited for the viewer";
    capture.join();
    const auto viewer = services->service(LogServiceKind::Viewer).newestClient();
    ASSERT_TRUE(viewer.has_value());
    // The connection queues what its peer does not read, so whether the
    // channel itself falls behind and drops depends on how fast records are
    // written; that the buffer stays bounded does not (the dropping is
    // tested on a channel whose sends are held, below).
    EXPECT_LE(viewer->channel->pending(), 10000);
    close(fd);
}

TEST_F(LogServices, AChannelWhoseSendsAreHeldUpDropsTheOldestAndSaysSo)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<int> sent;
    // The send function blocks in its first call until released is set, and later calls then pass
    // straight through. Waiting gives up the mutex, so the test can look at the shared state
    // meanwhile. It uses the locals by reference, so the channel must be closed before they go.
    const auto channel = std::make_shared<PushChannel>(QStringLiteral("test.push"), 4, [&](const QVariantMap &record) {
        std::unique_lock lock(mutex);
        sent.push_back(record.value("n").toInt());
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    // Also runs when an ASSERT returns early. Declared after the locals, it runs before they are
    // destroyed. The send is released first, because closeAndWait() would otherwise wait for one
    // that never ends.
    const auto release = qScopeGuard([&] {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        channel->closeAndWait();
    });
    // The first record's send is held; of the twenty pushed meanwhile only
    // the last four fit.
    channel->push({{"n", 0}});
    {
        std::unique_lock lock(mutex);
        // Record 0 must have left the buffer before the others are pushed; still queued, it would
        // take one of the four places and be dropped itself.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return entered; }));
    }
    for (int n = 1; n <= 20; ++n)
        channel->push({{"n", n}});
    EXPECT_EQ(channel->pending(), 4);
    // Twenty pushed into four places: 1 to 16 are dropped and 17 to 20 stay. Record 0 is already
    // being sent and counts in neither number.
    EXPECT_EQ(channel->dropped(), 16u);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return sent.size() == 5;
    }));
    {
        std::lock_guard lock(mutex);
        // The held record comes first, then the survivors in the order they were pushed.
        EXPECT_EQ(sent, (std::vector<int>{0, 17, 18, 19, 20}));
    }
    // The line may be logged after the sends are done, so it is waited for. Only its fixed
    // beginning is matched.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard lock(g_logMutex);
        return !g_logged.filter("test.push does not keep up, dropped").isEmpty();
    }));
}
