/*
 * Keeps the viewer connected to the logging daemon and passes pushed records on to the open views.
 * Pushes arrive at an exported agent, which forwards them under a lock; a record is then checked,
 * filtered and handed over on the main queue. When the connection is interrupted, a version
 * request is repeated with growing waits until the daemon replies, and live sending is then asked
 * for again. Callbacks hold a weak reference to m_alive and stop once the helper is gone.
 */
#include "logviewer/PFLVHelper.h"

#include "logviewer/LiveRecord.h"
#include "logviewer/ViewerContext.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/xpc/XPCConnection.h"
#include "protocols/client/ServiceRefusal.h"

#include <QDateTime>
#include <mutex>

// The exported object: it outlives nothing, and forwards to the helper for
// as long as the helper exists.
struct PFLVAgent : public PFRecorddAgentProtocol {
    // Held during the whole forwarded call, so the helper cannot finish its destructor while a
    // push is still using it.
    std::mutex mutex;
    PFLVHelper *helper = nullptr;

    void realTimeLogWithInfo(QVariantMap info) override
    {
        std::lock_guard lock(mutex);
        if (helper)
            helper->realTimeLogWithInfo(info);
    }
    // Only the companion's service sends these.
    void sendLogUserNotificationWithInfo(QVariantMap) override {}
};

namespace {

std::shared_ptr<PFLVAgent> makeAgent()
{
    return std::make_shared<PFLVAgent>();
}

} // namespace

PFLVHelper::PFLVHelper(ViewerContext &context)
    : m_context(context), m_agent(makeAgent()),
      m_cached(CachedXPCConnection::Settings::exporting<PFRecorddAgentProtocol, PFRecorddHelperProtocol>(
          context.options().serviceName, m_agent))
{
    m_agent->helper = this;
}

PFLVHelper::~PFLVHelper()
{
    *m_alive = false;
    // Waits for a push in progress to end. The connection may keep the agent longer than the
    // helper lives, and later pushes then find a null pointer and are dropped.
    std::lock_guard lock(m_agent->mutex);
    m_agent->helper = nullptr;
}

std::shared_ptr<XPCConnection> PFLVHelper::connection()
{
    std::shared_ptr<XPCConnection> connection = m_cached.connection();
    // The handler is set once per connection: the cache may return the same one many times, and
    // only a new one differs from the one watched.
    if (m_watched.lock() != connection) {
        m_watched = connection;
        std::weak_ptr<bool> alive = m_alive;
        connection->setInterruptionHandler([this, alive] {
            // The hand-off to the main queue keeps m_resuming, a plain bool, on one thread.
            DispatchQueue::main().async([this, alive] {
                if (alive.lock())
                    connectionInterrupted();
            });
        });
    }
    return connection;
}

void PFLVHelper::connectionInterrupted()
{
    // The daemon's push switch lives in its process: a new daemon starts with
    // it off, so the viewer asks again once the daemon answers.
    if (m_resuming)
        return;
    // Stays set through all retries, so further interruptions do not start a second chain beside
    // this one.
    m_resuming = true;
    resumeAfterInterruption(m_context.options().reconnectFirst);
}

void PFLVHelper::resumeAfterInterruption(std::chrono::milliseconds wait)
{
    std::weak_ptr<bool> alive = m_alive;
    // The wait doubles up to the maximum: with 2 s and a maximum of 3 s, the next is 3 s.
    const std::chrono::milliseconds next = std::min(wait * 2, m_context.options().reconnectMax);
    auto retry = [this, alive, next] {
        DispatchQueue::main().async([this, alive, next] {
            if (alive.lock())
                DispatchQueue::main().asyncAfter(next / 2, [this, alive, next] {
                    if (alive.lock())
                        resumeAfterInterruption(next);
                });
        });
    };
    DispatchQueue::main().asyncAfter(wait, [this, alive, retry] {
        if (!alive.lock())
            return;
        auto proxy = connection()->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(
            [retry](const XPCError &) { retry(); });
        // Without a proxy there is no error handler to retry from, so the chain ends and the flag
        // is cleared; a later interruption can start a new one.
        if (!proxy) {
            m_resuming = false;
            return;
        }
        // The version itself is ignored: any reply proves that the daemon is up, and the live
        // switch can be sent again.
        proxy->getVersionWithReply([this, alive](QString) {
            DispatchQueue::main().async([this, alive] {
                if (!alive.lock())
                    return;
                m_resuming = false;
                m_context.updateRealTimeSending();
            });
        });
    });
}

void PFLVHelper::realTimeLogWithInfo(const QVariantMap &info)
{
    const std::optional<LiveRecord> record = liveRecordFields(info);
    if (!record) {
        const qint64 dropped = ++m_malformed;
        // One line at most every ten seconds, with the count so far.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The stored time starts at 0, so the first bad record is reported at once. If several
        // threads get here together, the exchange lets one of them log and the others find the
        // time already changed.
        qint64 last = m_malformedReportedAt.load();
        if (now - last >= 10000 && m_malformedReportedAt.compare_exchange_strong(last, now))
            systemLog(LOG_WARNING, QStringLiteral("PF Log Viewer: dropped a live record with a missing or "
                                                  "malformed field (%1 so far)")
                                       .arg(dropped));
        return;
    }
    // Filtering happens before the hand-off, so ignored records cost the main thread nothing.
    if (isLiveRecordExcluded(*m_context.filters(), *record))
        return;
    // The views registered now get it; one hand-off keeps arrival order.
    std::shared_ptr<const ViewList> views = m_context.views();
    std::weak_ptr<bool> alive = m_alive;
    DispatchQueue::main().async([views = std::move(views), record = *record, alive] {
        if (!alive.lock())
            return;
        // The list was taken on arrival, so a view in it may have closed since; get() is therefore
        // tested before use.
        for (const RegisteredView &v : *views)
            if (ViewerView *view = v.get())
                view->takeLiveRecord(record);
    });
}
