#pragma once
#include <QByteArray>
#include <memory>

class XPCConnection;

// The peer's audit token as the code-signing services take it.
class XPCauditToken {
public:
    // 32 bytes: the connection's token, or 32 zero bytes for no connection.
    static QByteArray auditTokenData(const std::shared_ptr<XPCConnection> &connection);
};
