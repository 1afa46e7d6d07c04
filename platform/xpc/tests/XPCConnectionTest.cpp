#include "InProcessService.h"
#include "TestSupport.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

// Runs one call through a synchronous proxy, whose reply block has run
// when the call returns.
struct ValueCase {
    const char *name;
    std::function<void(XTestServiceProtocol &, bool &matched)> call;
};

template <class T>
std::function<void(XTestServiceProtocol &, bool &)> echo(void (XTestServiceProtocol::*method)(
                                                              std::conditional_t<std::is_class_v<T>, const T &, T>,
                                                              std::function<void(T)>),
                                                          T value)
{
    return [method, value](XTestServiceProtocol &proxy, bool &matched) {
        (proxy.*method)(value, [&matched, value](T got) { matched = got == value; });
    };
}

const QVariantMap kNested{
    {QStringLiteral("ports"), QVariantList{qlonglong(22), qlonglong(443), qlonglong(65535)}},
    {QStringLiteral("tables"),
     QVariantMap{{QStringLiteral("app"), QVariantMap{{QStringLiteral("pipe"), qlonglong(3)}}}}},
    {QStringLiteral("rows"), QVariantList{QVariantMap{{QStringLiteral("stdOut"), QStringLiteral("x")}}}},
    {QStringLiteral("isIP"), true},
    {QStringLiteral("epoch"), 1.5},
    {QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3)},
};

const ValueCase kValueCases[] = {
    {"nil string", [](XTestServiceProtocol &p, bool &m) {
         p.echoString(QString(), [&m](QString s) { m = s.isNull(); });
     }},
    {"empty string stays non-nil", [](XTestServiceProtocol &p, bool &m) {
         p.echoString(QStringLiteral(""), [&m](QString s) { m = !s.isNull() && s.isEmpty(); });
     }},
    {"unicode string", echo<QString>(&XTestServiceProtocol::echoString, QStringLiteral("Größe ✓ \"a b\""))},
    {"int32 min", echo<int>(&XTestServiceProtocol::echoInt32, std::numeric_limits<int>::min())},
    {"int32 max", echo<int>(&XTestServiceProtocol::echoInt32, std::numeric_limits<int>::max())},
    {"uint32 max", echo<uint32_t>(&XTestServiceProtocol::echoUInt32, std::numeric_limits<uint32_t>::max())},
    {"int64 min", echo<qlonglong>(&XTestServiceProtocol::echoInt64, std::numeric_limits<qlonglong>::min())},
    {"int64 max", echo<qlonglong>(&XTestServiceProtocol::echoInt64, std::numeric_limits<qlonglong>::max())},
    {"double fraction", echo<double>(&XTestServiceProtocol::echoDouble, 1734567890.125)},
    {"double whole", echo<double>(&XTestServiceProtocol::echoDouble, -2.0)},
    {"bool true", echo<bool>(&XTestServiceProtocol::echoBool, true)},
    {"bool false", echo<bool>(&XTestServiceProtocol::echoBool, false)},
    {"data with zero bytes", echo<QByteArray>(&XTestServiceProtocol::echoData, QByteArray("a\0b\xfe", 4))},
    {"nil data", [](XTestServiceProtocol &p, bool &m) {
         p.echoData(QByteArray(), [&m](QByteArray d) { m = d.isNull(); });
     }},
    {"nested array", echo<QVariantList>(&XTestServiceProtocol::echoArray,
                                        QVariantList{QStringLiteral("10.0.0.1"),
                                                     QVariantList{qlonglong(1), QVariantList{}}, kNested})},
    {"empty array", echo<QVariantList>(&XTestServiceProtocol::echoArray, QVariantList{})},
    {"nested dictionary", echo<QVariantMap>(&XTestServiceProtocol::echoDictionary, kNested)},
    {"two-value reply", [](XTestServiceProtocol &p, bool &m) {
         p.splitWithFirst(QStringLiteral("out"), QString(), [&m](QVariantList a, QVariantList b) {
             m = a == QVariantList{QStringLiteral("out")} && b.size() == 1;
         });
     }},
};

