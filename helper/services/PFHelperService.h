#pragma once
#include "HelperCatalogue.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "protocols/PFHelperProtocol.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

// What every service object of the helper shares: its Mach service and
// listener, the clients it accepted (each validated first), the quit and
// version operations, and an empty body for every operation its class does
// not serve. A class overrides only the operations it serves.
//
// Paths on the wire are system paths: an operation maps a path it receives
// once, on arrival, with sysPath() (idempotent, so clients may send either
// form). Text is never what confines a mapped path; its real path is.
class PFHelperService : public PFHelperProtocol,
                        public XPCListenerDelegate,
                        public std::enable_shared_from_this<PFHelperService> {
public:
    // What was validated about a client when its connection was accepted.
    struct Client {
        std::weak_ptr<XPCConnection> connection;
        XPCAuditToken token;
        QString executablePath;
        QString bundlePath;   // the application bundle holding it, or empty
    };

    ~PFHelperService() override;
    PFHelperService(const PFHelperService &) = delete;
    PFHelperService &operator=(const PFHelperService &) = delete;

    HelperClass helperClass() const { return m_class; }
    QString machServiceName() const { return m_machServiceName; }
    XPCListener &listener() { return *m_listener; }

    // Resumes the listener. Called once, after every service object exists.
    bool start();

    bool shouldAcceptNewConnection(XPCListener &listener,
                                   const std::shared_ptr<XPCConnection> &connection) override;

    // The accepted connections still alive, oldest first, and the newest.
    std::vector<std::shared_ptr<XPCConnection>> connections() const;
    std::shared_ptr<XPCConnection> lastConnection() const;
    // The record of an accepted connection (nullopt for any other).
    std::optional<Client> clientFor(const std::shared_ptr<XPCConnection> &connection) const;
    // The record of the connection whose request runs on this thread.
    std::optional<Client> currentClient() const;
    // The effective user of that client, who must own what it stages.
    std::optional<uid_t> currentClientUid() const;

    void quitHelper() override;
    void quitHelperAndDisablePf() override;
    void getVersionWithReply(TextReply reply) override;

    void getPfStatus() override;
    void updatePFRuntimeRulesWithPath(QString path, QVariantMap info) override;
    void disablePF() override;
    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override;
    void getPfTableContentWithPath(QString path, QString table, TextReply reply) override;
    void getPFStatesWithReply(DictionaryReply reply) override;
    void getOpenPortsInfoWithPorts(QVariantMap ports, DictionaryReply reply) override;
    void getOpenPortsListWithReply(ArrayReply reply) override;
    void monitoredOpenPortsWithReply(ArrayReply reply) override;
    void installDorskLaunchAgent() override;
    void uninstallDorskLaunchAgent() override;
    void updateDummynetDictWithInfo(QVariantMap info) override;
    void updateDummynetPipes() override;
    void addDummynetRuleWithDirection(int direction, unsigned int port, int proto, int pipe, QString label) override;
    void removeDummynetRuleWithPort(unsigned int port) override;
    void removeAllKnowPort() override;
    void glentAsStarted() override;
    void addDummynetLan() override;
    void delDummynetLan() override;
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override;
    void pfIsEnabledWithReply(BoolReply reply) override;
    void updateTarvoPFRuntimeRulesWithPath(QString path, ArrayReply reply) override;
    void moveAndLoadPlistWithTableName(QString table) override;
    void removeAndUnloadPlistWithTableName(QString table) override;
    void readListFileWithPath(QString path, QString tableName) override;
    void emptyTableWithTableName(QString table) override;
    void createDirectoryWithPath(QString path) override;
    void moveNationsDB() override;
    void actionFileStatusWithFile(QString file, QString exten, qint64 action, QString path) override;
    void readPFCountersWithAnchor(QString anchor, ArrayReply reply) override;
    void launchdItemStatusWithItem(QString item, TextReply reply) override;
    void installPFRecorddWithBundlePath(QString path) override;
    void uninstallPFRecordd() override;
    void uninstallTarvo1Files() override;
    void savePFFileWithRuleset(QString ruleset, QString path) override;
    void updateTarvoPFFilesAndRuntimeRulesWithPath(QString path, QVariantMap filesDict, bool clean, ArrayReply reply) override;
    void removeAddressesFromPFTableWithAnchor(QString anchor, QString table, QVariantList addresses) override;
    void deleteTarvoCustomProfileWithPath(QString path) override;
    void flushAllStates() override;
    void flushStateWithState(unsigned int state) override;
    void flushStatesWithSource(QString source, QString destination) override;
    void installTarvoMenuletWithBundlePath(QString path) override;
    void uninstallTarvoMenuletWithBundlePath(QString path) override;
    void enablePF() override;
    void installPortKnockingPlistWithInterval(qint64 seconds) override;
    void uninstallPortKnockingPlist() override;
    void installAdaptiveServicesPlistWithInterval(qint64 seconds) override;
    void uninstallAdaptiveServicesPlist() override;
    void deletePFConfiguration() override;
    void installTarvoLaunchAgentWithBundlepath(QString path) override;
    void deleteTarvoLaunchAgent() override;
    void flushDNS() override;
    void updateHostsfileWithString(QString hosts) override;

protected:
    PFHelperService(HelperClass helperClass, const QString &machServiceName);

    // Sends pfStatusWithEnabled: with PF's state, by the test of the reported
    // system version, to the newest live client; nothing without one.
    void tellLastConnectionPfStatus();

    // The answer of an operation this class leaves empty, for a request that
    // waits for one.
    template <class... R>
    void notServed(const std::function<void(R...)> &reply) const
    {
        XPCFailReply(reply, QStringLiteral("operation not supported by ") + m_machServiceName);
    }

private:
    void connectionInvalidated(const XPCConnection *connection);

    const HelperClass m_class;
    const QString m_machServiceName;
    std::unique_ptr<XPCListener> m_listener;
    mutable std::mutex m_mutex;   // guards m_connections, held for single reads and changes
    std::vector<std::shared_ptr<XPCConnection>> m_connections;
    std::vector<Client> m_clients;
};
