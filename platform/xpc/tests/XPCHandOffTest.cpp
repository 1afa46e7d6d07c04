// Requests are often handled by the thread that read them. These tests pin
// down what must hold whichever thread that is: a handler that blocks holds
// up no other connection, a handler waiting on another answer (from another
// service, or from its own client) gets it, and a connection's requests
// still run one at a time, in order, on the connection's queue.
#include "TestSupport.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

// Runs two listeners, a relay and another service, whose connections are each served by a Relay
// object, all writing to one Shared record. A client's call reaches the Relay exported on its
// connection, and relayText then calls on to the other service or back into the object the client
// exported. Handlers that pass through Shared::step leave their order and queue there for the
// tests to compare. One handler can be parked on the gate, which has to be opened before its
// connection moves on.
class XHandOffProtocol : public XPCProtocol {
public:
    virtual void echoText(const QString &text, std::function<void(QString)> reply)
        XPC_FORWARD(echoText, text, std::move(reply))
    // Answers once the test opens the gate.
    virtual void waitForGate(std::function<void(QString)> reply) XPC_FORWARD(waitForGate, std::move(reply))
    virtual void recordStep(const QString &text) XPC_FORWARD(recordStep, text)
    virtual void steps(std::function<void(QStringList)> reply) XPC_FORWARD(steps, std::move(reply))
    // Asks someone else (how: see Relay::Ask) and answers with that answer.
    virtual void relayText(qlonglong how, const QString &text, std::function<void(QString)> reply)
        XPC_FORWARD(relayText, how, text, std::move(reply))
};

XPC_INTERFACE(XHandOffProtocol, XPC_SELECTOR(echoText, "echoText:reply:"),
              XPC_SELECTOR(waitForGate, "waitForGate:"), XPC_SELECTOR(recordStep, "recordStep:"),
              XPC_SELECTOR(steps, "steps:"), XPC_SELECTOR(relayText, "relayText:text:reply:"))

namespace {

using testhelpers::uniqueName;

// Opened once by the test; handlers wait on it.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a waiter can't check the flag, miss this notification and then
        // sleep on.
        m_open = true;
        m_changed.notify_all();
    }
    // Returns at once if the gate is already open, as the flag is tested before sleeping and never
    // goes back to false. A false result means a minute passed, which keeps a broken run from
    // hanging.
    bool waitOpen()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Held by shared_ptr in the fixture, both delegates and each Relay, so a handler still running
// keeps it alive.
struct Shared {
    Gate gate;
    // Signalled just before a handler waits on the gate, so a test can tell that the connection is
    // now occupied.
    EventCounter atGate;
    std::mutex mutex;
    QStringList steps;
    bool stepsOffQueue = false;   // a request ran away from its connection's queue
    // Written in SetUp before either listener resumes; handlers read it without the mutex, so it
    // must not change later.
    QString otherService;

    // Meant to be called inside a handler: with no current connection the step is still recorded,
    // but counts as off queue.
    void step(const QString &text)
    {
        const auto c = XPCConnection::currentConnection();
        std::lock_guard lock(mutex);
        steps.append(text);
        if (!c || DispatchQueue::current() != &c->queue())
            stepsOffQueue = true;
    }
};

class Relay : public XHandOffProtocol {
public:
    // Crosses the protocol as a qlonglong, which relayText compares with these values.
    enum Ask { OtherServiceSynchronously, OtherServiceAndWait, CallerSynchronously };

    // The prefix shows which object answered: "x" echoed by the other service comes back as
    // "other:x". The connection is used only to call the caller back and may be empty otherwise.
    Relay(std::shared_ptr<Shared> shared, std::weak_ptr<XPCConnection> connection, QString prefix)
        : m_shared(std::move(shared)), m_connection(std::move(connection)), m_prefix(std::move(prefix))
    {
    }

