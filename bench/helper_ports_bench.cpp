// The helper's port questions at scale. The connection snapshot and the
// port lists over 10,000 real sockets of this process, next to a bare parse
// of the same /proc/net files; port owners for 200 ports among 500
// processes, asked once per port as a plain search would, asked as one
// request, and next to one plain scan of the same fixture.
#include "helper/kernel/CVOpenPorts.h"
#include "helper/kernel/GQRConnectionProcList.h"
#include "helper/kernel/GQRSnapshotConnections.h"
#include "helper/services/PortsAndStates.h"
#include "platform/system/ProcInfo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// 5,000 TCP listeners and 5,000 UDP sockets on the loopback address.
class OpenSockets {
public:
    // Built on the first call and kept until the process exits, so the benchmarks that use it
    // share one set of sockets and none pays for opening them in its timed loop.
    static OpenSockets &shared()
    {
        static OpenSockets sockets;
        return sockets;
    }
    // The constructor stops at the first failure and leaves the list short, so the exact count is
    // what tells a full set from a partial one.
    bool ready() const { return m_fds.size() == 10000; }
    ~OpenSockets()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }

private:
    OpenSockets()
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Raises the soft limit to 12,000 or to the hard limit if that is lower, and never reduces
        // it. A soft limit of 1024 under a hard one of 4096 becomes 4096; the sockets then run out
        // and ready() stays false.
        limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 12000));
        ::setrlimit(RLIMIT_NOFILE, &limit);
        for (int i = 0; i < 10000; ++i) {
            const bool tcp = i % 2 == 0;
            const int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
            if (fd < 0)
                return;
            // The port stays zero, so bind() lets the system pick a free one for each socket.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Only TCP sockets listen. A descriptor that fails here is not yet in m_fds, so the
            // destructor would not close it and it is closed on the spot.
            if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || (tcp && ::listen(fd, 1) != 0)) {
                ::close(fd);
                return;
            }
            m_fds.push_back(fd);
        }
    }
    std::vector<int> m_fds;
};

// Called before the timed loop, because the first call opens the sockets. On false the benchmark
// is already marked as skipped and the caller has only to return.
bool openSockets(benchmark::State &state)
{
    if (OpenSockets::shared().ready())
        return true;
    state.SkipWithError("cannot open 10,000 sockets here");
    return false;
}

// The floor: the four files read and each line's local port and state
// taken, nothing else.
size_t bareParse()
{
    size_t sockets = 0;
    // These tables cover the whole network namespace, so sockets of other processes are counted as
    // well. A table that cannot be opened, as when IPv6 is off, is passed over.
    for (const char *name : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray all = file.readAll();
        const char *p = all.constData(), *end = p + all.size();
        // Leaves p on the newline that ends the header; the loop's ++p then steps to the first
        // row, and likewise from row to row. A null p, when no newline is left, ends the loop.
        p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        while (p && ++p < end) {
            // The first colon follows the slot number, the second parts local address and port. In
            // "0: 0100007F:1F90 00000000:0000 0A" the port is read as 8080 and the state as 10.
            const char *colon = static_cast<const char *>(std::memchr(p, ':', size_t(end - p)));
            colon = colon ? static_cast<const char *>(std::memchr(colon + 1, ':', size_t(end - colon - 1))) : nullptr;
            if (!colon)
                break;
            // Local port after the second ':', then the remote address, then
            // the state.
            char *next = nullptr;
            const unsigned long port = std::strtoul(colon + 1, &next, 16);
            const char *remote = next;
            while (remote < end && *remote == ' ')
                ++remote;
            const char *state = static_cast<const char *>(std::memchr(remote, ' ', size_t(end - remote)));
            const unsigned long st = state ? std::strtoul(state, nullptr, 16) : 0;
            // Adds one for a row unless port and state are both zero, which also keeps both parsed
            // values in use.
            sockets += port != 0 || st != 0;
            p = static_cast<const char *>(std::memchr(colon, '\n', size_t(end - colon)));
        }
    }
    return sockets;
}

