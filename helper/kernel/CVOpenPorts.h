#pragma once
// Listening TCP ports and bound UDP ports, from the kernel's socket lists, in
// the lists' order: nothing is sorted or merged, so a port with an IPv4 and
// an IPv6 socket appears twice. Every answer is a list, empty on failure.
#include <QList>

class CVOpenPorts {
public:
    // TCP listeners on ports 1 to 49151.
    QList<int> checkopenports() const;
    // TCP listeners on any port, 0 and the dynamic range included.
    QList<int> checkopenportsAllTCP() const;
    // UDP sockets of any state on ports 1 to 49151.
    QList<int> checkopenportsAllUDP() const;
    // All TCP listeners, then the UDP list, in one list.
    QList<int> checkopenportsAllPorts() const;
};
