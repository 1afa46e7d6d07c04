/*
 * Collects port numbers by walking the kernel's TCP and UDP socket lists. Two helpers append to a
 * list owned by the caller, which lets the combined query run one after the other; a failure in
 * one keeps what the other gathered. TCP read failures are silent, most UDP ones are logged.
 */
#include "CVOpenPorts.h"

#include "PcbListReader.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/SocketLists.h"

#include <cerrno>

namespace {

// The BSD number of the LISTEN state; Linux's own numbering uses 10.
constexpr int kTcpListen = 1;
constexpr int kDynamicPorts = 49152;

bool belowDynamicRange(int port)
{
    // Port 0, a socket without a port, is left out: 49151 passes, 0 and 49152 do not.
    return port >= 1 && port < kDynamicPorts;
}

void appendTcpListeners(QList<int> &ports, bool anyPort)
{
    // A TCP list that cannot be read answers what was gathered, silently.
    const PcbListReader::Result r = PcbListReader::read("net.inet.tcp.pcblist");
    if (r.outcome != PcbListReader::Outcome::Ok || size_t(r.list.size()) <= PcbListReader::kShortestList)
        return;
    PcbListReader::forEachRecord(r.list, [&](const char *record, size_t length) {
        // The state is a 4-byte field, so a record ending before it is skipped rather than read
        // past its end.
        if (length < pcblist::kTcpState + 4)
            return;
        if (PcbListReader::field<uint32_t>(record, pcblist::kTcpState) != kTcpListen)
            return;
        const int port = PcbListReader::port(record, pcblist::kLport);
        if (anyPort || belowDynamicRange(port))
            ports.append(port);
    });
}

void appendUdpPorts(QList<int> &ports)
{
    static constexpr const char *kName = "net.inet.udp.pcblist";
    const PcbListReader::Result r = PcbListReader::read(kName);
    switch (r.outcome) {
    case PcbListReader::Outcome::Ok:
        break;
    case PcbListReader::Outcome::LengthFailed:
        // ENOENT means the kernel has no list of this name, which counts as no ports and isn't
        // worth a log line.
        if (r.error != ENOENT)
            systemLogf(LOG_NOTICE, "sysctl: %s", kName);
        return;
    case PcbListReader::Outcome::AllocationFailed:
        systemLogf(LOG_NOTICE, "malloc %lu bytes", static_cast<unsigned long>(r.requested));
        return;
    case PcbListReader::Outcome::ReadFailed:
        systemLogf(LOG_NOTICE, "sysctl: %s", kName);
        return;
    }
    if (size_t(r.list.size()) <= PcbListReader::kShortestList)
        return;
    PcbListReader::forEachRecord(r.list, [&](const char *record, size_t length) {
        if (length < pcblist::kLport + 2)
            return;
        const int port = PcbListReader::port(record, pcblist::kLport);
        if (belowDynamicRange(port))
            ports.append(port);
    });
}

} // namespace

QList<int> CVOpenPorts::checkopenports() const
{
    QList<int> ports;
    appendTcpListeners(ports, false);
    return ports;
}

QList<int> CVOpenPorts::checkopenportsAllTCP() const
{
    QList<int> ports;
    appendTcpListeners(ports, true);
    return ports;
}

QList<int> CVOpenPorts::checkopenportsAllUDP() const
{
    QList<int> ports;
    appendUdpPorts(ports);
    return ports;
}

QList<int> CVOpenPorts::checkopenportsAllPorts() const
{
    QList<int> ports;
    appendTcpListeners(ports, true);
    appendUdpPorts(ports);
    return ports;
}
