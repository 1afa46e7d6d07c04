/*
 * Polls the helper on a timer and posts the open ports to the application's notification center.
 * Each poll makes two requests in turn: one for the port numbers, then, with the list sorted and
 * freed of duplicates, one for details about them. The replies share only the counters in m_polls,
 * not the monitor, so they can arrive late or out of order.
 */
#include "configurator/engine/clients/TRVOpenPortsMonitor.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "platform/foundation/SystemLog.h"

#include <QSet>
#include <QTimer>
#include <algorithm>

namespace {

void printMonitorError(const XPCError &error)
{
    printLine(kPortsMonitorErrorFormat.arg(error.description()));
}

} // namespace

TRVOpenPortsMonitor::TRVOpenPortsMonitor() = default;

TRVOpenPortsMonitor::~TRVOpenPortsMonitor() = default;

void TRVOpenPortsMonitor::start()
{
    if (isActive)
        return;
    printLine(QStringLiteral("Starting open ports monitor"));
    isActive = true;
    if (!m_timer) {
        m_timer = std::make_unique<QTimer>();
        // The timer is also the context object, so the connection ends with it and `this` is not
        // used after the monitor is gone.
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { broadcastOpenPortsList(); });
    }
    // Seconds to milliseconds: a freq of 2 polls every 2000 ms, first after one interval. A
    // changed freq takes effect at the next start from stopped.
    m_timer->start(freq * 1000);
}

void TRVOpenPortsMonitor::stop()
{
    if (isActive)
        printLine(QStringLiteral("Stopping open ports monitor"));
    isActive = false;
    // Stopped, not deleted: stop() may run inside a poll the timer started.
    if (m_timer)
        m_timer->stop();
}

QVariantList TRVOpenPortsMonitor::uniquePorts(const QVariantList &ports)
{
    QSet<qlonglong> seen;
    for (const QVariant &v : ports) {
        bool ok = false;
        const qlonglong port = v.toLongLong(&ok);
        // toLongLong also converts text such as "80", so the type is checked as well. 443, 80, 80
        // and "22" come out as 80, 443.
        if (ok && (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int ||
                   v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::UInt))
            seen.insert(port);
    }
    // A QSet has no order of its own, hence the sort.
    QList<qlonglong> sorted(seen.cbegin(), seen.cend());
    std::sort(sorted.begin(), sorted.end());
    QVariantList out;
    out.reserve(sorted.size());
    for (const qlonglong port : sorted)
        out.append(port);
    return out;
}

void TRVOpenPortsMonitor::broadcastOpenPortsList()
{
    const std::shared_ptr<PFHelperProtocol> proxy = helperProxyWithErrorHandler(printMonitorError);
    if (!proxy)
        return;
    // Polls overlap when the helper is slow; the number keeps an older
    // answer from replacing a newer one that was already posted.
    const quint64 poll = ++m_polls->started;
    proxy->monitoredOpenPortsWithReply([polls = m_polls, poll](QVariantList ports) {
        const std::shared_ptr<PFHelperProtocol> infoProxy = helperProxyWithErrorHandler(printMonitorError);
        if (!infoProxy)
            return;
        const QVariantMap request{{QStringLiteral("ports"), uniquePorts(ports)}};
        infoProxy->getOpenPortsInfoWithPorts(request, [polls, poll](QVariantMap info) {
            // Held over both the check and the post. If poll 5 has posted, a late answer to poll 4
            // is dropped.
            std::lock_guard lock(polls->postMutex);
            if (poll < polls->lastPosted)
                return;
            polls->lastPosted = poll;
            appNotificationCenter().post(kOpenPorts, {}, info);
        });
    });
}

TRVOpenPortsMonitor &openPortsMonitor()
{
    // Never destroyed: its timer must not outlive the application object.
    static TRVOpenPortsMonitor *monitor = [] {
        auto *m = new TRVOpenPortsMonitor;
        m->freq = 2;
        return m;
    }();
    return *monitor;
}
