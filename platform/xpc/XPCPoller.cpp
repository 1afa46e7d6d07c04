#include "XPCPoller.h"

#include <QHash>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

XPCPoller &XPCPoller::shared()
{
    static auto *poller = new XPCPoller;   // serves until the process ends
    return *poller;
}

namespace {
// Spare threads kept beyond the one waiting on the sockets; more go away.
constexpr int kMaxSpareThreads = 2;
// How long long work may keep every thread from the sockets before a spare
// takes over. A handler is usually done well before: a spare woken at once
// would mostly find the sockets served again, at the cost of a wake-up.
constexpr std::chrono::microseconds kTakeOverDelay{1000};
// Does the calling thread hold the polling role?
thread_local bool t_polling = false;
} // namespace

XPCPoller::XPCPoller()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_takeOver(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC))
{
    std::lock_guard lock(m_threadsMutex);
    startThreadLocked();
}

void XPCPoller::startThreadLocked()
{
    ++m_threads;
    std::thread([this] { run(); }).detach();
}

void XPCPoller::armTakeOverLocked(std::chrono::steady_clock::duration after)
{
    // Zero would disarm the timer.
    const long long ns = qMax<long long>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
    itimerspec when{};
    when.it_value.tv_sec = time_t(ns / 1000000000);
    when.it_value.tv_nsec = long(ns % 1000000000);
    ::timerfd_settime(m_takeOver, 0, &when, nullptr);
    m_takeOverArmed = true;
}

void XPCPoller::beginLongWork()
{
    std::lock_guard lock(m_threadsMutex);
    ++m_longWork;
    ++m_longWorkStarts;
    // The polling role is given up for the work's time.
    if (std::exchange(t_polling, false))
        --m_polling;
    if (m_polling > 0)
        return;   // another thread polls already
    m_unattendedSince = std::chrono::steady_clock::now();
    if (m_spares == 0) {
        startThreadLocked();   // it starts by waiting on the sockets
        return;
    }
    if (!m_takeOverArmed)
        armTakeOverLocked(kTakeOverDelay);
}

void XPCPoller::endLongWork()
{
    std::lock_guard lock(m_threadsMutex);
    --m_longWork;
    // Back to the sockets at once when nobody waits on them, as the
    // thread's loop would do next.
    if (t_polling || m_polling > 0)
        return;
    ++m_polling;
    t_polling = true;
}

void XPCPoller::waitAsSpare()
{
    for (;;) {
        uint64_t expirations = 0;
        const bool expired = ::read(m_takeOver, &expirations, sizeof expirations) == ssize_t(sizeof expirations);
        std::lock_guard lock(m_threadsMutex);
        if (expired)
            m_takeOverArmed = false;
        // Long work begun since the last look: more is likely to follow, so
        // the timer keeps running (armed here, off the requests' path) until
        // a whole period passes without any.
        const bool busy = std::exchange(m_longWorkSeen, m_longWorkStarts) != m_longWorkStarts;
        if (m_polling > 0 || m_longWork == 0) {
            if (busy && !m_takeOverArmed)
                armTakeOverLocked(kTakeOverDelay);
            continue;   // the sockets are served, or will be in a moment
        }
        const auto unattended = std::chrono::steady_clock::now() - m_unattendedSince;
        if (unattended >= kTakeOverDelay) {
            --m_spares;
            ++m_polling;
            t_polling = true;
            return;
        }
        if (!m_takeOverArmed)
            armTakeOverLocked(kTakeOverDelay - unattended);
    }
}

quint64 XPCPoller::add(int fd, uint32_t events, std::shared_ptr<Client> client)
{
    std::lock_guard lock(m_mutex);
    const quint64 id = m_next++;
    m_clients.emplace(id, std::move(client));
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    return id;
}

void XPCPoller::modify(quint64 id, int fd, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
}

void XPCPoller::remove(quint64 id, int fd)
{
    std::shared_ptr<Client> client;   // let go of outside the lock
    std::lock_guard lock(m_mutex);
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    auto it = m_clients.find(id);
    if (it != m_clients.end()) {
        client = std::move(it->second);
        m_clients.erase(it);
    }
}

void XPCPoller::run()
{
    std::vector<epoll_event> events(16);
    for (;;) {
        // One thread at a time polls: it waits on the sockets and handles
        // what they report, in order, until it goes on to long work.
        if (!t_polling) {
            std::unique_lock lock(m_threadsMutex);
            if (m_polling == 0) {
                ++m_polling;
                t_polling = true;
            } else if (m_spares < kMaxSpareThreads) {
                ++m_spares;
                lock.unlock();
                waitAsSpare();
            } else {
                --m_threads;
                return;
            }
        }
        const int n = ::epoll_wait(m_epoll, events.data(), int(events.size()), -1);
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<Client> client;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_clients.find(events[size_t(i)].data.u64);
                if (it == m_clients.end())
                    continue;   // removed while this batch was pending
                client = it->second;
            }
            client->onEvents(events[size_t(i)].events, i == n - 1);
        }
    }
}

namespace {

struct Ledger {
    std::mutex mutex;
    QHash<uid_t, int> perUser;
    // Kept while the user has a connection.
    QHash<uid_t, std::shared_ptr<std::atomic<qint64>>> bytesPerUser;
    int total = 0;
};

Ledger &ledger()
{
    static auto *l = new Ledger;
    return *l;
}

// Connections of all users but root may use at most a quarter of the
// process's descriptors, so root's own always find one.
int connectionCap()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return XPCPeerSlot::kMaxConnections;
    return int(qMin<rlim_t>(XPCPeerSlot::kMaxConnections, qMax<rlim_t>(8, limit.rlim_cur / 4)));
}

} // namespace

std::shared_ptr<XPCPeerSlot> XPCPeerSlot::admit(uid_t uid, QString *why)
{
    if (uid == 0)
        return std::shared_ptr<XPCPeerSlot>(new XPCPeerSlot(uid, nullptr));
    Ledger &l = ledger();
    std::lock_guard lock(l.mutex);
    if (l.perUser.value(uid) >= kMaxConnectionsPerUser) {
        *why = QStringLiteral("user %1 already has %2 connections").arg(uid).arg(kMaxConnectionsPerUser);
        return nullptr;
    }
    const int cap = connectionCap();
    if (l.total >= cap) {
        *why = QStringLiteral("%1 connections of other users than root are open").arg(cap);
        return nullptr;
    }
    ++l.perUser[uid];
    ++l.total;
    auto &bytes = l.bytesPerUser[uid];
    if (!bytes)
        bytes = std::make_shared<std::atomic<qint64>>(0);
    return std::shared_ptr<XPCPeerSlot>(new XPCPeerSlot(uid, bytes));
}

XPCPeerSlot::~XPCPeerSlot()
{
    release(m_bytes);
    if (m_uid == 0)
        return;
    Ledger &l = ledger();
    std::lock_guard lock(l.mutex);
    if (--l.perUser[m_uid] <= 0) {
        l.perUser.remove(m_uid);
        l.bytesPerUser.remove(m_uid);
    }
    --l.total;
}

bool XPCPeerSlot::reserve(qint64 bytes)
{
    if (m_userBytes) {
        qint64 held = m_userBytes->load(std::memory_order_relaxed);
        do {
            if (held + bytes > kMaxBytesPerUser)
                return false;
        } while (!m_userBytes->compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    }
    m_bytes += bytes;
    return true;
}

void XPCPeerSlot::release(qint64 bytes)
{
    if (bytes == 0)
        return;
    m_bytes -= bytes;
    if (m_userBytes)
        *m_userBytes -= bytes;
}
