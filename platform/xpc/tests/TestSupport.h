#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Counts events from other threads; tests wait for a count, never sleep.
class EventCounter {
public:
    void signal()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    bool waitFor(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_count >= count; });
    }
    int count()
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// This test program started again as a server for a service name.
class ChildServer {
public:
    explicit ChildServer(const QString &name, bool refuse = false)
    {
        QStringList args{QStringLiteral("--serve"), name};
        if (refuse)
            args << QStringLiteral("refuse");
        m_process.start(QCoreApplication::applicationFilePath(), args);
        // A loaded machine may take long to start a sanitized child: its
        // "ready" line is waited for, not raced against a short limit.
        QDeadlineTimer deadline(std::chrono::seconds(120));
        m_ready = m_process.waitForStarted(int(deadline.remainingTime()));
        while (m_ready && !m_process.canReadLine())
            m_ready = m_process.waitForReadyRead(int(deadline.remainingTime()));
        m_ready = m_ready && m_process.readLine().trimmed() == "ready";
    }
    ~ChildServer() { stop(); }
    bool ready() const { return m_ready; }
    qint64 pid() const { return m_process.processId(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    bool waitForExit() { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(10000); }

private:
    QProcess m_process;
    bool m_ready = false;
};
