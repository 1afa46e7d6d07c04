#pragma once
#include "menulet/OpenPorts.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class DispatchQueue;
class UserDefaults;

namespace menulet {

class XPCHelper;

// Every two seconds, while the user has port notifications on, asks the
// helper for the listening TCP ports and puts up one window per port that
// no inbound service manages, one window at a time.
class MENOpenPortsMonitor : public QObject {
    Q_OBJECT
public:
    // Shows the window of one port and calls `closed` once, however the
    // window ends; manage asks for the configurator as well.
    using WindowPresenter = std::function<void(QList<int> ports, std::function<void()> closed)>;

    explicit MENOpenPortsMonitor(XPCHelper &helper, QString configurationPath = QString());
    ~MENOpenPortsMonitor() override;

    void setWindowPresenter(WindowPresenter presenter) { m_presenter = std::move(presenter); }
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }

    // Any thread: observes "tarvoManagedPorts" and starts on the main queue.
    void setUp();
    void start();
    bool isActive() const { return m_isActive; }
    void checkOpenPortsList();

    // The lists, read on their queue (for tests).
    QList<int> managedPorts() const;
    QList<int> notifiedPorts() const;

    static constexpr std::chrono::milliseconds kInterval{2000};

private:
    void queryOpenPorts();
    void processOpenPorts(const QVariantList &reply);
    // Runs on the window queue, which may outlive this object: it touches
    // the monitor only on the main thread, once it knows it is alive.
    static void queueNewPortWindow(MENOpenPortsMonitor *monitor, const std::shared_ptr<DispatchQueue> &queue,
                                   const std::weak_ptr<bool> &alive, int port);
    void loadManagedPorts();

    XPCHelper &m_helper;
    const QString m_configurationPath;
    std::chrono::milliseconds m_interval = kInterval;
    bool m_isActive = false;
    QTimer m_timer;
    std::unique_ptr<UserDefaults> m_shared;
    WindowPresenter m_presenter;
    // Both lists live on the poll queue: replies and the configurator's
    // broadcasts reach them only there.
    std::shared_ptr<DispatchQueue> m_portPollQueue;
    std::shared_ptr<DispatchQueue> m_portWindowQueue;
    QSet<int> m_managed;
    OpenPortsTracker m_tracker;
    quint64 m_observer = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace menulet