    void echoText(const QString &text, std::function<void(QString)> reply) override { reply(m_prefix + text); }
    void waitForGate(std::function<void(QString)> reply) override
    {
        m_shared->atGate.signal();
        m_shared->gate.waitOpen();
        // Recorded after the wait, so the list stays empty for as long as the gate holds this
        // handler.
        m_shared->step(QStringLiteral("gate"));
        reply(QStringLiteral("opened"));
    }
    void recordStep(const QString &text) override { m_shared->step(text); }
    void steps(std::function<void(QStringList)> reply) override
    {
        std::lock_guard lock(m_shared->mutex);
        reply(m_shared->steps);
    }
    void relayText(qlonglong how, const QString &text, std::function<void(QString)> reply) override
    {
        // Stays "none" if a synchronous call fails, the caller's connection is gone or the wait
        // below runs out, so the test's comparison fails with a visible value.
        QString answer = QStringLiteral("none");
        // Captures a local by reference, so it goes only to the synchronous proxies, whose reply
        // has run before the call returns.
        auto keep = [&](QString s) { answer = s; };
        if (how == CallerSynchronously) {
            if (auto c = m_connection.lock())
                c->synchronousRemoteObjectProxyWithErrorHandler<XHandOffProtocol>([](const XPCError &) {})
                    ->echoText(text, keep);
            reply(answer);
            return;
        }
        auto other = XPCConnection::create(m_shared->otherService);
        other->setRemoteObjectInterface(XPCInterface::withProtocol<XHandOffProtocol>());
        other->resume();
        if (how == OtherServiceSynchronously) {
            other->synchronousRemoteObjectProxyWithErrorHandler<XHandOffProtocol>([](const XPCError &) {})
                ->echoText(text, keep);
        } else {
            // The answer arrives on the other connection's queue while this
            // handler waits: some thread must go on reading for it.
            struct Outcome {
                EventCounter done;
                std::mutex mutex;
                QString text;
            };
            // Shared with both callbacks, so an answer that comes after the wait has given up
            // still writes to live memory, not to a finished stack frame.
            auto outcome = std::make_shared<Outcome>();
            auto keepOutcome = [outcome](const QString &s) {
                {
                    std::lock_guard lock(outcome->mutex);
                    outcome->text = s;
                }
                // Signalled after the text is stored and the lock released, so the woken handler
                // finds the answer ready.
                outcome->done.signal();
            };
            other->remoteObjectProxyWithErrorHandler<XHandOffProtocol>([keepOutcome](const XPCError &) {
                keepOutcome(QStringLiteral("error"));
            })->echoText(text, keepOutcome);
            if (outcome->done.waitFor(1, std::chrono::seconds(60))) {
                std::lock_guard lock(outcome->mutex);
                answer = outcome->text;
            }
        }
        other->invalidate();
        reply(answer);
    }

private:
    std::shared_ptr<Shared> m_shared;
    // Weak because the connection is given this object to export; a strong pointer back would make
    // an ownership cycle.
    std::weak_ptr<XPCConnection> m_connection;
    QString m_prefix;
};

class Serve : public XPCListenerDelegate {
public:
    Serve(std::shared_ptr<Shared> shared, QString prefix) : m_shared(std::move(shared)), m_prefix(std::move(prefix)) {}
    ~Serve() override
    {
        std::lock_guard lock(m_mutex);
        for (auto &c : m_connections)
            c->invalidate();
    }
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<XHandOffProtocol>());
        c->setExportedObject(std::make_shared<Relay>(m_shared, c, m_prefix));
        // Needed for CallerSynchronously, where the Relay calls echoText on the client's object
        // over this same connection.
        c->setRemoteObjectInterface(XPCInterface::withProtocol<XHandOffProtocol>());
        {
            std::lock_guard lock(m_mutex);
            m_connections.push_back(c);
        }
        // Comes last, so no request can arrive before the exported object is set and the
        // destructor can find the connection.
        c->resume();
        return true;
    }

private:
    std::shared_ptr<Shared> m_shared;
    QString m_prefix;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<XPCConnection>> m_connections;
};

// Member order matters: shared is built before the two delegates that copy it, and the delegates
// outlive the listeners, which hold plain pointers to them.
class HandOff : public ::testing::Test {
protected:
    void SetUp() override
    {
        shared->otherService = otherName;
        for (auto [listener, name, delegate] :
             {std::tuple{&relayListener, relayName, &relay}, std::tuple{&otherListener, otherName, &other}}) {
            *listener = std::make_unique<XPCListener>(name);
            (*listener)->setDelegate(delegate);
            ASSERT_TRUE((*listener)->resume()) << qPrintable((*listener)->errorString());
        }
    }
    void TearDown() override
    {
        // Opened first, since a test that stopped at a failed assertion may have left a handler
        // waiting on it.
        shared->gate.open();
        for (auto &c : clients)
            c->invalidate();
        relayListener.reset();
        otherListener.reset();
    }

    // Pass an object to export when the service must call back. The fixture keeps each connection
    // until TearDown, so a test may use the result as a temporary.
    std::shared_ptr<XPCConnection> client(const std::shared_ptr<XHandOffProtocol> &exported = nullptr)
    {
        auto c = XPCConnection::create(relayName);
        c->setRemoteObjectInterface(XPCInterface::withProtocol<XHandOffProtocol>());
        if (exported) {
            c->setExportedInterface(XPCInterface::withProtocol<XHandOffProtocol>());
            c->setExportedObject(exported);
        }
        c->resume();
        clients.push_back(c);
        return c;
    }

