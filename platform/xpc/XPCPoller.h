#pragma once
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <unordered_map>

// One thread per process at a time waits on every connection socket (epoll)
// and reads what arrives; nothing else blocks on a socket. That thread may go
// on to run long work (a request handled in place). Should the work last, a
// spare thread takes over the waiting, so a slow handler holds up no other
// connection, and a handler waiting for an answer gets it read.
class XPCPoller {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // On a poller thread. A registration with EPOLLET reports changes
        // (edge-triggered): the client reads until the socket is empty, or
        // calls modify() to hear again of what it left. Without it, what is
        // left is reported again at every wait. Only the polling thread
        // reports, so one call at a time runs for a registration until the
        // client goes on to long work. lastInBatch: nothing else waits
        // behind this call on this thread, so the client may go on to long
        // work.
        virtual void onEvents(uint32_t events, bool lastInBatch) = 0;
    };

    static XPCPoller &shared();

    // Watches fd (EPOLLIN / EPOLLOUT and EPOLLET as asked; hang-ups and
    // errors always) and holds the client until remove(). Answers the
    // registration's id.
    quint64 add(int fd, uint32_t events, std::shared_ptr<Client> client);
    // Sets what fd is watched for; what is already pending of it is
    // reported again.
    void modify(quint64 id, int fd, uint32_t events);
    void remove(quint64 id, int fd);

    // Around long work on a poller thread.
    void beginLongWork();
    void endLongWork();

private:
    XPCPoller();
    void run();
    void startThreadLocked();
    void armTakeOverLocked(std::chrono::steady_clock::duration after);
    // Returns once this thread is to wait on the sockets.
    void waitAsSpare();

    int m_epoll = -1;
    std::mutex m_mutex;
    std::unordered_map<quint64, std::shared_ptr<Client>> m_clients;
    quint64 m_next = 1;

    // Spare threads wait on this timer. Long work arms it only when it is
    // idle; while long work keeps coming, the spare that wakes re-arms it, so
    // a request handled in place costs no timer call.
    int m_takeOver = -1;
    std::mutex m_threadsMutex;
    int m_threads = 0;
    int m_polling = 0;    // threads holding the polling role: at most one
    int m_spares = 0;     // threads waiting to take over
    bool m_takeOverArmed = false;
    quint64 m_longWorkStarts = 0;   // long work begun so far
    quint64 m_longWorkSeen = 0;     // ... as a spare last counted it
    std::chrono::steady_clock::time_point m_unattendedSince;   // long work left no thread waiting
    int m_longWork = 0;   // threads doing long work
};

// What the peers of one user may hold in this process's services. The
// listener admits a connection only with a slot; every byte buffered for it
// (requests being read, answers waiting for the peer) is counted against its
// user. Root's connections are always admitted and never limited.
class XPCPeerSlot {
public:
    static constexpr int kMaxConnectionsPerUser = 32;
    static constexpr int kMaxConnections = 256;   // all users but root together
    static constexpr qint64 kMaxBytesPerUser = 256LL * 1024 * 1024;

    // nullptr, with the reason, when the user or everyone is at the cap.
    static std::shared_ptr<XPCPeerSlot> admit(uid_t uid, QString *why);
    ~XPCPeerSlot();
    XPCPeerSlot(const XPCPeerSlot &) = delete;
    XPCPeerSlot &operator=(const XPCPeerSlot &) = delete;

    uid_t uid() const { return m_uid; }
    // False when the user's buffered bytes would pass the cap.
    bool reserve(qint64 bytes);
    void release(qint64 bytes);

private:
    XPCPeerSlot(uid_t uid, std::shared_ptr<std::atomic<qint64>> userBytes)
        : m_uid(uid), m_userBytes(std::move(userBytes)) {}
    const uid_t m_uid;
    // What all of the user's connections hold, shared by its slots (none
    // for root, who is never limited): counted without a lock, as every
    // message is.
    const std::shared_ptr<std::atomic<qint64>> m_userBytes;
    std::atomic<qint64> m_bytes{0};
};
