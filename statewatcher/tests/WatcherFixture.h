#pragma once
// The helper's state-watcher service in this process, serving a scripted
// state table: it records every request, drops killed states from later
// replies, and can fail, stay silent or answer more than a message holds.
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "protocols/PFHelperProtocol.h"
#include "statewatcher/StatesFixture.h"
#include "statewatcher/TRVPFStatesViewController.h"
#include "statewatcher/WatcherContext.h"

#include <QApplication>
#include <QPointer>
#include <QUuid>
#include <gtest/gtest.h>
#include <chrono>
#include <mutex>
#include <vector>

namespace statewatcher::testing {

using testhelpers::waitUntil;

struct ServiceScript {
    enum class Mode { answer, fail, silent };
    std::mutex mutex;
    QVariantMap table;
    Mode mode = Mode::answer;
    QStringList requests;   // "selector" or "selector args"
    // When each state request came and when its answer left, on the steady
    // clock: the service's own times, whenever the test looks.
    std::vector<std::chrono::steady_clock::time_point> statesAsked, statesAnswered;
    std::vector<std::function<void(QVariantMap)>> held;   // silent replies, let go with the script

    QStringList taken()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    int count(const QString &selector)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const QString &r : requests)
            if (r == selector || r.startsWith(selector + QLatin1Char(' ')))
                ++n;
        return n;
    }
    void setTable(QVariantMap t)
    {
        std::lock_guard lock(mutex);
        table = std::move(t);
    }
    void setMode(Mode m)
    {
        std::lock_guard lock(mutex);
        mode = m;
    }
};

class ScriptedHelper : public PFHelperProtocol {
public:
    explicit ScriptedHelper(std::shared_ptr<ServiceScript> script) : m_script(std::move(script)) {}

    void getPFStatesWithReply(DictionaryReply reply) override
    {
        std::unique_lock lock(m_script->mutex);
        m_script->requests << QStringLiteral("getPFStatesWithReply:");
        m_script->statesAsked.push_back(std::chrono::steady_clock::now());
        switch (m_script->mode) {
        case ServiceScript::Mode::answer: {
            const QVariantMap table = m_script->table;
            m_script->statesAnswered.push_back(std::chrono::steady_clock::now());
            lock.unlock();
            reply(table);
            return;
        }
        case ServiceScript::Mode::fail:
            lock.unlock();
            XPCFailReply(reply, QStringLiteral("the states cannot be read"));
            return;
        case ServiceScript::Mode::silent:
            m_script->held.push_back(std::move(reply));
            return;
        }
    }
    void flushStateWithState(unsigned int state) override
    {
        std::lock_guard lock(m_script->mutex);
        m_script->requests << QStringLiteral("flushStateWithState: %1").arg(state);
        m_script->table.remove(QString::number(state));
    }
    void flushStatesWithSource(QString source, QString destination) override
    {
        std::lock_guard lock(m_script->mutex);
        m_script->requests << QStringLiteral("flushStatesWithSource:destination: [%1] %2").arg(source, destination);
        for (auto it = m_script->table.begin(); it != m_script->table.end();)
            if (it->toMap().value(QStringLiteral("remotestring")).toString() == destination)
                it = m_script->table.erase(it);
            else
                ++it;
    }
    void flushAllStates() override
    {
        std::lock_guard lock(m_script->mutex);
        m_script->requests << QStringLiteral("flushAllStates");
        m_script->table.clear();
    }

private:
    std::shared_ptr<ServiceScript> m_script;
};

class ScriptedService : public XPCListenerDelegate {
public:
    // Set before the first connection: kills are refused as the helper
    // refuses them to a user who is not an administrator.
    bool refusesKills = false;
    explicit ScriptedService(std::shared_ptr<ServiceScript> script) : m_script(std::move(script)) {}
    ~ScriptedService() override
    {
        std::lock_guard lock(m_mutex);
        for (auto &c : m_connections)
            c->invalidate();
    }
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<PFHelperProtocol>());
        c->setExportedObject(std::make_shared<ScriptedHelper>(m_script));
        c->setRemoteObjectInterface(XPCInterface::withProtocol<PFAgentProtocol>());
        if (refusesKills)
            c->setRequestFilter([](const QString &selector) {
                // What the helper answers a user who is not an administrator.
                return selector.startsWith(QLatin1String("flush"))
                           ? QStringLiteral("user 65534 is neither root nor an administrator")
                           : QString();
            });
        std::lock_guard lock(m_mutex);
        m_connections.push_back(c);
        c->resume();
        return true;
    }

