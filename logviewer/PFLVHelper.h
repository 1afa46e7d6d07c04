#pragma once
#include "protocols/PFRecorddHelperProtocol.h"
#include "protocols/client/CachedXPCConnection.h"

#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <memory>

class ViewerContext;
class XPCConnection;
struct XPCError;

// The viewer's one connection to the logging daemon's viewer service: made
// on first use, forgotten when invalidated, and, after the daemon went away,
// taken up again (with waits growing from one second to thirty) so that
// live records resume. The daemon's pushes arrive here.
class PFLVHelper {
public:
    explicit PFLVHelper(ViewerContext &context);
    ~PFLVHelper();

    std::shared_ptr<XPCConnection> connection();

    // A pushed record: checked, tested against the ignore list, then handed
    // to the open views on the main thread, in the order of arrival.
    void realTimeLogWithInfo(const QVariantMap &info);
    // Records dropped for a missing field or a value of another kind.
    qint64 malformedRecords() const { return m_malformed.load(); }

private:
    void connectionInterrupted();
    void resumeAfterInterruption(std::chrono::milliseconds wait);

    ViewerContext &m_context;
    std::shared_ptr<struct PFLVAgent> m_agent;
    CachedXPCConnection m_cached;
    std::weak_ptr<XPCConnection> m_watched;
    std::atomic<qint64> m_malformed{0};
    std::atomic<qint64> m_malformedReportedAt{0};
    // Cleared when this goes, so that late callbacks do nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_resuming = false;
};
