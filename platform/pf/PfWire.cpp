/*
 * Turns the pf and dummynet model types into a QDataStream byte sequence and back. The sequence
 * carries no field names or tags, so each reader must take the fields in exactly the order and
 * width its writer used, and a change to one side needs the same change to the other. Larger types
 * are built from the operators of the smaller ones. Bad values are reported through the stream
 * status while the target is still filled in, so a caller has to check the status before using
 * what it read.
 */
#include "PfWire.h"

#include <cstring>

QDataStream &operator<<(QDataStream &s, const PfIp &v)
{
    // The address takes 16 raw bytes for either family, with no length in front, so the reader can
    // ask for a fixed count.
    s << v.af << v.prefix;
    s.writeRawData(reinterpret_cast<const char *>(v.bytes.data()), 16);
    return s;
}

QDataStream &operator>>(QDataStream &s, PfIp &v)
{
    s >> v.af >> v.prefix;
    // readRawData() reports a short read through its return value, so the status is set by hand
    // here.
    if (s.readRawData(reinterpret_cast<char *>(v.bytes.data()), 16) != 16)
        s.setStatus(QDataStream::ReadPastEnd);
    // Family 0 is the default, address-less value and skips the prefix check; an IPv4 value with
    // prefix 33 is rejected.
    if ((v.af != 0 && v.af != PF_AF_INET && v.af != PF_AF_INET6) || (v.af && v.prefix > v.maxPrefix()))
        s.setStatus(QDataStream::ReadCorruptData);
    return s;
}

QDataStream &operator<<(QDataStream &s, const PfAddr &v)
{
    // The address and the name are written whatever the kind is, which keeps the layout
    // independent of it.
    return s << quint8(v.kind) << v.neg << v.network << v.ip << v.name;
}

QDataStream &operator>>(QDataStream &s, PfAddr &v)
{
    quint8 kind = 0;
    s >> kind >> v.neg >> v.network >> v.ip >> v.name;
    // The bound is the last enumerator, so a kind added after UrpfFailed is refused until this
    // check names it.
    if (kind > PfAddr::UrpfFailed)
        s.setStatus(QDataStream::ReadCorruptData);
    v.kind = PfAddr::Kind(kind);
    return s;
}

QDataStream &operator<<(QDataStream &s, const PfPort &v)
{
    return s << v.op << v.a << v.b;
}

QDataStream &operator>>(QDataStream &s, PfPort &v)
{
    s >> v.op >> v.a >> v.b;
    if (v.op > PF_OP_RRG)
        s.setStatus(QDataStream::ReadCorruptData);
    return s;
}

QDataStream &operator<<(QDataStream &s, const PfRule &r)
{
    // Kernel counters and ids travel with the rule, while the table cache pointers and their
    // generation stay out because they mean something only inside one process. The quint64 casts
    // select a stream overload even where uint64_t is a different integer type of the same size.
    s << quint8(r.kind) << quint8(r.policy) << r.direction << r.log << r.quick << r.ifneg << r.ifname << r.af
      << r.proto << r.src << r.dst << r.sport << r.dport << r.hasUser << r.userOp << r.uid << r.flagsAny
      << r.flags << r.flagset << quint8(r.state) << qint32(r.maxSrcConn) << qint32(r.maxSrcConnRate)
      << qint32(r.maxSrcConnRateSeconds) << qint32(r.maxSrcStates) << qint32(r.maxSrcNodes)
      << qint32(r.maxStates) << r.sourceTrack << r.overloadTable << r.overloadFlush << r.label
      << qint32(r.icmpType) << qint32(r.icmpCode) << r.icmp6 << r.allowOpts << r.tag << r.tagged
      << r.probability << r.anchorCall << r.fragReassemble << qint32(r.maxMss) << r.noDf << r.randomId
      << qint32(r.minTtl) << r.hasRedirect << r.redirect << r.redirectPort << r.natPass << r.staticPort
      << r.dnpipe << r.dntype << r.cpid << r.cuid << quint64(r.id) << quint64(r.evaluations)
      << quint64(r.packets[0]) << quint64(r.packets[1]) << quint64(r.bytes[0]) << quint64(r.bytes[1])
      << r.statesCur << r.statesTot;
    return s;
}

