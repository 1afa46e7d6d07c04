/*
 * Drives PF through its device: reads its status, starts and stops it, and inspects, inserts and
 * deletes rules in the main ruleset and in the helper's dummynet anchor. An operation opens a
 * local PfSession, answers its failure value if that did not open, and issues its requests on the
 * session's descriptor. Most lookups and deletions go through walkRules, whose callback answers a
 * WalkStep and whose WalkEnd becomes the return code. Insertions fill a zeroed pf_rule and hand it
 * to insertRule. Finding and deleting depend on the labels, interface names and fields that the
 * insertions write, so both sides must change together.
 */
#include "GQRPFUtility.h"

#include "platform/pf/PfDevice.h"
#include "platform/pf/PfWire.h"
#include "PfSession.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/SystemLog.h"

#include <arpa/inet.h>
#include <cstring>

using namespace helperkernel;

namespace {

constexpr WalkMessages kRulesMessages{"DIOCGETRULES", "ioctl(dev, DIOCGETRULE): %m"};
constexpr WalkMessages kRulesetsMessages{"DIOCGETRULESETS", "ioctl(dev, DIOCGETRULE): %m"};
// Path of the main ruleset; rules that belong to the helper itself go to the path from anchor()
// instead.
constexpr const char *kMain = "/";

// Status must be the record layout that `code` fills, since request number and buffer size go
// together. A closed session or a failed request answers 1, the same as a stopped PF, so callers
// cannot tell these apart.
template <typename Status>
int readRunning(const PfSession &session, uint32_t code)
{
    if (!session.ok())
        return 1;
    Status st;
    std::memset(&st, 0, sizeof st);
    if (pfdev_ioctl(session.fd(), code, &st) != 0) {
        logError("DIOCGETSTATUS");
        return 1;
    }
    return st.running ? 0 : 1;
}

// Sends a request that takes no argument. The result is 0 once the session has opened, whatever
// the request itself returned; 1 means only that the session did not open.
int simpleRequest(const char *tag, uint32_t code)
{
    PfSession session(tag);
    if (!session.ok())
        return 1;
    // Issued only: a start of a running PF or a stop of a stopped one is fine.
    pfdev_ioctl(session.fd(), code, nullptr);
    return 0;
}

// Compares up to 16 bytes, terminator included, so "lo0" does not match "lo01" and a field without
// a terminator is not read past its 16th byte.
bool sameName(const char *field, const char *name)
{
    return std::strncmp(field, name, 16) == 0;
}

// Address and mask of one side of a rule; an empty text leaves the side at
// any. Answers false when a given text is not a dotted IPv4 address.
bool setSide(pf_rule_addr *side, const QString &address, const QString &mask, unsigned port, bool *anyAddress)
{
    // Type, address and mask are written only in this branch. A side without an address keeps the
    // zeroes of the caller's memset, and its mask text is not even parsed.
    if (!address.isEmpty()) {
        in_addr a{}, m{};
        if (inet_pton(AF_INET, address.toLatin1().constData(), &a) != 1)
            return false;
        // A null mask means a single host, all 32 bits set; an empty but non-null mask goes to
        // inet_pton and is refused. lanRule depends on this difference.
        if (mask.isNull()) {
            m.s_addr = 0xFFFFFFFFu;
        } else if (inet_pton(AF_INET, mask.toLatin1().constData(), &m) != 1) {
            return false;
        }
        side->type = PF_ADDR_ADDRMASK;
        // IPv4 takes the first 4 bytes of the address field. The rest must already be zero,
        // because sameSide compares the whole field.
        std::memcpy(side->addr.addr8, &a, 4);
        std::memcpy(side->mask.addr8, &m, 4);
        *anyAddress = false;
    }
    // Port 0 means no port condition. Other ports are stored in network order, which is why onPort
    // converts before it compares.
    if (port != 0) {
        side->port_op = PF_OP_EQ;
        side->port[0] = htons(uint16_t(port));
    }
    return true;
}

// Pipe 3 with the label "web" gives "pipe 3 web". addDummynetRule writes this text and
// ExactDummynetRule searches for it, so a changed format would leave rules already in the anchor
// unfound.
QString perPortLabel(int pipe, const QString &label)
{
    return QStringLiteral("%1 %2 %3").arg(QStringLiteral("pipe")).arg(pipe).arg(label);
}

// Looks at the first port of each side, the one setSide fills. A side without a port holds 0
// there, so asking for port 0 matches any rule that leaves one side's port open.
bool onPort(const pf_rule &r, unsigned port)
{
    return ntohs(r.dst.port[0]) == port || ntohs(r.src.port[0]) == port;
}

} // namespace

