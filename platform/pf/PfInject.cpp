/*
 * Builds a packet description from command-line words and words the outcome of its evaluation as
 * one line. pfParsePacketArgs collects options first and leaves the endpoints to the end, because
 * the address family they settle decides the final protocol number. On failure the packet may be
 * partly filled.
 */
#include "PfInject.h"

namespace {

// One colon separates an IPv4 address from its port. Two or more without brackets are taken as a
// bare IPv6 address with no port, so "2001:db8::1" stays whole.
bool parseEndpoint(const QString &text, PfIp *ip, uint16_t *port)
{
    QString addr = text, portText;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = int(text.indexOf(QLatin1Char(']')));
        if (close < 0)
            return false;
        addr = text.mid(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != QLatin1Char(':'))
                return false;
            portText = text.mid(close + 2);
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        const int colon = int(text.indexOf(QLatin1Char(':')));
        addr = text.left(colon);
        portText = text.mid(colon + 1);
    }
    // A packet has a single host at each end, so a prefix shorter than the family's maximum is
    // refused.
    if (!parsePfIp(addr, ip) || ip->prefix != ip->maxPrefix())
        return false;
    *port = 0;
    // Null means no port was written, and the port stays 0.
    if (!portText.isNull()) {
        bool ok = false;
        const uint v = portText.toUInt(&ok);
        if (!ok || v > 65535)
            return false;
        *port = uint16_t(v);
    }
    return true;
}

} // namespace

bool pfParsePacketArgs(const QStringList &args, PfPacket *p, QString *error)
{
    *p = PfPacket();
    p->ifname = QStringLiteral("en0");
    bool flagsGiven = false;
    QStringList rest;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // A word that is not a known option is kept as an endpoint. "-x" thus fails later through
        // the endpoint check, not with a message of its own.
        const bool takesValue = a.size() == 2 && a.startsWith(QLatin1Char('-')) && QStringLiteral("idpftlu").contains(a[1]);
        if (!takesValue) {
            rest << a;
            continue;
        }
        if (i + 1 >= args.size()) {
            *error = QStringLiteral("%1 needs a value").arg(a);
            return false;
        }
        const QString v = args[++i];
        bool ok = true;
        switch (a[1].toLatin1()) {
        case 'i':
            p->ifname = v;
            // Interface names are limited to 15 characters.
            ok = !v.isEmpty() && v.size() < 16;
            break;
        case 'd':
            ok = v == QLatin1String("in") || v == QLatin1String("out");
            p->direction = v == QLatin1String("out") ? PF_OUT : PF_IN;
            break;
        case 'p':
            ok = pfProtoNumber(v, &p->proto);
            break;
        case 'f':
            ok = pfParseFlags(v, &p->tcpFlags);
            flagsGiven = true;
            break;
        case 't':
            // The family is still unknown here, so both lookups are tried; a name that both accept
            // gets the number from the first.
            ok = pfIcmpTypeNumber(v, false, &p->icmpType) || pfIcmpTypeNumber(v, true, &p->icmpType);
            break;
        case 'l':
            p->length = v.toUInt(&ok);
            ok &= p->length <= 65535;
            break;
        case 'u':
            p->uid = v.toLongLong(&ok);
            // The 64-bit signed value lets negative numbers and those beyond 32 bits be seen and
            // refused. "&=" keeps an earlier parse failure.
            ok &= p->uid >= 0 && p->uid <= 0xFFFFFFFFll;
            break;
        }
        if (!ok) {
            *error = QStringLiteral("bad value for %1: %2").arg(a, v);
            return false;
        }
    }
    // The count is tested first, since the calls after it index both words.
    if (rest.size() != 2 || !parseEndpoint(rest[0], &p->src, &p->sport) || !parseEndpoint(rest[1], &p->dst, &p->dport)
        || p->src.af != p->dst.af) {
        *error = QStringLiteral("need a source and a destination of one family");
        return false;
    }
    p->af = p->src.af;
    // ICMP has its own protocol number for IPv6, so "icmp" between IPv6 hosts becomes 58.
    if (p->proto == 1 && p->af == PF_AF_INET6)
        p->proto = 58;
    // A TCP packet without -f is treated as the opening of a connection. Flags given explicitly
    // are kept, even when they come out as zero.
    if (!flagsGiven && p->proto == 6)
        p->tcpFlags = TH_SYN;
    return true;
}

// A matched state hides the rule number, and "default" means neither applied. A pass by rule 3 of
// the main ruleset that makes a state reads "pass rule /@3 state-created".
QString pfInjectResultText(const PfInjectResult &r)
{
    QStringList words;
    words << (r.pass ? QStringLiteral("pass") : QStringLiteral("block"));
    if (r.stateMatched)
        words << QStringLiteral("state");
    else if (r.ruleNr >= 0)
        words << QStringLiteral("rule %1@%2").arg(r.anchor.isEmpty() ? QStringLiteral("/") : r.anchor).arg(r.ruleNr);
    else
        words << QStringLiteral("default");
    if (r.stateCreated)
        words << QStringLiteral("state-created");
    if (r.overloaded)
        words << QStringLiteral("overload");
    if (r.logged)
        words << QStringLiteral("logged");
    return words.join(QLatin1Char(' '));
}
