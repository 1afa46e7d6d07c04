// The packet path: an injected packet through translation, filtering, states
// and the pflog record of rules with "log".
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

// The record is input and output at once: the encoded verdict takes the place of the packet. Only
// a record that can't be decoded is an error; a blocked packet still returns 0.
int PfKernel::injectRequest(QByteArray &record, int *error)
{
    PfPacket p;
    if (!pfDecode(record, p))
        return (*error = EINVAL), -1;
    record = pfEncode(inject(p));
    return 0;
}

// Each case works out the plain match, and negation is applied once at the end. A negated table
// address therefore matches when the table is null: hit stays false, and false != true gives true.
bool PfKernel::addrMatches(const PfAddr &a, const PfTable *table, const PfIp &host)
{
    bool hit = false;
    switch (a.kind) {
    case PfAddr::Any: hit = true; break;
    case PfAddr::Block: hit = a.ip.contains(host); break;
    case PfAddr::Table:
        hit = table && table->contains(host);
        break;
    case PfAddr::DynIf:
    case PfAddr::IfAddr:
        // An interface can hold several addresses, and only those of the packet's family count.
        // With a.network set, its whole subnet matches; without it the address bytes must be
        // equal, and the prefix length plays no part.
        for (const IfAddr &ia : interfaceAddresses()) {
            if (!sameInterface(a.name, ia.name) || ia.ip.af != host.af)
                continue;
            if (a.network ? ia.ip.contains(host) : std::equal(ia.ip.bytes.begin(), ia.ip.bytes.end(), host.bytes.begin())) {
                hit = true;
                break;
            }
        }
        break;
    case PfAddr::NoRoute:
    case PfAddr::UrpfFailed:
        // Injected packets always have a route and come in on the right
        // interface.
        hit = false;
        break;
    }
    return hit != a.neg;
}

// The system is asked only while m_ifaddrsSet is false, so addresses set beforehand are returned
// as they are. If getifaddrs fails, an empty list is stored.
const std::vector<PfKernel::IfAddr> &PfKernel::interfaceAddresses()
{
    if (!m_ifaddrsSet) {
        std::vector<IfAddr> found;
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (ifaddrs *i = list; i; i = i->ifa_next) {
                // The system may list an interface without an address or a netmask, and both
                // pointers are followed below.
                if (!i->ifa_addr || !i->ifa_netmask)
                    continue;
                const int fam = i->ifa_addr->sa_family;
                if (fam != AF_INET && fam != AF_INET6)
                    continue;
                IfAddr ia;
                ia.name = QString::fromLatin1(i->ifa_name);
                const uint8_t *addr = fam == AF_INET
                    ? reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr)
                    : reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in6 *>(i->ifa_addr)->sin6_addr);
                const uint8_t *mask = fam == AF_INET
                    ? reinterpret_cast<const uint8_t *>(&reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr)
                    : reinterpret_cast<const uint8_t *>(
                          &reinterpret_cast<sockaddr_in6 *>(i->ifa_netmask)->sin6_addr);
                ia.ip = pfHostIp(uint8_t(pfAfFromNative(fam)), addr);
                // The prefix length is the number of set bits in the netmask: three bytes of 255
                // and one of 0 give 3 * 8 = 24.
                int bits = 0;
                for (int b = 0; b < (fam == AF_INET ? 4 : 16); ++b)
                    bits += __builtin_popcount(mask[b]);
                ia.ip.prefix = uint8_t(bits);
                found.push_back(ia);
            }
            freeifaddrs(list);
        }
        setInterfaceAddresses(std::move(found));
    }
    return m_ifaddrs;
}

// Finds the one address to translate to. The result stands for a single host, so it gets the full
// prefix length. Without an address of the packet's family it returns false and leaves *out
// untouched.
bool PfKernel::redirectAddress(const PfAddr &target, uint8_t af, PfIp *out)
{
    if (target.kind == PfAddr::Block) {
        if (target.ip.af != af)
            return false;
        *out = target.ip;
        out->prefix = uint8_t(out->maxPrefix());
        return true;
    }
    if (target.kind == PfAddr::DynIf || target.kind == PfAddr::IfAddr)
        for (const IfAddr &ia : interfaceAddresses())
            if (sameInterface(target.name, ia.name) && ia.ip.af == af) {
                *out = ia.ip;
                out->prefix = uint8_t(out->maxPrefix());
                return true;
            }
    return false;
}