    TestRoot root;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    QString relayName = uniqueName("relay");
    QString otherName = uniqueName("other");
    Serve relay{shared, QStringLiteral("relay:")};
    Serve other{shared, QStringLiteral("other:")};
    std::unique_ptr<XPCListener> relayListener, otherListener;
    std::vector<std::shared_ptr<XPCConnection>> clients;
};

TEST_F(HandOff, ABlockedHandlerHoldsUpOnlyItsOwnConnectionWhichKeepsItsOrder)
{
    auto blocked = client();
    EventCounter opened;
    blocked->remoteObjectProxyWithErrorHandler<XHandOffProtocol>([](const XPCError &) {})->waitForGate(
        [&](QString) { opened.signal(); });
    // Without this wait the later calls might be served before the handler blocks, and the test
    // would prove nothing.
    ASSERT_TRUE(shared->atGate.waitFor(1, std::chrono::seconds(60)));
    // Queued behind the blocked handler on its connection.
    auto plain = blocked->remoteObjectProxy<XHandOffProtocol>();
    for (int i = 0; i < 20; ++i)
        plain->recordStep(QString::number(i));

    // Other connections are served meanwhile, both kinds of caller.
    EventCounter answered;
    QString asyncAnswer;
    client()->remoteObjectProxyWithErrorHandler<XHandOffProtocol>([](const XPCError &) {})->echoText(
        QStringLiteral("a"), [&](QString s) {
            asyncAnswer = s;
            answered.signal();
        });
    ASSERT_TRUE(answered.waitFor(1, std::chrono::seconds(60)));
    EXPECT_EQ(asyncAnswer, QStringLiteral("relay:a"));
    QString syncAnswer;
    client()->synchronousRemoteObjectProxyWithErrorHandler<XHandOffProtocol>([](const XPCError &) {})->echoText(
        QStringLiteral("b"), [&](QString s) { syncAnswer = s; });
    EXPECT_EQ(syncAnswer, QStringLiteral("relay:b"));
    {
        std::lock_guard lock(shared->mutex);
        // Both other clients have their answers by now, while none of the twenty queued steps has
        // overtaken the blocked handler.
        EXPECT_TRUE(shared->steps.isEmpty()) << qPrintable(shared->steps.join(u' '));
    }

    shared->gate.open();
    ASSERT_TRUE(opened.waitFor(1, std::chrono::seconds(60)));
    QStringList steps;
    // Sent on the same connection, so it runs behind the twenty steps and needs no further wait:
    // the list should read "gate", "0" and so on to "19".
    blocked->synchronousRemoteObjectProxyWithErrorHandler<XHandOffProtocol>([](const XPCError &) {})->steps(
        [&](QStringList s) { steps = s; });
    QStringList expected{QStringLiteral("gate")};
    for (int i = 0; i < 20; ++i)
        expected.append(QString::number(i));
    EXPECT_EQ(steps, expected);
    std::lock_guard lock(shared->mutex);
    EXPECT_FALSE(shared->stepsOffQueue);
}

TEST_F(HandOff, AHandlerWaitingForAnotherAnswerGetsIt)
{
    const struct {
        const char *what;
        Relay::Ask how;
        QString answer;
    } cases[] = {
        {"another service, synchronously", Relay::OtherServiceSynchronously, QStringLiteral("other:x")},
        {"another service, waiting for its reply block", Relay::OtherServiceAndWait, QStringLiteral("other:x")},
        {"its own caller, synchronously", Relay::CallerSynchronously, QStringLiteral("agent:x")},
    };
    // This Relay plays the client's side. It is only asked to echo, so it gets an empty connection
    // pointer.
    auto connection = client(std::make_shared<Relay>(shared, std::weak_ptr<XPCConnection>(), QStringLiteral("agent:")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The synchronous round of the last case is the tightest: the client's thread is inside
        // its own call while the service asks that client for "agent:x".
        for (bool synchronous : {true, false}) {
            SCOPED_TRACE(synchronous ? "asked synchronously" : "asked asynchronously");
            EventCounter answered;
            QString answer;
            auto keep = [&](QString s) {
                answer = s;
                answered.signal();
            };
            if (synchronous)
                connection->synchronousRemoteObjectProxyWithErrorHandler<XHandOffProtocol>([](const XPCError &) {})
                    ->relayText(c.how, QStringLiteral("x"), keep);
            else
                connection->remoteObjectProxyWithErrorHandler<XHandOffProtocol>([](const XPCError &) {})
                    ->relayText(c.how, QStringLiteral("x"), keep);
            // Already signalled in the synchronous round. The error handlers do nothing, so a
            // failed call shows up here as a timeout.
            ASSERT_TRUE(answered.waitFor(1, std::chrono::seconds(60)));
            EXPECT_EQ(answer, c.answer);
        }
    }
}

} // namespace