void BM_BareProcNetParse(benchmark::State &state)
{
    if (!openSockets(state))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(bareParse());
}
BENCHMARK(BM_BareProcNetParse)->Unit(benchmark::kMillisecond);

void BM_SnapshotConnections(benchmark::State &state)
{
    if (!openSockets(state))
        return;
    const GQRSnapshotConnections snapshot;
    for (auto _ : state)
        benchmark::DoNotOptimize(snapshot.snapshotConnectionsPORTS());
    // One more snapshot, taken after the loop so that the counter costs no measured time.
    state.counters["ports"] = double(snapshot.snapshotConnectionsPORTS().size());
}
BENCHMARK(BM_SnapshotConnections)->Unit(benchmark::kMillisecond);

void BM_OpenPortsAllPorts(benchmark::State &state)
{
    if (!openSockets(state))
        return;
    const CVOpenPorts ports;
    for (auto _ : state)
        benchmark::DoNotOptimize(ports.checkopenportsAllPorts());
    state.counters["ports"] = double(ports.checkopenportsAllPorts().size());
}
BENCHMARK(BM_OpenPortsAllPorts)->Unit(benchmark::kMillisecond);

// A /proc of 500 processes, each with a descriptor for a file and two
// sockets; process i holds TCP port 10000 + i and a socket no /proc/net file
// lists (a local one).
class ProcFixture {
public:
    static ProcFixture &shared()
    {
        static ProcFixture fixture;
        return fixture;
    }
    QList<int> askedPorts() const
    {
        // Every other port of the later processes, and some nobody holds.
        QList<int> ports;
        // Gives 10499, 10497 and so on down to 10141, held by pids 1499 to 1141. The 20 ports from
        // 30000 lie above the last held port, 10499, so 180 of the 200 asked have an owner.
        for (int i = 0; i < 180; ++i)
            ports.append(10000 + 500 - 2 * i - 1);
        for (int i = 0; i < 20; ++i)
            ports.append(30000 + i);
        return ports;
    }
    QString root() const { return m_dir.path(); }

private:
    ProcFixture()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("net"));
        QByteArray tcp = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        for (int i = 0; i < 500; ++i) {
            const int pid = 1000 + i;
            const QString base = m_dir.path() + QStringLiteral("/%1").arg(pid);
            QDir().mkpath(base + QStringLiteral("/fd"));
            // The links' targets need not exist: what counts is the text readlink() returns, which
            // has the form a real /proc gives.
            QFile::link(QStringLiteral("/usr/bin/daemon%1").arg(i), base + QStringLiteral("/exe"));
            QFile::link(QStringLiteral("/dev/null"), base + QStringLiteral("/fd/0"));
            // Descriptor 3 carries the inode missing from the tables, descriptor 4 the one written
            // to the tcp row below, so a search must tell the two apart.
            QFile::link(QStringLiteral("socket:[%1]").arg(900000 + i), base + QStringLiteral("/fd/3"));
            QFile::link(QStringLiteral("socket:[%1]").arg(100000 + i), base + QStringLiteral("/fd/4"));
            tcp += QByteArray("   0: 0100007F:") + QByteArray::number(10000 + i, 16).toUpper()
                + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 " + QByteArray::number(100000 + i) + '\n';
        }
        write("tcp", tcp);
        for (const char *f : {"tcp6", "udp", "udp6"})
            write(f, "  sl  local_address rem_address   st\n");
    }
    void write(const char *name, const QByteArray &content)
    {
        QFile f(m_dir.path() + QStringLiteral("/net/") + QLatin1String(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
    }
    QTemporaryDir m_dir;
};

// Declare it before the timed calls that read /proc. The destructor takes the fixture's path away
// again, however the benchmark ends, so that the socket benchmarks do not read the fixture.
struct ProcRootScope {
    ProcRootScope() { setProcRoot(ProcFixture::shared().root()); }
    ~ProcRootScope() { setProcRoot(QString()); }
};

QVariantMap ownersRequest()
{
    QVariantList ports;
    for (const int port : ProcFixture::shared().askedPorts())
        ports.append(port);
    return {{QStringLiteral("ports"), ports}};
}

// The search once per port asked, as a plain reading of the request does.
void BM_OwnersOneSearchPerPort(benchmark::State &state)
{
    const ProcRootScope scope;
    const GQRConnectionProcList owners;
    const QList<int> ports = ProcFixture::shared().askedPorts();
    for (auto _ : state) {
        int found = 0;
        // Each port costs a separate getPidd() call, 200 in a round, and a result of 0 counts as
        // no owner.
        for (const int port : ports)
            found += owners.getPidd(port) != 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_OwnersOneSearchPerPort)->Unit(benchmark::kMillisecond);

void BM_OwnersOneRequest(benchmark::State &state)
{
    const ProcRootScope scope;
    const QVariantMap request = ownersRequest();
    for (auto _ : state)
        benchmark::DoNotOptimize(portsandstates::openPortsInfo(request));
    state.counters["owners"] = double(portsandstates::openPortsInfo(request).size());
}
BENCHMARK(BM_OwnersOneRequest)->Unit(benchmark::kMillisecond);

// The floor: one pass over the processes' descriptors, one reading of the
// socket table, joined by inode.
void BM_OwnersPlainScan(benchmark::State &state)
{
    const QByteArray root = ProcFixture::shared().root().toLocal8Bit();
    for (auto _ : state) {
        // Rebuilt in each round, so the figure includes reading the table as well as the
        // descriptors.
        QHash<quint64, int> portByInode;
        QFile tcp(QString::fromLocal8Bit(root) + QStringLiteral("/net/tcp"));
        tcp.open(QIODevice::ReadOnly);
        tcp.readLine();
        while (!tcp.atEnd()) {
            unsigned port = 0;
            unsigned long long inode = 0;
            // Only the local port and the inode are stored; the starred fields are matched to keep
            // the position. The first row yields port 10000 and inode 100000.
            std::sscanf(tcp.readLine().constData(), " %*d: %*x:%x %*s %*x %*s %*s %*s %*d %*d %llu", &port, &inode);
            portByInode.insert(inode, int(port));
        }
        QHash<int, int> owner;
        DIR *proc = ::opendir(root.constData());
        while (const dirent *entry = ::readdir(proc)) {
            // Names that are not numbers, such as "net" and "..", turn into 0 and are skipped.
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            const QByteArray fdDir = root + '/' + entry->d_name + "/fd";
            DIR *fds = ::opendir(fdDir.constData());
            while (const dirent *fd = fds ? ::readdir(fds) : nullptr) {
                char link[64];
                // readlink() writes no terminator, so one byte is held back for it. The length
                // test also drops the -1 returned for "." and "..", which are not links;
                // "/dev/null" is long enough but fails the prefix test.
                const ssize_t n = ::readlink((fdDir + '/' + fd->d_name).constData(), link, sizeof link - 1);
                if (n <= 8 || std::strncmp(link, "socket:[", 8) != 0)
                    continue;
                link[n] = 0;
                // The number ends at the bracket: "socket:[100000]" finds port 10000, while 900000
                // finds nothing. If several processes share a socket, the first one met keeps the
                // port.
                const auto it = portByInode.constFind(std::strtoull(link + 8, nullptr, 10));
                if (it != portByInode.constEnd() && !owner.contains(*it))
                    owner.insert(*it, pid);
            }
            if (fds)
                ::closedir(fds);
        }
        ::closedir(proc);
        benchmark::DoNotOptimize(owner);
    }
}
BENCHMARK(BM_OwnersPlainScan)->Unit(benchmark::kMillisecond);

} // namespace