// Translation rules: the first match decides; "no nat"/"no rdr" stops.
const PfRule *PfKernel::evalTranslation(const QString &anchor, PfRule::Section sec, const PfPacket &p, int depth,
                                        bool *stop)
{
    // Anchors can call each other in a circle; the depth limit ends that. Too deep a call counts
    // as no match, like an unknown anchor.
    Ruleset *rs = depth > kMaxAnchorDepth ? nullptr : findRuleset(anchor);
    if (!rs)
        return nullptr;
    for (const PfRule &r : rs->sections[sec]) {
        if (!ruleMatches(r, anchor, p))
            continue;
        // An anchor rule translates nothing itself. The search goes down into the ruleset it names
        // and, without a hit there, goes on with the next rule here.
        if (r.kind == PfRule::NatAnchor || r.kind == PfRule::RdrAnchor) {
            QString name = r.anchorCall;
            if (name.endsWith(QLatin1String("/*")))
                name.chop(2);
            // A name is relative to the calling anchor unless it starts with a slash: a call of
            // "b" within anchor "a" searches "a/b".
            const QString path = anchor.isEmpty() || name.startsWith(QLatin1Char('/'))
                ? normaliseAnchor(name)
                : anchor + QLatin1Char('/') + normaliseAnchor(name);
            if (const PfRule *hit = evalTranslation(path, sec, p, depth + 1, stop))
                return hit;
            // A "no" rule inside the called anchor must end the search in its callers too. The
            // null result alone can't tell them that, as it also means that nothing matched.
            if (*stop)
                return nullptr;
            continue;
        }
        if (r.kind == PfRule::NoNat || r.kind == PfRule::NoRdr) {
            *stop = true;
            return nullptr;
        }
        return &r;
    }
    return nullptr;
}

// Translation rules use both halves together; evalRuleset calls them one by one, because its skip
// steps depend on the header half alone.
bool PfKernel::ruleMatches(const PfRule &r, const QString &anchor, const PfPacket &p)
{
    return headerMatches(r, p) && bodyMatches(r, anchor, p);
}

// Tests just the fields that sameHeader in evalRuleset compares. The two must stay in step: a
// field tested here but not compared there would let a skip step jump over a rule that matches.
bool PfKernel::headerMatches(const PfRule &r, const PfPacket &p)
{
    if (r.direction != PF_INOUT && r.direction != p.direction)
        return false;
    // For a negated interface the test turns round: a rule for "not en0" sees a packet on en0 as
    // true == true and fails.
    if (!r.ifname.isEmpty() && sameInterface(r.ifname, p.ifname) == r.ifneg)
        return false;
    if (r.af && r.af != p.af)
        return false;
    if (r.proto && r.proto != p.proto)
        return false;
    return true;
}

bool PfKernel::bodyMatches(const PfRule &r, const QString &anchor, const PfPacket &p)
{
    // The table pointers are cached in the rule and looked up again once m_tablesGen has moved.
    // Code that adds or removes tables has to raise that counter, or rules go on using the old
    // pointers.
    if (r.tableGen != m_tablesGen) {
        r.srcTable = r.src.kind == PfAddr::Table ? lookupTable(anchor, r.src.name) : nullptr;
        r.dstTable = r.dst.kind == PfAddr::Table ? lookupTable(anchor, r.dst.name) : nullptr;
        r.tableGen = m_tablesGen;
    }
    // "any" is the common case; it needs no call.
    const bool srcAny = r.src.kind == PfAddr::Any && !r.src.neg, dstAny = r.dst.kind == PfAddr::Any && !r.dst.neg;
    if ((!srcAny && !addrMatches(r.src, static_cast<const PfTable *>(r.srcTable), p.src))
        || (!dstAny && !addrMatches(r.dst, static_cast<const PfTable *>(r.dstTable), p.dst)))
        return false;
    // A rule with a port test can't match a protocol without ports, whatever the packet's port
    // fields hold.
    const bool hasPorts = p.proto == IPPROTO_TCP || p.proto == IPPROTO_UDP;
    if (r.sport.op != PF_OP_NONE && (!hasPorts || !r.sport.matches(p.sport)))
        return false;
    if (r.dport.op != PF_OP_NONE && (!hasPorts || !r.dport.matches(p.dport)))
        return false;
    if (p.proto == IPPROTO_TCP) {
        uint8_t f = 0, fs = 0;
        // fs selects the flags to look at, f those of them that must be set. With f = SYN and fs =
        // SYN|ACK, a SYN matches and so does SYN|PSH, but SYN|ACK does not.
        if (r.effectiveFlags(&f, &fs) && (p.tcpFlags & fs) != f)
            return false;
    }
    if (r.icmpType >= 0 && ((p.proto != IPPROTO_ICMP && p.proto != IPPROTO_ICMPV6) || p.icmpType != r.icmpType))
        return false;
    // A negative uid means that the owner isn't known. No user test matches then, not even "not
    // equal".
    if (r.hasUser) {
        if (p.uid < 0)
            return false;
        const uint64_t u = uint64_t(p.uid);
        switch (r.userOp) {
        case PF_OP_EQ: if (u != r.uid) return false; break;
        case PF_OP_NE: if (u == r.uid) return false; break;
        case PF_OP_LT: if (u >= r.uid) return false; break;
        case PF_OP_LE: if (u > r.uid) return false; break;
        case PF_OP_GT: if (u <= r.uid) return false; break;
        case PF_OP_GE: if (u < r.uid) return false; break;
        default: return false;
        }
    }
    // Injected packets carry no tags.
    if (!r.tagged.isEmpty())
        return false;
    return true;
}

