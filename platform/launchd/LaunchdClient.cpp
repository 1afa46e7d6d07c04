/*
 * Puts single questions to launchd over XPC and turns the answers into plain return values. Each
 * call opens a connection of its own, sends one request through a synchronous proxy and
 * invalidates the connection. The reply blocks write into locals by reference, so they have to run
 * before the function returns, which the synchronous proxy sees to.
 */
#include "LaunchdClient.h"

#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/UserFolders.h"

void askLaunchdForUserFolders()
{
    setUserFoldersRequest([] {
        return askLaunchd([](LaunchdControlProtocol &launchd, std::function<void(QString)> reply) {
            launchd.prepareFoldersOfUserWithReply(std::move(reply));
        });
    });
}

QString askLaunchd(const std::function<void(LaunchdControlProtocol &, std::function<void(QString)>)> &request)
{
    auto connection = XPCConnection::create(LaunchdControlProtocol::serviceName(), XPCConnection::Privileged);
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<LaunchdControlProtocol>());
    connection->resume();
    // Holds if neither the reply nor the error handler runs, so silence is not taken for the empty
    // text that means success.
    QString result = QStringLiteral("launchd did not answer");
    auto proxy = connection->synchronousRemoteObjectProxyWithErrorHandler<LaunchdControlProtocol>(
        [&](const XPCError &e) { result = e.description(); });
    request(*proxy, [&](QString error) { result = error; });
    connection->invalidate();
    return result;
}

std::optional<qint64> launchdJobProcess(const QString &label)
{
    auto connection = XPCConnection::create(LaunchdControlProtocol::serviceName());
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<LaunchdControlProtocol>());
    connection->resume();
    // Stays nullopt after a connection error or when no row has the label; a row without "PID"
    // gives 0.
    std::optional<qint64> pid;
    connection->synchronousRemoteObjectProxyWithErrorHandler<LaunchdControlProtocol>([](const XPCError &) {})
        ->listJobsWithReply([&](QVariantList jobs) {
            for (const QVariant &job : jobs) {
                const QVariantMap row = job.toMap();
                if (row.value(QStringLiteral("Label")).toString() == label)
                    pid = row.value(QStringLiteral("PID"), qlonglong(0)).toLongLong();
            }
        });
    connection->invalidate();
    return pid;
}
