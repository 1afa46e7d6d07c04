#pragma once
// The daemon's own services in this process on a fixture database, and a
// fresh viewer context talking to them over XPC.
#include "logd/GlobalVariables.h"
#include "model/logdb/testing/LogDbFixture.h"
#include "logd/LogNotification.h"
#include "logd/PFRecorddService.h"

#include "logviewer/ViewerContext.h"
#include "logviewer/tests/WaitUntil.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/xpc/testing/TestXPCServer.h"
#include "protocols/PFRecorddHelperProtocol.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <mutex>

class ViewerServices : public LogDbFixture {
protected:
    void SetUp() override
    {
        LogDbFixture::SetUp();
        setenv("TZ", "CET-1", 1);
        tzset();
        startDaemon();
        defaults = std::make_unique<UserDefaults>(QStringLiteral("tarvoapp.pflogviewer.tests"));
        defaults->removeObject(QStringLiteral("TRVExclusion"));
        context = makeContext(QStringLiteral("tarvoapp.pflogviewer"));
    }
    void TearDown() override
    {
        // Windows closed by a test delete themselves once the loop comes round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Nothing a test opened outlives it.
        QList<QPointer<QWidget>> windows;
        for (QWidget *w : QApplication::topLevelWidgets())
            windows << w;
        for (const QPointer<QWidget> &w : windows)
            delete w.data();
        services.reset();
        unsetenv("TZ");
        tzset();
        LogDbFixture::TearDown();
    }

    void startDaemon()
    {
        GlobalVariables::GVsendNotificationLog = false;
        LogNotification::Options options;
        options.databaseState = [this] {
            std::lock_guard lock(m_stateMutex);
            return m_daemonState;
        };
        services = std::make_unique<LogNotification>(options);
        for (const LogServiceInfo &info : kLogServices)
            services->service(info.kind).setPeerCheck([](const XPCConnection &) { return true; });
        services->startListeners();
    }

    std::unique_ptr<ViewerContext> makeContext(const QString &service)
    {
        ViewerContext::Options options;
        options.serviceName = service;
        options.defaults = defaults.get();
        auto c = std::make_unique<ViewerContext>(options);
        c->print = [this](const QString &line) {
            std::lock_guard lock(m_printMutex);
            m_printed << line;
        };
        return c;
    }

    // What the daemon tells of its database (its writer's state).
    void setDaemonState(const QString &text)
    {
        std::lock_guard lock(m_stateMutex);
        m_daemonState = text;
    }

    QStringList printed()
    {
        std::lock_guard lock(m_printMutex);
        return m_printed;
    }

    // A record of today (seconds before now) as the daemon stores it.
    static double secondsAgo(double seconds)
    {
        return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - seconds;
    }

    static bool pushOn() { return GlobalVariables::GVsendNotificationLog.load(); }

    std::unique_ptr<LogNotification> services;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<ViewerContext> context;

private:
    std::mutex m_stateMutex;
    QString m_daemonState;
    std::mutex m_printMutex;
    QStringList m_printed;
};

// The logging daemon as a user who is not an administrator meets it: it
// tells its version and refuses everything else, with the daemon's reason.
class RefusingDaemon {
public:
    RefusingDaemon()
        : name(QStringLiteral("tarvoapp.pflogviewer.refusing.%1").arg(QCoreApplication::applicationPid())),
          m_listener(std::make_unique<XPCListener>(name))
    {
        m_server.setRequestFilter([](const QString &selector) {
            return selector == QLatin1String("getVersionWithReply:")
                       ? QString()
                       : QStringLiteral("user 65534 is neither root nor an administrator");
        });
        m_listener->setDelegate(&m_server);
        started = m_listener->resume();
    }
    ~RefusingDaemon() { m_listener.reset(); }

    const QString name;
    bool started = false;

private:
    struct Service : PFRecorddHelperProtocol {
        void getVersionWithReply(TextReply reply) override { reply(QStringLiteral("1")); }
    };
    enginetest::TestXPCServer<Service, PFRecorddHelperProtocol, PFRecorddAgentProtocol> m_server;
    std::unique_ptr<XPCListener> m_listener;
};

// A view that only says what it wants and what it heard.
class StandInView : public QObject, public ViewerView {
public:
    StandInView(Kind kind, bool realtime) : m_kind(kind), m_realtime(realtime) {}
    Kind viewKind() const override { return m_kind; }
    bool needrealtime() const override { return m_realtime; }
    void takeLiveRecord(const LiveRecord &) override { ++records; }
    void exclusionsChanged() override { ++refreshed; }
    int records = 0;
    int refreshed = 0;

private:
    Kind m_kind;
    bool m_realtime;
};
