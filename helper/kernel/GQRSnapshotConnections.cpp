/*
 * Builds a map of the local ports in use from two kernel socket lists, TCP first and then UDP.
 * Both passes set their own flag on a shared map entry, so port 53 open in both gives 6 and 17
 * from ipProtocols.
 */
#include "GQRSnapshotConnections.h"

#include "PcbListSupport.h"

QList<int> PortProtocols::ipProtocols() const
{
    QList<int> protocols;
    if (tcp)
        protocols.append(6);
    if (udp)
        protocols.append(17);
    return protocols;
}

QMap<int, PortProtocols> GQRSnapshotConnections::snapshotConnectionsPORTS() const
{
    QMap<int, PortProtocols> ports;
    const PcbList64 tcp = readPcbList64("net.inet.tcp.pcblist64");
    if (tcp.status == PcbList64::Failed)
        return ports;
    if (tcp.status == PcbList64::Ok) {
        PcbListReader::forEachRecord(tcp.list, [&](const char *record, size_t length) {
            // A record must reach past its state field before anything in it is read; shorter ones
            // are skipped.
            if (length < pcblist::kTcp64State + 4)
                return;
            if (PcbListReader::field<uint32_t>(record, pcblist::kTcp64Protocol) != 6)
                return;
            if (!(PcbListReader::field<uint8_t>(record, pcblist::kTcp64Vflag) & (pcblist::INP_IPV4 | pcblist::INP_IPV6)))
                return;
            // The entry is created at the first socket on the port; further TCP sockets there
            // change nothing.
            ports[PcbListReader::port(record, pcblist::kTcp64Lport)].tcp = true;
        });
    }
    const PcbList64 udp = readPcbList64("net.inet.udp.pcblist64");
    if (udp.status != PcbList64::Ok)
        return ports;
    PcbListReader::forEachRecord(udp.list, [&](const char *record, size_t length) {
        if (length < pcblist::kUdp64Vflag + 1)
            return;
        if (!(PcbListReader::field<uint8_t>(record, pcblist::kUdp64Vflag) & (pcblist::INP_IPV4 | pcblist::INP_IPV6)))
            return;
        ports[PcbListReader::port(record, pcblist::kUdp64Lport)].udp = true;
    });
    return ports;
}
