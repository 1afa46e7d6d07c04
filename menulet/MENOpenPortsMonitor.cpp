/*
 * Polls the helper for open ports and passes the ones the tracker picks to the window presenter. A
 * timer tick queues a query on the poll queue; the reply hops back to that queue, where the
 * tracker weighs it against the managed ports, and each port it returns becomes a block on the
 * window queue. The managed ports come from the configuration file at start and from broadcasts
 * later. Blocks that may run after the monitor is gone test m_alive before they touch it.
 */
#include "menulet/MENOpenPortsMonitor.h"

#include "menulet/MenuletClients.h"
#include "model/store/ConfigurationView.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace menulet {

MENOpenPortsMonitor::MENOpenPortsMonitor(XPCHelper &helper, QString configurationPath)
    : m_helper(helper),
      m_configurationPath(configurationPath.isEmpty() ? sysPath(kDefaultConfigurationPath) : std::move(configurationPath)),
      m_shared(std::make_unique<UserDefaults>(QStringLiteral("tarvoapp.shared"))),
      m_portPollQueue(DispatchQueue::create(QStringLiteral("portQueue"))),
      m_portWindowQueue(DispatchQueue::create(QStringLiteral("portQueue")))
{
    connect(&m_timer, &QTimer::timeout, this, [this] { checkOpenPortsList(); });
}

MENOpenPortsMonitor::~MENOpenPortsMonitor()
{
    *m_alive = false;
    if (m_observer)
        DistributedNotificationCenter::defaultCenter().removeObserver(m_observer);
    // Waits for the poll blocks already queued: those of loadManagedPorts() and
    // checkOpenPortsList() use this without testing m_alive, so they must finish before the
    // members go.
    m_portPollQueue->sync([] {});
}

void MENOpenPortsMonitor::setUp()
{
    std::weak_ptr<bool> alive = m_alive;
    m_observer = DistributedNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("tarvoManagedPorts"), QString(), [this, alive](const DistributedNotification &n) {
            const QVariant ports = n.userInfo ? n.userInfo->value(QStringLiteral("ports")) : QVariant();
            if (ports.typeId() != QMetaType::QVariantList)
                return;
            QSet<int> received;
            const QVariantList portList = ports.toList();
            for (const QVariant &port : portList) {
                if (!PropertyList::isIntegerType(port.typeId()))
                    return;   // not a list of whole numbers: the old list stays
                received.insert(port.toInt());
            }
            // The count is of the list as sent, duplicates included: 22, 22, 80 prints 3 while the
            // set holds two ports.
            printLine(QStringLiteral("receive %1 managed ports from Tarvo").arg(ports.toList().size()));
            // A broadcast replaces the whole set, so a port that is no longer managed drops out
            // here.
            m_portPollQueue->async([this, alive, received] {
                if (alive.lock() && *alive.lock())
                    m_managed = received;
            });
        });
    // setUp() may run on any thread, but a QTimer has to be started on the thread it belongs to.
    DispatchQueue::main().async([this, alive] {
        if (alive.lock() && *alive.lock())
            start();
    });
}

void MENOpenPortsMonitor::start()
{
    loadManagedPorts();
    // A repeated start() still reloads the managed ports; only the timer is left alone. The
    // interval is read just below, so a later setInterval() does not change a running timer.
    if (m_isActive)
        return;
    printLine(QStringLiteral("Starting Menulet open ports monitor"));
    m_isActive = true;
    m_timer.start(int(m_interval.count()));
}

void MENOpenPortsMonitor::loadManagedPorts()
{
    const ConfigurationView configuration = ConfigurationView::read(m_configurationPath);
    if (!configuration)
        return;
    const QList<int> ports = configuration.managedPorts();
    // United, not assigned, so ports from an earlier broadcast survive: {22, 80} held and {80,
    // 443} read give {22, 80, 443}.
    m_portPollQueue->async([this, ports] { m_managed.unite(QSet<int>(ports.begin(), ports.end())); });
}

void MENOpenPortsMonitor::checkOpenPortsList()
{
    const QVariant on = m_shared->object(QStringLiteral("portsNotifications"));
    // A missing or non-Boolean setting counts as off. The timer keeps running, so switching the
    // setting on takes effect at a later tick.
    if (on.typeId() != QMetaType::Bool || !on.toBool())
        return;
    m_portPollQueue->async([this] { queryOpenPorts(); });
}

void MENOpenPortsMonitor::queryOpenPorts()
{
    auto proxy = m_helper.proxy([](const XPCError &error) {
        printXPCError(QStringLiteral("Menulet Ports Monitor XPCService error: %@"), error);
    });
    if (!proxy)
        return;
    std::weak_ptr<bool> alive = m_alive;
    proxy->monitoredOpenPortsWithReply([this, alive](QVariantList reply) {
        if (!(alive.lock() && *alive.lock()))
            return;
        // The tracker and m_managed belong to the poll queue, so the reply is moved there before
        // it is processed.
        m_portPollQueue->async([this, alive, reply] {
            if (alive.lock() && *alive.lock())
                processOpenPorts(reply);
        });
    });
}

void MENOpenPortsMonitor::processOpenPorts(const QVariantList &reply)
{
    for (int port : m_tracker.process(reply, m_managed)) {
        printLine(QStringLiteral("*** POP MENULET NOTIFICATION FOR PORT %1 ***").arg(port));
        std::weak_ptr<bool> alive = m_alive;
        // The block holds its own reference to the queue, since the monitor's member may be gone
        // when it runs.
        m_portWindowQueue->async([this, queue = m_portWindowQueue, alive, port] {
            queueNewPortWindow(this, queue, alive, port);
        });
    }
}

void MENOpenPortsMonitor::queueNewPortWindow(MENOpenPortsMonitor *monitor, const std::shared_ptr<DispatchQueue> &queue,
                                             const std::weak_ptr<bool> &alive, int port)
{
    // Suspended from inside its own block: this block finishes, but the next waits. With 8080 and
    // 9000 queued, the window for 9000 waits until the one for 8080 has closed.
    queue->suspend();
    auto released = std::make_shared<std::atomic<bool>>(false);
    // However the window ends, the next one may come, once.
    auto closed = [queue, released] {
        // Only the first call resumes, so one suspend is matched by one resume even if the
        // presenter calls back twice.
        if (!released->exchange(true))
            queue->resume();
    };
    DispatchQueue::main().async([monitor, alive, port, closed] {
        // With no monitor or presenter no window would ever report its end, so the queue is
        // released at once.
        if (alive.lock() && *alive.lock() && monitor->m_presenter)
            monitor->m_presenter({port}, closed);
        else
            closed();
    });
}

QList<int> MENOpenPortsMonitor::managedPorts() const
{
    QList<int> ports;
    m_portPollQueue->sync([&] { ports = QList<int>(m_managed.begin(), m_managed.end()); });
    // QSet has no fixed order; sorting gives callers a stable list.
    std::sort(ports.begin(), ports.end());
    return ports;
}

QList<int> MENOpenPortsMonitor::notifiedPorts() const
{
    QList<int> ports;
    m_portPollQueue->sync([&] { ports = m_tracker.notifiedPorts(); });
    return ports;
}

} // namespace menulet
