#pragma once
// A launchd process in a private root, and ways to talk to it.
#include "platform/launchd/LaunchdProtocol.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

namespace launchdtest {

// Polls a condition (with the main loop running) for up to 30 seconds.
inline bool eventually(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(20);
    }
    return true;
}

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

inline ToolRun launchctl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(TARVO_LAUNCHCTL), args);
    ToolRun run;
    if (!p.waitForFinished(15000))
        return run;
    run.exitCode = p.exitCode();
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

// PID column of `launchctl list` for a label: "" when not loaded.
inline QString pidOf(const QString &label)
{
    const ToolRun run = launchctl({QStringLiteral("list")});
    for (const QString &line : run.out.split(QLatin1Char('\n'))) {
        const QStringList columns = line.split(QLatin1Char('\t'));
        if (columns.size() == 3 && columns[2] == label)
            return columns[0];
    }
    return QString();
}

class LaunchdTest : public ::testing::Test {
protected:
    void TearDown() override { stopLaunchd(); }

    void startLaunchd()
    {
        root.makeDir(QStringLiteral("/tmp"));
        m_launchd = std::make_unique<QProcess>();
        m_launchd->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launchd->start(QStringLiteral(TARVO_LAUNCHD), QStringList{});
        ASSERT_TRUE(m_launchd->waitForStarted(10000));
        ASSERT_TRUE(eventually([] { return launchctl({QStringLiteral("list")}).exitCode == 0; }));
    }
    void stopLaunchd()
    {
        if (!m_launchd)
            return;
        m_launchd->terminate();
        if (!m_launchd->waitForFinished(15000))
            m_launchd->kill();
        m_launchd->waitForFinished(5000);
        m_launchd.reset();
    }

    // Writes a job file at a home-platform path in the root.
    void writeJob(const QString &path, const QVariantMap &job)
    {
        root.makeDir(path.left(path.lastIndexOf(QLatin1Char('/'))));
        ASSERT_TRUE(PropertyList::writeFile(sysPath(path), job));
    }

    QVariantList shell(const QString &script) const
    {
        return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
    }

    int linesIn(const QString &file) const
    {
        QFile f(sysPath(file));
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

    TestRoot root;
    std::unique_ptr<QProcess> m_launchd;
};

// The PID column for a label as launchd reports it, asked directly (much
// cheaper than running launchctl when polling): "" not loaded, "-" idle.
inline QString pidFromLaunchd(const QString &label)
{
    auto connection = XPCConnection::create(LaunchdControlProtocol::serviceName());
    connection->setRemoteObjectInterface(XPCInterface::withProtocol<LaunchdControlProtocol>());
    connection->resume();
    QString pid;
    connection->synchronousRemoteObjectProxyWithErrorHandler<LaunchdControlProtocol>([](const XPCError &) {})
        ->listJobsWithReply([&](QVariantList rows) {
            for (const QVariant &row : rows)
                if (row.toMap().value(QStringLiteral("Label")).toString() == label)
                    pid = row.toMap().value(QStringLiteral("PID"), QStringLiteral("-")).toString();
        });
    connection->invalidate();
    return pid;
}

// The answer to a request sent without waiting for it: its reply block or
// error handler runs on the connection's queue, and the test looks at it
// with a deadline (see eventually).
template <class T>
class AwaitedAnswer {
public:
    std::function<void(T)> reply() const
    {
        return [state = m_state](T value) { state->set(std::move(value)); };
    }
    std::function<void(const XPCError &)> failure() const
    {
        return [state = m_state](const XPCError &) { state->set(std::nullopt); };
    }
    bool arrived() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->arrived;
    }
    // nullopt until it arrived, and for a failure.
    std::optional<T> value() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

private:
    struct State {
        std::mutex mutex;
        bool arrived = false;
        std::optional<T> value;
        void set(std::optional<T> v)
        {
            std::lock_guard lock(mutex);
            if (!arrived)
                value = std::move(v);
            arrived = true;
        }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A proxy of `service` whose requests do not wait for their answers.
template <class P>
std::shared_ptr<P> sendingProxy(const QString &service, std::shared_ptr<XPCConnection> &keep,
                                const std::function<void(const XPCError &)> &failure)
{
    keep = XPCConnection::create(service, XPCConnection::Privileged);
    keep->setRemoteObjectInterface(XPCInterface::withProtocol<P>());
    keep->resume();
    return keep->remoteObjectProxyWithErrorHandler<P>(failure);
}

inline std::shared_ptr<LaunchdControlProtocol> control(std::shared_ptr<XPCConnection> &keep)
{
    keep = XPCConnection::create(LaunchdControlProtocol::serviceName(), XPCConnection::Privileged);
    keep->setRemoteObjectInterface(XPCInterface::withProtocol<LaunchdControlProtocol>());
    keep->resume();
    return keep->synchronousRemoteObjectProxyWithErrorHandler<LaunchdControlProtocol>([](const XPCError &e) {
        ADD_FAILURE() << qPrintable(e.description());
    });
}

} // namespace launchdtest