class ValueTypes : public InProcessService, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTypes, CrossesAndComesBackUnchanged)
{
    int errors = 0;
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [&](const XPCError &) { ++errors; });
    ASSERT_TRUE(proxy);
    bool matched = false;
    GetParam().call(*proxy, matched);
    EXPECT_TRUE(matched);
    EXPECT_EQ(errors, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ValueTypes, ::testing::ValuesIn(kValueCases),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(InProcessService, ProxyOnlyForTheDeclaredInterface)
{
    EXPECT_TRUE(client->remoteObjectProxy<XTestServiceProtocol>());
    EXPECT_FALSE(client->remoteObjectProxy<XTestAgentProtocol>());
    EXPECT_TRUE(client->remoteObjectProxy<XTestServiceProtocol>()->conformsToProtocol<XTestServiceProtocol>());
}

TEST_F(InProcessService, RepliesArriveInOrderOnTheConnectionsQueue)
{
    auto proxy = client->remoteObjectProxy<XTestServiceProtocol>();
    for (int i = 0; i < 200; ++i)
        proxy->recordWithText(QString::number(i));
    EventCounter done;
    QStringList texts;
    bool onQueue = false;
    proxy->recordedTexts([&](QStringList got) {
        texts = got;
        onQueue = DispatchQueue::current() == &client->queue();
        done.signal();
    });
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_EQ(texts.size(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(texts[i], QString::number(i));
    EXPECT_TRUE(onQueue);
}

TEST_F(InProcessService, LargePayloadsCrossBothWaysIntact)
{
    // About the size of a large configuration archive, well past the
    // socket buffers, so both ends must keep reading while they write.
    QByteArray big(4 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 4096);
    auto proxy = client->remoteObjectProxy<XTestServiceProtocol>();
    EventCounter done;
    std::vector<QByteArray> back(3);
    for (int i = 0; i < 3; ++i)
        proxy->echoData(big, [&, i](QByteArray d) {
            back[size_t(i)] = d;
            done.signal();
        });
    ASSERT_TRUE(done.waitFor(3, std::chrono::seconds(60)));
    for (const QByteArray &d : back)
        EXPECT_TRUE(d == big);
}

// A client's exported object: what the server told it.
struct Agent : XTestAgentProtocol {
    EventCounter heard;
    QString text;
    void heardWithText(const QString &t) override
    {
        text = t;
        heard.signal();
    }
};

TEST_F(InProcessService, ServerCallsTheClientsExportedObject)
{
    auto agent = std::make_shared<Agent>();
    client->setExportedInterface(XPCInterface::withProtocol<XTestAgentProtocol>());
    client->setExportedObject(agent);
    client->remoteObjectProxy<XTestServiceProtocol>()->callBackWithText(QStringLiteral("pfStatus"));
    ASSERT_TRUE(agent->heard.waitFor(1));
    EXPECT_EQ(agent->text, QStringLiteral("pfStatus"));
}

TEST_F(InProcessService, BetweenSynchronousCallsWhatElseComesIsStillRead)
{
    // Synchronous callers read their own answers; whatever else arrives
    // afterwards on the same connection must still reach its receiver.
    auto sync = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [](const XPCError &e) { ADD_FAILURE() << qPrintable(e.reason); });
    const auto syncCall = [&](int value) {
        int got = 0;
        sync->echoInt32(value, [&](int v) { got = v; });
        EXPECT_EQ(got, value);
    };
    syncCall(1);
    syncCall(2);
    EventCounter replied;
    int asyncValue = 0;
    client->remoteObjectProxy<XTestServiceProtocol>()->echoInt32(3, [&](int v) {
        asyncValue = v;
        replied.signal();
    });
    ASSERT_TRUE(replied.waitFor(1));
    EXPECT_EQ(asyncValue, 3);
    syncCall(4);
    // An object exported after the calls hears the server's requests.
    auto agent = std::make_shared<Agent>();
    client->setExportedInterface(XPCInterface::withProtocol<XTestAgentProtocol>());
    client->setExportedObject(agent);
    sync->callBackWithText(QStringLiteral("after"));
    ASSERT_TRUE(agent->heard.waitFor(1));
    EXPECT_EQ(agent->text, QStringLiteral("after"));
    syncCall(5);
}

TEST_F(InProcessService, DroppedOrUnservedReplyReleasesASynchronousCaller)
{
    int outcomes = 0;
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [&](const XPCError &) { ++outcomes; });
    proxy->dropWithReply([&](QString) { ++outcomes; });
    proxy->notServedWithReply([&](QString) { ++outcomes; });
    EXPECT_EQ(outcomes, 0);
    // The connection still works afterwards.
    bool matched = false;
    proxy->echoInt32(7, [&](int v) { matched = v == 7; });
    EXPECT_TRUE(matched);
}

// A synchronous caller waits in the kernel for its answer; invalidating the
// connection from another thread still releases it, through its error
// handler, while the service holds the reply.
TEST_F(InProcessService, InvalidatingReleasesASynchronousCallerWaitingForItsReply)
{
    QStringList errors;
    int replies = 0;
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [&](const XPCError &e) { errors.append(e.reason); });
    std::thread other([connection = client] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection->invalidate();
    });
    proxy->holdWithReply([&](QString) { ++replies; });
    other.join();
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(client->isInvalidated());
}

