/*
 * Runs the helper protocols over real connections: each connection test opens a listener inside
 * its own TestRoot, connects a client to it, calls through a synchronous proxy and compares what
 * came back with what the serving side recorded. Both ends set their interfaces and objects before
 * they resume, and the listener resumes before the client connects. Fields written by a served
 * call are guarded by a mutex, which the test takes as well before it reads them. The selector
 * test needs no connection and only inspects the list of operations.
 */
#include "protocols/PFHelperProtocol.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "platform/foundation/TestRoot.h"

#include <QSet>
#include <QUuid>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

// Serves the two operations of an apply and leaves the rest to the defaults,
// like a service class that implements only what its client needs.
class RecordingHelper : public PFHelperProtocol {
public:
    void updateTarvoPFFilesAndRuntimeRulesWithPath(QString path, QVariantMap filesDict, bool clean,
                                                   ArrayReply reply) override
    {
        // Pairs with the lock the test takes before it reads these fields, since a served call
        // need not run on the test's thread.
        std::lock_guard lock(mutex);
        seenPath = path;
        seenFiles = filesDict;
        seenClean = clean;
        // The test compares the whole list, so the number and order of the elements must survive
        // the trip along with the text.
        reply(QVariantList{QStringLiteral(""), QStringLiteral("pf enabled\n")});
    }
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override
    {
        std::lock_guard lock(mutex);
        seenConf = conf;
        // Both operations write this field, so it holds the path of whichever ran last:
        // "/etc/tarvo/" after the apply, then "/x/tarvo.conf" after the save.
        seenPath = path;
        reply(true);
    }

    std::mutex mutex;
    QString seenPath;
    QVariantMap seenFiles;
    QByteArray seenConf;
    bool seenClean = false;
};

class Acceptor : public XPCListenerDelegate {
public:
    // Calls can arrive as soon as the connection resumes, so the interfaces and the object are in
    // place before that.
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<PFHelperProtocol>());
        c->setExportedObject(helper);
        c->setRemoteObjectInterface(XPCInterface::withProtocol<PFAgentProtocol>());
        c->resume();
        return true;
    }
    // One object serves every accepted connection, and it stays reachable here so the test can
    // look at what it received.
    std::shared_ptr<RecordingHelper> helper = std::make_shared<RecordingHelper>();
};

} // namespace

TEST(PFHelperProtocol, EverySelectorIsDistinct)
{
    const auto &ops = XPCInterface::withProtocol<PFHelperProtocol>().operations();
    // A set drops duplicates, so its size matches the operation count only when no two operations
    // share a selector. One repeated selector would leave it one short.
    QSet<QString> selectors;
    for (const auto &op : ops)
        selectors.insert(QString::fromLatin1(op.selector));
    EXPECT_EQ(selectors.size(), qsizetype(ops.size()));
    // Pins the exact spelling, labels and closing reply part included, so a changed label fails
    // here.
    EXPECT_TRUE(selectors.contains("updateTarvoPFFilesAndRuntimeRulesWithPath:filesDict:clean:reply:"));
}

TEST(PFHelperProtocol, AnApplyAndASaveCrossARealConnection)
{
    TestRoot root;
    // Eight random hex digits keep runs from meeting under one listener name. The Id128 form has
    // no braces or dashes, so the first eight characters are all digits of the id.
    const QString name = "tarvoapp.pf.helper.test." + QUuid::createUuid().toString(QUuid::Id128).left(8);
    Acceptor acceptor;
    XPCListener listener(name);
    listener.setDelegate(&acceptor);
    // An assertion, because nothing after it can work without a listener.
    ASSERT_TRUE(listener.resume()) << qPrintable(listener.errorString());

    auto connection = XPCConnection::create(name, XPCConnection::Privileged);
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFHelperProtocol>());
    connection->resume();
    QString failure;
    // The handler writes into failure, which is declared before the proxy and so outlives it.
    auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler<PFHelperProtocol>(
        [&](const XPCError &e) { failure = e.localizedDescription(); });
    ASSERT_TRUE(proxy);

    const QVariantMap files{{"/etc/tarvo/pf.conf", "set skip on lo0\n"}, {"/etc/tarvo/tarvo.tables", ""}};
    QVariantList answer;
    // The proxy is synchronous: the reply has run by the time the call returns, so answer is read
    // below without waiting or locking.
    proxy->updateTarvoPFFilesAndRuntimeRulesWithPath("/etc/tarvo/", files, true,
                                                     [&](QVariantList a) { answer = a; });
    EXPECT_TRUE(failure.isEmpty()) << qPrintable(failure);
    EXPECT_EQ(answer, (QVariantList{"", "pf enabled\n"}));

    bool saved = false;
    // The length is given because the first byte is zero: built as a plain C string, the array
    // would end there and be empty.
    proxy->saveTarvoConfigurationWithConf(QByteArray("\x00\x01", 2), "/x/tarvo.conf", [&](bool ok) { saved = ok; });
    EXPECT_TRUE(saved);

    std::lock_guard lock(acceptor.helper->mutex);
    EXPECT_EQ(acceptor.helper->seenFiles, files);
    EXPECT_TRUE(acceptor.helper->seenClean);
    EXPECT_EQ(acceptor.helper->seenConf, QByteArray("\x00\x01", 2));
    EXPECT_EQ(acceptor.helper->seenPath, "/x/tarvo.conf");
    connection->invalidate();
}