// Turns the called name into a path and evaluates what lies there. True means that evaluation is
// over because of a quick rule; an ordinary match returns false and is found in m.
bool PfKernel::evalCall(const QString &parent, const PfRule &call, const PfPacket &p, Match *m, int depth, int callNr)
{
    if (depth > kMaxAnchorDepth)
        return false;
    QString name = call.anchorCall;
    const bool wildcard = name.endsWith(QLatin1String("/*"));
    if (wildcard)
        name.chop(2);
    const QString base = normaliseAnchor(name);
    const QString path = parent.isEmpty() || name.startsWith(QLatin1Char('/')) ? base : parent + QLatin1Char('/') + base;
    if (!wildcard)
        return evalRuleset(path, p, m, depth, callNr);
    // "name/*" evaluates the anchors directly below name.
    const QString prefix = path + QLatin1Char('/');
    std::vector<QString> children;
    // The map is sorted, so the paths with this prefix follow one another from lower_bound on. For
    // the prefix "a/", "a/b" is taken, while "a/b/c" still has a slash after the prefix and is
    // left out.
    for (auto it = m_rulesets.lower_bound(prefix); it != m_rulesets.end() && it->first.startsWith(prefix); ++it)
        if (!it->first.mid(prefix.size()).contains(QLatin1Char('/')))
            children.push_back(it->first);
    for (const QString &child : children)
        if (evalRuleset(child, p, m, depth, callNr))
            return true;
    return false;
}

// The last match wins: each matching rule overwrites m until a quick one returns true. m keeps a
// pointer into the rule vector, so the rules must not change while it is in use.
bool PfKernel::evalRuleset(const QString &anchor, const PfPacket &p, Match *m, int depth, int callNr)
{
    Ruleset *rs = findRuleset(anchor);
    if (!rs)
        return false;
    std::vector<PfRule> &rules = rs->sections[PfRule::SecFilter];
    // The skip steps hold for one state of the rules and are rebuilt when the ticket or the number
    // of rules differs.
    if (rs->skipTicket != rs->tickets[PfRule::SecFilter] || rs->skip.size() != rules.size()) {
        auto sameHeader = [](const PfRule &a, const PfRule &b) {
            return a.direction == b.direction && a.ifname == b.ifname && a.ifneg == b.ifneg && a.af == b.af
                && a.proto == b.proto;
        };
        rs->skip.assign(rules.size(), uint32_t(rules.size()));
        // Runs from the back so that an entry can take over its neighbour's value. Four rules with
        // the headers A, A, B, B give the steps 2, 2, 4, 4: each is the index of the next rule
        // with another header, or the end.
        for (size_t i = rules.size(); i-- > 0;)
            if (i + 1 < rules.size())
                rs->skip[i] = sameHeader(rules[i], rules[i + 1]) ? rs->skip[i + 1] : uint32_t(i + 1);
        rs->skipTicket = rs->tickets[PfRule::SecFilter];
    }
    for (size_t i = 0; i < rules.size();) {
        PfRule &r = rules[i];
        // Rules jumped over by a skip step are not counted as evaluated.
        ++r.evaluations;
        if (!headerMatches(r, p)) {
            // The rules up to the skip step fail the same way.
            i = rs->skip[i];
            continue;
        }
        if (!bodyMatches(r, anchor, p)) {
            ++i;
            continue;
        }
        if (r.kind == PfRule::AnchorCall) {
            const PfRule *before = m->rule;
            // The number of the calling rule in the main ruleset is fixed at depth 0 and handed
            // down unchanged through nested anchors; writeLog reports it.
            const int nr = depth == 0 ? int(i) : callNr;
            if (evalCall(anchor, r, p, m, depth + 1, nr))
                return true;
            // A quick anchor call ends evaluation only if something inside the anchor matched,
            // which shows in m->rule having changed.
            if (r.quick && m->rule != before)
                return true;
            ++i;
            continue;
        }
        m->rule = &r;
        m->anchor = anchor;
        m->nr = int(i);
        m->callNr = callNr;
        if (r.quick)
            return true;
        ++i;
    }
    return false;
}

