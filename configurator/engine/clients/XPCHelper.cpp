#include "configurator/engine/clients/XPCHelper.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace {

// What the helper may call back on this connection. It refers to nothing
// but the views, so a callback arriving late never reaches a dead object.
class HelperAgent : public PFAgentProtocol {
public:
    void pfStatusWithEnabled(bool enabled) override { XPCHelper::pfStatusWithEnabled(enabled); }
};

} // namespace

XPCHelper::XPCHelper(const QString &machServiceName, DistributedNotificationCenter *center)
    : m_connection(CachedXPCConnection::Settings::exporting<PFAgentProtocol, PFHelperProtocol>(
          machServiceName, std::make_shared<HelperAgent>()))
    , m_center(center ? *center : DistributedNotificationCenter::defaultCenter())
{
    m_observer = m_center.addObserver(kPFStatusHasChanged, QString(), &XPCHelper::getPFStatusFromHelperNotification,
                                      nullptr, DistributedNotificationCenter::Senders::Root);
}

XPCHelper::~XPCHelper()
{
    if (m_observer)
        m_center.removeObserver(m_observer);
}

std::shared_ptr<PFHelperProtocol> XPCHelper::proxy(XPCConnection::ErrorHandler handler)
{
    return connection()->remoteObjectProxyWithErrorHandler<PFHelperProtocol>(std::move(handler));
}

std::shared_ptr<PFHelperProtocol> XPCHelper::plainProxy()
{
    return connection()->remoteObjectProxy<PFHelperProtocol>();
}

std::shared_ptr<PFHelperProtocol> XPCHelper::synchronousProxy(XPCConnection::ErrorHandler handler)
{
    return connection()->synchronousRemoteObjectProxyWithErrorHandler<PFHelperProtocol>(std::move(handler));
}

void XPCHelper::pfStatusWithEnabled(bool enabled)
{
    // This answers one request of this connection; the window's status box
    // follows the broadcast "PFStatusHasChanged" alone, so it never shows a
    // status the other clients were not told.
    if (auto strip = controlStrip().get())
        strip->setPFStatus(enabled);
    if (auto page = shownPane().as<TRVStatusViewSeam>())
        page->updatePFStatus(enabled);
}

void XPCHelper::getPFStatusFromHelperNotification(const DistributedNotification &notification)
{
    // Only the helper, running as root, reports the PF status.
    if (!notification.userInfo || notification.senderUserIdentifier != 0)
        return;
    const QVariant status = notification.userInfo->value(QStringLiteral("status"));
    if (status.typeId() != QMetaType::Bool)
        return;
    const bool enabled = status.toBool();
    printLine(QStringLiteral("getPFStatusFromHelperNotification"));
    DispatchQueue::main().async([enabled] {
        refreshPFStatusViews(enabled);
    });
}

void XPCHelper::logHelperXPCError(const XPCError &error)
{
    printLine(QStringLiteral("Tarvo XPC Service error: %1").arg(error.description()));
}

XPCHelper &xpcHelper()
{
    // Lives for the whole process, like its notification observer.
    static XPCHelper *instance = new XPCHelper;
    return *instance;
}