TEST_F(InProcessService, FailedReplyReachesTheErrorHandlerOnly)
{
    struct Case {
        const char *what;
        std::function<void(XTestServiceProtocol &, std::function<void(QString)>)> call;
        QString reason;   // empty: no outcome at all
        qint64 serviceCode;
    };
    const std::vector<Case> cases = {
        {"failed with a reason",
         [](XTestServiceProtocol &p, auto r) { p.failWithReason(QStringLiteral("operation not supported"), r); },
         QStringLiteral("operation not supported"), TestService::kFailureCode},
        {"reply over the message limit",
         [](XTestServiceProtocol &p, auto r) {
             p.dataOfSize(XPCConnection::kMaxMessageSize + 1, [r](QByteArray) { r(QStringLiteral("data")); });
         },
         QStringLiteral("the reply of dataOfSize:reply: could not be sent"), 0},
        {"dropped unanswered", [](XTestServiceProtocol &p, auto r) { p.dropWithReply(r); }, QString(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList errors;
        qint64 serviceCode = -1;
        int replies = 0;
        auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
            [&](const XPCError &e) {
                errors.append(e.reason);
                serviceCode = e.serviceCode;
            });
        c.call(*proxy, [&](QString) { ++replies; });
        EXPECT_EQ(replies, 0);
        EXPECT_EQ(errors, c.reason.isEmpty() ? QStringList() : QStringList{c.reason});
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(serviceCode, c.serviceCode);
        }
    }
    // Asynchronous proxies get the same outcome on the queue; plain ones none.
    EventCounter failed;
    QString reason;
    client->remoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &e) {
        reason = e.reason;
        failed.signal();
    })->failWithReason(QStringLiteral("no"), [](QString) { ADD_FAILURE() << "replied"; });
    ASSERT_TRUE(failed.waitFor(1));
    EXPECT_EQ(reason, QStringLiteral("no"));
    client->remoteObjectProxy<XTestServiceProtocol>()->failWithReason(QStringLiteral("no"),
                                                                       [](QString) { ADD_FAILURE() << "replied"; });
    // A block that did not come from a peer cannot be failed.
    EXPECT_FALSE(XPCFailReply(std::function<void(QString)>([](QString) {}), QStringLiteral("x")));
}