private:
    std::shared_ptr<ServiceScript> m_script;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<XPCConnection>> m_connections;
};

// A watcher context talking to the scripted service, with short waits.
class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        serviceName = QStringLiteral("test.statewatcher.%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        script = std::make_shared<ServiceScript>();
        service = std::make_unique<ScriptedService>(script);
        listener = std::make_unique<XPCListener>(serviceName);
        listener->setDelegate(service.get());
        ASSERT_TRUE(listener->resume()) << qPrintable(listener->errorString());
        defaults = std::make_unique<UserDefaults>(QStringLiteral("tarvoapp.PF-State-Watcher.tests"));
        defaults->removeObject(QStringLiteral("popup_ignoreIndex"));
        defaults->removeObject(QStringLiteral("reverseIP"));
        context = makeContext();
    }
    void TearDown() override
    {
        // A scripted lookup answers on the next turn of the loop and holds
        // itself until then: one started as the test ended would be left
        // holding itself at exit.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        controller.clear();
        context.reset();
        listener.reset();
        {
            std::lock_guard lock(script->mutex);
            script->held.clear();
        }
        service.reset();
    }

    // Queries from the scripted resolver unless made otherwise.
    std::unique_ptr<WatcherContext> makeContext(ReverseEnvironment::Factory makeQuery = {},
                                                std::chrono::milliseconds reverseTimeout = std::chrono::milliseconds(300))
    {
        WatcherContext::Options options;
        options.serviceName = serviceName;
        options.defaults = defaults.get();
        options.reverseTimeout = reverseTimeout;
        options.replyTimeout = replyTimeout;
        options.maxRetryDelay = std::chrono::milliseconds(400);
        options.makeQuery = makeQuery ? std::move(makeQuery) : [resolver = resolver](const QByteArray &address) {
            ++resolver->made;
            return fixture::ScriptedQuery::make(address, resolver->answers);
        };
        auto c = std::make_unique<WatcherContext>(options);
        // Late failures of requests still on their way may print after the
        // test: the lines live as long as anyone may print.
        c->setPrinter([lines = m_printed](const QString &line) {
            std::lock_guard lock(lines->mutex);
            lines->lines << line;
        });
        return c;
    }

    // A states view on the context, not yet started.
    TRVPFStatesViewController *makeController(int filter = 0, int reverse = 0)
    {
        auto *c = new TRVPFStatesViewController(
            *context, {{QStringLiteral("stateFilter"), qlonglong(filter)}, {QStringLiteral("reverseIP"), qlonglong(reverse)}});
        c->frequency = 0.05;
        c->resize(1000, 400);
        controller = c;
        return c;
    }

    // Runs the chain until this many more cycles have finished.
    bool cycles(int n, int ms = 10000)
    {
        const int target = controller->finishedCycles() + n;
        return waitUntil([&] { return controller->finishedCycles() >= target; }, ms);
    }

    QStringList printed()
    {
        std::lock_guard lock(m_printed->mutex);
        return m_printed->lines;
    }

    QStringList flowhashes() const
    {
        QStringList hashes;
        for (const StatePtr &row : controller->model()->rows())
            hashes << row->flowhash;
        hashes.sort();
        return hashes;
    }

    QString serviceName;
    std::shared_ptr<ServiceScript> script;
    std::unique_ptr<ScriptedService> service;
    std::unique_ptr<XPCListener> listener;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<WatcherContext> context;
    QPointer<TRVPFStatesViewController> controller;
    // The scripted resolver's table and how many queries it got; shared with
    // lookups that may still start after the test.
    struct Resolver {
        fixture::Answers answers;
        std::atomic<int> made{0};
    };
    std::shared_ptr<Resolver> resolver = std::make_shared<Resolver>();
    std::chrono::milliseconds replyTimeout{1500};

private:
    struct Printed {
        std::mutex mutex;
        QStringList lines;
    };
    std::shared_ptr<Printed> m_printed = std::make_shared<Printed>();
};

} // namespace statewatcher::testing
