#pragma once
// The helper's periodic work, on the main thread's timers: the bandwidth
// pass over the ports in use, the emptying of its caches, the dummynet
// sanity checks, and the watch on
// PF's enabled state, which tells the suite's programs of every change
// ("PFStatusHasChanged" to all, pfStatusWithEnabled: to the network
// monitor's newest client).
#include "helper/kernel/GQRSnapshotConnections.h"

#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DispatchQueue;
class XPCConnection;

// A job queued at most once at a time: asked again while it still waits to
// run, it queues nothing more, so a queue slower than a timer's period gets
// one pass, not a pile of them.
class CoalescedJob {
public:
    explicit CoalescedJob(std::function<void()> job) : m_job(std::move(job)) {}
    void queueOn(DispatchQueue &queue);

private:
    std::function<void()> m_job;
    std::atomic<bool> m_waiting{false};
};

class GQRTimer {
public:
    using ConnectionSource = std::function<std::shared_ptr<XPCConnection>()>;

    // `monitorConnection` answers the network-monitor service's newest
    // connection when asked. Starts the timers on the calling thread's loop.
    GQRTimer(double checkSysctlTime, ConnectionSource monitorConnection);
    GQRTimer(const GQRTimer &) = delete;
    GQRTimer &operator=(const GQRTimer &) = delete;

    // Queues, on updatePathsQueue, a bandwidth pass over the ports in use,
    // only while the per-application table holds anything. Neither this nor
    // the sanity check queues another while one still waits.
    void checkSysctl();
    // Queues the dummynet sanity check, which runs its pass only while the
    // per-application table holds anything.
    void sanitycheckrule();
    // Asks the bandwidth product's rules for their pass (queued only while
    // they hold a rule).
    void glnsanitycheckrule();
    // Queues the emptying of the resolver's pid and stamp caches, so reused
    // pids and changed executables are looked up afresh.
    void emptyArraypid();
    // Reads PF's state on updatePathsQueue (pfctl -si from 12 on, the device
    // before) and broadcasts it when it differs from the last one sent; the
    // first check always broadcasts.
    void checkPFStatus();

    // 4 seconds from 12 on, 2 before.
    static std::chrono::milliseconds pfStatusPeriod();
    double checkSysctlTime() const { return m_checkSysctlTime; }

private:
    double m_checkSysctlTime = 0.0;
    ConnectionSource m_monitorConnection;
    GQRSnapshotConnections m_snapshot;
    QTimer m_timerSysctl;
    QTimer m_timerPFStatus;
    QTimer m_timerEmptyArrayPid;
    QTimer m_sanitycheck;
    QTimer m_glnsanitycheck;
    std::optional<bool> m_lastPFStatus;   // only touched on updatePathsQueue
    CoalescedJob m_sysctlPass;
    CoalescedJob m_sanityCheck;
};
