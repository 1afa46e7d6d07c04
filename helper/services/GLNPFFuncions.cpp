/*
 * Keeps a record of per-port dummynet rules and repairs the kernel's rules from it. The two tables
 * belong to portRuleQueue, while the queued kernel work runs on updatePathsQueue. Code that needs
 * both copies the entries out first and then works on the copies. Recording or forgetting a port
 * changes only the tables; inserting and deleting rules are separate calls. The sanity pass
 * compares the record with the kernel, and LAN rules come from a fixed list instead of the tables.
 */
#include "GLNPFFuncions.h"

#include "DummynetSanityPass.h"
#include "helper/kernel/GQRPFUtility.h"
#include "KernelObjects.h"
#include "helper/core/HelperProcess.h"
#include "platform/foundation/DispatchQueue.h"

#include <unistd.h>

namespace {

// Only blocks on portRuleQueue touch these.
QMap<unsigned, PortRuleEntry> g_inbound;
// Keyed by port, so a port has at most one entry per direction, and recording it again replaces
// the earlier one.
QMap<unsigned, PortRuleEntry> g_outbound;

// Both tables, inbound first, as one list of (port, entry).
QList<std::pair<unsigned, PortRuleEntry>> allEntries()
{
    // The entries are copied out so that callers can query the kernel or queue work without
    // holding portRuleQueue.
    QList<std::pair<unsigned, PortRuleEntry>> entries;
    portRuleQueue().sync([&] {
        for (auto it = g_inbound.cbegin(); it != g_inbound.cend(); ++it)
            entries.append({it.key(), it.value()});
        for (auto it = g_outbound.cbegin(); it != g_outbound.cend(); ++it)
            entries.append({it.key(), it.value()});
    });
    return entries;
}

struct LanRule {
    // 1 is inbound and 2 outbound, as in the port entries.
    int direction;
    const char *srcAddress, *srcMask, *dstAddress, *dstMask;
};
constexpr LanRule kLanRules[] = {
    {2, "", "", "192.168.0.0", "255.255.0.0"}, {1, "192.168.0.0", "255.255.0.0", "", ""},
    {2, "", "", "10.0.0.0", "255.0.0.0"},      {1, "10.0.0.0", "255.0.0.0", "", ""},
    {2, "", "", "172.16.0.0", "255.240.0.0"},  {1, "172.16.0.0", "255.240.0.0", "", ""},
    {2, "", "", "169.254.0.0", "255.255.0.0"}, {1, "169.254.0.0", "255.255.0.0", "", ""},
};

constexpr int kMaxDeletions = 4096;

} // namespace

int GLNPFFuncions::insertPortRule(unsigned port, const PortRuleEntry &e)
{
    // The port is the local one: the destination of incoming traffic, the source of outgoing. Port
    // 8080 inbound passes 0 and 8080, outbound 8080 and 0.
    const bool in = e.direction == 1;
    return pfUtility().addDummynetRule(QString(), in ? 0u : port, QString(), in ? port : 0u, e.proto, e.pipe,
                                       e.direction, e.label);
}

void GLNPFFuncions::deletePortRules(unsigned port, const PortRuleEntry &e)
{
    // Bounded: a device that keeps answering "present" cannot hold the queue.
    const GQRPFUtility &pf = pfUtility();
    // Repeats because the same rule may be present several times: with three copies, three
    // deletions succeed and the fourth lookup ends the loop. A failed lookup or deletion ends it
    // as well.
    for (int i = 0; i < kMaxDeletions && pf.findDummynetRule(port, e.direction, e.proto, e.pipe, e.label) == 1; ++i)
        if (pf.delDummynetRule(port, e.direction, e.proto, e.pipe, e.label) != 0)
            break;
}

GLNPFFuncions &sharedGLNPFFuncions()
{
    static GLNPFFuncions functions;
    return functions;
}

DispatchQueue &portRuleQueue()
{
    // Created on first use, once even if several threads arrive together, and held by the static
    // pointer until the process ends.
    static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::create(QStringLiteral("arrayRuleDummynetGlentQueue"));
    return *queue;
}

void GLNPFFuncions::recordPortRule(unsigned port, const PortRuleEntry &entry)
{
    // Direction 1 goes to the inbound table and any other value to the outbound one; portRule
    // picks its table the same way.
    portRuleQueue().sync([&] { (entry.direction == 1 ? g_inbound : g_outbound).insert(port, entry); });
}

void GLNPFFuncions::forgetPort(unsigned port)
{
    // Both directions go in one block, so a reader on the queue does not find the port half
    // forgotten.
    portRuleQueue().sync([port] {
        g_inbound.remove(port);
        g_outbound.remove(port);
    });
}

void GLNPFFuncions::forgetAllPorts()
{
    portRuleQueue().sync([] {
        g_inbound.clear();
        g_outbound.clear();
    });
}

