/*
 * Converts packet filter rules between three forms, the PfRule object, its ruleset text and the
 * fixed-size pf_rule record, and parses and matches the addresses, ports, protocols, flags and
 * ICMP types they are made of. pfRuleToRecord and pfRuleFromRecord must be changed as a pair,
 * because the second undoes choices of the first, such as folding anchor calls into plain actions.
 * The defaults of a pass rule come from effectiveState and effectiveFlags, so toText and the
 * record show the same values. Addresses are kept as network order bytes, while PfPort holds host
 * order numbers that are swapped on the way into and out of a record.
 */
#include "PfRule.h"

#include <QStringList>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

// The two numberings agree on IPv4 but not on IPv6, where the records use 30 and Linux uses 10, so
// a record family has to pass through here before inet_ntop sees it. Other values give AF_UNSPEC,
// which inet_ntop refuses.
int pfAfToNative(int af)
{
    if (af == PF_AF_INET)
        return AF_INET;
    if (af == PF_AF_INET6)
        return AF_INET6;
    return AF_UNSPEC;
}

// Other families become 0, the value pf_rule.af holds when a rule is bound to no family.
int pfAfFromNative(int af)
{
    if (af == AF_INET)
        return PF_AF_INET;
    if (af == AF_INET6)
        return PF_AF_INET6;
    return 0;
}

namespace {

void clearHostBits(PfIp *ip)
{
    const int bits = ip->maxPrefix();
    for (int i = 0; i < bits / 8; ++i) {
        const int keep = ip->prefix - i * 8;
        if (keep >= 8)
            continue;
        ip->bytes[size_t(i)] &= keep <= 0 ? 0 : uint8_t(0xFF << (8 - keep));
    }
}

// Takes digits only, so signs, spaces and hex are refused, while leading zeros pass: "007" gives
// 7. The limit of ten characters keeps the value inside long long, and the test against max keeps
// the cast to int exact. The output is written only on success.
bool parseUnsigned(const QString &text, int max, int *out)
{
    if (text.isEmpty() || text.size() > 10)
        return false;
    for (QChar c : text)
        if (!c.isDigit())
            return false;
    bool ok = false;
    const long long v = text.toLongLong(&ok);
    if (!ok || v > max)
        return false;
    *out = int(v);
    return true;
}

// IPv4 in the forms inet_net_pton takes: one to four dotted parts, with the
// prefix implied by the class of the first byte when none is written.
bool parseIPv4(const QString &addr, const QString &prefixText, PfIp *out)
{
    const QStringList parts = addr.split(QLatin1Char('.'));
    if (parts.isEmpty() || parts.size() > 4)
        return false;
    PfIp ip;
    ip.af = PF_AF_INET;
    for (int i = 0; i < parts.size(); ++i) {
        int v = 0;
        if (!parseUnsigned(parts[i], 255, &v))
            return false;
        ip.bytes[size_t(i)] = uint8_t(v);
    }
    if (!prefixText.isNull()) {
        int p = 0;
        if (!parseUnsigned(prefixText, 32, &p))
            return false;
        ip.prefix = uint8_t(p);
    } else if (parts.size() == 4) {
        ip.prefix = 32;
    } else {
        // Classful short form without a length: the class decides, but
        // never less than the bytes written.
        const int first = ip.bytes[0];
        int p = first >= 240 ? 32 : first >= 224 ? 4 : first >= 192 ? 24 : first >= 128 ? 16 : 8;
        // For "10.1" the class gives 8 and the two parts raise it to 16. "192.168" keeps its class
        // length of 24, and "224" goes from 4 up to 8.
        p = std::max(p, int(parts.size()) * 8);
        ip.prefix = uint8_t(p);
    }
    clearHostBits(&ip);
    *out = ip;
    return true;
}

} // namespace

// Splits at the first slash and lets a colon in the address decide for IPv6. A second slash ends
// up in the prefix text and fails the digit check there. The output is written only when the whole
// text was accepted.
bool parsePfIp(const QString &text, PfIp *out)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    const int slash = text.indexOf(QLatin1Char('/'));
    const QString addr = slash < 0 ? text : text.left(slash);
    const QString prefixText = slash < 0 ? QString() : text.mid(slash + 1);
    if (slash >= 0 && prefixText.isEmpty())
        return false;
    if (addr.contains(QLatin1Char(':'))) {
        PfIp ip;
        ip.af = PF_AF_INET6;
        const QByteArray raw = addr.toLatin1();
        // inet_pton takes no zone suffix, so "fe80::1%eth0" is refused.
        if (inet_pton(AF_INET6, raw.constData(), ip.bytes.data()) != 1)
            return false;
        ip.prefix = 128;
        if (!prefixText.isNull()) {
            int p = 0;
            if (!parseUnsigned(prefixText, 128, &p))
                return false;
            ip.prefix = uint8_t(p);
        }
        clearHostBits(&ip);
        *out = ip;
        return true;
    }
    return parseIPv4(addr, prefixText, out);
}

