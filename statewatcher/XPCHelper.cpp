/*
 * Turns each request for the helper into a proxy on a cached connection, with an error handler
 * attached. Both kinds of proxy take the connection and the handler the same way, so a failure
 * first prints its line and then reaches the caller's own handler.
 */
#include "statewatcher/XPCHelper.h"

namespace statewatcher {

// The helper never calls the watcher back; the callback changes nothing.
struct XPCHelper::Agent : public PFAgentProtocol {
    void pfStatusWithEnabled(bool) override {}
};

// m_agent must stay declared before m_cached, whose settings take it during initialisation.
XPCHelper::XPCHelper(const QString &serviceName, Printer printer)
    : m_agent(std::make_shared<Agent>()), m_printer(std::move(printer)),
      m_cached(CachedXPCConnection::Settings::exporting<PFAgentProtocol, PFHelperProtocol>(serviceName, m_agent))
{
}

std::shared_ptr<XPCConnection> XPCHelper::connection()
{
    return m_cached.connection();
}

QString XPCHelper::errorLine(const XPCError &error)
{
    return QStringLiteral("XPC error: %1").arg(error.description());
}

void XPCHelper::print(const QString &line) const
{
    if (m_printer && *m_printer)
        (*m_printer)(line);
}

XPCConnection::ErrorHandler XPCHelper::errorHandler(std::function<void(const XPCError &)> alsoOnError) const
{
    // Captures the printer slot by shared pointer and not this, so the handler can still run after
    // the helper client is gone, and a printer set in the meantime is the one it uses.
    return [printer = m_printer, alsoOnError = std::move(alsoOnError)](const XPCError &error) {
        if (printer && *printer)
            (*printer)(errorLine(error));
        if (alsoOnError)
            alsoOnError(error);
    };
}

std::shared_ptr<PFHelperProtocol> XPCHelper::proxy(std::function<void(const XPCError &)> alsoOnError)
{
    return connection()->remoteObjectProxyWithErrorHandler<PFHelperProtocol>(errorHandler(std::move(alsoOnError)));
}

std::shared_ptr<PFStatesTableRequest> XPCHelper::statesProxy(std::function<void(const XPCError &)> alsoOnError)
{
    return connection()->remoteObjectViewProxyWithErrorHandler<PFStatesTableRequest>(
        errorHandler(std::move(alsoOnError)));
}

} // namespace statewatcher
