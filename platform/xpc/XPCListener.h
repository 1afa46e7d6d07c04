#pragma once
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>

class XPCConnection;
class XPCListener;

class XPCListenerDelegate {
public:
    virtual ~XPCListenerDelegate() = default;
    // Called for every new client, before anything else happens on the
    // connection. Accepting means configuring and resuming the connection
    // and answering true; false refuses it, and the client's connection is
    // invalidated. Each user of the peers has a thread of its own for these
    // calls: one connection of a user is decided at a time, in the order
    // they came, while other users' are decided alongside (a check that
    // takes long holds up its own user only).
    virtual bool shouldAcceptNewConnection(XPCListener &listener,
                                           const std::shared_ptr<XPCConnection> &connection) = 0;
};

// The service's side of a Mach service. A process that launchd started for
// the name checks in the socket launchd handed over; a process started
// otherwise binds the socket at sysPath("/var/run/xpc/<name>") itself.
class XPCListener {
public:
    explicit XPCListener(const QString &machServiceName);
    // Stops accepting and waits for the accepting thread and the deciding
    // ones; must not run in the delegate.
    ~XPCListener();
    XPCListener(const XPCListener &) = delete;
    XPCListener &operator=(const XPCListener &) = delete;

    QString serviceName() const { return m_serviceName; }
    // The delegate is not owned and must outlive the listener (or its
    // invalidate()).
    void setDelegate(XPCListenerDelegate *delegate);

    // Starts accepting. False, with a reason in errorString(), when the name
    // is invalid or the socket cannot be had.
    bool resume();
    void invalidate();
    QString errorString() const { return m_error; }
    // Did launchd hand the socket over (rather than this process binding it)?
    bool isCheckedIn() const { return m_checkedIn; }

    // The socket launchd passed to this process for a name, or -1.
    static int launchdSocketForName(const QString &machServiceName);

private:
    // The connections of one user waiting for the delegate, and the thread
    // that hands them over one at a time while there are any.
    struct Lane {
        std::deque<std::shared_ptr<XPCConnection>> waiting;
        std::thread thread;
        bool done = false;   // its thread has returned or is about to
    };

    void acceptLoop();
    void acceptOne(int fd);
    void queueForDecision(uid_t uid, std::shared_ptr<XPCConnection> connection);
    void serveLane(Lane *lane);
    void decide(const std::shared_ptr<XPCConnection> &connection);

    const QString m_serviceName;
    std::mutex m_laneMutex;
    std::map<uid_t, Lane> m_lanes;
    std::mutex m_mutex;
    XPCListenerDelegate *m_delegate = nullptr;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_spareFd = -1;   // given up to refuse a connection when descriptors run out
    bool m_checkedIn = false;
    bool m_ownsPath = false;
    QString m_error;
    std::thread m_thread;
};
