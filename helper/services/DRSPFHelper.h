#pragma once
#include "ListTables.h"
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.dorsk", for the network-monitor
// product: its own ruleset, pipes and per-application pipe table, PF off
// with every rule and pipe flushed, the runtime listings and open ports,
// its launch agent, and PF's state told to its newest client.
//
// The product's staged files are taken over as its user's before anything
// loads them: the helper loads and removes only files that passed that
// check, never a path owned by anyone else or one that is no regular file.
class DRSPFHelper : public PFHelperService {
public:
    DRSPFHelper() : PFHelperService(DRSPFHelperClass, QStringLiteral("tarvoapp.pf.helper.dorsk")) {}
    static inline const QString plistPath = QStringLiteral("/Library/LaunchAgents/tarvoapp.dorsk.plist");
    // The agent's text, byte for byte.
    static const QByteArray launchAgentText;

    // Switches PF off first, then ends the helper.
    void quitHelperAndDisablePf() override;

    void getPfStatus() override;
    void updatePFRuntimeRulesWithPath(QString path, QVariantMap info) override;
    // Its body, for a client of this user (nothing staged is taken without).
    void updateRuntimeRulesAs(std::optional<listtables::ClientUser> owner, const QString &path, const QVariantMap &info);
    // Flushes every rule and every pipe of the system, the suite's too.
    void disablePF() override;
    // The four pfctl listings for every path, "*Dummynet" included.
    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override;
    void getPfTableContentWithPath(QString path, QString table, TextReply reply) override;
    void getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply) override;
    void getOpenPortsListWithReply(ArrayReply reply) override;
    void monitoredOpenPortsWithReply(ArrayReply reply) override;
    // Written as root's, mode 0644, whole or not at all.
    void installDorskLaunchAgent() override;
    void uninstallDorskLaunchAgent() override;
};
