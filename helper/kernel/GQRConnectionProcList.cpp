/*
 * Finds which process holds a port by walking every listed process and its socket descriptors. One
 * query maps given ports to process ids and stops early once all are found; the other maps each
 * port in use to a program path and walks to the end. Both work on a moment's view: processes and
 * descriptors may vanish during the walk and are then skipped.
 */
#include "GQRConnectionProcList.h"

#include "platform/system/ProcInfo.h"
#include "platform/system/SocketLists.h"

#include <arpa/inet.h>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr int32_t kAfInet = 2;
// Darwin's value for IPv6; Linux's AF_INET6 is 10, so the system macro would not match these
// records.
constexpr int32_t kAfInet6 = 30;

std::vector<pid_t> allPids()
{
    const int size = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
    if (size <= 0)
        return {};
    std::vector<pid_t> pids(size_t(size) / sizeof(pid_t), 0);
    // The first call only gives the size. The list may have changed since, so it is cut to what
    // was really filled, and zero entries are dropped.
    const int filled = proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(pids.size() * sizeof(pid_t)));
    pids.resize(filled > 0 ? size_t(filled) / sizeof(pid_t) : 0);
    std::erase(pids, 0);
    return pids;
}

// Calls `socket` with the local port of every IPv4 and IPv6 socket of the
// process, in descriptor order, until it answers false; answers false then.
bool forEachSocketPort(pid_t pid, const std::function<bool(int)> &socket)
{
    const int size = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    // True means "go on": a process whose descriptors cannot be listed must not end the caller's
    // walk.
    if (size <= 0)
        return true;
    std::vector<proc_fdinfo> fds(size_t(size) / sizeof(proc_fdinfo), proc_fdinfo{});
    const int filled = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(), int(fds.size() * sizeof(proc_fdinfo)));
    fds.resize(filled > 0 ? size_t(filled) / sizeof(proc_fdinfo) : 0);
    std::vector<char> info(kSocketFdInfoSize);
    for (const proc_fdinfo &fd : fds) {
        if (fd.proc_fdtype != PROX_FDTYPE_SOCKET)
            continue;
        // A short answer means the descriptor gave no full socket record, for instance because it
        // was closed since the listing.
        if (proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDSOCKETINFO, info.data(), kSocketFdInfoSize)
            < kSocketFdInfoSize)
            continue;
        int32_t family = 0;
        uint16_t port = 0;
        std::memcpy(&family, info.data() + kSocketFdInfoFamily, sizeof family);
        std::memcpy(&port, info.data() + kSocketFdInfoLport, sizeof port);
        if (family != kAfInet && family != kAfInet6)
            continue;
        if (!socket(ntohs(port)))
            return false;
    }
    return true;
}

} // namespace

pid_t GQRConnectionProcList::getPidd(int port) const
{
    // 0 stands for a port that no process holds.
    return getPidds({port}).value(port, 0);
}

pid_t GQRConnectionProcList::getPid(int port) const
{
    return getPidd(port);
}

QMap<int, pid_t> GQRConnectionProcList::getPidds(const QList<int> &ports) const
{
    return getPidds(ports, [](pid_t) { return true; });
}

QMap<int, pid_t> GQRConnectionProcList::getPidds(const QList<int> &ports,
                                                 const std::function<bool(pid_t)> &holderWanted) const
{
    QMap<int, pid_t> owners;
    QList<int> wanted = ports;
    std::sort(wanted.begin(), wanted.end());
    // Sorting serves the binary search, and removing duplicates serves the early stop: {443, 80,
    // 443} becomes {80, 443}, so two owners end the walk. With three entries the count could never
    // be reached.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.isEmpty())
        return owners;
    // One view of the sockets for the whole walk, instead of one per descriptor.
    const SocketTableSnapshot snapshot;
    for (const pid_t pid : allPids()) {
        if (!holderWanted(pid))
            continue;
        const bool more = forEachSocketPort(pid, [&](int port) {
            // The first holder in process-list order wins; later ones sharing the port are
            // ignored.
            if (std::binary_search(wanted.cbegin(), wanted.cend(), port) && !owners.contains(port))
                owners.insert(port, pid);
            return owners.size() < wanted.size();
        });
        if (!more)
            break;
    }
    return owners;
}

QMap<int, QString> GQRConnectionProcList::get() const
{
    QMap<int, QString> paths;
    const SocketTableSnapshot snapshot;
    for (const pid_t pid : allPids()) {
        std::optional<QString> path;
        forEachSocketPort(pid, [&](int port) {
            if (port != 0) {
                // The path is looked up once per process, and only if it has a socket with a port.
                // The buffer starts zeroed, so a lookup that writes nothing gives an empty path.
                if (!path) {
                    std::vector<char> buffer(PROC_PIDPATHINFO_MAXSIZE, 0);
                    proc_pidpath(pid, buffer.data(), PROC_PIDPATHINFO_MAXSIZE);
                    path = QString::fromUtf8(buffer.data());
                }
                // Here the last holder wins, unlike in getPidds, because insert replaces an
                // earlier entry.
                paths.insert(port, *path);
            }
            return true;
        });
    }
    return paths;
}
