#include "GQRParsePath.h"

#include "helper/kernel/GQRConnectionProcList.h"
#include "helper/kernel/GQRPFUtility.h"
#include "KernelObjects.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/KPBSignInfo.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/ProcInfo.h"
#include "platform/system/SocketLists.h"
#include "helper/kernel/systemtools.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QVariantMap>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// The resolver's tables. Only blocks on updatePathsQueue touch them.
struct ResolverState {
    QMap<int, PortProtocols> lastPortSnapshot;
    QList<int> knownPorts;
    QHash<int, QList<ResolverRule>> inserted;   // per known port
    QSet<int> pending;                          // insertions queued, not yet run
    quint64 generation = 0;                     // bumped when every rule is dropped
    QHash<pid_t, QString> pidPathCache;
    QHash<QString, QString> pathStampCache;
};

ResolverState &state()
{
    static ResolverState s;
    return s;
}

std::mutex g_stampMutex;
GQRParsePath::StampSource g_stampSource;

QString stampOf(const QString &path)
{
    GQRParsePath::StampSource source;
    {
        std::lock_guard lock(g_stampMutex);
        source = g_stampSource;
    }
    return source ? source(path) : signInfo().binaryStampWithPath(path);
}

const QString kIn = QStringLiteral("in");
const QString kOut = QStringLiteral("out");

// A pipe of the table as the kernel takes it; nothing (logged) for a value
// that is no number or does not fit.
std::optional<int> pipeNumber(const QVariant &value, const QString &key, const QString &direction)
{
    bool ok = false;
    const qlonglong pipe = value.toLongLong(&ok);
    if (ok && pipe >= 0 && pipe <= std::numeric_limits<int32_t>::max())
        return int(pipe);
    systemLog(LOG_WARNING, QStringLiteral("dummynet table: pipe \"%1\" (%2) of %3 refused")
                               .arg(value.toString(), direction, key));
    return std::nullopt;
}

void deleteRules(int port, const QList<ResolverRule> &rules)
{
    for (const ResolverRule &r : rules)
        pfUtility().delDummynetRule(unsigned(port), r.direction, r.proto, r.pipe, r.label);
}

// Queues the exact deletion of a known port's rules.
void queueDeletion(int port)
{
    const QList<ResolverRule> rules = state().inserted.take(port);
    if (!rules.isEmpty())
        updatePathsQueue().async([port, rules] { deleteRules(port, rules); });
}

} // namespace

GQRParsePath &parsePath()
{
    static GQRParsePath resolver;
    return resolver;
}

void GQRParsePath::setStampSource(StampSource source)
{
    std::lock_guard lock(g_stampMutex);
    g_stampSource = std::move(source);
}

QMap<int, PortProtocols> GQRParsePath::lastPortSnapshot() const
{
    return state().lastPortSnapshot;
}

QList<int> GQRParsePath::knownPorts() const
{
    return state().knownPorts;
}

QList<ResolverRule> GQRParsePath::rulesOfPort(int port) const
{
    return state().inserted.value(port);
}

void GQRParsePath::emptyCaches()
{
    state().pidPathCache.clear();
    state().pathStampCache.clear();
}