// A service's request filter says no to this client: the caller's error
// handler hears it, marked as a refusal with the service's reason, whether
// the request has a reply block or not; a request the filter lets through
// without reply block brings no outcome, and a plain proxy hears nothing.
TEST_F(InProcessService, ARefusedRequestReachesTheErrorHandlerWithOrWithoutReply)
{
    const QString reason = QStringLiteral("user 1002 is neither root nor an administrator");
    server.setRequestFilter([reason](const QString &selector) {
        return selector.startsWith(QLatin1String("recordWithText")) || selector.startsWith(QLatin1String("echoString"))
                   ? reason
                   : QString();
    });
    client->invalidate();
    client = clientFor(name);

    struct Case {
        const char *what;
        std::function<void(XTestServiceProtocol &)> call;
        QString selector;   // empty: not refused
    };
    const std::vector<Case> cases = {
        {"without reply", [](XTestServiceProtocol &p) { p.recordWithText(QStringLiteral("refused")); },
         QStringLiteral("recordWithText:")},
        {"with reply", [](XTestServiceProtocol &p) { p.echoString(QStringLiteral("x"), [](QString) { ADD_FAILURE(); }); },
         QStringLiteral("echoString:reply:")},
        {"let through, without reply", [](XTestServiceProtocol &p) { p.callBackWithText(QStringLiteral("x")); },
         QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::vector<XPCError> errors;
        EventCounter failed;
        c.call(*client->remoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &e) {
            {
                std::lock_guard lock(mutex);
                errors.push_back(e);
            }
            failed.signal();
        }));
        // Anything the service sent about the request has arrived once the
        // answer to a later one has.
        bool echoed = false;
        client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
            ->echoInt32(1, [&](int) { echoed = true; });
        ASSERT_TRUE(echoed);
        if (!c.selector.isEmpty()) {
            ASSERT_TRUE(failed.waitFor(1));
        }
        std::lock_guard lock(mutex);
        if (c.selector.isEmpty()) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].denied);
        EXPECT_EQ(errors[0].reason, c.selector + QStringLiteral(" was refused by the peer: ") + reason);
    }
    // Nothing refused was carried out, and a plain proxy hears nothing.
    client->remoteObjectProxy<XTestServiceProtocol>()->recordWithText(QStringLiteral("plain"));
    QStringList texts{QStringLiteral("unread")};
    client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
        ->recordedTexts([&](QStringList t) { texts = t; });
    EXPECT_TRUE(texts.isEmpty()) << texts.join(QLatin1Char(',')).toStdString();
}

// An error that is not the service's no to this client is not marked so.
TEST_F(InProcessService, AFailureOtherThanARefusalIsNotMarkedDenied)
{
    std::optional<XPCError> error;
    client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &e) { error = e; })
        ->failWithReason(QStringLiteral("operation not supported"), [](QString) { ADD_FAILURE(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->denied);
}

TEST_F(InProcessService, CurrentConnectionIsTheDeliveringOneOnItsThreadOnly)
{
    EXPECT_EQ(XPCConnection::currentConnection(), nullptr);
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {});
    int current = 0;
    int elsewhere = 0;
    proxy->currentPeerWithReply([&](int a, int b) {
        current = a;
        elsewhere = b;
    });
    EXPECT_EQ(current, getpid());
    EXPECT_EQ(elsewhere, -1);
    EXPECT_EQ(XPCConnection::currentConnection(), nullptr);
}

TEST_F(InProcessService, ServerSeesTheClientsIdentity)
{
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {});
    int pid = 0;
    QByteArray tokenData;
    proxy->peerPidWithReply([&](int p, QByteArray t) {
        pid = p;
        tokenData = t;
    });
    EXPECT_EQ(pid, getpid());
    const auto token = XPCAuditToken::fromData(tokenData);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->processIdentifier(), getpid());
    EXPECT_EQ(token->effectiveUserIdentifier(), geteuid());
    EXPECT_EQ(token->effectiveGroupIdentifier(), getegid());
    EXPECT_TRUE(auditTokenIsCurrent(*token));
    EXPECT_EQ(*token, *auditTokenForProcess(getpid()));
}