// The caller must provide 4 readable bytes for PF_AF_INET and 16 for other values of af. The
// prefix covers the full address, so there are no host bits to clear.
PfIp pfHostIp(uint8_t af, const uint8_t *bytes)
{
    PfIp ip;
    ip.af = af;
    std::memcpy(ip.bytes.data(), bytes, af == PF_AF_INET ? 4 : 16);
    ip.prefix = af == PF_AF_INET ? 32 : 128;
    return ip;
}

// XOR leaves the bits in which the two addresses differ, and the mask drops those past this
// block's prefix. Of the argument only the family and the address bytes count, not its prefix. A
// /20 gives m0 its top 20 bits and m1 zero, which skips the second half; a /72 gives a full m0 and
// the top 8 bits of m1.
bool PfIp::contains(const PfIp &ip) const
{
    if (ip.af != af)
        return false;
    // Whole-word compares under the mask: this runs once per rule and packet.
    auto word = [](const uint8_t *b) {
        uint64_t v;
        // memcpy allows an unaligned source. On a little-endian host the swap puts the first
        // address byte on top, where the masks start.
        std::memcpy(&v, b, 8);
        return __builtin_bswap64(v);
    };
    // Both ends need their own branch: shifting a 64-bit value by 64 is undefined, and the count
    // for m1 is negative when the prefix is below 64.
    auto maskOf = [](int bits) { return bits <= 0 ? 0ull : bits >= 64 ? ~0ull : ~0ull << (64 - bits); };
    const uint64_t m0 = maskOf(prefix), m1 = maskOf(int(prefix) - 64);
    if ((word(bytes.data()) ^ word(ip.bytes.data())) & m0)
        return false;
    return m1 == 0 || !((word(bytes.data() + 8) ^ word(ip.bytes.data() + 8)) & m1);
}

QString PfIp::toString(bool alwaysPrefix) const
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(pfAfToNative(af), bytes.data(), buf, sizeof buf))
        return QStringLiteral("?");
    QString s = QString::fromLatin1(buf);
    if (alwaysPrefix || prefix != maxPrefix())
        s += QLatin1Char('/') + QString::number(prefix);
    return s;
}

// The parentheses are what tells the two interface kinds apart in text: "(eth0:network)" is DynIf
// and "eth0:network" is IfAddr.
QString PfAddr::toString() const
{
    QString s = neg ? QStringLiteral("! ") : QString();
    switch (kind) {
    case Any: return s + QStringLiteral("any");
    case Block: return s + ip.toString();
    case Table: return s + QLatin1Char('<') + name + QLatin1Char('>');
    case DynIf: return s + QLatin1Char('(') + name + (network ? QStringLiteral(":network") : QString()) + QLatin1Char(')');
    case IfAddr: return s + name + (network ? QStringLiteral(":network") : QString());
    case NoRoute: return s + QStringLiteral("no-route");
    case UrpfFailed: return s + QStringLiteral("urpf-failed");
    }
    return s;
}

// The argument and both bounds are in host byte order. With a = 100 and b = 200, PF_OP_RRG takes
// 100 to 200, PF_OP_IRG takes 101 to 199, and PF_OP_XRG takes what lies below 100 or above 200. An
// operator not listed matches nothing.
bool PfPort::matches(uint16_t p) const
{
    switch (op) {
    case PF_OP_NONE: return true;
    case PF_OP_EQ: return p == a;
    case PF_OP_NE: return p != a;
    case PF_OP_LT: return p < a;
    case PF_OP_LE: return p <= a;
    case PF_OP_GT: return p > a;
    case PF_OP_GE: return p >= a;
    case PF_OP_RRG: return p >= a && p <= b;
    case PF_OP_IRG: return p > a && p < b;
    case PF_OP_XRG: return p < a || p > b;
    }
    return false;
}

// PF_OP_NONE gives an empty string, so toText tests the operator before adding a word. It also
// relies on the five leading characters "port " when it writes a user comparison.
QString PfPort::toString() const
{
    const QString A = QString::number(a), B = QString::number(b);
    switch (op) {
    case PF_OP_EQ: return QStringLiteral("port = ") + A;
    case PF_OP_NE: return QStringLiteral("port != ") + A;
    case PF_OP_LT: return QStringLiteral("port < ") + A;
    case PF_OP_LE: return QStringLiteral("port <= ") + A;
    case PF_OP_GT: return QStringLiteral("port > ") + A;
    case PF_OP_GE: return QStringLiteral("port >= ") + A;
    case PF_OP_RRG: return QStringLiteral("port ") + A + QLatin1Char(':') + B;
    case PF_OP_IRG: return QStringLiteral("port ") + A + QStringLiteral(" >< ") + B;
    case PF_OP_XRG: return QStringLiteral("port ") + A + QStringLiteral(" <> ") + B;
    }
    return {};
}

