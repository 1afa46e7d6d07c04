/*
 * Runs one Mach service of the helper: it listens, admits verified clients, keeps track of them
 * and supplies default answers for the helper protocol. A new connection is checked, given its
 * interfaces, request filter and handlers, then listed and resumed under m_mutex, which guards
 * both the connection list and the client records. Invalidation takes it out of both again. Apart
 * from quitting and the version, the protocol operations here do nothing or end their reply
 * through notServed.
 */
#include "PFHelperService.h"

#include "helper/core/CVLXPCVerifier.h"
#include "helper/core/HelperProcess.h"
#include "helper/core/XPCauditToken.h"
#include "RuntimeQueries.h"
#include "platform/auth/AdministratorCheck.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

// The listener is made here but accepts nothing until start(). The service must be owned by a
// shared_ptr before a client arrives, since accepting one calls shared_from_this.
PFHelperService::PFHelperService(HelperClass helperClass, const QString &machServiceName)
    : m_class(helperClass), m_machServiceName(machServiceName),
      m_listener(std::make_unique<XPCListener>(machServiceName))
{
    m_listener->setDelegate(this);
}

PFHelperService::~PFHelperService()
{
    // The listener was given a plain pointer to this object as its delegate, so it is shut down
    // before the members go.
    m_listener->invalidate();
}

// A failure is logged here with the service name; the caller only learns that it happened.
bool PFHelperService::start()
{
    if (m_listener->resume())
        return true;
    systemLog(LOG_ERR, QStringLiteral("%1: %2").arg(m_machServiceName, m_listener->errorString()));
    return false;
}

bool PFHelperService::shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &connection)
{
    // The check works on the audit token, which identifies one process instance, whereas a PID can
    // be reused; the PID serves only the log line.
    const CVLXPCVerifier::Result validation = CVLXPCVerifier::check(XPCauditToken::auditTokenData(connection));
    if (!validation.accepted()) {
        systemLog(LOG_NOTICE, QStringLiteral("Client with PID %1 rejected, nice try :-) ")
                                  .arg(connection->processIdentifier()));
        return false;
    }
    // The remote interface is what the helper may call on the client, the exported one what the
    // client may call here. Both are set before resume, so the first request already finds them.
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFAgentProtocol>());
    connection->setExportedInterface(XPCInterface::withProtocol<PFHelperProtocol>());
    // Who may change the system is decided by the client's user, as the
    // files the helper writes are root's and the administrators': asked at
    // each request, so a user who leaves the group loses it at once.
    connection->setRequestFilter([uid = connection->auditToken().effectiveUserIdentifier()](const QString &selector) {
        const HelperOperation *op = helperOperation(selector);
        // An empty text means the filter has no objection; otherwise the text names the problem.
        // The uid is fixed when the connection is accepted, while its rights are looked up anew
        // each time.
        return op && op->changesSystem ? AdministratorCheck::rootOrAdministratorProblem(uid) : QString();
    });
    connection->setExportedObject(shared_from_this());
    // The handler takes the connection as a raw pointer, because a shared one stored inside the
    // connection itself would keep it alive for good. The pointer is only compared, not followed.
    connection->setInvalidationHandler(
        [service = shared_from_this(), raw = connection.get()] { service->connectionInvalidated(raw); });
    {
        // Listed and resumed in one step: a connection is never seen in the
        // list before it can carry a call-back (one sent earlier is lost),
        // and its first request, waiting for this lock, finds its client.
        std::lock_guard lock(m_mutex);
        m_connections.push_back(connection);
        // m_connections keeps the connection alive, while the client record refers to it weakly
        // and so does not prolong its life.
        m_clients.push_back({connection, connection->auditToken(), validation.executablePath, validation.bundlePath});
        connection->resume();
    }
    return true;
}

void PFHelperService::connectionInvalidated(const XPCConnection *connection)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() == connection) {
            m_connections.erase(it);
            break;
        }
    }
    // The erase above may have dropped the last owner, in which case lock() gives null; such a
    // record is removed through !live, and so are leftovers of other dead connections.
    std::erase_if(m_clients, [&](const Client &c) {
        const auto live = c.connection.lock();
        return !live || live.get() == connection;
    });
}

std::vector<std::shared_ptr<XPCConnection>> PFHelperService::connections() const
{
    // The list is copied under the lock, so callers can go through it without holding m_mutex
    // while clients come and go.
    std::lock_guard lock(m_mutex);
    return m_connections;
}

std::shared_ptr<XPCConnection> PFHelperService::lastConnection() const
{
    std::lock_guard lock(m_mutex);
    // New connections are appended, so the back is the one accepted last among those still listed.
    return m_connections.empty() ? nullptr : m_connections.back();
}

std::optional<PFHelperService::Client> PFHelperService::clientFor(const std::shared_ptr<XPCConnection> &connection) const
{
    // Needed for more than speed: an expired record also locks to null, so a null connection would
    // match a client that is gone.
    if (!connection)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    for (const Client &c : m_clients)
        if (c.connection.lock() == connection)
            return c;
    return std::nullopt;
}

std::optional<PFHelperService::Client> PFHelperService::currentClient() const
{
    return clientFor(XPCConnection::currentConnection());
}

std::optional<uid_t> PFHelperService::currentClientUid() const
{
    const std::optional<Client> client = currentClient();
    // No client gives an empty result and not 0, which would read as root.
    return client ? std::optional<uid_t>(client->token.effectiveUserIdentifier()) : std::nullopt;
}

