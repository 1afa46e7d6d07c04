// States: the state table as pfctl shows and kills it, and how a state
// advances with the packets of its flow.
#include "PfKernel.h"
#include "PfKernelSupport.h"

#include "PfLog.h"
#include "platform/foundation/ProcessInfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <tuple>

using namespace pfkernel;

void PfKernel::fillStateRecord(const State &st, pfsync_state *rec) const
{
    // Clears the bytes the copies below leave alone: the tail of an IPv4 address, the end of the
    // interface name and the fields not set here.
    std::memset(rec, 0, sizeof *rec);
    rec->id = st.id;
    std::strncpy(rec->ifname, st.ifname.toLatin1().constData(), sizeof rec->ifname - 1);
    const size_t alen = st.af == PF_AF_INET ? 4 : 16;
    std::memcpy(rec->lan.addr.addr8, st.lan.bytes.data(), alen);
    // State holds ports in host order, while the record carries them in network order.
    rec->lan.port = htons(st.lanPort);
    std::memcpy(rec->gwy.addr.addr8, st.gwy.bytes.data(), alen);
    rec->gwy.port = htons(st.gwyPort);
    std::memcpy(rec->ext_lan.addr.addr8, st.ext.bytes.data(), alen);
    rec->ext_lan.port = htons(st.extPort);
    rec->ext_gwy = rec->ext_lan;
    rec->src.state = st.srcState;
    rec->dst.state = st.dstState;
    // An age in whole seconds, not a point in time: a difference of 2500 gives 2, and a negative
    // one is raised to 0.
    rec->creation = uint64_t(std::max<int64_t>(0, (now() - st.created) / 1000));
    for (int d = 0; d < 2; ++d) {
        // Each 64-bit counter is split into two words, high word first: 5000000000 packets become
        // 1 and 705032704.
        rec->packets[d][0] = uint32_t(st.packets[d] >> 32);
        rec->packets[d][1] = uint32_t(st.packets[d]);
        rec->bytes[d][0] = uint32_t(st.bytes[d] >> 32);
        rec->bytes[d][1] = uint32_t(st.bytes[d]);
    }
    rec->af_lan = st.af;
    rec->af_gwy = st.af;
    rec->proto = st.proto;
    rec->direction = st.direction;
    rec->flowhash = st.flowhash;
}

int PfKernel::getStates(QByteArray &record, QByteArray *extra, int *error)
{
    pfioc_states ps;
    if (!readRecord(record, &ps))
        return (*error = EINVAL), -1;
    const size_t need = m_states.size() * sizeof(pfsync_state);
    // A zero length asks how much room the whole table needs. The caller then asks again with a
    // buffer length, and the table may have changed size in between.
    if (ps.ps_len == 0) {
        ps.ps_len = uint32_t(need);
    } else {
        // Only whole records are returned: room for two and a half gives two, and ps_len reports
        // the bytes actually filled.
        const size_t fit = std::min<size_t>(m_states.size(), ps.ps_len / sizeof(pfsync_state));
        if (extra) {
            extra->resize(qsizetype(fit * sizeof(pfsync_state)));
            size_t i = 0;
            for (auto it = m_states.begin(); it != m_states.end() && i < fit; ++it, ++i) {
                pfsync_state rec;
                fillStateRecord(it->second, &rec);
                std::memcpy(extra->data() + i * sizeof rec, &rec, sizeof rec);
            }
        }
        ps.ps_len = uint32_t(fit * sizeof(pfsync_state));
    }
    ps.ps_buf = nullptr;
    writeRecord(record, ps);
    return 0;
}

namespace {

// A kill key: the address under its mask, and the port when the operator
// asks for one.
bool killKeyMatches(const pf_rule_addr &key, uint8_t af, const PfIp &host, uint16_t port)
{
    const size_t n = af == PF_AF_INET ? 4 : 16;
    for (size_t i = 0; i < n; ++i)
        if ((key.addr.addr8[i] & key.mask.addr8[i]) != (host.bytes[i] & key.mask.addr8[i]))
            return false;
    // Only an equality test restricts the port; with any other operator the port is ignored.
    if (key.port_op == PF_OP_EQ && ntohs(key.port[0]) != port)
        return false;
    return true;
}

} // namespace

int PfKernel::killStates(QByteArray &record, int *error)
{
    pfioc_state_kill k;
    if (!readRecord(record, &k))
        return (*error = EINVAL), -1;
    if (k.af != PF_AF_INET && k.af != PF_AF_INET6)
        return (*error = EINVAL), -1;
    // Source is compared with the lan side and destination with the ext side. A zero protocol
    // matches every protocol, and the number removed goes back in the same record.
    k.killed = removeStatesIf([&](const State &st) {
        return st.af == k.af && (!k.proto || k.proto == st.proto) && killKeyMatches(k.src, k.af, st.lan, st.lanPort)
            && killKeyMatches(k.dst, k.af, st.ext, st.extPort);
    });
    writeRecord(record, k);
    return 0;
}