namespace {

struct ProtoName {
    uint8_t number;
    const char *name;
};
// The names the rule editor offers, so listings read the same with or
// without a protocol database.
constexpr ProtoName kProtos[] = {
    {1, "icmp"}, {2, "igmp"}, {4, "ipencap"}, {6, "tcp"}, {17, "udp"}, {41, "ipv6"},
    {43, "ipv6-route"}, {44, "ipv6-frag"}, {47, "gre"}, {50, "esp"}, {51, "ah"},
    {58, "ipv6-icmp"}, {59, "ipv6-nonxt"}, {60, "ipv6-opts"}, {89, "ospf"}, {103, "pim"},
    {112, "vrrp"}, {132, "sctp"},
};

} // namespace

// The built-in table goes before the system database. When the lookup fails, also for an entry too
// big for the buffer, the plain number is returned, which pfProtoNumber can read back.
QString pfProtoName(uint8_t proto)
{
    for (const ProtoName &p : kProtos)
        if (p.number == proto)
            return QString::fromLatin1(p.name);
    protoent ent{};
    protoent *res = nullptr;
    char buf[1024];
    if (getprotobynumber_r(proto, &ent, buf, sizeof buf, &res) == 0 && res)
        return QString::fromLatin1(res->p_name);
    return QString::number(proto);
}

// Numbers from 0 to 255 are taken first, without asking whether the protocol has a name. Names in
// the built-in table match by exact case, and the range test on p_proto keeps the cast to 8 bits
// exact.
bool pfProtoNumber(const QString &name, uint8_t *proto)
{
    int n = 0;
    if (parseUnsigned(name, 255, &n)) {
        *proto = uint8_t(n);
        return true;
    }
    const QByteArray raw = name.toLatin1();
    for (const ProtoName &p : kProtos)
        if (raw == p.name) {
            *proto = p.number;
            return true;
        }
    protoent ent{};
    protoent *res = nullptr;
    char buf[1024];
    if (getprotobyname_r(raw.constData(), &ent, buf, sizeof buf, &res) == 0 && res && res->p_proto >= 0
        && res->p_proto <= 255) {
        *proto = uint8_t(res->p_proto);
        return true;
    }
    return false;
}

namespace {
// The position of a letter is its bit number, in the order of the TH_ values: F is 0x01, S is
// 0x02, A is 0x10 and W is 0x80. Reordering the letters changes both writing and parsing.
constexpr char kFlagLetters[] = "FSRPAUEW";
}

QString pfFlagsText(uint8_t flags)
{
    QString s;
    for (int i = 0; i < 8; ++i)
        if (flags & (1 << i))
            s += QLatin1Char(kFlagLetters[i]);
    return s;
}

// "SA" gives 0x02 | 0x10 = 0x12. Repeated letters change nothing, and an empty text succeeds with
// 0.
bool pfParseFlags(const QString &text, uint8_t *flags)
{
    uint8_t f = 0;
    for (QChar c : text) {
        const char *hit = std::strchr(kFlagLetters, c.toLatin1());
        // strchr also finds the terminator when asked for zero, and toLatin1 returns zero for a
        // character outside Latin-1. Without the second test such a character would shift to bit
        // 8, vanish in the cast and be accepted unnoticed.
        if (!hit || c.toLatin1() == 0)
            return false;
        f |= uint8_t(1 << (hit - kFlagLetters));
    }
    *flags = f;
    return true;
}

// An anchor call belongs to the same section as the rules it stands among. Pass, Block and
// AnchorCall reach the default and form the filter section.
PfRule::Section PfRule::section() const
{
    switch (kind) {
    case Scrub: case ScrubAnchor: return SecScrub;
    case Nat: case NoNat: case Binat: case NatAnchor: return SecNat;
    case Rdr: case NoRdr: case RdrAnchor: return SecRdr;
    case Dummynet: case NoDummynet: case DummynetAnchor: return SecDummynet;
    default: return SecFilter;
    }
}

// StateNone and StateDefault are different: on a pass rule the first switches state keeping off,
// while the second resolves to keep state.
PfRule::State PfRule::effectiveState() const
{
    if (state != StateDefault)
        return state;
    return kind == Pass ? StateKeep : StateNone;
}