GQRPFUtility::GQRPFUtility(std::function<QString()> anchorName)
    : m_anchorName(std::move(anchorName))
{
}

// An empty callback is legal and selects the fixed name; it is tested first because calling an
// empty std::function throws.
QString GQRPFUtility::anchor() const
{
    return m_anchorName ? m_anchorName() : QStringLiteral("tarvo.bw");
}

// Record type and request number are switched together: major version 11 reads pf_status, 12 reads
// pf_status_v12.
int GQRPFUtility::pfisActive() const
{
    PfSession session("pfisactive");
    if (ProcessInfo::operatingSystemVersion().majorVersion >= 12)
        return readRunning<pf_status_v12>(session, DIOCGETSTATUS_V12);
    return readRunning<pf_status>(session, DIOCGETSTATUS);
}

// Sends an Entries request with its text and address fields left empty and decodes one 64-bit
// count from the reply. A failed request and an undecodable reply end the same way, while a count
// of 0 is a real answer and stays distinct from nothing.
std::optional<qint64> GQRPFUtility::tableEntries() const
{
    PfSession session(nullptr, "can't open /dev/pf to count the entries of its tables");
    if (!session.ok())
        return std::nullopt;
    QByteArray out;
    quint64 entries = 0;
    const QByteArray request = pfEncode(quint8(PfTableOp::Entries), QString(), QString(), std::vector<PfIp>());
    if (!pfdevRequest(session.fd(), PFPRIV_TABLES, request, &out) || !pfDecode(out, entries)) {
        logError("can't count the entries of PF's tables: %m");
        return std::nullopt;
    }
    return qint64(entries);
}

int GQRPFCheckStatus::pfisActive() const
{
    PfSession session(nullptr, "GQRPFCheckStatus: can't open /dev/pf");
    return readRunning<pf_status>(session, DIOCGETSTATUS);
}

int GQRPFCheckStatus12::pfisActive12() const
{
    PfSession session(nullptr, "GQRPFCheckStatus: can't open /dev/pf");
    return readRunning<pf_status_v12>(session, DIOCGETSTATUS_V12);
}

int GQRPFUtility::pfstart() const
{
    return simpleRequest("pfstart", DIOCSTART);
}

int GQRPFUtility::pfstop() const
{
    return simpleRequest("pfstop", DIOCSTOP);
}

int GQRPFUtility::pfflush() const
{
    return simpleRequest("pfflush", DIOCOSFPFLUSH);
}

// Reads one rule with two requests on the same record: DIOCGETRULES leaves a ticket in `pr` that
// DIOCGETRULE needs, so the record must not be cleared between them. A first rule that calls no
// anchor gives an empty string, not nothing.
std::optional<QString> GQRPFUtility::checkAnchorDN() const
{
    PfSession session("checkAnchorDN");
    if (!session.ok())
        return std::nullopt;
    pfioc_rule pr;
    std::memset(&pr, 0, sizeof pr);
    copyName(pr.anchor, sizeof pr.anchor, QString::fromLatin1(kMain));
    // The action selects which section of the ruleset is read.
    pr.rule.action = PF_DUMMYNET;
    if (pfdev_ioctl(session.fd(), DIOCGETRULES, &pr) != 0) {
        logError("DIOCGETRULESETS");
        return std::nullopt;
    }
    // DIOCGETRULES left the number of rules in `nr`, but the read takes the field as an index, and
    // 0 is the first rule. In an empty section this read fails.
    pr.nr = 0;
    if (pfdev_ioctl(session.fd(), DIOCGETRULE, &pr) != 0) {
        logError("ioctl(dev, DIOCGETRULE): %m");
        return std::nullopt;
    }
    return QString::fromUtf8(pr.anchor_call, int(strnlen(pr.anchor_call, sizeof pr.anchor_call)));
}

