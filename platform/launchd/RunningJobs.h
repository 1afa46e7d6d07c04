#pragma once
#include <QString>
#include <chrono>
#include <sys/types.h>
#include <vector>

// The processes launchd started, written down in the root at every start
// and end of a job. A launchd that died without stopping its jobs (killed)
// leaves them running, out of anyone's reach: the next launchd of the same
// root finds them here and ends them before it starts its own, so that each
// job runs once. A process is ended only when its pid still names the
// process that was started (same start time in /proc): a pid taken since
// by another program, another root's included, is left alone.
namespace RunningJobs {

struct Entry {
    QString label;
    pid_t pid = 0;
    quint64 startTime = 0;   // clock ticks after boot, as /proc/<pid>/stat has it
};

// "/var/run/launchd.jobs.plist" inside the system root.
QString recordPath();

// The start time of a running process, or 0 when there is none (or it has
// already ended, a zombie).
quint64 processStartTime(pid_t pid);

// Replaces the record with these processes.
bool write(const std::vector<Entry> &entries);
std::vector<Entry> read();

// Ends each recorded process that is still the one started, with its
// process group (launchd's jobs lead their own): SIGTERM, then SIGKILL to
// those still there after `patience`. Logs what it ends; removes the record.
// Answers how many it ended.
int endLeftovers(std::chrono::milliseconds patience);

} // namespace RunningJobs
