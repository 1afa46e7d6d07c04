#pragma once
// Bandwidth per application: every local port in use is traced to the
// process holding it, and when that process's application has pipes in the
// per-application table (DummynetAppRules), dummynet rules for the port go
// into the helper's anchor; when the port closes they go again.
//
// Everything here runs on updatePathsQueue, the one lock of these tables.
// Kernel changes are queued there as blocks of their own, so they run after
// the pass that decided them and before anything queued later.
#include "helper/kernel/GQRSnapshotConnections.h"

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

// One rule the resolver put into the kernel, as it must be named to delete
// exactly that rule again.
struct ResolverRule {
    int direction = 0;   // 1 inbound, 2 outbound
    int proto = 0;
    int pipe = 0;
    QString label;
    bool operator==(const ResolverRule &) const = default;
};

class GQRParsePath {
public:
    // The stamp of an executable for tables keyed by stamp, asked on systems
    // before 11 only: the signature inspector's, unless a test sets another.
    using StampSource = std::function<QString(const QString &path)>;

    // The pass over a snapshot of the local ports in use.
    void parseWithPortfromsysctl(const QMap<int, PortProtocols> &snapshot);
    // The timer's pass: a snapshot taken from `connections`, then the pass
    // over it, both answered from one reading of the socket tables.
    void parseCurrentPorts(const GQRSnapshotConnections &connections);
    // Queues the deletion of every rule of every known port; no port is known
    // afterwards.
    void deleteallknownrules();
    // The application path of a process: its executable, or for an XPC
    // service the executable of the process responsible for it. Cached per
    // pid (not when an XPC service's owner cannot be found).
    std::optional<QString> pathForPid(pid_t pid);
    // Forgets the pid and stamp caches.
    void emptyCaches();

    // What the resolver holds, for the timers and the tests.
    QMap<int, PortProtocols> lastPortSnapshot() const;
    QList<int> knownPorts() const;
    QList<ResolverRule> rulesOfPort(int port) const;

    static void setStampSource(StampSource source);
};

// The process responsible for an XPC service: its executable path, or
// nothing when the system cannot say.
class newxpcpid {
public:
    std::optional<QString> newxpcpidFor(pid_t pid) const;
};

// The process-wide resolver.
GQRParsePath &parsePath();