std::optional<QString> newxpcpid::newxpcpidFor(pid_t pid) const
{
    int responsible = 0;
    uint64_t uniqueId = 0;
    std::vector<char> path(PROC_PIDPATHINFO_MAXSIZE, 0);
    size_t length = path.size();
    if (responsibility_get_responsible_for_pid(pid, &responsible, &uniqueId, path.data(), &length) != 0) {
        printLine(QStringLiteral("Error: %1\n").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    return QString::fromUtf8(path.data(), int(qstrnlen(path.data(), path.size())));
}

std::optional<QString> GQRParsePath::pathForPid(pid_t pid)
{
    ResolverState &s = state();
    if (const auto it = s.pidPathCache.constFind(pid); it != s.pidPathCache.constEnd())
        return *it;
    const QString path = parsePathSystemTools().infoprocess(pid);
    if (!path.contains(QLatin1String(".xpc/Contents/"))) {
        s.pidPathCache.insert(pid, path);
        return path;
    }
    // An XPC service's traffic is its responsible application's.
    const std::optional<QString> owner = newxpcpid().newxpcpidFor(pid);
    if (owner && !owner->isEmpty()) {
        s.pidPathCache.insert(pid, *owner);
        return *owner;
    }
    systemLog(LOG_NOTICE, QStringLiteral("dorskmonitord: XPC ERROR (%1) PID %2 %3")
                              .arg(owner ? QStringLiteral("empty") : QStringLiteral("nil"))
                              .arg(pid)
                              .arg(path));
    return path;
}

void GQRParsePath::parseCurrentPorts(const GQRSnapshotConnections &connections)
{
    // The owners of new ports are looked up in the same reading the
    // snapshot came from, instead of a second one.
    const SocketTableSnapshot sockets;
    parseWithPortfromsysctl(connections.snapshotConnectionsPORTS());
}

void GQRParsePath::parseWithPortfromsysctl(const QMap<int, PortProtocols> &snapshot)
{
    ResolverState &s = state();
    s.lastPortSnapshot = snapshot;
    const QVariantMap table = DummynetAppRules::shared().rules();

    QList<int> fresh;
    const QSet<int> known(s.knownPorts.cbegin(), s.knownPorts.cend());
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it)
        if (it.key() != 0 && !known.contains(it.key()) && !s.pending.contains(it.key()))
            fresh.append(it.key());
    const bool byStamp = ProcessInfo::operatingSystemVersion().majorVersion < 11;
    // One walk over the processes finds the owners of every new port. Only
    // a process the table can name may have its ports shaped, so the
    // descriptors of the others are not read: the walk's cost follows the
    // table's applications, not every process of the machine. Before 11 any
    // executable's stamp may be a key, so every process counts.
    const auto mayBeShaped = [&](pid_t pid) {
        if (byStamp)
            return true;
        if (const auto it = s.pidPathCache.constFind(pid); it != s.pidPathCache.constEnd())
            return table.contains(*it);
        const QString executable = parsePathSystemTools().infoprocess(pid);
        return table.contains(executable) || executable.contains(QLatin1String(".xpc/Contents/"));
    };
    const QMap<int, pid_t> owners =
        fresh.isEmpty() ? QMap<int, pid_t>() : parsePathProcList().getPidds(fresh, mayBeShaped);

    for (const int port : fresh) {
        const pid_t pid = owners.value(port, 0);
        if (!pid)
            continue;
        const std::optional<QString> path = pathForPid(pid);
        if (!path)
            continue;
        const QString label = QFileInfo(*path).fileName();
        QVariantMap pathEntry, stampEntry;
        if (table.contains(*path))
            pathEntry = table.value(*path).toMap();
        if (byStamp) {
            if (!s.pathStampCache.contains(*path))
                s.pathStampCache.insert(*path, stampOf(*path));
            const QString stamp = s.pathStampCache.value(*path);
            if (!stamp.isEmpty() && table.contains(stamp))
                stampEntry = table.value(stamp).toMap();
            if (!table.contains(*path) && (stamp.isEmpty() || !table.contains(stamp)))
                continue;
        } else if (!table.contains(*path)) {
            continue;   // examined again at the next pass
        }

        // The stamp's entry wins over the path's, direction by direction.
        QList<ResolverRule> rules;
        for (const auto &[direction, name] : {std::pair{1, kIn}, std::pair{2, kOut}}) {
            const QVariantMap &entry = stampEntry.contains(name) ? stampEntry : pathEntry;
            if (!entry.contains(name))
                continue;
            const std::optional<int> pipe = pipeNumber(entry.value(name), *path, name);
            if (!pipe)
                continue;
            for (const int proto : snapshot.value(port).ipProtocols())
                rules.append({direction, proto, *pipe, label});
        }
        if (rules.isEmpty()) {
            s.knownPorts.append(port);
            continue;
        }
        // Known once the kernel took every rule; a refusal leaves the port to
        // the next pass.
        s.pending.insert(port);
        updatePathsQueue().async([port, rules, generation = s.generation] {
            ResolverState &st = state();
            if (generation != st.generation)
                return;   // every rule was dropped meanwhile: the next pass decides afresh
            st.pending.remove(port);
            QList<ResolverRule> done;
            for (const ResolverRule &r : rules) {
                const bool in = r.direction == 1;
                if (pfUtility().addDummynetRule(QString(), in ? 0u : unsigned(port), QString(), in ? unsigned(port) : 0u,
                                                r.proto, r.pipe, r.direction, r.label)
                    != 0)
                    break;
                done.append(r);
            }
            if (done.size() != rules.size()) {
                deleteRules(port, done);
                return;
            }
            st.knownPorts.append(port);
            st.inserted.insert(port, done);
        });
    }

    // Closed ports lose exactly their rules; the others keep their order.
    QList<qsizetype> closed;
    for (qsizetype i = 0; i < s.knownPorts.size(); ++i) {
        if (snapshot.contains(s.knownPorts.at(i)))
            continue;
        queueDeletion(s.knownPorts.at(i));
        closed.append(i);
    }
    for (qsizetype i = closed.size() - 1; i >= 0; --i)
        s.knownPorts.removeAt(closed.at(i));
}

void GQRParsePath::deleteallknownrules()
{
    ResolverState &s = state();
    for (const int port : std::as_const(s.knownPorts))
        queueDeletion(port);
    s.knownPorts.clear();
    s.pending.clear();
    ++s.generation;
}
