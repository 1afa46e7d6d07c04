#include "LaunchdClient.h"

#include "platform/xpc/XPCConnection.h"

QString askLaunchd(const std::function<void(LaunchdControlProtocol &, std::function<void(QString)>)> &request)
{
    auto connection = XPCConnection::create(LaunchdControlProtocol::serviceName(), XPCConnection::Privileged);
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<LaunchdControlProtocol>());
    connection->resume();
    QString result = QStringLiteral("launchd did not answer");
    auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler<LaunchdControlProtocol>(
        [&](const XPCError &e) { result = e.description(); });
    request(*proxy, [&](QString error) { result = error; });
    connection->invalidate();
    return result;
}
