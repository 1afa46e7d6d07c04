#pragma once
// Every local port in use at this moment, with the protocols using it.
#include <QList>
#include <QMap>

// The IP protocols of one local port. A port used by TCP and UDP at once
// keeps both: shaping one of them only would leave the other unshaped.
struct PortProtocols {
    bool tcp = false;
    bool udp = false;

    // 6, 17, or both in that order.
    QList<int> ipProtocols() const;
    bool operator==(const PortProtocols &) const = default;
};

class GQRSnapshotConnections {
public:
    // Local port to protocols: every IPv4 or IPv6 TCP socket of any state,
    // then every IPv4 or IPv6 UDP socket. No port range applies; the port 0
    // of an unbound socket is a key too. On a failure, the ports gathered so
    // far (a TCP list too short to hold a socket still lets the UDP list be
    // read).
    QMap<int, PortProtocols> snapshotConnectionsPORTS() const;
};
