#pragma once
#include "XPCAuditToken.h"
#include "XPCError.h"
#include "XPCInterface.h"

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class DispatchQueue;
class XPCListener;
class XPCPeerSlot;

// A connection to a Mach service (the client's side), or a connection a
// listener accepted (the service's side). Messages travel over a Unix
// stream socket at sysPath("/var/run/xpc/<service name>"), one length-
// prefixed binary property list each. Each connection delivers messages,
// replies and error handlers in order on its own serial queue.
//
// A client's connection contacts the service with its first message. When
// the service process ends, requests in flight fail through their error
// handlers and the next message connects again (launchd starts the service
// on demand). An unknown service or a refusal invalidates the connection.
class XPCConnection : public std::enable_shared_from_this<XPCConnection> {
public:
    enum Options : unsigned {
        // Look the name up among the system's daemons. There is only one
        // registry here, so the option is accepted and recorded.
        Privileged = 4096,
    };
    using ErrorHandler = std::function<void(const XPCError &)>;

    // Largest message accepted either way; bigger ones are dropped with a log line.
    static constexpr qint64 kMaxMessageSize = 64LL * 1024 * 1024;
    // Bytes waiting for a peer that does not read; past it the peer is dropped.
    static constexpr qint64 kMaxQueuedOutput = kMaxMessageSize + 16LL * 1024 * 1024;
    // Requests read and not yet answered; past it the connection is not read
    // from until answers go out.
    static constexpr int kMaxRequestsInFlight = 64;

    static std::shared_ptr<XPCConnection> create(const QString &machServiceName, unsigned options = 0);
    ~XPCConnection();
    XPCConnection(const XPCConnection &) = delete;
    XPCConnection &operator=(const XPCConnection &) = delete;

    QString serviceName() const { return m_serviceName; }
    unsigned options() const { return m_options; }

    void setExportedInterface(const XPCInterface &interface);
    void setExportedObject(std::shared_ptr<XPCProtocol> object);
    void setRemoteObjectInterface(const XPCInterface &interface);
    const XPCInterface *exportedInterface() const;
    const XPCInterface *remoteObjectInterface() const;
    // Runs once, on the connection's queue, when the connection becomes
    // unusable for good.
    void setInvalidationHandler(std::function<void()> handler);
    // A client's connection: runs on the connection's queue each time the
    // service's process went away while the connection stays usable (the
    // next message connects again), after the requests in flight failed.
    void setInterruptionHandler(std::function<void()> handler);
    // A service's connection, set before resume(): asked on the connection's
    // queue before each request is carried out. An answer that is not empty
    // refuses the request with that reason (a caller waiting for a reply
    // hears it as an error) and nothing else happens.
    using RequestFilter = std::function<QString(const QString &selector)>;
    void setRequestFilter(RequestFilter filter);

    void resume();
    void invalidate();
    bool isInvalidated() const;

    // Proxies of the remote object interface; nullptr when P is not that
    // interface. A plain proxy fails silently; the others report failures
    // to the handler, once per request and never together with the reply.
    // A synchronous proxy returns only after the reply block or the error
    // handler has run (on the calling thread).
    template <class P>
    std::shared_ptr<P> remoteObjectProxy() { return makeProxy<P>({}, false); }
    template <class P>
    std::shared_ptr<P> remoteObjectProxyWithErrorHandler(ErrorHandler handler)
    {
        return makeProxy<P>(std::move(handler), false);
    }
    template <class P>
    std::shared_ptr<P> synchronousRemoteObjectProxyWithErrorHandler(ErrorHandler handler)
    {
        return makeProxy<P>(std::move(handler), true);
    }
    // A proxy of a client's own view of the remote object interface: some of
    // its operations, under the same selectors, whose replies the client
    // reads another way. nullptr unless the interface has every selector.
    template <class P>
    std::shared_ptr<P> remoteObjectViewProxyWithErrorHandler(ErrorHandler handler)
    {
        const XPCInterface *remote = remoteObjectInterface();
        const XPCInterface &view = XPCInterface::withProtocol<P>();
        if (!remote)
            return nullptr;
        for (const XPCInterface::Operation &op : view.operations())
            if (!remote->operationForSelector(view.selectorOf(op)))
                return nullptr;
        return makeProxy<P>(std::move(handler), false, &view);
    }

    // The peer process, as the kernel reported it when the socket connected
    // (0 and an empty token before a client's first message).
    pid_t processIdentifier() const;
    XPCAuditToken auditToken() const;

    DispatchQueue &queue() const { return *m_queue; }

