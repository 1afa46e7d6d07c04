/*
 * Hands out helper proxies from the installed source, or from xpcHelper() when there is none; a
 * mutex guards the shared source.
 */
#include "HelperProxy.h"

#include "XPCHelper.h"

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

} // namespace

std::shared_ptr<PFHelperProtocol> helperProxyWithErrorHandler(HelperErrorHandler handler)
{
    HelperProxySource source;
    {
        // Only the copy is made under the lock, so a source may itself call setHelperProxySource()
        // without deadlock.
        std::lock_guard lock(sourceMutex());
        source = currentSource();
    }
    return source ? source(std::move(handler)) : xpcHelper().proxy(std::move(handler));
}

void setHelperProxySource(HelperProxySource source)
{
    std::lock_guard lock(sourceMutex());
    currentSource() = std::move(source);
}
