/*
 * Holds one constant table of the helper's operations and answers questions from it: the whole
 * list, one row by selector, or whether a helper class implements a selector. Both lookups scan
 * from the top and stop at the first equal selector, so selectors must stay unique, as a second
 * row with the same one would never be reached. Nothing changes the table at run time, so it can
 * be read from any thread without a lock.
 */
#include "HelperCatalogue.h"

#include <cstring>

namespace {

// The second column has one letter per argument, in selector order, leaving out the reply; the
// third is true where the selector ends in a reply. For example,
// addDummynetRuleWithDirection:port:proto:pipe:label: has "iuiis", matching int, unsigned, int,
// int and string, and getPfTableContentWithPath:table:reply: has "ss" for three colons. A new row
// must keep colons, letters and reply in step. The fourth column is a set of class bits, where 0
// means that no class serves the operation although its row can still be found.
const HelperOperation kCatalogue[] = {
    {"quitHelper", "", false, kAllHelperClasses, true},
    {"quitHelperAndDisablePf", "", false, kAllHelperClasses & ~DWPFHelperClass, true},
    {"getVersionWithReply:", "", true, kAllHelperClasses, false},
    {"getPfStatus", "", false, TRVPFHelperClass | DRSPFHelperClass, false},
    {"updatePFRuntimeRulesWithPath:info:", "sm", false, DRSPFHelperClass, true},
    {"disablePF", "", false, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass, true},
    {"getPfRuntimeDataWithPath:reply:", "s", true, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass, false},
    {"getPfTableContentWithPath:table:reply:", "ss", true, TRVPFHelperClass | DRSPFHelperClass, false},
    {"getPFStatesWithReply:", "", true, TRVPFHelperClass | TVMPFHelperClass | DWPFHelperClass, false},
    {"getOpenPortsInfoWithPorts:reply:", "m", true, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass, false},
    {"getOpenPortsListWithReply:", "", true, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass, false},
    {"monitoredOpenPortsWithReply:", "", true, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass, false},
    {"installDorskLaunchAgent", "", false, DRSPFHelperClass, true},
    {"uninstallDorskLaunchAgent", "", false, DRSPFHelperClass, true},
    {"updateDummynetDictWithInfo:", "m", false, CVPFHelperClass, true},
    {"updateDummynetPipes", "", false, CVPFHelperClass | GLNPFHelperClass, true},
    {"addDummynetRuleWithDirection:port:proto:pipe:label:", "iuiis", false, GLNPFHelperClass, true},
    {"removeDummynetRuleWithPort:", "u", false, GLNPFHelperClass, true},
    {"removeAllKnowPort", "", false, GLNPFHelperClass, true},
    {"glentAsStarted", "", false, GLNPFHelperClass, true},
    {"addDummynetLan", "", false, GLNPFHelperClass, true},
    {"delDummynetLan", "", false, GLNPFHelperClass, true},
    {"saveTarvoConfigurationWithConf:path:reply:", "Ds", true, TRVPFHelperClass, true},
    {"pfIsEnabledWithReply:", "", true, TRVPFHelperClass | TVXPFHelperClass, false},
    {"updateTarvoPFRuntimeRulesWithPath:reply:", "s", true, 0, true},
    {"moveAndLoadPlistWithTableName:", "s", false, TRVPFHelperClass, true},
    {"removeAndUnloadPlistWithTableName:", "s", false, TRVPFHelperClass, true},
    {"readListFileWithPath:tableName:", "ss", false, TRVPFHelperClass | TVXPFHelperClass, true},
    {"emptyTableWithTableName:", "s", false, TRVPFHelperClass | TVXPFHelperClass, true},
    {"createDirectoryWithPath:", "s", false, TRVPFHelperClass, true},
    {"moveNationsDB", "", false, TRVPFHelperClass, true},
    {"actionFileStatusWithFile:exten:action:path:", "ssqs", false, TRVPFHelperClass, true},
    {"readPFCountersWithAnchor:reply:", "s", true, TRVPFHelperClass, false},
    {"launchdItemStatusWithItem:reply:", "s", true, TRVPFHelperClass, false},
    {"installPFRecorddWithBundlePath:", "s", false, TRVPFHelperClass, true},
    {"uninstallPFRecordd", "", false, TRVPFHelperClass, true},
    {"uninstallTarvo1Files", "", false, TRVPFHelperClass, true},
    {"savePFFileWithRuleset:path:", "ss", false, TRVPFHelperClass, true},
    {"updateTarvoPFFilesAndRuntimeRulesWithPath:filesDict:clean:reply:", "smb", true, TRVPFHelperClass, true},
    {"removeAddressesFromPFTableWithAnchor:table:addresses:", "ssa", false, TRVPFHelperClass, true},
    {"deleteTarvoCustomProfileWithPath:", "s", false, TRVPFHelperClass, true},
    {"flushAllStates", "", false, TRVPFHelperClass | TVMPFHelperClass, true},
    {"flushStateWithState:", "u", false, TRVPFHelperClass | TVMPFHelperClass, true},
    {"flushStatesWithSource:destination:", "ss", false, TRVPFHelperClass | TVMPFHelperClass, true},
    {"installTarvoMenuletWithBundlePath:", "s", false, TRVPFHelperClass, true},
    {"uninstallTarvoMenuletWithBundlePath:", "s", false, TRVPFHelperClass, true},
    {"enablePF", "", false, TVXPFHelperClass, true},
    {"installPortKnockingPlistWithInterval:", "q", false, TRVPFHelperClass, true},
    {"uninstallPortKnockingPlist", "", false, TRVPFHelperClass, true},
    {"installAdaptiveServicesPlistWithInterval:", "q", false, TRVPFHelperClass, true},
    {"uninstallAdaptiveServicesPlist", "", false, TRVPFHelperClass, true},
    {"deletePFConfiguration", "", false, TRVPFHelperClass, true},
    {"installTarvoLaunchAgentWithBundlepath:", "s", false, TRVPFHelperClass, true},
    {"deleteTarvoLaunchAgent", "", false, 0, true},
    {"flushDNS", "", false, TRVPFHelperClass, true},
    {"updateHostsfileWithString:", "s", false, TRVPFHelperClass, true},
};

} // namespace

// The span views the static table without copying it, so it stays valid for the life of the
// process and its length follows the rows.
std::span<const HelperOperation> helperCatalogue()
{
    return kCatalogue;
}

// The pointer leads into the static table: the caller must not free it, and must check it for null
// before use.
const HelperOperation *helperOperation(const QString &selector)
{
    // The whole selector has to match, case and colons included: "flushStateWithState" does not
    // find "flushStateWithState:".
    for (const HelperOperation &op : kCatalogue)
        if (QLatin1String(op.selector) == selector)
            return &op;
    return nullptr;
}

// The selector must be a null-terminated string and not null, since strcmp reads it directly.
bool helperClassServes(HelperClass helperClass, const char *selector)
{
    // The first match decides, even when the answer is false. For "enablePF" the mask is
    // TVXPFHelperClass alone, so that class gets a nonzero result.
    for (const HelperOperation &op : kCatalogue)
        if (std::strcmp(op.selector, selector) == 0)
            return (op.implementedBy & helperClass) != 0;
    // An unknown selector gets the same false as a known one the class does not serve;
    // helperOperation tells the two apart.
    return false;
}