void PfKernel::countRule(PfRule *r, const PfPacket &p)
{
    const int d = p.direction == PF_OUT ? 1 : 0;
    ++r->packets[d];
    r->bytes[d] += p.length;
}

// A packet goes through the state lookup, translation, the filter rules and the source limits, in
// that order, before a state is made for it. One that belongs to a known flow leaves at the first
// step, so no rule is evaluated for it.
PfInjectResult PfKernel::inject(const PfPacket &in)
{
    PfInjectResult res;
    PfPacket p = in;
    const uint32_t l4 = p.proto == IPPROTO_TCP ? 20 : (p.proto == IPPROTO_UDP || p.proto == IPPROTO_ICMP
                                                         || p.proto == IPPROTO_ICMPV6) ? 8 : 0;
    // The length is raised to at least the size of the headers, because buildPacket subtracts
    // header sizes from it and would wrap below zero. IPv4 with TCP needs 20 + 20 = 40 bytes, IPv6
    // with UDP 40 + 8 = 48.
    const uint32_t headers = (p.af == PF_AF_INET ? 20 : 40) + l4;
    if (p.length < headers)
        p.length = headers;
    // Both ends are single hosts, so they get the full prefix before they go into flow keys and
    // source tracking.
    p.src.prefix = uint8_t(p.src.maxPrefix());
    p.dst.prefix = uint8_t(p.dst.maxPrefix());
    const int d = p.direction == PF_OUT ? 1 : 0;
    m_bytes[d] += p.length;
    if (!m_running || std::any_of(m_skip.begin(), m_skip.end(), [&](const QString &n) { return sameInterface(n, p.ifname); })) {
        ++m_packets[d][0];
        return res;   // a disabled PF, or a skipped interface, passes everything
    }

    ++m_searches;
    const bool ports = p.proto == IPPROTO_TCP || p.proto == IPPROTO_UDP;
    const uint8_t otherDir = p.direction == PF_OUT ? PF_IN : PF_OUT;
    FlowKey fwd{p.direction, p.af, p.proto, p.src, p.dst, ports ? p.sport : uint16_t(0), ports ? p.dport : uint16_t(0)};
    // A reply runs the other way with its ends swapped. If A:1000 opened a flow out to B:80, the
    // reply comes in from B:80 to A:1000, and turning it round gives out, A:1000, B:80: the key
    // the opener was stored under.
    FlowKey rev{otherDir, p.af, p.proto, p.dst, p.src, fwd.pb, fwd.pa};
    bool fromOpener = true;
    auto flow = m_flows.find(fwd);
    if (flow == m_flows.end()) {
        flow = m_flows.find(rev);
        fromOpener = false;
    }
    if (flow != m_flows.end()) {
        // An id found in m_flows must belong to a state that still exists, since the index
        // operator would make an empty one. Whoever removes a state has to remove its flow keys as
        // well.
        State &st = m_states[flow->second];
        advanceState(st, p, fromOpener);
        const int sd = fromOpener ? 0 : 1;
        ++st.packets[sd];
        st.bytes[sd] += p.length;
        // The state holds the rule's id, not a pointer, because the rule may have been deleted or
        // reloaded since. Its counters are then left out, but the packet still passes.
        if (PfRule *r = ruleById(st.ruleId))
            countRule(r, p);
        ++m_packets[d][0];
        res.stateMatched = true;
        return res;
    }

    // Outbound packets may be translated by nat, inbound ones by rdr; the
    // filter rules see the translated packet.
    const PfPacket wire = p;
    bool stop = false;
    const PfRule *tr = evalTranslation(QString(), p.direction == PF_OUT ? PfRule::SecNat : PfRule::SecRdr, p, 0, &stop);
    PfIp translated;
    // If the rule offers no address of the packet's family, the packet goes on to the filter
    // untranslated.
    if (tr && !redirectAddress(tr->redirect, p.af, &translated))
        tr = nullptr;
    if (tr && tr->kind == PfRule::Nat) {
        p.src = translated;
    } else if (tr && tr->kind == PfRule::Rdr) {
        p.dst = translated;
        // A range is mapped by offset: with ports 8000 to 8010 redirected to a range from 9000, a
        // packet for 8003 goes to 9000 + (8003 - 8000) = 9003.
        if (ports && tr->redirectPort.op == PF_OP_EQ)
            p.dport = tr->redirectPort.a;
        else if (ports && tr->redirectPort.op == PF_OP_RRG && tr->dport.op == PF_OP_RRG)
            p.dport = uint16_t(tr->redirectPort.a + (p.dport - tr->dport.a));
    }

    Match m;
    // The calling rule number starts at -1, which stays for a match in the main ruleset itself.
    evalRuleset(QString(), p, &m, 0, -1);
    // Without a matching rule the packet passes, but no state is made and nothing is logged.
    if (!m.rule) {
        ++m_packets[d][0];
        return res;
    }
    ++m_match;
    PfRule *r = m.rule;
    countRule(r, p);
    res.anchor = m.anchor;
    res.ruleNr = m.nr;
    if (r->kind == PfRule::Block) {
        res.pass = false;
        ++m_packets[d][1];
        if (r->log) {
            writeLog(p, m, false);
            res.logged = true;
        }
        return res;
    }

    const bool stateful = r->effectiveState() != PfRule::StateNone;
    if (stateful && (r->maxSrcConn >= 0 || r->maxSrcConnRate >= 0)) {
        // Sources are tracked per rule and by the address before translation, so hosts behind one
        // nat address are limited separately.
        SrcTrack &track = m_srcTrack[{r->id, wire.src}];
        // conns is raised only once the state exists, so the new connection is added here: with a
        // limit of 3 and 3 connections counted, 3 + 1 > 3 is over.
        bool over = r->maxSrcConn >= 0 && track.conns + 1 > uint32_t(r->maxSrcConn);
        if (r->maxSrcConnRate >= 0) {
            const int64_t t = now();
            const int64_t window = int64_t(r->maxSrcConnRateSeconds) * 1000;
            // Attempts as old as the window drop out before this one is added. A limit of 3 in 10
            // seconds lets three through and refuses a fourth within 10000 ms. Refused attempts
            // are recorded too, so a source that keeps trying stays over the limit.
            while (!track.opened.empty() && t - track.opened.front() >= window)
                track.opened.pop_front();
            track.opened.push_back(t);
            over |= track.opened.size() > size_t(r->maxSrcConnRate);
        }
        if (over) {
            ++m_srcLimit;
            res.overloaded = true;
            res.pass = false;
            if (!r->overloadTable.isEmpty()) {
                // The overload table is the one in the rule's own anchor.
                ++m_tablesGen;
                // The table may come into being right here, after rules have cached that there was
                // none. The raised generation makes them look it up again.
                PfTable &t = ensureRuleset(m.anchor).tables[r->overloadTable];
                t.defined = true;
                t.add(wire.src);
                if (r->overloadFlush)
                    killStatesFrom(wire.src, r->overloadFlush == 2 ? 0 : r->id);
            }
            ++m_packets[d][1];
            if (r->log) {
                writeLog(p, m, false);
                res.logged = true;
            }
            return res;
        }
    }
    ++m_packets[d][0];
    if (stateful) {
        State st;
        st.id = m_nextStateId++;
        st.ifname = p.ifname;
        st.af = p.af;
        st.proto = p.proto;
        st.direction = p.direction;
        const bool out = p.direction == PF_OUT;
        const uint16_t sp = ports ? p.sport : 0, dp = ports ? p.dport : 0;
        // wire: the packet as it came; p: as the filter saw it (translated).
        st.lan = out ? wire.src : p.dst;
        // If host A goes out to B and nat turns it into G, then lan is A, gwy is G and ext is B.
        // If B comes in for G and rdr sends it to A, the same three values result, this time from
        // p.dst, wire.dst and p.src.
        st.lanPort = out ? fwd.pa : dp;
        st.gwy = out ? p.src : wire.dst;
        st.gwyPort = out ? sp : fwd.pb;
        st.ext = out ? p.dst : p.src;
        st.extPort = out ? dp : sp;
        st.srcHost = wire.src;
        st.key = fwd;
        if (tr) {
            // Replies carry the translated address: find them by it.
            st.hasWireKey = true;
            // A reply to a translated flow, turned round, gives this key and not fwd, so the state
            // is entered under both.
            st.wireKey = out ? FlowKey{PF_OUT, p.af, p.proto, p.src, p.dst, sp, dp}
                             : FlowKey{PF_IN, p.af, p.proto, p.src, p.dst, sp, dp};
            m_flows[st.wireKey] = st.id;
        }
        // The opener has sent its first packet and the other end nothing yet; advanceState moves
        // both sides on as later packets come.
        if (p.proto == IPPROTO_TCP) {
            st.srcState = TCPS_SYN_SENT;
            st.dstState = TCPS_CLOSED;
        } else {
            st.srcState = PFUDPS_SINGLE;
            st.dstState = PFUDPS_NO_TRAFFIC;
        }
        st.created = now();
        // The opening packet is counted here, since the lookup at the top counts only packets that
        // find a state.
        st.packets[0] = 1;
        st.bytes[0] = p.length;
        st.ruleId = r->id;
        // The flow hash keys the suite's views: non-zero, distinct for
        // distinct flows, and shared by the two states of one forwarded flow.
        FlowKey flow = fwd;
        // Without the direction and with the ends in sorted order, A to B and B to A become the
        // same key and so get the same hash.
        flow.dir = 0;
        if (std::tie(flow.b, flow.pb) < std::tie(flow.a, flow.pa)) {
            std::swap(flow.a, flow.b);
            std::swap(flow.pa, flow.pb);
        }
        const uint64_t h = FlowKeyHash{}(flow);
        // Folds the 64-bit hash into 32 bits. Setting the lowest bit keeps it from being zero: a
        // fold of 0 becomes 1.
        st.flowhash = uint32_t(h ^ (h >> 32)) | 1u;
        m_flows[fwd] = st.id;
        m_states.emplace(st.id, std::move(st));
        ++m_inserts;
        ++r->statesCur;
        ++r->statesTot;
        if (r->maxSrcConn >= 0 || r->maxSrcConnRate >= 0)
            ++m_srcTrack[{r->id, wire.src}].conns;
        res.stateCreated = true;
    }
    // Later packets of a flow with a state return at the lookup, so a stateful pass rule logs only
    // the packet that opened it.
    if (r->log) {
        writeLog(p, m, true);
        res.logged = true;
    }
    return res;
}

