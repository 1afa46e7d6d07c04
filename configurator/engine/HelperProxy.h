#pragma once
#include "platform/xpc/XPCError.h"
#include "protocols/PFHelperProtocol.h"

#include <functional>
#include <memory>

// Requests to the privileged helper take their remote proxy here. The
// helper connection installs the source that makes proxies on its cached
// connection; until one is installed there is no helper to talk to and
// callers stop, as they do when the connection is missing.
using HelperErrorHandler = std::function<void(const XPCError &)>;
using HelperProxySource = std::function<std::shared_ptr<PFHelperProtocol>(HelperErrorHandler)>;

// A proxy whose failures go to the handler, or nullptr without a helper.
std::shared_ptr<PFHelperProtocol> helperProxyWithErrorHandler(HelperErrorHandler handler);
// Replaces the source (an empty function removes it).
void setHelperProxySource(HelperProxySource source);
