// launchctl: load [-w] PATH…, unload [-w] PATH…, list.
#include "LaunchdProtocol.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/SysPath.h"

#include <QStringList>
#include <cstdio>

namespace {

// Returns the status instead of exiting, so main can end with "return usage()". The 64 keeps a
// wrong command line apart from the 1 that main returns for a failed path or an unreachable
// launchd.
int usage()
{
    std::fprintf(stderr, "usage: launchctl load [-w] PATH...\n"
                         "       launchctl unload [-w] PATH...\n"
                         "       launchctl list\n");
    return 64;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();

    auto connection = XPCConnection::create(LaunchdControlProtocol::serviceName(), XPCConnection::Privileged);
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<LaunchdControlProtocol>());
    connection->resume();
    // Set by the proxy's error handler. The proxy is synchronous, so a reply block or the handler
    // has run by the time a call returns; that is why the blocks may capture locals by reference
    // and why this flag is tested right after each call.
    bool unreachable = false;
    auto launchd = connection->synchronousRemoteObjectProxyWithErrorHandler<LaunchdControlProtocol>(
        [&](const XPCError &) { unreachable = true; });
    auto reportUnreachable = [&] {
        std::fprintf(stderr, "launchctl: cannot talk to launchd\n");
        return 1;
    };

    if (command == QLatin1String("list")) {
        if (!args.isEmpty())
            return usage();
        QVariantList rows;
        launchd->listJobsWithReply([&](QVariantList r) { rows = std::move(r); });
        if (unreachable)
            return reportUnreachable();
        std::printf("PID\tStatus\tLabel\n");
        for (const QVariant &row : rows) {
            const QVariantMap m = row.toMap();
            // A row without a PID entry prints "-" in that column. A missing LastExitStatus prints
            // as 0, since an invalid QVariant converts to zero.
            const QString pid = m.contains(QStringLiteral("PID")) ? m.value(QStringLiteral("PID")).toString()
                                                                 : QStringLiteral("-");
            std::printf("%s\t%lld\t%s\n", qPrintable(pid), m.value(QStringLiteral("LastExitStatus")).toLongLong(),
                        qPrintable(m.value(QStringLiteral("Label")).toString()));
        }
        std::fflush(stdout);
        return 0;
    }

    if (command != QLatin1String("load") && command != QLatin1String("unload"))
        return usage();
    bool write = false;
    // "-w" counts only directly after the command; anywhere later it is taken as a path.
    if (!args.isEmpty() && args.first() == QLatin1String("-w")) {
        write = true;
        args.removeFirst();
    }
    if (args.isEmpty())
        return usage();
    int status = 0;
    // A path that launchd refuses sets the status to 1 and the loop goes on, so one bad job file
    // does not keep the others from being handled. Losing launchd ends the run at once.
    for (const QString &path : args) {
        QString error;
        const QString mapped = sysPath(path);
        if (command == QLatin1String("load"))
            launchd->loadJobAtPath(mapped, write, [&](QString e) { error = e; });
        else
            launchd->unloadJobAtPath(mapped, write, [&](QString e) { error = e; });
        if (unreachable)
            return reportUnreachable();
        if (!error.isEmpty()) {
            // Errors name the path as the caller wrote it.
            std::fprintf(stderr, "%s\n", qPrintable(error.replace(mapped, path)));
            status = 1;
        }
    }
    return status;
}