// Each rule visited adds one entry, an empty one if it calls no anchor, so positions in the list
// match positions in the section.
std::optional<QStringList> GQRPFUtility::checkAnchorDNplus() const
{
    PfSession session("checkAnchorDNplus");
    if (!session.ok())
        return std::nullopt;
    QStringList calls;
    const WalkEnd end = walkRules(session.fd(), QString::fromLatin1(kMain), PF_DUMMYNET,
                                  {"DIOCGETRULESETS", " qui ? ioctl(dev, DIOCGETRULE): %m"}, [&](const pfioc_rule &pr) {
                                      calls << QString::fromUtf8(pr.anchor_call,
                                                                 int(strnlen(pr.anchor_call, sizeof pr.anchor_call)));
                                      return WalkStep::Next;
                                  });
    if (end == WalkFailed)
        return std::nullopt;
    return calls;
}

int GQRPFUtility::deleteAllRuleset() const
{
    PfSession session("deleteAllRuleset");
    if (!session.ok())
        return -1;
    pfioc_rule pr;
    std::memset(&pr, 0, sizeof pr);
    copyName(pr.anchor, sizeof pr.anchor, QString::fromLatin1(kMain));
    if (pfdev_ioctl(session.fd(), DIOCGETRULES, &pr) != 0) {
        logError("DIOCGETRULESETS");
        return -1;
    }
    if (pfdev_ioctl(session.fd(), DIOCDELETERULE, &pr) != 0) {
        logError("DIOCDELETERULE: %m");
        return -1;
    }
    return 0;
}

// The inserted rule has no address, port or interface, so it restricts nothing itself and leaves
// the matching to the rules inside the called anchor.
int GQRPFUtility::addDNAnchor(const QString &name) const
{
    PfSession session("addDNAnchor");
    if (!session.ok())
        return -1;
    pf_rule rule;
    std::memset(&rule, 0, sizeof rule);
    rule.action = PF_DUMMYNET;
    return insertRule(session.fd(), QString::fromLatin1(kMain), rule, name, "ioctl(dev, DIOCINSERTRULE): %m");
}

// The walk stops at the first rule whose cpid is not 0: creators 0, 0, 412 give 412. A walk that
// finds none and a walk that fails both answer -1.
int GQRPFUtility::getfirstpid() const
{
    PfSession session("getfirstpid");
    if (!session.ok())
        return -1;
    int pid = -1;
    const WalkEnd end = walkRules(session.fd(), QString::fromLatin1(kMain), PF_PASS, kRulesMessages,
                                  [&](const pfioc_rule &pr) {
                                      if (pr.rule.cpid == 0)
                                          return WalkStep::Next;
                                      pid = pr.rule.cpid;
                                      return WalkStep::Stop;
                                  });
    return end == WalkStopped ? pid : -1;
}

