/*
 * Keeps a property list of the processes launchd started, and ends those an earlier launchd left
 * behind. An entry pairs a pid with its start time, since a pid alone may have passed to another
 * program. endLeftovers reads the record, holds each process by a descriptor, compares start
 * times, signals, waits and removes the record last. It has to run before the first write of a new
 * launchd, because write replaces the whole list.
 */
#include "platform/launchd/RunningJobs.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/xpc/XPCAuditToken.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RunningJobs {

QString recordPath()
{
    return sysPath(QStringLiteral("/var/run/launchd.jobs.plist"));
}

quint64 processStartTime(pid_t pid)
{
    // The leading :: picks the global function; without it this would call itself.
    return pid > 0 ? ::processStartTime(pid).value_or(0) : 0;
}

bool write(const std::vector<Entry> &entries)
{
    QVariantList list;
    for (const Entry &e : entries)
        list.append(QVariantMap{{QStringLiteral("Label"), e.label},
                                {QStringLiteral("PID"), qlonglong(e.pid)},
                                {QStringLiteral("StartTime"), qlonglong(e.startTime)}});
    return PropertyList::writeFile(recordPath(), list);
}

std::vector<Entry> read()
{
    std::vector<Entry> entries;
    const std::optional<QVariant> value = PropertyList::readFile(recordPath());
    if (!value || value->typeId() != QMetaType::QVariantList)
        return entries;
    for (const QVariant &item : value->toList()) {
        const QVariantMap map = item.toMap();
        Entry e;
        e.label = map.value(QStringLiteral("Label")).toString();
        e.pid = pid_t(map.value(QStringLiteral("PID")).toLongLong());
        e.startTime = quint64(map.value(QStringLiteral("StartTime")).toLongLong());
        // These pids also go to kill() negated, where -1 means every process and 0 the caller's
        // own group. launchd's own pid may have been in the old record under another process. A
        // start time of 0 would match what processStartTime answers for a process that is gone.
        if (e.pid > 1 && e.pid != ::getpid() && e.startTime != 0)
            entries.push_back(e);
    }
    return entries;
}

int endLeftovers(std::chrono::milliseconds patience)
{
    struct Leftover {
        Entry entry;
        int pidfd;
    };
    std::vector<Leftover> leftovers;
    for (const Entry &e : read()) {
        // The descriptor first, then the check: what it names cannot become
        // another process afterwards.
        const int pidfd = int(::syscall(SYS_pidfd_open, e.pid, 0));
        if (pidfd < 0)
            continue;
        // Recorded as pid 812 with start time 5000, a process now showing 9000 is a different one
        // and is left alone.
        if (processStartTime(e.pid) != e.startTime) {
            ::close(pidfd);
            continue;
        }
        systemLog(LOG_NOTICE, QStringLiteral("launchd: ending %1 (pid %2), left running by an earlier launchd")
                                  .arg(e.label)
                                  .arg(e.pid));
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
        // The rest of its group: the process leads it while it lives.
        if (::getpgid(e.pid) == e.pid)
            ::kill(-e.pid, SIGTERM);
        leftovers.push_back({e, pidfd});
    }
    const auto ended = [](const Leftover &l) {
        // A pidfd turns readable once its process has ended; the time-out of 0 makes this a look,
        // not a wait.
        pollfd p{l.pidfd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    const auto waitForAll = [&](std::chrono::milliseconds limit) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            bool all = true;
            for (const Leftover &l : leftovers)
                all = all && ended(l);
            if (all || waited.elapsed() >= limit.count())
                return;
            QThread::msleep(20);
        }
    };
    waitForAll(patience);
    for (const Leftover &l : leftovers)
        if (!ended(l)) {
            systemLog(LOG_WARNING, QStringLiteral("launchd: %1 (pid %2) did not end on SIGTERM; killing it")
                                       .arg(l.entry.label)
                                       .arg(l.entry.pid));
            // The group before the leader: once the leader is dead and reaped, getpgid fails and
            // its group is no longer found this way.
            if (::getpgid(l.entry.pid) == l.entry.pid)
                ::kill(-l.entry.pid, SIGKILL);
            ::syscall(SYS_pidfd_send_signal, l.pidfd, SIGKILL, nullptr, 0);
        }
    // Gone before their successors start: a service that allows one copy
    // of itself would refuse the new one.
    waitForAll(std::chrono::seconds(2));
    for (const Leftover &l : leftovers)
        ::close(l.pidfd);
    // Removed only now, so that a launchd killed during the waits leaves the record for the next
    // one.
    QFile::remove(recordPath());
    return int(leftovers.size());
}

} // namespace RunningJobs
