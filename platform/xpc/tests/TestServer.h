#pragma once
#include "TestProtocols.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"

#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// The service side used by the tests, in the test process or in a child.
class TestService : public XTestServiceProtocol {
public:
    explicit TestService(std::weak_ptr<XPCConnection> connection) : m_connection(std::move(connection)) {}

    void echoString(const QString &v, std::function<void(QString)> r) override { r(v); }
    void echoInt32(int v, std::function<void(int)> r) override { r(v); }
    void echoUInt32(uint32_t v, std::function<void(uint32_t)> r) override { r(v); }
    void echoInt64(qlonglong v, std::function<void(qlonglong)> r) override { r(v); }
    void echoDouble(double v, std::function<void(double)> r) override { r(v); }
    void echoBool(bool v, std::function<void(bool)> r) override { r(v); }
    void echoData(const QByteArray &v, std::function<void(QByteArray)> r) override { r(v); }
    void echoArray(const QVariantList &v, std::function<void(QVariantList)> r) override { r(v); }
    void echoDictionary(const QVariantMap &v, std::function<void(QVariantMap)> r) override { r(v); }
    void splitWithFirst(const QString &a, const QString &b, std::function<void(QVariantList, QVariantList)> r) override
    {
        r({a}, {b});
    }
    void recordWithText(const QString &text) override { m_texts.append(text); }
    void recordedTexts(std::function<void(QStringList)> r) override { r(m_texts); }
    void holdWithReply(std::function<void(QString)> r) override { m_held.push_back(std::move(r)); }
    void dropWithReply(std::function<void(QString)>) override {}
    void callBackWithText(const QString &text) override
    {
        if (auto c = m_connection.lock())
            if (auto agent = c->remoteObjectProxy<XTestAgentProtocol>())
                agent->heardWithText(text);
    }
    void peerPidWithReply(std::function<void(int, QByteArray)> r) override
    {
        if (auto c = m_connection.lock())
            r(c->processIdentifier(), c->auditToken().data());
    }
    void quitServer() override { std::_Exit(0); }
    // Failed with the service's own code too, which the caller tells apart
    // by value.
    static constexpr qint64 kFailureCode = 7;
    void failWithReason(const QString &reason, std::function<void(QString)> r) override
    {
        XPCFailReply(r, reason, kFailureCode);
    }
    void dataOfSize(qlonglong size, std::function<void(QByteArray)> r) override
    {
        r(QByteArray(qsizetype(size), 'x'));
    }
    void currentPeerWithReply(std::function<void(int, int)> r) override
    {
        const auto current = XPCConnection::currentConnection();
        int elsewhere = -1;
        std::thread([&] {
            if (auto other = XPCConnection::currentConnection())
                elsewhere = other->processIdentifier();
        }).join();
        r(current ? current->processIdentifier() : -1, elsewhere);
    }

private:
    std::weak_ptr<XPCConnection> m_connection;
    QStringList m_texts;
    std::vector<std::function<void(QString)>> m_held;
};

class TestServer : public XPCListenerDelegate {
public:
    // Outlives the server: invalidation handlers may run after it is gone.
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<XPCConnection>> connections;
        std::atomic<int> offered{0};
        std::atomic<int> invalidated{0};
    };

    explicit TestServer(bool refuse = false) : m_refuse(refuse) {}
    // Set on each connection accepted from now on.
    void setRequestFilter(XPCConnection::RequestFilter filter) { m_filter = std::move(filter); }
    ~TestServer() override
    {
        std::vector<std::shared_ptr<XPCConnection>> all;
        {
            std::lock_guard lock(m_state->mutex);
            all.swap(m_state->connections);
        }
        for (auto &c : all)
            c->invalidate();
    }

    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        ++m_state->offered;
        if (m_refuse)
            return false;
        c->setExportedInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
        c->setExportedObject(std::make_shared<TestService>(c));
        c->setRemoteObjectInterface(XPCInterface::withProtocol<XTestAgentProtocol>());
        if (m_filter)
            c->setRequestFilter(m_filter);
        std::weak_ptr<XPCConnection> weak = c;
        c->setInvalidationHandler([state = m_state, raw = c.get()] {
            std::lock_guard lock(state->mutex);
            std::erase_if(state->connections, [&](const auto &x) { return x.get() == raw; });
            ++state->invalidated;
        });
        {
            std::lock_guard lock(m_state->mutex);
            m_state->connections.push_back(c);
        }
        c->resume();
        return true;
    }

    std::shared_ptr<State> state() const { return m_state; }

private:
    bool m_refuse;
    XPCConnection::RequestFilter m_filter;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