void PFHelperService::tellLastConnectionPfStatus()
{
    // The connection is looked up inside the block, so the message goes to whoever is last when
    // the block runs. lastConnection releases m_mutex before the PF query, which therefore does
    // not hold up accepting clients.
    updatePathsQueue().sync([this] {
        const auto connection = lastConnection();
        if (!connection)
            return;
        // Nothing when the client's interface is not the call-back protocol.
        const auto agent = connection->remoteObjectProxy<PFAgentProtocol>();
        if (!agent)
            return;
        // The send is queued by the connection: a client that does not read
        // holds up nothing here.
        agent->pfStatusWithEnabled(runtimequeries::pfIsEnabled());
    });
}

void PFHelperService::quitHelper()
{
    // Ends the whole process, and with it the other services it hosts, not just this one.
    helperExit(0);
}

void PFHelperService::quitHelperAndDisablePf()
{
    helperExit(0);
}

void PFHelperService::getVersionWithReply(TextReply reply)
{
    reply(helperBundleVersion());
}

// An operation without a reply block has nobody to answer, so an empty body is a complete default;
// a class that serves it supplies the work.
void PFHelperService::getPfStatus() {}

void PFHelperService::updatePFRuntimeRulesWithPath(QString, QVariantMap) {}

void PFHelperService::disablePF() {}

void PFHelperService::getPfRuntimeDataWithPath(QString, ArrayReply reply)
{
    // A reply block has to be answered even when the operation is not served, or the client would
    // go on waiting; notServed ends it with an error. The other defaults with a reply do the same.
    notServed(reply);
}

void PFHelperService::getPfTableContentWithPath(QString, QString, TextReply reply)
{
    notServed(reply);
}

void PFHelperService::getPFStatesWithReply(DictionaryReply reply)
{
    notServed(reply);
}

void PFHelperService::getOpenPortsInfoWithPorts(QVariantMap, DictionaryReply reply)
{
    notServed(reply);
}

void PFHelperService::getOpenPortsListWithReply(ArrayReply reply)
{
    notServed(reply);
}

void PFHelperService::monitoredOpenPortsWithReply(ArrayReply reply)
{
    notServed(reply);
}

void PFHelperService::installDorskLaunchAgent() {}

void PFHelperService::uninstallDorskLaunchAgent() {}

void PFHelperService::updateDummynetDictWithInfo(QVariantMap) {}

void PFHelperService::updateDummynetPipes() {}

void PFHelperService::addDummynetRuleWithDirection(int, unsigned int, int, int, QString) {}

void PFHelperService::removeDummynetRuleWithPort(unsigned int) {}

void PFHelperService::removeAllKnowPort() {}

void PFHelperService::glentAsStarted() {}

void PFHelperService::addDummynetLan() {}

void PFHelperService::delDummynetLan() {}

void PFHelperService::saveTarvoConfigurationWithConf(QByteArray, QString, BoolReply reply)
{
    // The configuration bytes and the path are dropped unread; false is not sent, so the client
    // can tell "not served" from a save that failed.
    notServed(reply);
}

void PFHelperService::pfIsEnabledWithReply(BoolReply reply)
{
    notServed(reply);
}

void PFHelperService::updateTarvoPFRuntimeRulesWithPath(QString, ArrayReply reply)
{
    notServed(reply);
}

// The list operations do nothing in this class; the table and job work behind them is in
// listtables.
void PFHelperService::moveAndLoadPlistWithTableName(QString) {}

void PFHelperService::removeAndUnloadPlistWithTableName(QString) {}

void PFHelperService::readListFileWithPath(QString, QString) {}

void PFHelperService::emptyTableWithTableName(QString) {}

void PFHelperService::createDirectoryWithPath(QString) {}

void PFHelperService::moveNationsDB() {}

void PFHelperService::actionFileStatusWithFile(QString, QString, qint64, QString) {}

void PFHelperService::readPFCountersWithAnchor(QString, ArrayReply reply)
{
    notServed(reply);
}

void PFHelperService::launchdItemStatusWithItem(QString, TextReply reply)
{
    notServed(reply);
}

void PFHelperService::installPFRecorddWithBundlePath(QString) {}

void PFHelperService::uninstallPFRecordd() {}

void PFHelperService::uninstallTarvo1Files() {}

void PFHelperService::savePFFileWithRuleset(QString, QString) {}

void PFHelperService::updateTarvoPFFilesAndRuntimeRulesWithPath(QString, QVariantMap, bool, ArrayReply reply)
{
    // Although this one would change files and rules where it is served, it has a reply, so the
    // client hears of the refusal, unlike with savePFFileWithRuleset.
    notServed(reply);
}

void PFHelperService::removeAddressesFromPFTableWithAnchor(QString, QString, QVariantList) {}

void PFHelperService::deleteTarvoCustomProfileWithPath(QString) {}

void PFHelperService::flushAllStates() {}

void PFHelperService::flushStateWithState(unsigned int) {}

void PFHelperService::flushStatesWithSource(QString, QString) {}

void PFHelperService::installTarvoMenuletWithBundlePath(QString) {}

void PFHelperService::uninstallTarvoMenuletWithBundlePath(QString) {}

void PFHelperService::enablePF() {}

void PFHelperService::installPortKnockingPlistWithInterval(qint64) {}

void PFHelperService::uninstallPortKnockingPlist() {}

void PFHelperService::installAdaptiveServicesPlistWithInterval(qint64) {}

void PFHelperService::uninstallAdaptiveServicesPlist() {}

void PFHelperService::deletePFConfiguration() {}

void PFHelperService::installTarvoLaunchAgentWithBundlepath(QString) {}

void PFHelperService::deleteTarvoLaunchAgent() {}

void PFHelperService::flushDNS() {}

// As with the other operations without a reply, the client gets no sign from this call that
// nothing was changed.
void PFHelperService::updateHostsfileWithString(QString) {}