std::optional<PortRuleEntry> GLNPFFuncions::portRule(unsigned port, int direction) const
{
    // Stays empty when the port has no entry in that direction. The caller gets a copy, which
    // later changes to the table do not touch.
    std::optional<PortRuleEntry> entry;
    portRuleQueue().sync([&] {
        const QMap<unsigned, PortRuleEntry> &table = direction == 1 ? g_inbound : g_outbound;
        if (const auto it = table.constFind(port); it != table.constEnd())
            entry = *it;
    });
    return entry;
}

QMap<unsigned, PortRuleEntry> GLNPFFuncions::inboundPortRules() const
{
    // Assigning a QMap shares its data until one side changes, so the block on the queue stays
    // short even for a large table.
    QMap<unsigned, PortRuleEntry> copy;
    portRuleQueue().sync([&] { copy = g_inbound; });
    return copy;
}

QMap<unsigned, PortRuleEntry> GLNPFFuncions::outboundPortRules() const
{
    QMap<unsigned, PortRuleEntry> copy;
    portRuleQueue().sync([&] { copy = g_outbound; });
    return copy;
}

void GLNPFFuncions::scheduleSanityCheck()
{
    bool any = false;
    // With both tables empty no pass is queued; startSanityCheck queues one regardless.
    portRuleQueue().sync([&] { any = !g_inbound.isEmpty() || !g_outbound.isEmpty(); });
    if (any)
        updatePathsQueue().async([this] { sanityPass(false); });
}

void GLNPFFuncions::startSanityCheck()
{
    updatePathsQueue().async([this] { sanityPass(true); });
}

void GLNPFFuncions::removeKnownPortRules()
{
    // Exactly the rule each entry made: another owner's rule on the same
    // port stays.
    for (const auto &[port, e] : allEntries())
        updatePathsQueue().async([port, e] { pfUtility().delDummynetRule(port, e.direction, e.proto, e.pipe, e.label); });
}

void GLNPFFuncions::restoreKnownPortRules()
{
    // Inserts without looking first, so the caller must have removed the known rules or know they
    // are gone, or they would be doubled.
    for (const auto &[port, e] : allEntries())
        updatePathsQueue().async([port, e] { insertPortRule(port, e); });
}

void GLNPFFuncions::addLanRules()
{
    // Queued rather than waited for, because sanityPass calls this while already running on
    // updatePathsQueue, where a sync would wait for itself.
    updatePathsQueue().async([this] { insertMissingLanRules(); });
}

namespace {

int findLanRule(const LanRule &r)
{
    return pfUtility().findLanDummynetRule(QString::fromLatin1(r.srcAddress), QString::fromLatin1(r.srcMask),
                                           QString::fromLatin1(r.dstAddress), QString::fromLatin1(r.dstMask),
                                           r.direction);
}

} // namespace

void GLNPFFuncions::insertMissingLanRules()
{
    // Only the missing ones: a second request never doubles them.
    for (const LanRule &r : kLanRules)
        if (findLanRule(r) != 1)
            pfUtility().addLanDummynetRule(QString::fromLatin1(r.srcAddress), QString::fromLatin1(r.srcMask), 0,
                                           QString::fromLatin1(r.dstAddress), QString::fromLatin1(r.dstMask), 0, 0,
                                           r.direction, QString::fromLatin1(GQRPFUtility::kLanLabel));
}

bool GLNPFFuncions::allLanRulesPresent() const
{
    // Stops at the first rule not found; an answer other than 1, such as a failed lookup, counts
    // as missing.
    for (const LanRule &r : kLanRules)
        if (findLanRule(r) != 1)
            return false;
    return true;
}

void GLNPFFuncions::sanityPass(bool start)
{
    const GQRPFUtility &pf = pfUtility();
    const int firstPid = hookDummynetAnchor(start ? AdoptedAnchor::AddDefaultRule : AdoptedAnchor::AsItIs);
    // Read after the hooking, which may just have adopted another anchor's name.
    const QString anchor = DummynetAnchorState::shared().anchorName();
    // Foreign rules, or one of ours gone (a reload of the anchor): put ours
    // back exactly and clear the others.
    bool missing = false;
    for (const auto &[port, e] : allEntries())
        if (pf.findDummynetRule(port, e.direction, e.proto, e.pipe, e.label) != 1)
            missing = true;
    if (pf.checktwopidinanchor(firstPid, int(::getpid()), anchor) != 0 || missing) {
        // Both calls only queue blocks behind the one running now. The clearing below therefore
        // happens first, then the deletions, then the insertions, so the restored rules are not
        // there yet when the ruleset is cleared.
        removeKnownPortRules();
        restoreKnownPortRules();
        pf.clearDummynetRuleset(firstPid, int(::getpid()));
    }
    // Each of the eight is looked for: losing some of them is repaired too.
    if (m_lanRulesEnabled && !allLanRulesPresent())
        addLanRules();
}