TEST(XPCAbsentService, ErrorHandlerFiresAndTheConnectionIsInvalidated)
{
    TestRoot root;
    auto client = clientFor(uniqueName("absent"));
    EventCounter invalidated;
    client->setInvalidationHandler([&] { invalidated.signal(); });
    EventCounter errors;
    int replies = 0;
    int code = 0;
    auto proxy = client->remoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &e) {
        code = e.code;
        errors.signal();
    });
    proxy->echoInt32(1, [&](int) { ++replies; });
    ASSERT_TRUE(errors.waitFor(1));
    ASSERT_TRUE(invalidated.waitFor(1));
    EXPECT_EQ(code, XPCError::ConnectionInvalid);
    EXPECT_TRUE(client->isInvalidated());
    // Later requests fail at once, each through its own error handler.
    proxy->echoInt32(2, [&](int) { ++replies; });
    ASSERT_TRUE(errors.waitFor(2));
    EXPECT_EQ(replies, 0);
}

TEST(XPCAbsentService, SynchronousProxyReturnsWithTheError)
{
    TestRoot root;
    auto client = clientFor(uniqueName("absent"));
    int errors = 0;
    int replies = 0;
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [&](const XPCError &e) {
            ++errors;
            EXPECT_TRUE(e.description().contains(QStringLiteral("Code=4099")));
        });
    proxy->echoString(QStringLiteral("x"), [&](QString) { ++replies; });
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(replies, 0);
}

TEST(XPCAbsentService, PlainProxyFailsSilently)
{
    TestRoot root;
    auto client = clientFor(uniqueName("absent"));
    EventCounter invalidated;
    client->setInvalidationHandler([&] { invalidated.signal(); });
    int replies = 0;
    client->remoteObjectProxy<XTestServiceProtocol>()->echoInt32(1, [&](int) { ++replies; });
    ASSERT_TRUE(invalidated.waitFor(1));
    EXPECT_EQ(replies, 0);
}

TEST(XPCRefusal, RefusedConnectionInvalidatesTheClient)
{
    TestRoot root;
    const QString name = uniqueName("refuse");
    TestServer server(/*refuse=*/true);
    XPCListener listener(name);
    listener.setDelegate(&server);
    ASSERT_TRUE(listener.resume());
    auto client = clientFor(name);
    EventCounter invalidated;
    client->setInvalidationHandler([&] { invalidated.signal(); });
    int errors = 0;
    int replies = 0;
    XPCError error;
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [&](const XPCError &e) {
            ++errors;
            error = e;
        });
    proxy->echoInt32(5, [&](int) { ++replies; });
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(replies, 0);
    // Told apart from a service that is not there, which nobody refused.
    EXPECT_EQ(error.code, XPCError::ConnectionInvalid);
    EXPECT_TRUE(error.refused);
    EXPECT_FALSE(error.denied);
    ASSERT_TRUE(invalidated.waitFor(1));
    EXPECT_EQ(server.state()->offered, 1);
    XPCError absent;
    clientFor(uniqueName("absent"))
        ->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &e) { absent = e; })
        ->echoInt32(5, [&](int) { ++replies; });
    EXPECT_EQ(absent.code, XPCError::ConnectionInvalid);
    EXPECT_FALSE(absent.refused);
}

TEST(XPCListenerSide, ServerConnectionIsInvalidatedWhenTheClientGoes)
{
    TestRoot root;
    const QString name = uniqueName("gone");
    TestServer server;
    XPCListener listener(name);
    listener.setDelegate(&server);
    ASSERT_TRUE(listener.resume());
    auto client = clientFor(name);
    bool matched = false;
    client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
        ->echoBool(true, [&](bool v) { matched = v; });
    ASSERT_TRUE(matched);
    client->invalidate();
    const auto state = server.state();
    for (int i = 0; i < 1000 && state->invalidated == 0; ++i)
        usleep(10000);   // polled condition, bounded
    EXPECT_EQ(state->invalidated, 1);
}

TEST(XPCListenerSide, ASecondListenerForALiveNameIsRefused)
{
    TestRoot root;
    const QString name = uniqueName("twice");
    TestServer server;
    XPCListener first(name);
    first.setDelegate(&server);
    ASSERT_TRUE(first.resume());
    XPCListener second(name);
    EXPECT_FALSE(second.resume());
    EXPECT_FALSE(XPCListener(QStringLiteral("../escape")).resume());
}

