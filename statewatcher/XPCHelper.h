#pragma once
#include "protocols/PFHelperProtocol.h"
#include "protocols/client/CachedXPCConnection.h"
#include "protocols/client/PFStatesTableRequest.h"

#include <functional>
#include <memory>

namespace statewatcher {

// The watcher's one client of the helper's state-watcher service. Every
// request goes through a proxy that prints "XPC error: %@" when it fails.
class XPCHelper {
public:
    using Printer = std::shared_ptr<std::function<void(const QString &)>>;
    XPCHelper(const QString &serviceName, Printer printer);

    std::shared_ptr<XPCConnection> connection();
    // The proxy of a request; the extra handler runs after the error line.
    std::shared_ptr<PFHelperProtocol> proxy(std::function<void(const XPCError &)> alsoOnError = {});
    // The same for the states request, whose reply is read as a table.
    std::shared_ptr<PFStatesTableRequest> statesProxy(std::function<void(const XPCError &)> alsoOnError = {});
    static QString errorLine(const XPCError &error);
    void print(const QString &line) const;

private:
    XPCConnection::ErrorHandler errorHandler(std::function<void(const XPCError &)> alsoOnError) const;
    struct Agent;
    std::shared_ptr<Agent> m_agent;
    Printer m_printer;
    CachedXPCConnection m_cached;
};

} // namespace statewatcher