namespace {

// Stops at the first rule of a third creator: with a = 100 and b = 200, creators 100, 200, 300
// stop at the third rule and answer 1. A rule without a creator has cpid 0 and counts as foreign
// unless a or b is 0.
int foreignCreator(int fd, const QString &anchor, uint8_t section, int a, int b)
{
    const WalkEnd end = walkRules(fd, anchor, section, kRulesMessages, [&](const pfioc_rule &pr) {
        return pr.rule.cpid != a && pr.rule.cpid != b ? WalkStep::Stop : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : end == WalkStopped ? 1 : 0;
}

} // namespace

int GQRPFUtility::checktwopid(int a, int b) const
{
    PfSession session("checktwopid");
    if (!session.ok())
        return -1;
    return foreignCreator(session.fd(), QString::fromLatin1(kMain), PF_PASS, a, b);
}

int GQRPFUtility::checktwopidinanchor(int a, int b, const QString &anchorPath) const
{
    PfSession session("checktwopid");
    if (!session.ok())
        return -1;
    // The rules this guards live in the anchor's dummynet section.
    return foreignCreator(session.fd(), anchorPath, PF_DUMMYNET, a, b);
}

// The rule is built before the device is opened, so a malformed address is refused without
// touching PF. The masks are passed as null, which limits a given address to that single host.
int GQRPFUtility::addDummynetRule(const QString &srcAddress, unsigned srcPort, const QString &dstAddress,
                                  unsigned dstPort, int proto, int pipe, int direction, const QString &label) const
{
    pf_rule rule;
    std::memset(&rule, 0, sizeof rule);
    bool any = true;
    if (!setSide(&rule.src, srcAddress, QString(), srcPort, &any)
        || !setSide(&rule.dst, dstAddress, QString(), dstPort, &any)) {
        systemLog(LOG_ERR, QStringLiteral("addDummynetRule: not an IPv4 address: \"%1\" or \"%2\"")
                               .arg(srcAddress, dstAddress));
        return -1;
    }
    rule.action = PF_DUMMYNET;
    rule.direction = uint8_t(direction);
    rule.proto = uint8_t(proto);
    // `any` is cleared as soon as one side has an address. A rule with ports alone keeps family 0
    // and so is not tied to IPv4.
    rule.af = any ? 0 : PF_AF_INET;
    rule.dnpipe = uint32_t(pipe);
    rule.dntype = DN_IS_PIPE;
    copyName(rule.label, sizeof rule.label, perPortLabel(pipe, label));

    PfSession session("addDummynetRule");
    if (!session.ok())
        return -1;
    return insertRule(session.fd(), anchor(), rule, QString(), "DIOCINSERTRULE");
}

// Exempts loopback traffic from shaping: `quick` ends the evaluation at this rule, so dummynet
// rules after it are not reached for lo0. checkDefaultDummynetRule recognises the rule by
// interface and action, delAllDummynetRule by interface alone.
int GQRPFUtility::addDefaultRule(const QString &anchorPath, const char *tag) const
{
    PfSession session(tag);
    if (!session.ok())
        return -1;
    pf_rule rule;
    std::memset(&rule, 0, sizeof rule);
    rule.action = PF_NODUMMYNET;
    rule.quick = 1;
    // Copying one byte less than the field holds keeps the last zero of the memset as terminator.
    std::strncpy(rule.ifname, "lo0", sizeof rule.ifname - 1);
    return insertRule(session.fd(), anchorPath, rule, QString(), "ioctl(dev, DIOCINSERTRULE): %m");
}

int GQRPFUtility::addDefaultDummynetRuleTo(const QString &anchorPath) const
{
    return addDefaultRule(anchorPath, "addDefaultDummynetRuleTo");
}

int GQRPFUtility::addDefaultDumminetRule() const
{
    return addDefaultRule(anchor(), "addDefaultDumminetRule");
}

namespace {

// A LAN rule as addLanDummynetRule inserts it; false (logged) when an
// address or mask is not a dotted IPv4 one.
bool lanRule(pf_rule *rule, const QString &srcAddress, const QString &srcMask, unsigned srcPort,
             const QString &dstAddress, const QString &dstMask, unsigned dstPort, int proto, int direction,
             const QString &label, const char *tag)
{
    // The unused bytes must be zero as well: findLanDummynetRule compares addresses and masks byte
    // by byte, and leftovers from the stack would make equal rules differ.
    std::memset(rule, 0, sizeof *rule);
    bool any = true;
    // A null mask becomes an empty one, so that setSide refuses an address given without its mask
    // instead of taking it as a single host. Without an address the mask is not looked at.
    if (!setSide(&rule->src, srcAddress, srcMask.isNull() ? QStringLiteral("") : srcMask, srcPort, &any)
        || !setSide(&rule->dst, dstAddress, dstMask.isNull() ? QStringLiteral("") : dstMask, dstPort, &any)) {
        systemLog(LOG_ERR, QStringLiteral("%1: not an IPv4 address or mask: \"%2/%3\" or \"%4/%5\"")
                               .arg(QLatin1String(tag), srcAddress, srcMask, dstAddress, dstMask));
        return false;
    }
    // With `quick`, matching traffic leaves the evaluation unshaped before later pipe rules are
    // tried.
    rule->action = PF_NODUMMYNET;
    rule->quick = 1;
    rule->direction = uint8_t(direction);
    rule->proto = uint8_t(proto);
    rule->af = any ? 0 : PF_AF_INET;
    rule->dntype = DN_IS_PIPE;
    copyName(rule->label, sizeof rule->label, label);
    return true;
}

// Comparing port[0] is enough because setSide writes only equality conditions, which use one port.
bool sameSide(const pf_rule_addr &a, const pf_rule_addr &b)
{
    return a.type == b.type && std::memcmp(&a.addr, &b.addr, sizeof a.addr) == 0
        && std::memcmp(&a.mask, &b.mask, sizeof a.mask) == 0 && a.port_op == b.port_op && a.port[0] == b.port[0];
}

} // namespace

int GQRPFUtility::addLanDummynetRule(const QString &srcAddress, const QString &srcMask, unsigned srcPort,
                                     const QString &dstAddress, const QString &dstMask, unsigned dstPort, int proto,
                                     int direction, const QString &label) const
{
    pf_rule rule;
    if (!lanRule(&rule, srcAddress, srcMask, srcPort, dstAddress, dstMask, dstPort, proto, direction, label,
                 "addLanDummynetRule"))
        return -1;
    PfSession session("addLanDummynetRule");
    if (!session.ok())
        return -1;
    return insertRule(session.fd(), anchor(), rule, QString(), "DIOCINSERTRULE");
}

// Builds the rule that addLanDummynetRule would insert with ports 0, protocol 0 and kLanLabel,
// then walks the anchor for its twin. A LAN rule limited to a port or a protocol is therefore not
// found.
int GQRPFUtility::findLanDummynetRule(const QString &srcAddress, const QString &srcMask, const QString &dstAddress,
                                      const QString &dstMask, int direction) const
{
    pf_rule wanted;
    if (!lanRule(&wanted, srcAddress, srcMask, 0, dstAddress, dstMask, 0, 0, direction, QLatin1String(kLanLabel),
                 "findLanDummynetRule"))
        return -1;
    PfSession session("findLanDummynetRule");
    if (!session.ok())
        return -1;
    const WalkEnd end = walkRules(session.fd(), anchor(), PF_DUMMYNET, kRulesMessages, [&](const pfioc_rule &pr) {
        const pf_rule &r = pr.rule;
        const bool same = r.action == wanted.action && r.direction == wanted.direction && r.proto == wanted.proto
                       && sameSide(r.src, wanted.src) && sameSide(r.dst, wanted.dst)
                       && std::strncmp(r.label, wanted.label, sizeof r.label) == 0;
        return same ? WalkStep::Stop : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : end == WalkStopped ? 1 : 0;
}

// Removes at most one rule and answers 0 even when none matched. The label test keeps the
// unlabelled loopback rule, whose ports are 0, from matching a request for port 0.
int GQRPFUtility::delDummynetRule(unsigned port) const
{
    PfSession session("delDummynetRule");
    if (!session.ok())
        return -1;
    const WalkEnd end = walkRules(session.fd(), anchor(), PF_DUMMYNET, kRulesMessages, [&](const pfioc_rule &pr) {
        return onPort(pr.rule, port) && pr.rule.label[0] ? WalkStep::DeleteAndStop : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : 0;
}

namespace {

// A rule exactly as addDummynetRule makes it for these fields (the port on
// either side).
struct ExactDummynetRule {
    // The wanted label is formed by the same perPortLabel and copyName calls as in
    // addDummynetRule, once, before the walk starts.
    ExactDummynetRule(unsigned port, int direction, int proto, int pipe, const QString &label)
        : port(port), direction(direction), proto(proto), pipe(pipe)
    {
        copyName(wanted, sizeof wanted, perPortLabel(pipe, label));
    }
    // Addresses are not compared: two rules that differ only in address both match, and a walk
    // that stops at its first match takes the earlier one.
    bool operator()(const pf_rule &r) const
    {
        return r.action == PF_DUMMYNET && onPort(r, port) && r.direction == direction && r.proto == proto
            && r.dnpipe == uint32_t(pipe) && std::strncmp(r.label, wanted, sizeof wanted) == 0;
    }
    unsigned port;
    int direction, proto, pipe;
    char wanted[64];
};

} // namespace

// Deletes one rule per call, so duplicates need a call each. 0 says that the walk did not fail,
// not that a rule was there; findDummynetRule can tell that.
int GQRPFUtility::delDummynetRule(unsigned port, int direction, int proto, int pipe, const QString &label) const
{
    PfSession session("delDummynetRule");
    if (!session.ok())
        return -1;
    const ExactDummynetRule exact(port, direction, proto, pipe, label);
    const WalkEnd end = walkRules(session.fd(), anchor(), PF_DUMMYNET, kRulesMessages, [&](const pfioc_rule &pr) {
        return exact(pr.rule) ? WalkStep::DeleteAndStop : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : 0;
}

// Shares its predicate with the exact delete, so 1 means that delete has a rule to take, as long
// as the anchor does not change in between.
int GQRPFUtility::findDummynetRule(unsigned port, int direction, int proto, int pipe, const QString &label) const
{
    PfSession session("findDummynetRule");
    if (!session.ok())
        return -1;
    const ExactDummynetRule exact(port, direction, proto, pipe, label);
    const WalkEnd end = walkRules(session.fd(), anchor(), PF_DUMMYNET, kRulesMessages, [&](const pfioc_rule &pr) {
        return exact(pr.rule) ? WalkStep::Stop : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : end == WalkStopped ? 1 : 0;
}

// Takes only the first rule labelled kLanLabel. Several such rules need several calls, and the 0
// returned does not show when none is left; checkLanDummynetRule does.
int GQRPFUtility::delLanDummynetRule() const
{
    PfSession session("delDummynetRule");
    if (!session.ok())
        return -1;
    const WalkEnd end = walkRules(session.fd(), anchor(), PF_DUMMYNET, kRulesMessages, [&](const pfioc_rule &pr) {
        return std::strncmp(pr.rule.label, kLanLabel, sizeof pr.rule.label) == 0 ? WalkStep::DeleteAndStop
                                                                                 : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : 0;
}

// Deletes the rules bound to lo0 and steps over the rest. Pipe and LAN rules built here carry no
// interface name, so they stay in the anchor.
int GQRPFUtility::delAllDummynetRule() const
{
    PfSession session("delAllDummynetRule");
    if (!session.ok())
        return -1;
    const WalkEnd end = walkRules(session.fd(), anchor(), PF_DUMMYNET, kRulesetsMessages, [&](const pfioc_rule &pr) {
        return sameName(pr.rule.ifname, "lo0") ? WalkStep::DeleteAndNext : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : 0;
}

// Answers 0 only after a completed walk that had nothing to delete. With two foreign rules, the
// first pass deletes both and the second confirms. Without such a walk in three passes the answer
// is -1, although rules may already be gone.
int GQRPFUtility::clearDummynetRuleset(int a, int b) const
{
    PfSession session("clearDummynetRuleset");
    if (!session.ok())
        return -1;
    // One pass deletes in place; a pass that meets a change made by someone
    // else fails its read and the clear starts over, a few times at most.
    for (int pass = 0; pass < 3; ++pass) {
        int deleted = 0;
        const WalkEnd end = walkRules(session.fd(), anchor(), PF_DUMMYNET, kRulesMessages, [&](const pfioc_rule &pr) {
            // A rule without a creator has cpid 0 and is deleted too, unless a or b is 0.
            if (pr.rule.cpid == a || pr.rule.cpid == b)
                return WalkStep::Next;
            ++deleted;
            return WalkStep::DeleteAndNext;
        });
        if (end == WalkCompleted && deleted == 0)
            return 0;
        if (end == WalkCompleted)
            continue;   // confirm with a walk that finds none
    }
    return -1;
}

// Both tests are needed: a shaping rule on lo0 does not count, nor does a LAN rule, which has the
// same action but no interface name.
int GQRPFUtility::checkDefaultDummynetRule() const
{
    PfSession session("checkDefaultDummynetRule");
    if (!session.ok())
        return -1;
    const WalkEnd end = walkRules(session.fd(), anchor(), PF_DUMMYNET, kRulesMessages, [&](const pfioc_rule &pr) {
        return sameName(pr.rule.ifname, "lo0") && pr.rule.action == PF_NODUMMYNET ? WalkStep::Stop : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : end == WalkStopped ? 2 : 0;
}

// Searches the anchor it is given, not the one from anchor(), and compares the whole label rather
// than a prefix.
int GQRPFUtility::checkLanDummynetRule(const QString &anchorPath) const
{
    PfSession session("checkLanDummynetRule");
    if (!session.ok())
        return -1;
    const WalkEnd end = walkRules(session.fd(), anchorPath, PF_DUMMYNET, kRulesMessages, [&](const pfioc_rule &pr) {
        return std::strncmp(pr.rule.label, kLanLabel, sizeof pr.rule.label) == 0 ? WalkStep::Stop : WalkStep::Next;
    });
    return end == WalkFailed ? -1 : end == WalkStopped ? 1 : 0;
}
