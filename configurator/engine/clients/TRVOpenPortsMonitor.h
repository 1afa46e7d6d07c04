#pragma once
#include <QVariantList>
#include <atomic>
#include <memory>
#include <mutex>

class QTimer;

inline const QString kPortsMonitorErrorFormat = QStringLiteral("Tarvo Ports Monitor XPCService error: %1");

// Asks the privileged helper every `freq` seconds which TCP ports listen
// (below 49152) and which program holds each, and posts the answer, as it
// came, as "openPorts" on appNotificationCenter(). One process-wide instance
// (openPortsMonitor() in Globals.h); start and stop on the main thread.
class TRVOpenPortsMonitor {
public:
    TRVOpenPortsMonitor();
    ~TRVOpenPortsMonitor();
    TRVOpenPortsMonitor(const TRVOpenPortsMonitor &) = delete;
    TRVOpenPortsMonitor &operator=(const TRVOpenPortsMonitor &) = delete;

    int freq = 0;
    bool isActive = false;

    // Schedules the repeating poll on this thread, unless already active.
    void start();
    // Ends the polls; answers already on their way are still posted. Says so
    // only when it was polling.
    void stop();
    // One poll: the listening ports, then the programs behind them.
    void broadcastOpenPortsList();

    // The timer (nullptr before the first start); it runs while active.
    QTimer *timer() const { return m_timer.get(); }

    // The listening ports as the info request wants them: each number once,
    // ascending; elements that are not integers are not ports and are left
    // out.
    static QVariantList uniquePorts(const QVariantList &ports);

private:
    // Shared with the replies, which may arrive after the monitor is gone.
    struct Polls {
        std::atomic<quint64> started{0};
        std::mutex postMutex;
        quint64 lastPosted = 0;
    };
    std::shared_ptr<Polls> m_polls = std::make_shared<Polls>();
    std::unique_ptr<QTimer> m_timer;
};