#include "protocols/PFRecorddHelperProtocol.h"

TEST(PFRecorddHelperProtocol, TwoValueRepliesAndPushesCrossARealConnection)
{
    // The daemon answers a port query with two arrays and pushes records back
    // through the client's exported object.
    struct Daemon : PFRecorddHelperProtocol {
        // The answer is made from the arguments: port 443 comes back as the text "443" in the
        // first array and "block" as the only element of the second. Swapped arguments or arrays
        // would therefore show.
        void getIPfromPORTcontWithEpoch(double, qint64 port, QString action, QString, RowsAndChartReply reply) override
        {
            reply(QVariantList{QVariantMap{{"count", "3"}, {"port", QString::number(port)}}}, QVariantList{action});
        }
    };
    struct Agent : PFRecorddAgentProtocol {
        void realTimeLogWithInfo(QVariantMap info) override
        {
            std::lock_guard lock(mutex);
            records.append(info);
            // The record is appended under the lock before the wake-up, so the woken test finds
            // it.
            cv.notify_all();
        }
        std::mutex mutex;
        std::condition_variable cv;
        QVariantList records;
    };
    struct DaemonAcceptor : XPCListenerDelegate {
        bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
        {
            c->setExportedInterface(XPCInterface::withProtocol<PFRecorddHelperProtocol>());
            c->setExportedObject(std::make_shared<Daemon>());
            c->setRemoteObjectInterface(XPCInterface::withProtocol<PFRecorddAgentProtocol>());
            c->resume();
            std::lock_guard lock(mutex);
            accepted = c;
            return true;
        }
        std::mutex mutex;
        // The server's end of the connection, kept so the test can push to the client through it.
        std::shared_ptr<XPCConnection> accepted;
    };

    TestRoot root;
    const QString name = "tarvoapp.pflogtest." + QUuid::createUuid().toString(QUuid::Id128).left(8);
    DaemonAcceptor acceptor;
    XPCListener listener(name);
    listener.setDelegate(&acceptor);
    ASSERT_TRUE(listener.resume());

    auto agent = std::make_shared<Agent>();
    auto connection = XPCConnection::create(name, XPCConnection::Privileged);
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFRecorddHelperProtocol>());
    // The client exports an object too, also before it resumes; this is where the daemon's push
    // lands.
    connection->setExportedInterface(XPCInterface::withProtocol<PFRecorddAgentProtocol>());
    connection->setExportedObject(agent);
    connection->resume();
    auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>([](const XPCError &) {});
    QVariantList rows, chart;
    proxy->getIPfromPORTcontWithEpoch(0.0, 443, "block", "in", [&](QVariantList r, QVariantList c) {
        rows = r;
        chart = c;
    });
    // Stops here on a wrong count, since the next line reads the first row.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap().value("port"), "443");
    EXPECT_EQ(chart, QVariantList{"block"});

    std::shared_ptr<XPCConnection> serverSide;
    {
        // The pointer is copied under the lock, and the lock is released before anything is sent.
        std::lock_guard lock(acceptor.mutex);
        serverSide = acceptor.accepted;
    }
    ASSERT_TRUE(serverSide);
    serverSide->remoteObjectProxy<PFRecorddAgentProtocol>()->realTimeLogWithInfo(QVariantMap{{"DSTPORT", 22}});
    std::unique_lock lock(agent->mutex);
    // This push has no reply to wait for, so the test waits for the record itself. The condition
    // is checked before sleeping, so a push that has already landed is not missed, and the ten
    // seconds turn a lost one into a failure instead of a hang.
    ASSERT_TRUE(agent->cv.wait_for(lock, std::chrono::seconds(10), [&] { return !agent->records.isEmpty(); }));
    EXPECT_EQ(agent->records[0].toMap().value("DSTPORT").toLongLong(), 22);
    // Released first, so a push still being served can take the mutex while the connection closes.
    lock.unlock();
    connection->invalidate();
}
