#pragma once
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"

#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace enginetest {

// An in-test XPC service: every accepted connection exports a fresh Service
// (made from the connection when it takes one) under Remote, and calls back
// through Agent unless Agent is void. Connections end with the server.
template <class Service, class Remote, class Agent = void>
class TestXPCServer : public XPCListenerDelegate {
public:
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<Remote>());
        if constexpr (std::is_constructible_v<Service, std::weak_ptr<XPCConnection>>)
            c->setExportedObject(std::make_shared<Service>(std::weak_ptr<XPCConnection>(c)));
        else
            c->setExportedObject(std::make_shared<Service>());
        if constexpr (!std::is_void_v<Agent>)
            c->setRemoteObjectInterface(XPCInterface::withProtocol<Agent>());
        std::lock_guard lock(m_mutex);
        if (m_filter)
            c->setRequestFilter(m_filter);
        m_connections.push_back(c);
        c->resume();
        return true;
    }
    // Set on the connections accepted from now on: a service that says no
    // to some requests, as the helper does to a user who is not an
    // administrator.
    void setRequestFilter(XPCConnection::RequestFilter filter)
    {
        std::lock_guard lock(m_mutex);
        m_filter = std::move(filter);
    }
    ~TestXPCServer() override
    {
        std::lock_guard lock(m_mutex);
        for (auto &c : m_connections)
            c->invalidate();
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<XPCConnection>> m_connections;
    XPCConnection::RequestFilter m_filter;
};

} // namespace enginetest
