#pragma once
#include <QStringList>

// The executable paths of the running processes, for telling whether a
// daemon runs. Shared with the helper and the state watcher.
class CVGetAllPath {
public:
    // One entry per process, in ascending process-identifier order: its
    // executable path (at most kMaxPath bytes), or "" when it cannot be
    // read (another user's process, a kernel thread, a process that ended
    // meanwhile).
    QStringList getAllPath() const;

    static constexpr int kMaxPath = 4096;
};
