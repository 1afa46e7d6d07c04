#pragma once
// Which process holds a socket on a local port, found by walking every
// process's descriptors in the order of the process list.
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <sys/types.h>

class GQRConnectionProcList {
public:
    // The first process, in process-list order, holding an IPv4 or IPv6
    // socket on the port; 0 when none does.
    pid_t getPidd(int port) const;
    pid_t getPid(int port) const;
    // The same answer for several ports from one walk over the processes:
    // each port asked maps to its first owner; ports without one are absent.
    QMap<int, pid_t> getPidds(const QList<int> &ports) const;
    // The same, walking only the processes `holderWanted` accepts: each
    // port maps to its first owner among them.
    QMap<int, pid_t> getPidds(const QList<int> &ports, const std::function<bool(pid_t)> &holderWanted) const;
    // Every non-zero local port to the executable path of its holder; when
    // several processes hold one port, the last in the process list wins.
    QMap<int, QString> get() const;
};
