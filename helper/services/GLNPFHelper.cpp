#include "GLNPFHelper.h"

#include "GLNPFFuncions.h"
#include "helper/kernel/GQRPFUtility.h"
#include "KernelObjects.h"
#include "SiblingProducts.h"
#include "helper/core/HelperProcess.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <unistd.h>

namespace {

// The kernel keeps 16-bit ports: a larger one would land on another port.
bool portFits(unsigned port, const char *operation)
{
    if (port <= 65535)
        return true;
    systemLog(LOG_ERR, QStringLiteral("%1: port %2 refused: above 65535").arg(QLatin1String(operation)).arg(port));
    return false;
}

// The kernel keeps the protocol in a byte: a larger number would be kept as
// another protocol, and the rule never found again under its own.
bool protocolFits(int proto)
{
    if (proto >= 0 && proto <= 255)
        return true;
    systemLog(LOG_ERR, QStringLiteral("addDummynetRule: protocol %1 refused: not within 0-255").arg(proto));
    return false;
}

// Clears the rules of the anchor made by neither the main ruleset's creator
// nor this helper process, on updatePathsQueue.
void clearForeignRules()
{
    pfUtility().clearDummynetRuleset(DummynetAnchorState::shared().firstPid(), int(::getpid()));
}

} // namespace

void GLNPFHelper::addDummynetRuleWithDirection(int direction, unsigned int port, int proto, int pipe, QString label)
{
    if (direction != 1 && direction != 2)
        return;
    if (!portFits(port, "addDummynetRule") || !protocolFits(proto))
        return;
    const PortRuleEntry entry{direction, proto, pipe, label};
    GLNPFFuncions &gln = sharedGLNPFFuncions();
    // One hold, so two requests for one port cannot both keep their rule.
    updatePathsQueue().sync([&] {
        if (const std::optional<PortRuleEntry> old = gln.portRule(port, direction))
            GLNPFFuncions::deletePortRules(port, *old);
        GLNPFFuncions::insertPortRule(port, entry);
        gln.recordPortRule(port, entry);
    });
}

void GLNPFHelper::removeDummynetRuleWithPort(unsigned int port)
{
    if (!portFits(port, "removeDummynetRule"))
        return;
    GLNPFFuncions &gln = sharedGLNPFFuncions();
    updatePathsQueue().sync([&] {
        for (const int direction : {1, 2})
            if (const std::optional<PortRuleEntry> entry = gln.portRule(port, direction))
                GLNPFFuncions::deletePortRules(port, *entry);
        gln.forgetPort(port);
    });
}

void GLNPFHelper::removeAllKnowPort()
{
    GLNPFFuncions &gln = sharedGLNPFFuncions();
    updatePathsQueue().sync([] { DummynetAppRules::shared().setRules({}); });
    gln.removeKnownPortRules();
    gln.forgetAllPorts();
    // Queued behind the deletions.
    updatePathsQueue().sync([] { clearForeignRules(); });
}

void GLNPFHelper::glentAsStarted()
{
    removeAllKnowPort();
    sharedGLNPFFuncions().startSanityCheck();
}

void GLNPFHelper::addDummynetLan()
{
    GLNPFFuncions &gln = sharedGLNPFFuncions();
    gln.setLanRulesEnabled(true);
    updatePathsQueue().sync([&] { gln.insertMissingLanRules(); });
}

void GLNPFHelper::delDummynetLan()
{
    sharedGLNPFFuncions().setLanRulesEnabled(false);
    updatePathsQueue().sync([] {
        // Every LAN rule, however many earlier requests put in.
        const GQRPFUtility &pf = pfUtility();
        const QString anchor = DummynetAnchorState::shared().anchorName();
        for (int i = 0; i < 4096 && pf.checkLanDummynetRule(anchor) == 1; ++i)
            if (pf.delLanDummynetRule() != 0)
                break;
    });
}

void GLNPFHelper::updateDummynetPipes()
{
    systemLog(LOG_NOTICE, QStringLiteral("Updating dummynet pipes"));
    siblings::loadStagedPipes(siblings::kCorvelPipes, currentClientUid());
}