QDataStream &operator>>(QDataStream &s, PfRule &r)
{
    quint8 kind = 0, policy = 0, state = 0;
    // The 64-bit counters need these temporaries because a quint64 reference cannot bind to a
    // uint64_t that is a distinct type; the enums are read as plain bytes so they can be
    // range-checked before the cast.
    qint32 maxSrcConn, rate, rateSec, maxSrcStates, maxSrcNodes, maxStates, icmpType, icmpCode, maxMss, minTtl;
    quint64 id, ev, p0, p1, b0, b1;
    s >> kind >> policy >> r.direction >> r.log >> r.quick >> r.ifneg >> r.ifname >> r.af >> r.proto >> r.src
        >> r.dst >> r.sport >> r.dport >> r.hasUser >> r.userOp >> r.uid >> r.flagsAny >> r.flags >> r.flagset
        >> state >> maxSrcConn >> rate >> rateSec >> maxSrcStates >> maxSrcNodes >> maxStates >> r.sourceTrack
        >> r.overloadTable >> r.overloadFlush >> r.label >> icmpType >> icmpCode >> r.icmp6 >> r.allowOpts
        >> r.tag >> r.tagged >> r.probability >> r.anchorCall >> r.fragReassemble >> maxMss >> r.noDf
        >> r.randomId >> minTtl >> r.hasRedirect >> r.redirect >> r.redirectPort >> r.natPass >> r.staticPort
        >> r.dnpipe >> r.dntype >> r.cpid >> r.cuid >> id >> ev >> p0 >> p1 >> b0 >> b1 >> r.statesCur
        >> r.statesTot;
    // Family 0 is accepted, since a rule need not name one. A negative rateSec is corrupt because
    // its unset value is 0, whereas the limits beside it use -1 for unset and pass through
    // unchecked.
    if (kind > PfRule::DummynetAnchor || policy > PfRule::PolicyReturnIcmp || state > PfRule::StateSynproxy
        || r.direction > PF_OUT || (r.af != 0 && r.af != PF_AF_INET && r.af != PF_AF_INET6) || rateSec < 0)
        s.setStatus(QDataStream::ReadCorruptData);
    r.kind = PfRule::Kind(kind);
    r.policy = PfRule::BlockPolicy(policy);
    r.state = PfRule::State(state);
    r.maxSrcConn = maxSrcConn;
    r.maxSrcConnRate = rate;
    r.maxSrcConnRateSeconds = rateSec;
    r.maxSrcStates = maxSrcStates;
    r.maxSrcNodes = maxSrcNodes;
    r.maxStates = maxStates;
    r.icmpType = icmpType;
    r.icmpCode = icmpCode;
    r.maxMss = maxMss;
    r.minTtl = minTtl;
    r.id = id;
    r.evaluations = ev;
    r.packets[0] = p0;
    r.packets[1] = p1;
    r.bytes[0] = b0;
    r.bytes[1] = b1;
    return s;
}

QDataStream &operator<<(QDataStream &s, const PfTableDef &v)
{
    return s << v.name << v.entries << v.defined;
}

QDataStream &operator>>(QDataStream &s, PfTableDef &v)
{
    return s >> v.name >> v.entries >> v.defined;
}

QDataStream &operator<<(QDataStream &s, const PfRulesetLoad &v)
{
    return s << v.anchor << v.rules << v.tables;
}

QDataStream &operator>>(QDataStream &s, PfRulesetLoad &v)
{
    // There are no checks at this level: a failure in a nested read stays on the shared stream and
    // so marks the whole load as bad.
    return s >> v.anchor >> v.rules >> v.tables;
}

QDataStream &operator<<(QDataStream &s, const PfLoadRequest &v)
{
    return s << v.rulesets << v.tableEntriesLimit << v.skipInterfaces;
}

QDataStream &operator>>(QDataStream &s, PfLoadRequest &v)
{
    // The limit is decoded after the rulesets and is not applied here; it reaches the caller as
    // plain data.
    return s >> v.rulesets >> v.tableEntriesLimit >> v.skipInterfaces;
}

QDataStream &operator<<(QDataStream &s, const PfPacket &v)
{
    return s << v.ifname << v.direction << v.af << v.proto << v.src << v.dst << v.sport << v.dport << v.tcpFlags
             << qint32(v.icmpType) << v.length << v.uid;
}

QDataStream &operator>>(QDataStream &s, PfPacket &v)
{
    qint32 icmp = -1;
    s >> v.ifname >> v.direction >> v.af >> v.proto >> v.src >> v.dst >> v.sport >> v.dport >> v.tcpFlags >> icmp
        >> v.length >> v.uid;
    v.icmpType = icmp;
    // A packet is stricter than a rule: it needs a concrete family and direction, and both
    // addresses must share that family, so an IPv4 packet with an IPv6 destination is corrupt.
    if ((v.af != PF_AF_INET && v.af != PF_AF_INET6) || v.src.af != v.af || v.dst.af != v.af
        || (v.direction != PF_IN && v.direction != PF_OUT))
        s.setStatus(QDataStream::ReadCorruptData);
    return s;
}

QDataStream &operator<<(QDataStream &s, const PfInjectResult &v)
{
    return s << v.pass << v.stateMatched << v.stateCreated << v.logged << v.overloaded << v.anchor << v.ruleNr;
}

QDataStream &operator>>(QDataStream &s, PfInjectResult &v)
{
    return s >> v.pass >> v.stateMatched >> v.stateCreated >> v.logged >> v.overloaded >> v.anchor >> v.ruleNr;
}

QDataStream &operator<<(QDataStream &s, const DnPipe &v)
{
    return s << v.nr << v.bandwidth << v.queueSlots << v.delay << v.plr;
}

QDataStream &operator>>(QDataStream &s, DnPipe &v)
{
    // Values are taken as read, with no range check, so any limits on them are up to the code that
    // uses the pipe.
    return s >> v.nr >> v.bandwidth >> v.queueSlots >> v.delay >> v.plr;
}

QDataStream &operator<<(QDataStream &s, const DnQueue &v)
{
    return s << v.nr << v.pipe << v.weight << v.queueSlots << v.plr;
}

QDataStream &operator>>(QDataStream &s, DnQueue &v)
{
    // The queue refers to its pipe by number alone, and nothing here tests that such a pipe
    // exists.
    return s >> v.nr >> v.pipe >> v.weight >> v.queueSlots >> v.plr;
}
