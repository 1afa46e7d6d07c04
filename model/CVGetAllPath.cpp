#include "CVGetAllPath.h"

#include <QByteArray>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <vector>

QStringList CVGetAllPath::getAllPath() const
{
    // The process table is the kernel's, never a file under the root.
    std::vector<pid_t> pids;
    if (DIR *proc = ::opendir("/proc")) {
        while (const dirent *entry = ::readdir(proc)) {
            const char *name = entry->d_name;
            if (!*name || !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            pids.push_back(pid_t(std::strtol(name, nullptr, 10)));
        }
        ::closedir(proc);
    }
    std::sort(pids.begin(), pids.end());

    QStringList paths;
    paths.reserve(qsizetype(pids.size()));
    char buffer[kMaxPath];
    for (const pid_t pid : pids) {
        const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
        const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
        // A path of the full buffer size may have been cut: not a path.
        if (length <= 0 || length >= ssize_t(sizeof buffer))
            paths.append(QString());
        else
            paths.append(QString::fromLocal8Bit(buffer, length));
    }
    return paths;
}
