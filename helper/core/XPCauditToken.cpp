/*
 * Gives callers token bytes of a fixed length even without a connection to ask.
 */
#include "XPCauditToken.h"

#include "platform/xpc/XPCConnection.h"

QByteArray XPCauditToken::auditTokenData(const std::shared_ptr<XPCConnection> &connection)
{
    if (!connection)
        return QByteArray(XPCAuditToken::kSize, '\0');
    return connection->auditToken().data();
}
