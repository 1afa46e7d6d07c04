/*
 * Hands out proxies of the privileged helper, taken from an installed source if there is one and
 * from xpcHelper() otherwise. The ordinary and the synchronous source have a slot each, and one
 * mutex guards both. Requests copy the source out of its slot under the lock and call the copy
 * after releasing it.
 */
#include "configurator/engine/clients/HelperProxy.h"

#include "configurator/engine/clients/XPCHelper.h"
#include "platform/foundation/SystemLog.h"

#include <mutex>

namespace {

std::mutex &sourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

HelperProxySource &currentSource()
{
    static HelperProxySource source;
    return source;
}

HelperProxySource &currentSynchronousSource()
{
    static HelperProxySource source;
    return source;
}

// Returns a copy, so a source runs without the lock held and may itself read or replace the slots.
// The copy also stays valid if another thread installs a different source meanwhile.
HelperProxySource sourceIn(HelperProxySource &slot)
{
    std::lock_guard lock(sourceMutex());
    return slot;
}

void replaceSource(HelperProxySource &slot, HelperProxySource source)
{
    std::lock_guard lock(sourceMutex());
    slot = std::move(source);
}

} // namespace

std::shared_ptr<PFHelperProtocol> helperProxyWithErrorHandler(HelperErrorHandler handler)
{
    // An empty std::function tests false, which is how an unset slot leads on to the helper
    // connection.
    if (const HelperProxySource source = sourceIn(currentSource()))
        return source(std::move(handler));
    const std::shared_ptr<XPCConnection> connection = xpcHelper().connection();
    if (!connection)
        return nullptr;
    return connection->remoteObjectProxyWithErrorHandler<PFHelperProtocol>(std::move(handler));
}

void xpcServiceErrorHandler(const XPCError &error)
{
    printLine(QStringLiteral("XPCService error: ") + error.description());
}

void setHelperProxySource(HelperProxySource source)
{
    replaceSource(currentSource(), std::move(source));
}

HelperProxySource helperProxySource()
{
    return sourceIn(currentSource());
}

std::shared_ptr<PFHelperProtocol> synchronousHelperProxyWithErrorHandler(HelperErrorHandler handler)
{
    const HelperProxySource source = sourceIn(currentSynchronousSource());
    return source ? source(std::move(handler)) : xpcHelper().synchronousProxy(std::move(handler));
}

void setSynchronousHelperProxySource(HelperProxySource source)
{
    replaceSource(currentSynchronousSource(), std::move(source));
}