namespace {

// The Internet checksum: big-endian 16-bit words are summed, the carries added back in and the
// result inverted. The bytes 08 00 followed by zeros sum to 0x0800 and give 0xF7FF.
uint16_t checksum(const uint8_t *data, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(data[i] << 8 | data[i + 1]);
    if (n & 1)
        sum += uint32_t(data[n - 1] << 8);
    // Adding the carry can produce another one, hence the loop: 0x1FFFF becomes 0x10000, and only
    // then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// Builds the headers alone, without payload, while the length fields tell the full p.length. That
// length must cover the headers, which inject has made sure of. A protocol other than TCP, UDP and
// ICMP gets just the IP header.
QByteArray buildPacket(const PfPacket &p)
{
    QByteArray l4;
    if (p.proto == IPPROTO_TCP) {
        uint8_t t[20] = {};
        t[0] = uint8_t(p.sport >> 8); t[1] = uint8_t(p.sport);
        t[2] = uint8_t(p.dport >> 8); t[3] = uint8_t(p.dport);
        // The upper four bits give the header length in 32-bit words: 5 * 4 = 20 bytes.
        t[12] = 5 << 4;
        t[13] = p.tcpFlags;
        t[14] = 0xFF; t[15] = 0xFF;
        l4 = QByteArray(reinterpret_cast<char *>(t), 20);
    } else if (p.proto == IPPROTO_UDP) {
        // The UDP length covers its own header and the payload but not the IP header: 100 bytes
        // over IPv4 give 80. The field has 16 bits, hence the upper bound.
        const uint32_t ulen = std::min<uint32_t>(p.length - (p.af == PF_AF_INET ? 20 : 40), 0xFFFF);
        uint8_t u[8] = {uint8_t(p.sport >> 8), uint8_t(p.sport), uint8_t(p.dport >> 8), uint8_t(p.dport),
                        uint8_t(ulen >> 8), uint8_t(ulen), 0, 0};
        l4 = QByteArray(reinterpret_cast<char *>(u), 8);
    } else if (p.proto == IPPROTO_ICMP || p.proto == IPPROTO_ICMPV6) {
        uint8_t c[8] = {uint8_t(p.icmpType < 0 ? 0 : p.icmpType), 0, 0, 0, 0, 0, 0, 0};
        const uint16_t cs = checksum(c, 8);
        c[2] = uint8_t(cs >> 8);
        c[3] = uint8_t(cs);
        l4 = QByteArray(reinterpret_cast<char *>(c), 8);
    }
    QByteArray ip;
    if (p.af == PF_AF_INET) {
        uint8_t h[20] = {};
        const uint32_t total = std::min<uint32_t>(p.length, 0xFFFF);
        h[0] = 0x45;
        h[2] = uint8_t(total >> 8); h[3] = uint8_t(total);
        h[8] = 64;
        h[9] = p.proto;
        std::memcpy(h + 12, p.src.bytes.data(), 4);
        std::memcpy(h + 16, p.dst.bytes.data(), 4);
        // Has to come after the other fields are filled in, with the two checksum bytes still
        // zero.
        const uint16_t cs = checksum(h, 20);
        h[10] = uint8_t(cs >> 8); h[11] = uint8_t(cs);
        ip = QByteArray(reinterpret_cast<char *>(h), 20);
    } else {
        uint8_t h[40] = {};
        // IPv6 counts only what follows its 40-byte header, where IPv4 gives the total: a packet
        // of 60 bytes has 20 here.
        const uint32_t payload = std::min<uint32_t>(p.length - 40, 0xFFFF);
        h[0] = 0x60;
        h[4] = uint8_t(payload >> 8); h[5] = uint8_t(payload);
        h[6] = p.proto;
        h[7] = 64;
        std::memcpy(h + 8, p.src.bytes.data(), 16);
        std::memcpy(h + 24, p.dst.bytes.data(), 16);
        ip = QByteArray(reinterpret_cast<char *>(h), 40);
    }
    return ip + l4;
}

} // namespace

// Expects m.rule to be set. The packet is logged as the filter saw it, with translated addresses.
void PfKernel::writeLog(const PfPacket &p, const Match &m, bool pass)
{
    if (!m_logSink)
        return;
    pfloghdr h;
    std::memset(&h, 0, sizeof h);
    h.length = PFLOG_HDRLEN;
    h.af = p.af;
    h.action = pass ? PFLOG_PASS : PFLOG_BLOCK;
    h.reason = 0;
    // The copy stops one byte short of the field, and the zeroed header supplies the terminator.
    std::strncpy(h.ifname, p.ifname.toLatin1().constData(), sizeof h.ifname - 1);
    // A rule of the main ruleset is logged by its own number. Inside an anchor, rulenr names the
    // calling rule of the main ruleset and subrulenr the rule in the anchor: rule 2 of an anchor
    // called by main rule 5 gives 5 and 2.
    if (m.anchor.isEmpty()) {
        h.rulenr = htonl(uint32_t(m.nr));
        h.subrulenr = 0xFFFFFFFFu;
    } else {
        std::strncpy(h.ruleset, m.anchor.toLatin1().constData(), sizeof h.ruleset - 1);
        h.rulenr = htonl(uint32_t(m.callNr));
        h.subrulenr = htonl(uint32_t(m.nr));
    }
    h.uid = p.uid >= 0 ? uint32_t(p.uid) : kUnknownUid;
    h.pid = -1;
    h.rule_uid = m.rule->cuid;
    h.rule_pid = m.rule->cpid;
    h.dir = p.direction;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    m_logSink(pflogPcapRecord(h, buildPacket(p), p.length, tv.tv_sec, int32_t(tv.tv_usec)));
}
