#pragma once
// Stand-ins of the helper and the logging daemon at their service names in
// the current root, which answer and remember what they were asked, and the
// waits on the configurator's helper connection.
#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "model/store/ConfigurationPayload.h"
#include "model/store/UnloadableConfiguration.h"
#include "platform/foundation/SysPath.h"
#include "platform/xpc/XPCListener.h"
#include "protocols/PFHelperProtocol.h"
#include "protocols/PFRecorddHelperProtocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <mutex>
#include <thread>

namespace startuptest {

using enginetest::waitUntil;

// Every request the stand-in services took, as "selector argument…".
struct Requests {
    std::mutex mutex;
    QStringList calls;
    QString version;
    // The helper carries out the boot-file actions in the current root and
    // keeps the job's state; otherwise it only records them.
    bool carryOut = false;
    bool jobLoaded = false;
    // The daemon's answers about its database.
    QString oldest, newest, count, state;
    // Why the helper's saves fail, as the helper ends them; none: they succeed.
    QString saveFailure;

    void add(const QString &call)
    {
        std::lock_guard lock(mutex);
        calls.append(call);
    }
    QStringList all()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    void replyVersion(const std::function<void(QString)> &reply)
    {
        std::lock_guard lock(mutex);
        reply(version);
    }
};

class HelperService : public PFHelperProtocol {
public:
    explicit HelperService(std::shared_ptr<Requests> requests) : m_requests(std::move(requests)) {}
    void getVersionWithReply(TextReply reply) override { m_requests->replyVersion(reply); }
    void disablePF() override { m_requests->add(QStringLiteral("disablePF")); }
    void createDirectoryWithPath(QString path) override { m_requests->add(QStringLiteral("createDirectory ") + path); }
    void uninstallTarvo1Files() override { m_requests->add(QStringLiteral("uninstallTarvo1Files")); }
    void installPFRecorddWithBundlePath(QString path) override
    {
        m_requests->add(QStringLiteral("installPFRecordd ") + path);
    }
    void uninstallPFRecordd() override { m_requests->add(QStringLiteral("uninstallPFRecordd")); }
    void installTarvoMenuletWithBundlePath(QString) override { m_requests->add(QStringLiteral("installTarvoMenulet")); }
    void uninstallTarvoMenuletWithBundlePath(QString) override
    {
        m_requests->add(QStringLiteral("uninstallTarvoMenulet"));
    }
    void actionFileStatusWithFile(QString file, QString exten, qint64 action, QString path) override
    {
        m_requests->add(QStringLiteral("actionFileStatus %1.%2 %3 [%4]").arg(file, exten).arg(action).arg(path));
        std::lock_guard lock(m_requests->mutex);
        if (!m_requests->carryOut)
            return;
        const QString name = file + QLatin1Char('.') + exten;
        const QString installed =
            sysPath(exten == QLatin1String("plist") ? QStringLiteral("/Library/LaunchDaemons/") + name
                                                    : QStringLiteral("/Library/Application Support/Tarvo/Scripts/") + name);
        if (action == 0) {
            QDir().mkpath(QFileInfo(installed).absolutePath());
            QFile::remove(installed);
            QFile::copy(path + QLatin1Char('/') + name, installed);
        } else if (action == 1) {
            m_requests->jobLoaded = QFile::exists(installed);
        } else if (action == 2) {
            m_requests->jobLoaded = false;
        } else if (action == 3) {
            QFile::remove(installed);
        }
    }
    void launchdItemStatusWithItem(QString item, TextReply reply) override
    {
        m_requests->add(QStringLiteral("launchdItemStatus ") + item);
        std::lock_guard lock(m_requests->mutex);
        reply(m_requests->jobLoaded ? QStringLiteral("-\n") : QString());
    }
    void pfIsEnabledWithReply(BoolReply reply) override { reply(true); }
    // Where the test made the configuration's folder, the helper's own check
    // and write: a file saved again since is not written over, and such a
    // request is not counted as a save.
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override
    {
        std::unique_lock lock(m_requests->mutex);
        QString failure = m_requests->saveFailure;
        lock.unlock();
        const QString file = sysPath(path);
        ConfigurationSaveFailure how = ConfigurationSaveFailure::other;
        if (failure.isEmpty() && QFileInfo(QFileInfo(file).path()).isDir() &&
            !saveWorkingConfiguration(conf, file, &failure, &how) && failure.isEmpty())
            failure = QStringLiteral("not saved");
        if (how != ConfigurationSaveFailure::savedSince)
            m_requests->add(QStringLiteral("saveConfiguration ") + path);
        if (failure.isEmpty() || !XPCFailReply(reply, failure, qint64(how)))
            reply(failure.isEmpty());
    }

private:
    std::shared_ptr<Requests> m_requests;
};

class RecorddService : public PFRecorddHelperProtocol {
public:
    explicit RecorddService(std::shared_ptr<Requests> requests) : m_requests(std::move(requests)) {}
    void getVersionWithReply(TextReply reply) override { m_requests->replyVersion(reply); }
    void getOldestRecordDateWithReply(TextReply reply) override { reply(answer(&Requests::oldest)); }
    void getNewestRecordDateWithReply(TextReply reply) override { reply(answer(&Requests::newest)); }
    void getRowsCountWithReply(TextReply reply) override { reply(answer(&Requests::count)); }
    void getLogDatabaseStateWithReply(TextReply reply) override { reply(answer(&Requests::state)); }
    void purgeLogDBWithEndDate(double endDate) override
    {
        m_requests->add(QStringLiteral("purge ") + QString::number(endDate, 'f', 3));
    }

private:
    QString answer(QString Requests::*field)
    {
        std::lock_guard lock(m_requests->mutex);
        return (*m_requests).*field;
    }
    std::shared_ptr<Requests> m_requests;
};

template <class T>
inline void waitUntilReleased(const std::shared_ptr<T> &object)
{
    QDeadlineTimer deadline(10000);
    while (object.use_count() > 1 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A service at its Mach service name inside the current root.
template <class Service, class Remote>
class StandInServer : public XPCListenerDelegate {
public:
    StandInServer(const QString &name, QString version) : m_listener(name)
    {
        requests->version = std::move(version);
        m_listener.setDelegate(this);
        m_started = m_listener.resume();
    }
    ~StandInServer() override
    {
        m_listener.invalidate();
        std::lock_guard lock(m_mutex);
        for (auto &c : m_connections)
            c->invalidate();
        // A connection's reading thread holds it until the thread ends; the
        // last reference must not go with a thread still running at exit.
        for (auto &c : m_connections)
            waitUntilReleased(c);
    }
    bool started() const { return m_started; }
    // Set on the connections accepted from now on: a service that says no
    // to some requests, as the helper does to a user who is not an
    // administrator.
    void setRequestFilter(XPCConnection::RequestFilter filter)
    {
        std::lock_guard lock(m_mutex);
        m_filter = std::move(filter);
    }
    // Turns every connection away from now on, as a service does a client
    // whose program or user it does not serve.
    void refuseConnections() { m_refusing = true; }
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        if (m_refusing)
            return false;
        c->setExportedInterface(XPCInterface::withProtocol<Remote>());
        c->setExportedObject(std::make_shared<Service>(requests));
        std::lock_guard lock(m_mutex);
        if (m_filter)
            c->setRequestFilter(m_filter);
        m_connections.push_back(c);
        c->resume();
        return true;
    }

    const std::shared_ptr<Requests> requests = std::make_shared<Requests>();

private:
    XPCListener m_listener;
    bool m_started = false;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<XPCConnection>> m_connections;
    XPCConnection::RequestFilter m_filter;
    std::atomic<bool> m_refusing{false};
};

// Forgets a cached connection (the helper's or the logging daemon's) once
// its reading thread has let it go.
template <class Client>
inline void releaseConnection(Client &client)
{
    if (!client.hasConnection())
        return;
    std::weak_ptr<XPCConnection> cached = client.connection();
    client.resetConnection();
    // Closing it ends its reading thread now, not when the server goes.
    if (const auto connection = cached.lock())
        connection->invalidate();
    QDeadlineTimer deadline(10000);
    while (!cached.expired() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

inline void releaseHelperConnection()
{
    releaseConnection(xpcHelper());
}

inline void releaseDaemonConnection()
{
    releaseConnection(pfRecorddHelper());
}

using HelperServer = StandInServer<HelperService, PFHelperProtocol>;
using RecorddServer = StandInServer<RecorddService, PFRecorddHelperProtocol>;

// Waits until the helper has taken every request sent before: requests on
// one connection are carried out in order.
inline bool helperIsIdle()
{
    std::atomic<bool> answered{false};
    xpcHelper().proxy([&](const XPCError &) { answered = true; })->getVersionWithReply([&](QString) {
        answered = true;
    });
    return waitUntil([&] { return answered.load(); });
}

} // namespace startuptest
