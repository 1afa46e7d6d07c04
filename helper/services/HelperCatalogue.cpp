#include "HelperCatalogue.h"

#include <cstring>

namespace {

const HelperOperation kCatalogue[] = {
    {"quitHelper", "", false, kAllHelperClasses},
    {"quitHelperAndDisablePf", "", false, kAllHelperClasses & ~DWPFHelperClass},
    {"getVersionWithReply:", "", true, kAllHelperClasses},
    {"getPfStatus", "", false, TRVPFHelperClass},
    {"updatePFRuntimeRulesWithPath:info:", "sm", false, 0},
    {"disablePF", "", false, TRVPFHelperClass},
    {"getPfRuntimeDataWithPath:reply:", "s", true, TRVPFHelperClass},
    {"getPfTableContentWithPath:table:reply:", "ss", true, TRVPFHelperClass},
    {"getPFStatesWithReply:", "", true, TRVPFHelperClass | TVMPFHelperClass | DWPFHelperClass},
    {"getOpenPortsInfoWithPorts:reply:", "m", true, TRVPFHelperClass},
    {"getOpenPortsListWithReply:", "", true, TRVPFHelperClass},
    {"monitoredOpenPortsWithReply:", "", true, TRVPFHelperClass},
    {"installDorskLaunchAgent", "", false, 0},
    {"uninstallDorskLaunchAgent", "", false, 0},
    {"updateDummynetDictWithInfo:", "m", false, 0},
    {"updateDummynetPipes", "", false, 0},
    {"addDummynetRuleWithDirection:port:proto:pipe:label:", "iuiis", false, 0},
    {"removeDummynetRuleWithPort:", "u", false, 0},
    {"removeAllKnowPort", "", false, 0},
    {"glentAsStarted", "", false, 0},
    {"addDummynetLan", "", false, 0},
    {"delDummynetLan", "", false, 0},
    {"saveTarvoConfigurationWithConf:path:reply:", "Ds", true, TRVPFHelperClass},
    {"pfIsEnabledWithReply:", "", true, TRVPFHelperClass},
    {"updateTarvoPFRuntimeRulesWithPath:reply:", "s", true, 0},
    {"moveAndLoadPlistWithTableName:", "s", false, TRVPFHelperClass},
    {"removeAndUnloadPlistWithTableName:", "s", false, TRVPFHelperClass},
    {"readListFileWithPath:tableName:", "ss", false, TRVPFHelperClass},
    {"emptyTableWithTableName:", "s", false, TRVPFHelperClass},
    {"createDirectoryWithPath:", "s", false, TRVPFHelperClass},
    {"moveNationsDB", "", false, TRVPFHelperClass},
    {"actionFileStatusWithFile:exten:action:path:", "ssqs", false, TRVPFHelperClass},
    {"readPFCountersWithAnchor:reply:", "s", true, TRVPFHelperClass},
    {"launchdItemStatusWithItem:reply:", "s", true, TRVPFHelperClass},
    {"installPFRecorddWithBundlePath:", "s", false, 0},
    {"uninstallPFRecordd", "", false, 0},
    {"uninstallTarvo1Files", "", false, 0},
    {"savePFFileWithRuleset:path:", "ss", false, TRVPFHelperClass},
    {"updateTarvoPFFilesAndRuntimeRulesWithPath:filesDict:clean:reply:", "smb", true, TRVPFHelperClass},
    {"removeAddressesFromPFTableWithAnchor:table:addresses:", "ssa", false, TRVPFHelperClass},
    {"deleteTarvoCustomProfileWithPath:", "s", false, TRVPFHelperClass},
    {"flushAllStates", "", false, TRVPFHelperClass | TVMPFHelperClass},
    {"flushStateWithState:", "u", false, TRVPFHelperClass | TVMPFHelperClass},
    {"flushStatesWithSource:destination:", "ss", false, TRVPFHelperClass | TVMPFHelperClass},
    {"installTarvoMenuletWithBundlePath:", "s", false, 0},
    {"uninstallTarvoMenuletWithBundlePath:", "s", false, 0},
    {"enablePF", "", false, 0},
    {"installPortKnockingPlistWithInterval:", "q", false, TRVPFHelperClass},
    {"uninstallPortKnockingPlist", "", false, TRVPFHelperClass},
    {"installAdaptiveServicesPlistWithInterval:", "q", false, TRVPFHelperClass},
    {"uninstallAdaptiveServicesPlist", "", false, TRVPFHelperClass},
    {"deletePFConfiguration", "", false, TRVPFHelperClass},
    {"installTarvoLaunchAgentWithBundlepath:", "s", false, 0},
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