TEST(XPCCrossProcess, IdentitiesAcrossProcesses)
{
    TestRoot root;
    const QString name = uniqueName("child");
    ChildServer child(name);
    ASSERT_TRUE(child.ready());
    auto client = clientFor(name);
    int pid = 0;
    client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
        ->peerPidWithReply([&](int p, QByteArray) { pid = p; });
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(client->processIdentifier(), child.pid());
}

TEST(XPCCrossProcess, ServerRestartBetweenTwoMessages)
{
    TestRoot root;
    const QString name = uniqueName("restart");
    auto client = clientFor(name);
    EventCounter invalidated;
    client->setInvalidationHandler([&] { invalidated.signal(); });
    EventCounter interrupted;
    client->setInterruptionHandler([&] { interrupted.signal(); });
    EventCounter errors;
    int errorCode = 0;
    auto proxy = client->remoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &e) {
        errorCode = e.code;
        errors.signal();
    });
    {
        ChildServer child(name);
        ASSERT_TRUE(child.ready());
        EventCounter replied;
        proxy->echoInt32(1, [&](int) { replied.signal(); });
        ASSERT_TRUE(replied.waitFor(1));
        // A request in flight when the server ends fails exactly once.
        int heldReplies = 0;
        proxy->holdWithReply([&](QString) { ++heldReplies; });
        proxy->quitServer();
        ASSERT_TRUE(child.waitForExit());
        ASSERT_TRUE(errors.waitFor(1));
        EXPECT_EQ(errorCode, XPCError::ConnectionInterrupted);
        EXPECT_EQ(heldReplies, 0);
        // The owner hears of the interruption once, and the connection stays.
        ASSERT_TRUE(interrupted.waitFor(1));
    }
    ChildServer again(name);
    ASSERT_TRUE(again.ready());
    EventCounter replied;
    int value = 0;
    proxy->echoInt32(2, [&](int v) {
        value = v;
        replied.signal();
    });
    ASSERT_TRUE(replied.waitFor(1));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(invalidated.count(), 0);
    EXPECT_EQ(interrupted.count(), 1);
    client->invalidate();
    ASSERT_TRUE(invalidated.waitFor(1));   // the handler uses this frame
    // Invalidation is not an interruption.
    EXPECT_EQ(interrupted.count(), 1);
}

TEST(XPCCrossProcess, SynchronousCallsReachAServiceThatEndedAndCameBack)
{
    TestRoot root;
    const QString name = uniqueName("syncrestart");
    auto client = clientFor(name);
    int errors = 0;
    auto proxy = client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>(
        [&](const XPCError &) { ++errors; });
    int value = 0;
    {
        ChildServer child(name);
        ASSERT_TRUE(child.ready());
        proxy->echoInt32(1, [&](int v) { value = v; });
        EXPECT_EQ(value, 1);
        proxy->quitServer();
        ASSERT_TRUE(child.waitForExit());
    }
    ChildServer again(name);
    ASSERT_TRUE(again.ready());
    proxy->echoInt32(2, [&](int v) { value = v; });
    EXPECT_EQ(value, 2);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(client->processIdentifier(), again.pid());
    EXPECT_FALSE(client->isInvalidated());
    client->invalidate();
}

TEST(XPCCrossProcess, RefusingChildInvalidatesTheClient)
{
    TestRoot root;
    const QString name = uniqueName("childrefuse");
    ChildServer child(name, /*refuse=*/true);
    ASSERT_TRUE(child.ready());
    auto client = clientFor(name);
    int errors = 0;
    client->synchronousRemoteObjectProxyWithErrorHandler<XTestServiceProtocol>([&](const XPCError &) { ++errors; })
        ->echoInt32(1, [](int) { ADD_FAILURE() << "reply after refusal"; });
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(client->isInvalidated());
}

} // namespace