    // The connection whose request is being handled on the calling thread
    // (set around the exported object's call), or nullptr. A body that moves
    // its work to another queue takes the connection along.
    static std::shared_ptr<XPCConnection> currentConnection();

    struct Session;   // one socket of the connection's life
    struct Message;   // the fields of one message

private:
    friend struct xpc_detail::ProxyBinding;
    friend class xpc_detail::ReplySlot;
    friend class XPCListener;

    struct Pending {
        std::unique_ptr<xpc_detail::PendingReply> reply;
        ErrorHandler errorHandler;
        quint64 session = 0;
        // Set for a synchronous proxy's request: the outcome is handed to
        // the waiting caller instead of the queue.
        std::shared_ptr<struct SyncWait> wait;
    };

    XPCConnection(const QString &name, unsigned options, bool serverSide);
    static std::shared_ptr<XPCConnection> createAccepted(const QString &serviceName, int fd,
                                                         const XPCAuditToken &token, int pidfd,
                                                         std::shared_ptr<XPCPeerSlot> slot,
                                                         std::shared_ptr<const XPCSenderCheck> sender);

    template <class P>
    std::shared_ptr<P> makeProxy(ErrorHandler handler, bool synchronous, const XPCInterface *view = nullptr)
    {
        const XPCInterface *remote = view ? view : remoteObjectInterface();
        if (!remote || !remote->isProtocol(typeid(P)))
            return nullptr;
        auto proxy = std::make_shared<P>();
        auto binding = std::make_shared<xpc_detail::ProxyBinding>();
        binding->connection = shared_from_this();
        binding->interface = remote;
        binding->errorHandler = std::move(handler);
        binding->synchronous = synchronous;
        static_cast<XPCProtocol &>(*proxy).m_xpcBinding = std::move(binding);
        return proxy;
    }

    void sendRequest(const QString &selector, xpc_detail::EncodedValues values,
                     std::unique_ptr<xpc_detail::PendingReply> reply, const ErrorHandler &errorHandler,
                     bool synchronous);
    bool sendReply(qint64 id, const Message &message, XPCError *error = nullptr);
    // peerGone: the peer had closed its end before any of the message went out.
    bool writeMessage(const Message &message, quint64 *session, XPCError *error, bool *sessionEnds = nullptr,
                      bool *peerGone = nullptr);
    bool connectLocked(XPCError *error);
    void startSessionLocked(int fd);
    // Poller thread: a whole frame arrived; false when the peer refused us.
    bool frameArrived(const std::shared_ptr<Session> &session, QByteArray body, qint64 reserved);
    std::optional<Message> decodeFrame(const QByteArray &body, bool leaveArgs) const;
    bool resolveArgs(Message &message) const;
    void handleReply(Message &message, quint64 session);
    void beginRequest(const std::shared_ptr<Session> &session);
    void endRequest();
    void handleRequest(const Message &message, const XPCInterface *interface,
                       const std::shared_ptr<XPCProtocol> &object);
    void sessionEnded(quint64 session, bool refused);
    void failPending(std::map<qint64, Pending> pending, const XPCError &error);
    void finishPending(Pending pending, const xpc_detail::EncodedValues *values, const XPCError *error);
    XPCError makeError(int code) const;

    const QString m_serviceName;
    const unsigned m_options;
    const bool m_serverSide;
    std::shared_ptr<DispatchQueue> m_queue;

    mutable std::mutex m_mutex;
    const XPCInterface *m_exportedInterface = nullptr;
    const XPCInterface *m_remoteInterface = nullptr;
    std::shared_ptr<XPCProtocol> m_exportedObject;
    std::function<void()> m_invalidationHandler;
    std::function<void()> m_interruptionHandler;
    RequestFilter m_requestFilter;   // written before resume() only
    bool m_resumed = false;
    bool m_invalidated = false;
    // The service turned this client away: every failure from then on says so.
    std::atomic<bool> m_refusedByService{false};
    std::shared_ptr<Session> m_session;
    quint64 m_sessionCounter = 0;
    int m_acceptedFd = -1;   // a listener's connection waits for resume()
    qint64 m_nextId = 1;
    std::map<qint64, Pending> m_pending;
    XPCAuditToken m_token;
    int m_pidfd = -1;

    std::shared_ptr<XPCPeerSlot> m_peerSlot;   // a listener's connection: its user's share
    std::shared_ptr<const XPCSenderCheck> m_sender;   // a listener's connection: who may send on it
    std::atomic<int> m_inFlight{0};
};