// Calls the predicate exactly once per state, which lets kill() collect addresses inside it. The
// next iterator is taken before removeState(), because that erases the current element.
template <typename Pred>
uint32_t PfKernel::removeStatesIf(Pred pred)
{
    uint32_t removed = 0;
    for (auto it = m_states.begin(); it != m_states.end();) {
        auto next = std::next(it);
        if (pred(it->second)) {
            removeState(it);
            ++removed;
        }
        it = next;
    }
    return removed;
}

// Undoes what a state holds elsewhere: its one or two flow keys, its source's connection count and
// its rule's current count. The last two may be gone already, so each is looked up and never taken
// below zero. The map entry is erased last because st refers into it.
void PfKernel::removeState(std::map<uint64_t, State>::iterator it)
{
    const State &st = it->second;
    m_flows.erase(st.key);
    if (st.hasWireKey)
        m_flows.erase(st.wireKey);
    auto track = m_srcTrack.find({st.ruleId, st.srcHost});
    if (track != m_srcTrack.end() && track->second.conns > 0)
        --track->second.conns;
    if (PfRule *r = ruleById(st.ruleId))
        if (r->statesCur > 0)
            --r->statesCur;
    ++m_removals;
    m_states.erase(it);
}

int PfKernel::kill(QByteArray &record, int *error)
{
    PfIp src, dst;
    if (!pfDecode(record, src, dst) || !src.af || src.af != dst.af)
        return (*error = EINVAL), -1;
    std::set<PfIp> sources, dests;
    // Collects distinct addresses of the matching states only: three states from one host to two
    // destinations answer 3, 1 and 2.
    const quint32 killed = removeStatesIf([&](const State &st) {
        if (st.af != src.af || !src.contains(st.lan) || !dst.contains(st.ext))
            return false;
        sources.insert(st.lan);
        dests.insert(st.ext);
        return true;
    });
    record = pfEncode(killed, quint32(sources.size()), quint32(dests.size()));
    return 0;
}

void PfKernel::killStatesFrom(const PfIp &src, uint64_t ruleId)
{
    // A ruleId of 0 means the states of any rule.
    removeStatesIf([&](const State &st) { return st.srcHost == src && (ruleId == 0 || st.ruleId == ruleId); });
}

void PfKernel::advanceState(State &st, const PfPacket &p, bool fromOpener)
{
    // self is the side that sent this packet and peer the other, so the TCP rules below serve both
    // directions.
    uint8_t &self = fromOpener ? st.srcState : st.dstState;
    uint8_t &peer = fromOpener ? st.dstState : st.srcState;
    // Without TCP flags, direction alone decides: a packet from the opener marks only its own side
    // as multiple, and the first reply marks both.
    if (st.proto != IPPROTO_TCP) {
        self = PFUDPS_MULTIPLE;
        if (!fromOpener || peer == PFUDPS_MULTIPLE)
            peer = std::max(peer, uint8_t(PFUDPS_SINGLE));
        if (!fromOpener)
            st.srcState = st.dstState = PFUDPS_MULTIPLE;
        return;
    }
    const uint8_t f = p.tcpFlags;
    if (f & TH_RST) {
        self = peer = TCPS_TIME_WAIT;
        return;
    }
    if (f & TH_FIN) {
        // Trace of a normal close: from both sides established, the opener's FIN gives FIN_WAIT_1
        // and CLOSE_WAIT. The other side's FIN then finds its peer in FIN_WAIT_1 and moves itself
        // to CLOSING.
        self = peer >= TCPS_FIN_WAIT_1 ? TCPS_CLOSING : TCPS_FIN_WAIT_1;
        if (peer == TCPS_ESTABLISHED)
            peer = TCPS_CLOSE_WAIT;
        return;
    }
    if ((f & TH_SYN) && (f & TH_ACK) && !fromOpener) {
        self = TCPS_SYN_SENT;
        return;
    }
    // Completes the handshake: after the SYN-ACK put the responder in SYN_SENT, the opener's ACK
    // establishes both sides at once.
    if ((f & TH_ACK) && self < TCPS_ESTABLISHED && peer >= TCPS_SYN_SENT && peer < TCPS_ESTABLISHED) {
        self = peer = TCPS_ESTABLISHED;
        return;
    }
    // An ACK from a side that has seen the close moves the side that sent its FIN on to
    // FIN_WAIT_2.
    if ((f & TH_ACK) && peer >= TCPS_FIN_WAIT_1 && self >= TCPS_CLOSE_WAIT)
        peer = TCPS_FIN_WAIT_2;
}
