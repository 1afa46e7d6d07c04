#include "GLNPFFuncions.h"

#include "DummynetSanityPass.h"
#include "GQRPFUtility.h"
#include "KernelObjects.h"
#include "helper/core/HelperProcess.h"
#include "platform/foundation/DispatchQueue.h"

#include <unistd.h>

namespace {

// Only blocks on portRuleQueue touch these.
QMap<unsigned, PortRuleEntry> g_inbound;
QMap<unsigned, PortRuleEntry> g_outbound;

void insertPortRule(unsigned port, const PortRuleEntry &e)
{
    const bool in = e.direction == 1;
    pfUtility().addDummynetRule(QString(), in ? 0u : port, QString(), in ? port : 0u, e.proto, e.pipe, e.direction,
                                e.label);
}

// Both tables, inbound first, as one list of (port, entry).
QList<std::pair<unsigned, PortRuleEntry>> allEntries()
{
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
    int direction;
    const char *srcAddress, *srcMask, *dstAddress, *dstMask;
};
constexpr LanRule kLanRules[] = {
    {2, "", "", "192.168.0.0", "255.255.0.0"}, {1, "192.168.0.0", "255.255.0.0", "", ""},
    {2, "", "", "10.0.0.0", "255.0.0.0"},      {1, "10.0.0.0", "255.0.0.0", "", ""},
    {2, "", "", "172.16.0.0", "255.240.0.0"},  {1, "172.16.0.0", "255.240.0.0", "", ""},
    {2, "", "", "169.254.0.0", "255.255.0.0"}, {1, "169.254.0.0", "255.255.0.0", "", ""},
};

} // namespace

GLNPFFuncions &sharedGLNPFFuncions()
{
    static GLNPFFuncions functions;
    return functions;
}

DispatchQueue &portRuleQueue()
{
    static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::create(QStringLiteral("arrayRuleDummynetGlentQueue"));
    return *queue;
}

void GLNPFFuncions::recordPortRule(unsigned port, const PortRuleEntry &entry)
{
    portRuleQueue().sync([&] { (entry.direction == 1 ? g_inbound : g_outbound).insert(port, entry); });
}

void GLNPFFuncions::forgetPort(unsigned port)
{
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

QMap<unsigned, PortRuleEntry> GLNPFFuncions::inboundPortRules() const
{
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
    for (const auto &[port, e] : allEntries())
        updatePathsQueue().async([port, e] { insertPortRule(port, e); });
}

void GLNPFFuncions::addLanRules()
{
    updatePathsQueue().async([] {
        for (const LanRule &r : kLanRules)
            pfUtility().addLanDummynetRule(QString::fromLatin1(r.srcAddress), QString::fromLatin1(r.srcMask), 0,
                                           QString::fromLatin1(r.dstAddress), QString::fromLatin1(r.dstMask), 0, 0,
                                           r.direction, QString::fromLatin1(GQRPFUtility::kLanLabel));
    });
}

void GLNPFFuncions::sanityPass(bool start)
{
    const GQRPFUtility &pf = pfUtility();
    const int firstPid = hookDummynetAnchor(start ? AdoptedAnchor::AddDefaultRule : AdoptedAnchor::AsItIs);
    const QString anchor = DummynetAnchorState::shared().anchorName();
    // Foreign rules, or one of ours gone (a reload of the anchor): put ours
    // back exactly and clear the others.
    bool missing = false;
    for (const auto &[port, e] : allEntries())
        if (pf.findDummynetRule(port, e.direction, e.proto, e.pipe, e.label) != 1)
            missing = true;
    if (pf.checktwopidinanchor(firstPid, int(::getpid()), anchor) != 0 || missing) {
        removeKnownPortRules();
        restoreKnownPortRules();
        pf.clearDummynetRuleset(firstPid, int(::getpid()));
    }
    if (m_lanRulesEnabled && pf.checkLanDummynetRule(anchor) != 1)
        addLanRules();
}
