/*
 * Checks that PF and the dummynet anchor are ready for shaping, then repairs the resolver's rules
 * if needed. The hooking step settles the anchor name and first pid in DummynetAnchorState; the
 * pass relies on both when it looks for rules of other creators, so hooking has to come first.
 */
#include "DummynetSanityPass.h"

#include "helper/kernel/GQRPFUtility.h"
#include "GQRParsePath.h"
#include "KernelObjects.h"
#include "helper/core/HelperProcess.h"
#include "platform/foundation/SystemLog.h"

#include <unistd.h>

namespace {

// Stock macOS hooks this anchor in by itself, so finding it alone counts as having no foreign
// anchor to adopt.
const QString kSystemDummynetAnchor = QStringLiteral("com.apple/*");

// Whether a rule the resolver inserted is no longer in the kernel; a failed
// read counts as missing, so the rules are put back rather than trusted.
bool resolverRuleMissing(const GQRPFUtility &pf)
{
    const GQRParsePath &resolver = parsePath();
    for (const int port : resolver.knownPorts())
        for (const ResolverRule &r : resolver.rulesOfPort(port))
            if (pf.findDummynetRule(unsigned(port), r.direction, r.proto, r.pipe, r.label) != 1)
                return true;
    return false;
}

} // namespace

int hookDummynetAnchor(AdoptedAnchor adopted)
{
    const GQRPFUtility &pf = pfUtility();
    DummynetAnchorState &anchorState = DummynetAnchorState::shared();
    // Zero means PF is on; any other answer, a failed query included, leads to a start.
    if (pf.pfisActive() != 0) {
        systemLog(LOG_NOTICE, QStringLiteral("dummynet sanity: PF is off while traffic is shaped; enabling PF"));
        pf.pfstart();
    }
    if (const auto names = pf.checkAnchorDNplus()) {
        if (names->isEmpty() || (names->size() == 1 && names->first() == kSystemDummynetAnchor)) {
            const QString anchor = anchorState.anchorName();
            pf.addDNAnchor(anchor);
            if (pf.checkDefaultDummynetRule() == 0)
                pf.addDefaultDummynetRuleTo(anchor);
        } else if (names->size() == 1) {
            anchorState.setAnchorName(names->first());
            if (adopted == AdoptedAnchor::AddDefaultRule && pf.checkDefaultDummynetRule() == 0)
                pf.addDefaultDummynetRuleTo(names->first());
        }
    }
    const int firstPid = pf.getfirstpid();
    anchorState.setFirstPid(firstPid);
    return firstPid;
}

void runDummynetSanityPass()
{
    const GQRPFUtility &pf = pfUtility();
    const int firstPid = hookDummynetAnchor(AdoptedAnchor::AsItIs);
    const int helperPid = int(::getpid());
    const bool foreignMain = pf.checktwopid(firstPid, helperPid) != 0;
    const bool foreignAnchor =
        pf.checktwopidinanchor(firstPid, helperPid, DummynetAnchorState::shared().anchorName()) != 0;
    if (!foreignMain && !foreignAnchor && !resolverRuleMissing(pf))
        return;
    // Known rules are deleted before the last port snapshot is parsed again, so those still in the
    // kernel are not inserted twice. The clearing by pid comes last.
    parsePath().deleteallknownrules();
    parsePath().parseWithPortfromsysctl(parsePath().lastPortSnapshot());
    pf.clearDummynetRuleset(firstPid, helperPid);
}
