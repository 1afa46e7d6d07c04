/*
 * Timer slots on the main thread hand their work to updatePathsQueue, where the resolver, the rule
 * tables and the last PF status are used. The bandwidth and sanity passes go through a
 * CoalescedJob, so a slow queue holds back repeats, while checkPFStatus waits for its block to
 * finish. Blocks capture the timer object by pointer, so it must outlive whatever is queued.
 */
#include "GQRTimer.h"

#include "helper/kernel/GQRPFUtility.h"
#include "GLNPFFuncions.h"
#include "GQRParsePath.h"
#include "KernelObjects.h"
#include "RuntimeQueries.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBShell.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/XPCConnection.h"
#include "protocols/PFHelperProtocol.h"

void CoalescedJob::queueOn(DispatchQueue &queue)
{
    // The exchange tests and sets in one step, so of two simultaneous callers just one sees false
    // and queues the block.
    if (m_waiting.exchange(true))
        return;
    queue.async([this] {
        // Cleared before the job runs, not after: a request arriving during the run then queues
        // one more pass instead of being lost.
        m_waiting = false;
        m_job();
    });
}

GQRTimer::GQRTimer(double checkSysctlTime, ConnectionSource monitorConnection)
    : m_checkSysctlTime(checkSysctlTime), m_monitorConnection(std::move(monitorConnection)),
      m_sysctlPass([this] {
          // Tested when the block runs, so a table emptied while it waited is respected.
          if (DummynetAppRules::shared().isEmpty())
              return;   // no table: no snapshot, no pass
          parsePath().parseCurrentPorts(m_snapshot);
      }),
      m_sanityCheck([] { dummynetSanityCheck(); })
{
    using namespace std::chrono_literals;
    // Seconds become whole milliseconds, the rest cut off: 0.5 gives 500, but anything below 0.001
    // gives 0, which makes the timer fire on every turn of the event loop.
    m_timerSysctl.setInterval(std::chrono::milliseconds(qint64(checkSysctlTime * 1000)));
    m_timerPFStatus.setInterval(pfStatusPeriod());
    m_timerEmptyArrayPid.setInterval(1800s);
    QObject::connect(&m_timerSysctl, &QTimer::timeout, [this] { checkSysctl(); });
    QObject::connect(&m_timerPFStatus, &QTimer::timeout, [this] { checkPFStatus(); });
    m_sanitycheck.setInterval(3s);
    m_glnsanitycheck.setInterval(3s);
    QObject::connect(&m_timerEmptyArrayPid, &QTimer::timeout, [this] { emptyArraypid(); });
    QObject::connect(&m_sanitycheck, &QTimer::timeout, [this] { sanitycheckrule(); });
    QObject::connect(&m_glnsanitycheck, &QTimer::timeout, [this] { glnsanitycheckrule(); });
    for (QTimer *timer : {&m_timerSysctl, &m_timerPFStatus, &m_timerEmptyArrayPid, &m_sanitycheck, &m_glnsanitycheck})
        timer->start();
}

void GQRTimer::checkSysctl()
{
    m_sysctlPass.queueOn(updatePathsQueue());
}

void GQRTimer::sanitycheckrule()
{
    m_sanityCheck.queueOn(updatePathsQueue());
}

void GQRTimer::glnsanitycheckrule()
{
    sharedGLNPFFuncions().scheduleSanityCheck();
}

void GQRTimer::emptyArraypid()
{
    updatePathsQueue().async([] { parsePath().emptyCaches(); });
}

std::chrono::milliseconds GQRTimer::pfStatusPeriod()
{
    using namespace std::chrono_literals;
    return ProcessInfo::operatingSystemVersion().majorVersion >= 12 ? 4000ms : 2000ms;
}

void GQRTimer::checkPFStatus()
{
    updatePathsQueue().sync([this] {
        const bool enabled = runtimequeries::pfIsEnabledAsPolled();
        // An empty optional equals neither true nor false, so the first reading passes.
        if (m_lastPFStatus == enabled)
            return;
        m_lastPFStatus = enabled;
        DistributedNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("PFStatusHasChanged"), QString(), QVariantMap{{QStringLiteral("status"), enabled}},
            DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
        // Asked at each change; without a connection just the broadcast goes out, and the status
        // is not sent again later.
        const auto connection = m_monitorConnection ? m_monitorConnection() : nullptr;
        // The connection queues the send: a client that does not read holds
        // up neither this queue nor the main thread.
        if (const auto agent = connection ? connection->remoteObjectProxy<PFAgentProtocol>() : nullptr)
            agent->pfStatusWithEnabled(enabled);
    });
}
