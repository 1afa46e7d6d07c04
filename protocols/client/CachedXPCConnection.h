#pragma once
#include "platform/xpc/XPCConnection.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// The one cached connection of a client to one Mach service: created and
// resumed on first use, handed to every caller, and forgotten when it is
// invalidated so that the next use builds a fresh one. Safe from any thread.
class CachedXPCConnection {
public:
    struct Settings {
        QString machServiceName;
        unsigned options = XPCConnection::Privileged;
        const XPCInterface *exportedInterface = nullptr;
        std::shared_ptr<XPCProtocol> exportedObject;
        const XPCInterface *remoteObjectInterface = nullptr;

        // A client's usual settings: it exports `agent` under the protocol
        // AgentProtocol and talks to the service under RemoteProtocol.
        template <class AgentProtocol, class RemoteProtocol>
        static Settings exporting(QString machServiceName, std::shared_ptr<XPCProtocol> agent,
                                  unsigned options = XPCConnection::Privileged)
        {
            return {.machServiceName = std::move(machServiceName),
                    .options = options,
                    .exportedInterface = &XPCInterface::withProtocol<AgentProtocol>(),
                    .exportedObject = std::move(agent),
                    .remoteObjectInterface = &XPCInterface::withProtocol<RemoteProtocol>()};
        }
    };

    explicit CachedXPCConnection(Settings settings) : m_settings(std::move(settings)) {}
    ~CachedXPCConnection();
    CachedXPCConnection(const CachedXPCConnection &) = delete;
    CachedXPCConnection &operator=(const CachedXPCConnection &) = delete;

    // Never nullptr. Creating the connection does not contact the service;
    // whether it exists shows with the first message.
    std::shared_ptr<XPCConnection> connection();
    // Forgets the cached connection (after the helper was reinstalled).
    void reset();
    bool hasConnection() const;
    // Set on every connection made from now on: the service's process went
    // away while the connection stays (the next message reaches a new one).
    void setInterruptionHandler(std::function<void()> handler);

private:
    // Shared with the invalidation handlers, which may run after this object
    // is gone and hold it only weakly.
    struct State {
        std::mutex mutex;
        std::shared_ptr<XPCConnection> current;
        std::function<void()> interrupted;
    };

    const Settings m_settings;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
