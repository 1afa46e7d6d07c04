#include "HelperCatalogue.h"

#include <cstring>

namespace {

const HelperOperation kCatalogue[] = {
    {"quitHelper", "", false, kAllHelperClasses},
    {"quitHelperAndDisablePf", "", false, kAllHelperClasses & ~DWPFHelperClass},
    {"getVersionWithReply:", "", true, kAllHelperClasses},
    {"getPfStatus", "", false, TRVPFHelperClass | DRSPFHelperClass},
    {"updatePFRuntimeRulesWithPath:info:", "sm", false, DRSPFHelperClass},
    {"disablePF", "", false, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass},
    {"getPfRuntimeDataWithPath:reply:", "s", true, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass},
    {"getPfTableContentWithPath:table:reply:", "ss", true, TRVPFHelperClass | DRSPFHelperClass},
    {"getPFStatesWithReply:", "", true, TRVPFHelperClass | TVMPFHelperClass | DWPFHelperClass},
    {"getOpenPortsInfoWithPorts:reply:", "m", true, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass},
    {"getOpenPortsListWithReply:", "", true, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass},
    {"monitoredOpenPortsWithReply:", "", true, TRVPFHelperClass | DRSPFHelperClass | TVXPFHelperClass},
    {"installDorskLaunchAgent", "", false, DRSPFHelperClass},
    {"uninstallDorskLaunchAgent", "", false, DRSPFHelperClass},
    {"updateDummynetDictWithInfo:", "m", false, CVPFHelperClass},
    {"updateDummynetPipes", "", false, CVPFHelperClass | GLNPFHelperClass},
    {"addDummynetRuleWithDirection:port:proto:pipe:label:", "iuiis", false, GLNPFHelperClass},
    {"removeDummynetRuleWithPort:", "u", false, GLNPFHelperClass},
    {"removeAllKnowPort", "", false, GLNPFHelperClass},
    {"glentAsStarted", "", false, GLNPFHelperClass},
    {"addDummynetLan", "", false, GLNPFHelperClass},
    {"delDummynetLan", "", false, GLNPFHelperClass},
    {"saveTarvoConfigurationWithConf:path:reply:", "Ds", true, TRVPFHelperClass},
    {"pfIsEnabledWithReply:", "", true, TRVPFHelperClass | TVXPFHelperClass},
    {"updateTarvoPFRuntimeRulesWithPath:reply:", "s", true, 0},
    {"moveAndLoadPlistWithTableName:", "s", false, TRVPFHelperClass},
    {"removeAndUnloadPlistWithTableName:", "s", false, TRVPFHelperClass},
    {"readListFileWithPath:tableName:", "ss", false, TRVPFHelperClass | TVXPFHelperClass},
    {"emptyTableWithTableName:", "s", false, TRVPFHelperClass | TVXPFHelperClass},
    {"createDirectoryWithPath:", "s", false, TRVPFHelperClass},
    {"moveNationsDB", "", false, TRVPFHelperClass},
    {"actionFileStatusWithFile:exten:action:path:", "ssqs", false, TRVPFHelperClass},
    {"readPFCountersWithAnchor:reply:", "s", true, TRVPFHelperClass},
    {"launchdItemStatusWithItem:reply:", "s", true, TRVPFHelperClass},
    {"installPFRecorddWithBundlePath:", "s", false, TRVPFHelperClass},
    {"uninstallPFRecordd", "", false, TRVPFHelperClass},
    {"uninstallTarvo1Files", "", false, TRVPFHelperClass},
    {"savePFFileWithRuleset:path:", "ss", false, TRVPFHelperClass},
    {"updateTarvoPFFilesAndRuntimeRulesWithPath:filesDict:clean:reply:", "smb", true, TRVPFHelperClass},
    {"removeAddressesFromPFTableWithAnchor:table:addresses:", "ssa", false, TRVPFHelperClass},
    {"deleteTarvoCustomProfileWithPath:", "s", false, TRVPFHelperClass},
    {"flushAllStates", "", false, TRVPFHelperClass | TVMPFHelperClass},
    {"flushStateWithState:", "u", false, TRVPFHelperClass | TVMPFHelperClass},
    {"flushStatesWithSource:destination:", "ss", false, TRVPFHelperClass | TVMPFHelperClass},
    {"installTarvoMenuletWithBundlePath:", "s", false, TRVPFHelperClass},
    {"uninstallTarvoMenuletWithBundlePath:", "s", false, TRVPFHelperClass},
    {"enablePF", "", false, TVXPFHelperClass},
    {"installPortKnockingPlistWithInterval:", "q", false, TRVPFHelperClass},
    {"uninstallPortKnockingPlist", "", false, TRVPFHelperClass},
    {"installAdaptiveServicesPlistWithInterval:", "q", false, TRVPFHelperClass},
    {"uninstallAdaptiveServicesPlist", "", false, TRVPFHelperClass},
    {"deletePFConfiguration", "", false, TRVPFHelperClass},
    {"installTarvoLaunchAgentWithBundlepath:", "s", false, TRVPFHelperClass},
    {"deleteTarvoLaunchAgent", "", false, 0},
    {"flushDNS", "", false, TRVPFHelperClass},
    {"updateHostsfileWithString:", "s", false, TRVPFHelperClass},
};

} // namespace

std::span<const HelperOperation> helperCatalogue()
{
    return kCatalogue;
}

const HelperOperation *helperOperation(const QString &selector)
{
    for (const HelperOperation &op : kCatalogue)
        if (QLatin1String(op.selector) == selector)
            return &op;
    return nullptr;
}

bool helperClassServes(HelperClass helperClass, const char *selector)
{
    for (const HelperOperation &op : kCatalogue)
        if (std::strcmp(op.selector, selector) == 0)
            return (op.implementedBy & helperClass) != 0;
    return false;
}
