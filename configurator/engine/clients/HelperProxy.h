#pragma once
#include "platform/xpc/XPCError.h"
#include "protocols/PFHelperProtocol.h"

#include <functional>
#include <memory>

// Requests to the privileged helper (the apply, the list jobs, the
// profiles, the configuration store) take their remote proxy here: by
// default a proxy of the configurator's helper connection (xpcHelper());
// tests install a source of their own. This is the one seam for that.
using HelperErrorHandler = std::function<void(const XPCError &)>;
using HelperProxySource = std::function<std::shared_ptr<PFHelperProtocol>(HelperErrorHandler)>;

// A proxy whose failures go to the handler; nullptr when the source has no
// helper to offer, and callers then stop.
std::shared_ptr<PFHelperProtocol> helperProxyWithErrorHandler(HelperErrorHandler handler);
// The error handler of most requests: prints "XPCService error: " and the
// error's description, nothing else; the caller keeps what it showed.
void xpcServiceErrorHandler(const XPCError &error);
// Replaces the source (an empty function brings back the helper connection).
void setHelperProxySource(HelperProxySource source);
// The source in use (empty: the helper connection), to put back later.
HelperProxySource helperProxySource();

// The same for requests that wait for the helper: by default the helper
// connection's synchronous proxy, whose calls return only after the reply
// block or the error handler ran.
std::shared_ptr<PFHelperProtocol> synchronousHelperProxyWithErrorHandler(HelperErrorHandler handler);
void setSynchronousHelperProxySource(HelperProxySource source);
