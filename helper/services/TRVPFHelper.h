#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.tarvo", for the configurator: the
// runtime queries, the ruleset apply, the configuration save and the files
// the configurator has the helper keep.
//
// Every path a request names is mapped with sysPath() and must name one of
// the suite's fixed files or folders, or a plain file name directly inside
// one of them (containedPath); anything else is refused with a log line
// and changes nothing.
class TRVPFHelper : public PFHelperService {
public:
    TRVPFHelper() : PFHelperService(TRVPFHelperClass, QStringLiteral("tarvoapp.pf.helper.tarvo")) {}

    void flushDNS() override;

    // What is loaded and whether PF runs.
    void getPfStatus() override;
    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override;
    void getPfTableContentWithPath(QString path, QString table, TextReply reply) override;
    void readPFCountersWithAnchor(QString anchor, ArrayReply reply) override;
    void pfIsEnabledWithReply(BoolReply reply) override;

    // Ports, their owners and the state table.
    void getOpenPortsListWithReply(ArrayReply reply) override;
    void monitoredOpenPortsWithReply(ArrayReply reply) override;
    void getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply) override;
    void getPFStatesWithReply(DictionaryReply reply) override;
    void flushStateWithState(unsigned int state) override;
    void flushStatesWithSource(QString source, QString destination) override;
    void flushAllStates() override;

    // A dotted-quad IPv4 address.
    static inline const QString validIpAddressRegex = QStringLiteral("(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)");
    // The previous major version's boot items and the table reset jobs.
    static inline const QString tarvo1plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.tarvofirewallrules.plist");
    static inline const QString tarvo1etc = QStringLiteral("/etc/tarvo.sh");
    static inline const QString tarvo2plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.updatethreats.plist");
    static inline const QString tarvo3plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.updateknocking.plist");
    static inline const QString tarvo4plist = QStringLiteral("/Library/LaunchDaemons/tarvoapp.updateadaptive.plist");
    static inline const QString pkplistpath = QStringLiteral("/Library/LaunchDaemons/tarvoapp.pkauthorizations.plist");
    static inline const QString pkbashpath =
        QStringLiteral("/Library/Application Support/Tarvo/Scripts/pkauthorizations.sh");
    static inline const QString adaptiveplistpath =
        QStringLiteral("/Library/LaunchDaemons/tarvoapp.asauthorizations.plist");

    // The fixed places of the files kept for the configurator.
    static inline const QString pfFilesFolder = QStringLiteral("/etc/tarvo/");
    static inline const QString configurationFile =
        QStringLiteral("/Library/Application Support/Tarvo/Configuration/tarvo.conf");
    static inline const QString profilesFolder = QStringLiteral("/Library/Application Support/Tarvo/Profiles/");
    // In the client's own staging folder ("/var/folders/<uid>/tarvo-staging/").
    static inline const QString stagedNationsDBName = QStringLiteral("worldCIDR.plist");
    static inline const QString installedNationsDB =
        QStringLiteral("/Library/Application Support/Tarvo/NationsDB/worldCIDR.plist");
    static inline const QString hostsFile = QStringLiteral("/etc/hosts");
    static constexpr qint64 kMaxNationsDBBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kMaxHostsBytes = 16LL * 1024 * 1024;

    void disablePF() override;
    // Writes the configuration file (keeping aside one that cannot be
    // loaded) or a profile. A save that fails ends the request with its
    // cause, which the caller's error handler receives.
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override;
    void createDirectoryWithPath(QString path) override;
    void moveNationsDB() override;
    void savePFFileWithRuleset(QString ruleset, QString path) override;
    void updateTarvoPFFilesAndRuntimeRulesWithPath(QString path, QVariantMap filesDict, bool clean,
                                                   ArrayReply reply) override;
    void deleteTarvoCustomProfileWithPath(QString path) override;
    void deletePFConfiguration() override;
    void updateHostsfileWithString(QString hosts) override;
    void installPortKnockingPlistWithInterval(qint64 seconds) override;
    void uninstallPortKnockingPlist() override;
    void installAdaptiveServicesPlistWithInterval(qint64 seconds) override;
    void uninstallAdaptiveServicesPlist() override;

    // PF tables fed from address lists (ListTables.h).
    void moveAndLoadPlistWithTableName(QString table) override;
    void removeAndUnloadPlistWithTableName(QString table) override;
    void readListFileWithPath(QString path, QString tableName) override;
    void emptyTableWithTableName(QString table) override;
    void removeAddressesFromPFTableWithAnchor(QString anchor, QString table, QVariantList addresses) override;

    // The boot script and its job: only these two, installed only from the
    // requesting application's own resources folder, and only when the
    // suite signed them.
    enum class FileAction : qint64 { install = 0, load = 1, unload = 2, uninstall = 3 };
    void actionFileStatusWithFile(QString file, QString exten, qint64 action, QString path) override;
    void launchdItemStatusWithItem(QString item, TextReply reply) override;

    // The logging daemon, the menu-bar companion and the launch agents
    // (SuiteInstalls.h), installed only from the requesting application's
    // own resources folder and only as the suite signed them.
    void installPFRecorddWithBundlePath(QString path) override;
    void uninstallPFRecordd() override;
    void uninstallTarvo1Files() override;
    void installTarvoMenuletWithBundlePath(QString path) override;
    void uninstallTarvoMenuletWithBundlePath(QString path) override;
    void installTarvoLaunchAgentWithBundlepath(QString path) override;

    // At the helper's start: the PF files of an apply cut short between
    // writing and loading are loaded, or the files before them put back when
    // they do not load (ApplyGeneration.h).
    static void loadUnloadedPFFiles();

private:
    // Loads the PF files in place with dnctl and pfctl; pfctl's output and
    // error text, and in *inForce whether the ruleset was loaded.
    static std::pair<QString, QString> loadPFFiles(bool *inForce);
    // Keeps the files of a load that went in, else puts back the ones before.
    static void settleLoad(const QString &realFolder, bool inForce);
    // The requesting application's own resources folder (its real path)
    // when `dir` names it; else empty, and the refusal of `what` is logged.
    QString clientResources(const QString &dir, const QString &what) const;
};
