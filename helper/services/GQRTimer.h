#pragma once
// The helper's periodic work, on the main thread's timers. Today: the watch
// on PF's enabled state, which tells the suite's programs of every change
// ("PFStatusHasChanged" to all, pfStatusWithEnabled: to the network
// monitor's newest client).
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class XPCConnection;

class GQRTimer {
public:
    using ConnectionSource = std::function<std::shared_ptr<XPCConnection>()>;

    // `monitorConnection` answers the network-monitor service's newest
    // connection when asked. Starts the timers on the calling thread's loop.
    GQRTimer(double checkSysctlTime, ConnectionSource monitorConnection);
    GQRTimer(const GQRTimer &) = delete;
    GQRTimer &operator=(const GQRTimer &) = delete;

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
    QTimer m_timerPFStatus;
    std::optional<bool> m_lastPFStatus;   // only touched on updatePathsQueue
};
