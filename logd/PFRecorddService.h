#pragma once
#include "LogServiceTable.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "PushChannel.h"

#include "platform/codesign/SecRequirement.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class LogNotification;

// One of the daemon's three XPC services: the listener's delegate and the
// exported object of every connection it accepts. What it carries out of
// the protocol follows kLogOperations.
class PFRecorddService : public PFRecorddHelperProtocol,
                         public XPCListenerDelegate,
                         public std::enable_shared_from_this<PFRecorddService> {
public:
    // Whether a connecting peer may use this service.
    using PeerCheck = std::function<bool(const XPCConnection &)>;

    PFRecorddService(LogServiceKind kind, LogNotification &owner);
    ~PFRecorddService() override;

    const LogServiceInfo &info() const { return logService(m_kind); }
    LogServiceKind kind() const { return m_kind; }

    // Creates the listener for the Mach service and resumes it.
    bool start();
    // Stops listening, ends every client connection and waits for the pushes
    // in progress. Called by the owner before it goes; repeating it is harmless.
    void stop();
    void setPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }
    // The client's code, found from the connection's audit token, satisfies
    // this service's requirement in the daemon's SMAuthorizedClients.
    bool peerIsOwnClient(const XPCConnection &connection) const;
    // The requirement of this service's client in the daemon's embedded
    // SMAuthorizedClients, compiled at the first call (the list is the
    // running program's own, fixed for its life); nullptr when the list
    // names none or it does not compile.
    SecRequirementRef clientRequirement() const;

    bool shouldAcceptNewConnection(XPCListener &listener, const std::shared_ptr<XPCConnection> &connection) override;

    // The most recently accepted connection still open, with its push channel.
    struct Client {
        std::shared_ptr<XPCConnection> connection;
        std::shared_ptr<PushChannel> channel;
    };
    std::optional<Client> newestClient() const;
    qsizetype connectionCount() const;

    void getVersionWithReply(TextReply reply) override;
    void doQueryFromEpochFrom(double from, double to, RowsReply reply) override;
    void getOBJcontWithEpoch(double since, QString action, QString direction, QString obj, RowsReply reply) override;
    void startSendingLog() override;
    void stopSendingLog() override;
    void getPORTfromIPcontWithEpoch(double since, QString ip, QString action, QString direction,
                                    RowsAndChartReply reply) override;
    void getIPfromPORTcontWithEpoch(double since, qint64 port, QString action, QString direction,
                                    RowsAndChartReply reply) override;
    void sendPortsArraysWithPassin(QVariantList passin, QVariantList passout, QVariantList blockin,
                                   QVariantList blockout) override;
    void getOldestRecordDateWithReply(TextReply reply) override;
    void getNewestRecordDateWithReply(TextReply reply) override;
    void getRowsCountWithReply(TextReply reply) override;
    void purgeLogDBWithEndDate(double endDate) override;
    void getLogDatabaseStateWithReply(TextReply reply) override;

private:
    // Held by a request while it reaches the owner. Requests run on the
    // connections' threads; stop() refuses new ones and waits for these, so
    // the owner may go as soon as stop() returns.
    class OwnerUse {
    public:
        explicit OwnerUse(const PFRecorddService &service);
        ~OwnerUse();
        OwnerUse(const OwnerUse &) = delete;
        OwnerUse &operator=(const OwnerUse &) = delete;
        explicit operator bool() const { return m_service != nullptr; }

    private:
        const PFRecorddService *m_service;
    };

    bool serves(LogOperation operation) const { return logOperation(operation).served[size_t(m_kind)]; }
    template <class Reply>
    void refuse(const Reply &reply) const;
    // A channel that sends nothing when the client's user may not read rows.
    std::shared_ptr<PushChannel> makeChannel(const std::shared_ptr<XPCConnection> &connection,
                                             bool readsRows) const;

    const LogServiceKind m_kind;
    LogNotification &m_owner;
    PeerCheck m_peerCheck;
    mutable std::once_flag m_requirementCompiled;
    mutable SecRequirementRef m_requirement;
    std::unique_ptr<XPCListener> m_listener;
    mutable std::mutex m_mutex;
    std::vector<Client> m_connections;
    std::vector<std::weak_ptr<PushChannel>> m_retiredChannels;
    mutable std::mutex m_useMutex;
    mutable std::condition_variable m_usesEnded;
    mutable int m_uses = 0;
    bool m_stopped = false;   // under m_useMutex
};