// Returns false when no flag test applies and then leaves both outputs untouched. flagsAny wins
// over a written flagset, and a written flagset wins over the default. That default is S/SA, SYN
// set and ACK clear, and it needs StateDefault. Protocol 0 gets it too, since such a rule can
// match TCP.
bool PfRule::effectiveFlags(uint8_t *f, uint8_t *fs) const
{
    if (flagsAny)
        return false;
    if (flagset) {
        *f = flags;
        *fs = flagset;
        return true;
    }
    // Stateful pass rules on TCP match only the opening packet by default.
    if (kind == Pass && state == StateDefault && (proto == 0 || proto == IPPROTO_TCP)) {
        *f = TH_SYN;
        *fs = TH_SYN | TH_ACK;
        return true;
    }
    return false;
}

namespace {

struct IcmpName {
    int type;
    const char *name;
};
// The two tables stay separate because the numbers clash: 3 is "unreach" here but "timex" in the
// ICMPv6 table.
constexpr IcmpName kIcmpTypes[] = {
    {0, "echorep"}, {3, "unreach"}, {4, "squench"}, {5, "redir"}, {6, "althost"}, {8, "echoreq"},
    {9, "routeradv"}, {10, "routersol"}, {11, "timex"}, {12, "paramprob"}, {13, "timereq"},
    {14, "timerep"}, {15, "inforeq"}, {16, "inforep"}, {17, "maskreq"}, {18, "maskrep"},
};
constexpr IcmpName kIcmp6Types[] = {
    {1, "unreach"}, {2, "toobig"}, {3, "timex"}, {4, "paramprob"}, {128, "echoreq"},
    {129, "echorep"}, {130, "groupqry"}, {131, "listqry"}, {132, "listenrep"}, {133, "routersol"},
    {134, "routeradv"}, {135, "neighbrsol"}, {136, "neighbradv"}, {137, "redir"}, {143, "listenrepv2"},
};

QString icmpTypeName(int type, bool v6)
{
    if (v6) {
        for (const IcmpName &n : kIcmp6Types)
            if (n.type == type)
                return QString::fromLatin1(n.name);
    } else {
        for (const IcmpName &n : kIcmpTypes)
            if (n.type == type)
                return QString::fromLatin1(n.name);
    }
    return QString::number(type);
}

QString quoted(const QString &s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

} // namespace

// A number up to 255 is accepted even if neither table names it. For names the family decides, so
// "echoreq" gives 8 for ICMP and 128 for ICMPv6.
bool pfIcmpTypeNumber(const QString &name, bool v6, int *type)
{
    if (parseUnsigned(name, 255, type))
        return true;
    const QByteArray raw = name.toLatin1();
    if (v6) {
        for (const IcmpName &n : kIcmp6Types)
            if (raw == n.name)
                return (*type = n.type), true;
    } else {
        for (const IcmpName &n : kIcmpTypes)
            if (raw == n.name)
                return (*type = n.type), true;
    }
    return false;
}

// Collects words and joins them with single spaces, so the order of the blocks below is the word
// order of the rule. Resolved defaults are written out: a plain pass rule reads "pass all flags
// S/SA keep state". sameRule compares this text, so a new field that matters to a rule's identity
// has to appear here or in the comparison there.
QString PfRule::toText() const
{
    QStringList w;
    switch (kind) {
    case Pass: w << QStringLiteral("pass"); break;
    case Block:
        switch (policy) {
        case PolicyReturn: w << QStringLiteral("block return"); break;
        case PolicyReturnRst: w << QStringLiteral("block return-rst"); break;
        case PolicyReturnIcmp: w << QStringLiteral("block return-icmp"); break;
        default: w << QStringLiteral("block drop"); break;
        }
        break;
    case Scrub: w << QStringLiteral("scrub"); break;
    case Nat: w << QStringLiteral("nat"); break;
    case NoNat: w << QStringLiteral("no nat"); break;
    case Rdr: w << QStringLiteral("rdr"); break;
    case NoRdr: w << QStringLiteral("no rdr"); break;
    case Binat: w << QStringLiteral("binat"); break;
    case Dummynet: w << QStringLiteral("dummynet"); break;
    case NoDummynet: w << QStringLiteral("no dummynet"); break;
    case AnchorCall: w << QStringLiteral("anchor") << quoted(anchorCall); break;
    case ScrubAnchor: w << QStringLiteral("scrub-anchor") << quoted(anchorCall); break;
    case NatAnchor: w << QStringLiteral("nat-anchor") << quoted(anchorCall); break;
    case RdrAnchor: w << QStringLiteral("rdr-anchor") << quoted(anchorCall); break;
    case DummynetAnchor: w << QStringLiteral("dummynet-anchor") << quoted(anchorCall); break;
    }
    if (natPass)
        w << QStringLiteral("pass");
    if (direction == PF_IN)
        w << QStringLiteral("in");
    else if (direction == PF_OUT)
        w << QStringLiteral("out");
    if (log == 1)
        w << QStringLiteral("log");
    else if (log == 2)
        w << QStringLiteral("log (user)");
    else if (log == 3)
        w << QStringLiteral("log (all)");
    if (quick)
        w << QStringLiteral("quick");
    if (!ifname.isEmpty())
        w << QStringLiteral("on") << (ifneg ? QStringLiteral("! ") + ifname : ifname);
    if (af == PF_AF_INET)
        w << QStringLiteral("inet");
    else if (af == PF_AF_INET6)
        w << QStringLiteral("inet6");
    if (proto)
        w << QStringLiteral("proto") << pfProtoName(proto);
    // "all" is short for any source to any destination without ports. A negated "any" or a single
    // port operator needs the long form.
    if (src.kind == PfAddr::Any && !src.neg && dst.kind == PfAddr::Any && !dst.neg && sport.op == PF_OP_NONE
        && dport.op == PF_OP_NONE) {
        w << QStringLiteral("all");
    } else {
        w << QStringLiteral("from") << src.toString();
        if (sport.op != PF_OP_NONE)
            w << sport.toString();
        w << QStringLiteral("to") << dst.toString();
        if (dport.op != PF_OP_NONE)
            w << dport.toString();
    }
    if (hasUser) {
        // A PfPort is borrowed to write the comparison, and mid(5) cuts its leading "port ", which
        // turns "port > 500" into "> 500".
        PfPort u;
        u.op = userOp;
        u.a = uint16_t(uid);
        w << QStringLiteral("user") << (userOp == PF_OP_EQ ? QStringLiteral("= ") + QString::number(uid)
                                                           : u.toString().mid(5));
    }
    // "flags any" has to be spelled out, because a pass rule without a flags word would stand for
    // the S/SA default.
    uint8_t f = 0, fs = 0;
    if (effectiveFlags(&f, &fs))
        w << QStringLiteral("flags") << pfFlagsText(f) + QLatin1Char('/') + pfFlagsText(fs);
    else if (flagsAny)
        w << QStringLiteral("flags any");
    if (icmpType >= 0) {
        w << (icmp6 ? QStringLiteral("icmp6-type") : QStringLiteral("icmp-type")) << icmpTypeName(icmpType, icmp6);
        if (icmpCode >= 0)
            w << QStringLiteral("code") << QString::number(icmpCode);
    }
    if (kind == Pass || kind == Block) {
        const State st = effectiveState();
        if (st == StateKeep)
            w << QStringLiteral("keep state");
        else if (st == StateModulate)
            w << QStringLiteral("modulate state");
        else if (st == StateSynproxy)
            w << QStringLiteral("synproxy state");
        else if (state == StateNone && kind == Pass)
            w << QStringLiteral("no state");
        // A negative limit means not set, so a limit of 0 is still written.
        QStringList opts;
        if (maxStates >= 0)
            opts << QStringLiteral("max %1").arg(maxStates);
        if (sourceTrack)
            opts << QStringLiteral("source-track rule");
        if (maxSrcNodes >= 0)
            opts << QStringLiteral("max-src-nodes %1").arg(maxSrcNodes);
        if (maxSrcStates >= 0)
            opts << QStringLiteral("max-src-states %1").arg(maxSrcStates);
        if (maxSrcConn >= 0)
            opts << QStringLiteral("max-src-conn %1").arg(maxSrcConn);
        if (maxSrcConnRate >= 0)
            opts << QStringLiteral("max-src-conn-rate %1/%2").arg(maxSrcConnRate).arg(maxSrcConnRateSeconds);
        if (!overloadTable.isEmpty())
            opts << QStringLiteral("overload <") + overloadTable + QLatin1Char('>')
                        + (overloadFlush == 2 ? QStringLiteral(" flush global")
                                              : overloadFlush == 1 ? QStringLiteral(" flush") : QString());
        // The options are appended to the last word instead of being added as a new one, giving
        // for example "keep state (max 10, source-track rule)".
        if (!opts.isEmpty())
            w.last() += QStringLiteral(" (") + opts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (kind == Scrub || kind == ScrubAnchor) {
        if (noDf)
            w << QStringLiteral("no-df");
        if (minTtl >= 0)
            w << QStringLiteral("min-ttl %1").arg(minTtl);
        if (maxMss >= 0)
            w << QStringLiteral("max-mss %1").arg(maxMss);
        if (randomId)
            w << QStringLiteral("random-id");
        w << QStringLiteral("fragment reassemble");
    }
    if (allowOpts)
        w << QStringLiteral("allow-opts");
    if (kind == Dummynet) {
        if (dntype == DN_IS_QUEUE)
            w << QStringLiteral("queue %1").arg(dnpipe);
        else
            w << QStringLiteral("pipe %1").arg(dnpipe);
    }
    if (!label.isEmpty())
        w << QStringLiteral("label") << quoted(label);
    if (!tag.isEmpty())
        w << QStringLiteral("tag") << tag;
    if (!tagged.isEmpty())
        w << QStringLiteral("tagged") << tagged;
    // The value is a fraction, so 0.25 is written as "25%", and 0 means that no probability was
    // given.
    if (probability > 0)
        w << QStringLiteral("probability %1%").arg(probability * 100.0, 0, 'g', 6);
    if (hasRedirect) {
        // The target port is written without "=", as "port 8080" or "port 8000:8010", unlike the
        // form PfPort::toString uses. Other operators add nothing here.
        w << QStringLiteral("->") << redirect.toString();
        if (redirectPort.op == PF_OP_EQ)
            w << QStringLiteral("port %1").arg(redirectPort.a);
        else if (redirectPort.op == PF_OP_RRG)
            w << QStringLiteral("port %1:%2").arg(redirectPort.a).arg(redirectPort.b);
        if (staticPort)
            w << QStringLiteral("static-port");
    }
    return w.join(QLatin1Char(' '));
}

// Creator, id and counters play no part in the comparison. Text alone is not enough, because it
// shows resolved values: on a UDP pass rule StateDefault and StateKeep both read "keep state", and
// only the comparison of state tells them apart.
bool PfRule::sameRule(const PfRule &o) const
{
    PfRule a = *this, b = o;
    for (PfRule *r : {&a, &b}) {
        r->cpid = 0;
        r->cuid = 0;
        r->id = 0;
        r->evaluations = 0;
        r->packets[0] = r->packets[1] = r->bytes[0] = r->bytes[1] = 0;
        r->statesCur = r->statesTot = 0;
        r->userName.clear();
    }
    return a.toText() == b.toText() && a.kind == b.kind && a.src == b.src && a.dst == b.dst && a.sport == b.sport
        && a.dport == b.dport && a.state == b.state && a.flagset == b.flagset && a.flags == b.flags;
}

namespace {

// An anchor call gets the action of its section's ordinary rule, so the action alone cannot tell
// the two apart. pfRuleFromRecord needs the anchor call string for that.
uint8_t recordAction(PfRule::Kind k)
{
    switch (k) {
    case PfRule::Pass: case PfRule::AnchorCall: return PF_PASS;
    case PfRule::Block: return PF_DROP;
    case PfRule::Scrub: case PfRule::ScrubAnchor: return PF_SCRUB;
    case PfRule::Nat: case PfRule::NatAnchor: return PF_NAT;
    case PfRule::NoNat: return PF_NONAT;
    case PfRule::Binat: return PF_BINAT;
    case PfRule::Rdr: case PfRule::RdrAnchor: return PF_RDR;
    case PfRule::NoRdr: return PF_NORDR;
    case PfRule::Dummynet: case PfRule::DummynetAnchor: return PF_DUMMYNET;
    case PfRule::NoDummynet: return PF_NODUMMYNET;
    }
    return PF_PASS;
}

// Any is stored as an address with a zero mask, which is how addrFromRecord recognizes it. DynIf
// and IfAddr share one record type, so both come back as DynIf. The ports are stored in network
// byte order.
void addrToRecord(const PfAddr &a, const PfPort &p, uint8_t af, pf_rule_addr *r)
{
    std::memset(r, 0, sizeof *r);
    r->neg = a.neg;
    switch (a.kind) {
    case PfAddr::Any: r->type = PF_ADDR_ADDRMASK; break;
    case PfAddr::Block: {
        r->type = PF_ADDR_ADDRMASK;
        std::memcpy(r->addr.addr8, a.ip.bytes.data(), 16);
        const int bits = a.ip.prefix;
        const int total = af == PF_AF_INET6 || a.ip.af == PF_AF_INET6 ? 16 : 4;
        for (int i = 0; i < total; ++i) {
            // Builds the netmask byte by byte: a prefix of 20 leaves 20, 12, 4 and -4 bits, which
            // gives FF FF F0 00.
            const int keep = bits - i * 8;
            r->mask.addr8[i] = keep >= 8 ? 0xFF : keep <= 0 ? 0 : uint8_t(0xFF << (8 - keep));
        }
        break;
    }
    case PfAddr::Table:
        r->type = PF_ADDR_TABLE;
        // The record was zeroed above and one byte is held back, so a name is cut to 31 characters
        // and stays terminated.
        std::strncpy(r->tblname, a.name.toLatin1().constData(), sizeof r->tblname - 1);
        break;
    case PfAddr::DynIf:
    case PfAddr::IfAddr:
        r->type = PF_ADDR_DYNIFTL;
        r->iflags = a.network ? 1 : 0;
        std::strncpy(r->tblname, a.name.toLatin1().constData(), sizeof r->tblname - 1);
        break;
    case PfAddr::NoRoute: r->type = PF_ADDR_NOROUTE; break;
    case PfAddr::UrpfFailed: r->type = PF_ADDR_URPFFAILED; break;
    }
    r->port_op = p.op;
    r->port[0] = htons(p.a);
    r->port[1] = htons(p.b);
}

void addrFromRecord(const pf_rule_addr &r, uint8_t af, PfAddr *a, PfPort *p)
{
    *a = PfAddr();
    a->neg = r.neg != 0;
    // One byte longer than the field and zeroed, so a name that fills the 32 bytes without a
    // terminator still ends.
    char name[sizeof r.tblname + 1] = {};
    std::memcpy(name, r.tblname, sizeof r.tblname);
    switch (r.type) {
    case PF_ADDR_TABLE:
        a->kind = PfAddr::Table;
        a->name = QString::fromLatin1(name);
        break;
    case PF_ADDR_DYNIFTL:
        a->kind = PfAddr::DynIf;
        a->network = r.iflags & 1;
        a->name = QString::fromLatin1(name);
        break;
    case PF_ADDR_NOROUTE: a->kind = PfAddr::NoRoute; break;
    case PF_ADDR_URPFFAILED: a->kind = PfAddr::UrpfFailed; break;
    default: {
        // Counts the leading one bits of the mask and stops at the first zero: FF FF F0 00 gives 8
        // + 8 + 4 = 20. Bits set after a gap are ignored.
        int bits = 0;
        for (int i = 0; i < 16; ++i) {
            uint8_t m = r.mask.addr8[i];
            while (m & 0x80) {
                ++bits;
                m = uint8_t(m << 1);
            }
            if (r.mask.addr8[i] != 0xFF)
                break;
        }
        // With no mask bits the address bytes do not matter, so a block written with prefix 0 also
        // comes back as Any.
        if (bits == 0) {
            a->kind = PfAddr::Any;
            break;
        }
        a->kind = PfAddr::Block;
        // A family other than PF_AF_INET6, 0 included, is read as IPv4, and the twelve bytes
        // behind the address are cleared so that they cannot upset a comparison.
        a->ip.af = af == PF_AF_INET6 ? PF_AF_INET6 : PF_AF_INET;
        std::memcpy(a->ip.bytes.data(), r.addr.addr8, 16);
        if (a->ip.af == PF_AF_INET)
            std::memset(a->ip.bytes.data() + 4, 0, 12);
        // An IPv4 record with more than four mask bytes set would count past 32, so the prefix is
        // capped before the host bits are cleared with it.
        a->ip.prefix = uint8_t(std::min(bits, a->ip.maxPrefix()));
        clearHostBits(&a->ip);
        break;
    }
    }
    // PF_OP_RRG is the highest operator; larger values are turned into PF_OP_NONE.
    p->op = r.port_op <= PF_OP_RRG ? r.port_op : uint8_t(PF_OP_NONE);
    p->a = ntohs(r.port[0]);
    p->b = ntohs(r.port[1]);
}

// Cuts to size - 1 bytes of UTF-8 and terminates, so a 64-byte label holds 63. The size must be at
// least 1, or the subtraction wraps around.
void copyText(char *dst, size_t size, const QString &s)
{
    const QByteArray raw = s.toUtf8();
    const size_t n = std::min(size - 1, size_t(raw.size()));
    std::memcpy(dst, raw.constData(), n);
    dst[n] = 0;
}

// strnlen stops at the end of the field, so text that fills it without a terminator is read in
// full and not beyond.
QString textOf(const char *src, size_t size)
{
    return QString::fromUtf8(src, qsizetype(strnlen(src, size)));
}

} // namespace

// Zeroing first leaves padding and unset fields at 0. The record has no fields for the block
// policy, the redirect target, tags or state limits, so these do not survive a round trip.
void pfRuleToRecord(const PfRule &rule, pf_rule *r)
{
    std::memset(r, 0, sizeof *r);
    addrToRecord(rule.src, rule.sport, rule.af, &r->src);
    addrToRecord(rule.dst, rule.dport, rule.af, &r->dst);
    copyText(r->label, sizeof r->label, rule.label);
    copyText(r->ifname, sizeof r->ifname, rule.ifname);
    r->evaluations = rule.evaluations;
    r->packets[0] = rule.packets[0];
    r->packets[1] = rule.packets[1];
    r->bytes[0] = rule.bytes[0];
    r->bytes[1] = rule.bytes[1];
    r->rule_id = rule.id;
    r->dnpipe = rule.dnpipe;
    r->dntype = rule.dntype;
    r->cpid = rule.cpid;
    r->cuid = rule.cuid;
    r->states_cur = rule.statesCur;
    r->states_tot = rule.statesTot;
    r->action = recordAction(rule.kind);
    r->direction = rule.direction;
    r->log = rule.log;
    r->quick = rule.quick;
    // Keep, modulate and synproxy all become 1; the record tells only whether state is kept.
    r->keep_state = rule.effectiveState() == PfRule::StateNone ? 0 : 1;
    r->af = rule.af;
    r->proto = rule.proto;
    uint8_t f = 0, fs = 0;
    // Stores the resolved flags, so a default pass rule carries 0x02 in flags and 0x12 in flagset.
    // Otherwise flagset stays 0, which on a pass rule is read back as "flags any".
    if (rule.effectiveFlags(&f, &fs)) {
        r->flags = f;
        r->flagset = fs;
    }
}

// The anchor call may be null; otherwise it must be terminated or point to 1024 readable bytes,
// the size of pfioc_rule.anchor_call. The counters, rule_id, cpid, cuid and state counts of the
// record are not copied, so a caller that needs them has to take them over itself.
PfRule pfRuleFromRecord(const pf_rule &r, const char *anchorCall)
{
    PfRule rule;
    const QString call = anchorCall ? textOf(anchorCall, 1024) : QString();
    const bool isCall = !call.isEmpty();
    switch (r.action) {
    case PF_PASS: rule.kind = isCall ? PfRule::AnchorCall : PfRule::Pass; break;
    case PF_DROP: rule.kind = PfRule::Block; break;
    case PF_SCRUB: rule.kind = isCall ? PfRule::ScrubAnchor : PfRule::Scrub; break;
    case PF_NAT: rule.kind = isCall ? PfRule::NatAnchor : PfRule::Nat; break;
    case PF_NONAT: rule.kind = PfRule::NoNat; break;
    case PF_BINAT: rule.kind = PfRule::Binat; break;
    case PF_RDR: rule.kind = isCall ? PfRule::RdrAnchor : PfRule::Rdr; break;
    case PF_NORDR: rule.kind = PfRule::NoRdr; break;
    case PF_DUMMYNET: rule.kind = isCall ? PfRule::DummynetAnchor : PfRule::Dummynet; break;
    case PF_NODUMMYNET: rule.kind = PfRule::NoDummynet; break;
    // An action without a rule kind here, such as PF_SYNPROXY_DROP, is read as a block rule and
    // not as a pass.
    default: rule.kind = PfRule::Block; break;
    }
    rule.anchorCall = call;
    // Has to come before the two address conversions, which choose between IPv4 and IPv6 by this
    // value.
    rule.af = (r.af == PF_AF_INET || r.af == PF_AF_INET6) ? r.af : 0;
    addrFromRecord(r.src, rule.af, &rule.src, &rule.sport);
    addrFromRecord(r.dst, rule.af, &rule.dst, &rule.dport);
    rule.label = textOf(r.label, sizeof r.label);
    rule.ifname = textOf(r.ifname, sizeof r.ifname);
    // An out-of-range direction becomes PF_INOUT, and an out-of-range log value on the next line
    // becomes plain logging.
    rule.direction = r.direction <= PF_OUT ? r.direction : uint8_t(PF_INOUT);
    rule.log = r.log <= 3 ? r.log : 1;
    rule.quick = r.quick != 0;
    rule.proto = r.proto;
    rule.dnpipe = r.dnpipe;
    rule.dntype = r.dntype;
    // A pass rule without a flagset must be marked as flagsAny, or effectiveFlags would give it
    // the S/SA default that the record does not have.
    if (r.flagset) {
        rule.flags = r.flags;
        rule.flagset = r.flagset;
    } else if (rule.kind == PfRule::Pass) {
        rule.flagsAny = true;
    }
    // Needed because StateDefault on a pass rule resolves to keep state. A nonzero keep_state
    // needs no such step for the same reason.
    if (rule.kind == PfRule::Pass && !r.keep_state)
        rule.state = PfRule::StateNone;
    return rule;
}
