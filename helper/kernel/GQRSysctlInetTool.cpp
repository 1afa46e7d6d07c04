/*
 * Decides whether a local port is still in use by scanning the kernel's TCP list and, without a
 * hit there, its UDP list. TCP needs an established connection with a remote address, so a mere
 * listener does not count; for UDP the port is enough.
 */
#include "GQRSysctlInetTool.h"

#include "PcbListSupport.h"

#include <algorithm>

namespace {

constexpr uint32_t kTcpEstablished = 4;

bool remoteAddressSet(const char *record, uint8_t vflag)
{
    const auto *addr = reinterpret_cast<const uint8_t *>(record + pcblist::kTcp64Faddr);
    // An IPv4 address fills the last four bytes.
    if (vflag & pcblist::INP_IPV4)
        return std::any_of(addr + 12, addr + 16, [](uint8_t b) { return b != 0; });
    return std::any_of(addr, addr + 16, [](uint8_t b) { return b != 0; });
}

} // namespace

int GQRSysctlInetTool::isExpired(int port) const
{
    bool inUse = false;
    const PcbList64 tcp = readPcbList64("net.inet.tcp.pcblist64");
    if (tcp.status == PcbList64::Failed)
        return 3;
    if (tcp.status == PcbList64::Ok) {
        PcbListReader::forEachRecord(tcp.list, [&](const char *record, size_t length) {
            // The walk is not cut short, so after a hit the remaining calls must do nothing;
            // otherwise the next record would overwrite inUse with false.
            if (inUse || length < pcblist::kTcp64State + 4)
                return;
            const uint8_t vflag = PcbListReader::field<uint8_t>(record, pcblist::kTcp64Vflag);
            if (PcbListReader::field<uint32_t>(record, pcblist::kTcp64Protocol) != 6
                || !(vflag & (pcblist::INP_IPV4 | pcblist::INP_IPV6)))
                return;
            inUse = PcbListReader::port(record, pcblist::kTcp64Lport) == port && remoteAddressSet(record, vflag)
                && PcbListReader::field<uint32_t>(record, pcblist::kTcp64State) == kTcpEstablished;
        });
        if (inUse)
            return 0;
    }
    // Here any status but Ok answers 3, whereas for TCP only Failed does and other statuses leave
    // the decision to this list.
    const PcbList64 udp = readPcbList64("net.inet.udp.pcblist64");
    if (udp.status != PcbList64::Ok)
        return 3;
    PcbListReader::forEachRecord(udp.list, [&](const char *record, size_t length) {
        if (inUse || length < pcblist::kUdp64Vflag + 1)
            return;
        inUse = (PcbListReader::field<uint8_t>(record, pcblist::kUdp64Vflag) & (pcblist::INP_IPV4 | pcblist::INP_IPV6))
            && PcbListReader::port(record, pcblist::kUdp64Lport) == port;
    });
    return inUse ? 0 : 1;
}
