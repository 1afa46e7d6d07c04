#pragma once
#include "platform/xpc/testing/TestXPCServer.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/XPCListener.h"
#include "protocols/PFHelperProtocol.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "model/logdb/LogRecordInfo.h"
#include "ui/common/AlertPresenter.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace menulettest {

// A whole record as the logging daemon pushes it, of a logged inbound
// connection.
inline QVariantMap pushedRecord(const QString &action, int port, const QString &source)
{
    LogRecordInfo r;
    r.epoch = 1700000000.5;
    r.rule = "12.tarvo.inbound.3/";
    r.action = action.toStdString();
    r.direction = "in";
    r.interface = "en0";
    r.srcip = source.toStdString();
    r.srcport = 50123;
    r.dstip = "192.0.2.1";
    r.dstport = quint16(port);
    r.proto = "tcp";
    r.ipver = source.contains(QLatin1Char(':')) ? 6 : 4;
    return logRecordDictionary(r);
}

// The process's notification centre binds its socket in the system root of
// its first use and keeps it there. A case that posts or observes gets a
// private root whose /var/run is that of one root kept for the process, in
// which main() binds the centre before any case runs.
class NotificationRoot : public TestRoot {
public:
    NotificationRoot()
    {
        QDir().mkpath(sharedPath() + QStringLiteral("/var/run"));
        QDir().mkpath(path() + QStringLiteral("/var"));
        QFile::link(sharedPath() + QStringLiteral("/var/run"), path() + QStringLiteral("/var/run"));
    }
    static QString sharedPath()
    {
        static const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tarvo-root-XXXXXX"));
        return dir.path();
    }
    static void bindCentre()
    {
        const QByteArray previous = qgetenv("TARVO_ROOT");
        const bool had = qEnvironmentVariableIsSet("TARVO_ROOT");
        qputenv("TARVO_ROOT", QFile::encodeName(sharedPath()));
        auto &center = DistributedNotificationCenter::defaultCenter();
        center.removeObserver(center.addObserver(QStringLiteral("menuletTestsBind"), QString(), {}));
        if (had)
            qputenv("TARVO_ROOT", previous);
        else
            qunsetenv("TARVO_ROOT");
    }
};

// What the in-test helper answers, and every request it got, as
// "selector arguments".
struct HelperState {
    std::mutex mutex;
    QString version = QStringLiteral("616");
    bool pfEnabled = true;
    QVariantList runtime;
    bool answerRuntime = true;
    // Answers about the ruleset kept back until released, when asked to.
    bool holdRuntime = false;
    std::vector<std::function<void()>> heldRuntime;
    QVariantList openPorts;
    QStringList requests;

    void record(const QString &request)
    {
        std::lock_guard lock(mutex);
        requests.append(request);
    }
    QStringList taken()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    int count(const QString &prefix)
    {
        std::lock_guard lock(mutex);
        return int(std::count_if(requests.begin(), requests.end(), [&](const QString &r) { return r.startsWith(prefix); }));
    }
    // Sends the answers kept back so far.
    void releaseRuntime()
    {
        std::vector<std::function<void()>> answers;
        {
            std::lock_guard lock(mutex);
            answers.swap(heldRuntime);
        }
        for (const auto &answer : answers)
            answer();
    }
    static HelperState &shared()
    {
        static HelperState state;
        return state;
    }
};

class FakeHelper : public PFHelperProtocol {
public:
    // A connection answers with the version of the helper that accepted it.
    FakeHelper()
    {
        std::lock_guard lock(HelperState::shared().mutex);
        m_version = HelperState::shared().version;
    }
    void getVersionWithReply(TextReply reply) override
    {
        HelperState::shared().record(QStringLiteral("getVersionWithReply:"));
        reply(m_version);
    }
    void pfIsEnabledWithReply(BoolReply reply) override
    {
        auto &s = HelperState::shared();
        s.record(QStringLiteral("pfIsEnabledWithReply:"));
        std::lock_guard lock(s.mutex);
        reply(s.pfEnabled);
    }
    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override
    {
        auto &s = HelperState::shared();
        s.record(QStringLiteral("getPfRuntimeDataWithPath: ") + path);
        std::lock_guard lock(s.mutex);
        if (s.holdRuntime)
            s.heldRuntime.push_back([reply = std::move(reply), runtime = s.runtime] { reply(runtime); });
        else if (s.answerRuntime)
            reply(s.runtime);
        else
            held.push_back(std::move(reply));   // never answered while this service lives
    }
    void monitoredOpenPortsWithReply(ArrayReply reply) override
    {
        auto &s = HelperState::shared();
        s.record(QStringLiteral("monitoredOpenPortsWithReply:"));
        std::lock_guard lock(s.mutex);
        reply(s.openPorts);
    }
    void enablePF() override { HelperState::shared().record(QStringLiteral("enablePF")); }
    void disablePF() override { HelperState::shared().record(QStringLiteral("disablePF")); }
    void readListFileWithPath(QString path, QString table) override
    {
        HelperState::shared().record(QStringLiteral("readListFileWithPath: %1 %2").arg(path, table));
    }
    void emptyTableWithTableName(QString table) override
    {
        HelperState::shared().record(QStringLiteral("emptyTableWithTableName: ") + table);
    }

private:
    QString m_version;
    std::vector<ArrayReply> held;
};

using HelperServer = enginetest::TestXPCServer<FakeHelper, PFHelperProtocol, PFAgentProtocol>;

// A listener with its server, started under a name and ended with it.
template <class Server>
struct Service {
    explicit Service(const QString &name) : listener(std::make_unique<XPCListener>(name))
    {
        listener->setDelegate(&server);
        started = listener->resume();
    }
    ~Service() { listener.reset(); }
    Server server;
    // Reset alone, it stops listening while the accepted connections live on.
    std::unique_ptr<XPCListener> listener;
    bool started = false;
};

// The configuration file as the configurator writes it.
inline void writeConfiguration(const QString &path, const QVariantList &objects)
{
    QDir().mkpath(QFileInfo(path).path());
    const QVariantList top{QVariantMap{{QStringLiteral("TarvoConfiguration"), KeyedArchive::archive(objects)}}};
    PropertyList::writeFile(path, top);
}

// Answers alerts as a table says and records them.
struct AlertRecorder {
    QList<TRVAlert> shown;
    int answer = 0;
    AlertPresenter saved;
    AlertRecorder() : saved(alertPresenter())
    {
        alertPresenter() = [this](TRVAlert &alert) {
            shown.append(alert);
            return answer;
        };
    }
    ~AlertRecorder() { alertPresenter() = saved; }
    QStringList messages() const
    {
        QStringList list;
        for (const TRVAlert &a : shown)
            list.append(a.message);
        return list;
    }
};

} // namespace menulettest
