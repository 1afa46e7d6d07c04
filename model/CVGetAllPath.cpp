/*
 * Lists process identifiers first, then asks for each one's path, so a process may end between the
 * two steps.
 */
#include "CVGetAllPath.h"

#include "platform/system/ProcInfo.h"

#include <sys/types.h>
#include <vector>

QStringList CVGetAllPath::getAllPath() const
{
    QStringList paths;
    // The table may grow between the two calls: room for a few more.
    const int need = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
    if (need <= 0)
        return paths;
    // Sizes are in bytes: 400 bytes make 100 identifiers, plus 64 spare.
    std::vector<pid_t> pids(size_t(need) / sizeof(pid_t) + 64);
    const int got = proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(pids.size() * sizeof(pid_t)));
    if (got <= 0)
        return paths;
    // Drops unfilled slots, which would otherwise be queried as process 0.
    pids.resize(size_t(got) / sizeof(pid_t));

    paths.reserve(qsizetype(pids.size()));
    char buffer[kMaxPath];
    for (const pid_t pid : pids) {
        const int length = proc_pidpath(pid, buffer, sizeof buffer);
        paths.append(length > 0 ? QString::fromLocal8Bit(buffer, length) : QString());
    }
    return paths;
}
