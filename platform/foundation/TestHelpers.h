#pragma once
#include "platform/foundation/SystemLog.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <mutex>
#include <utility>

// What tests of every layer share: waiting on a condition while the main
// thread's events run, and catching the printed lines.
namespace testhelpers {

// Runs the main thread's events until the condition holds or the time is up
// (10 s unless given).
inline bool waitUntil(const std::function<bool()> &condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A service or file name no other test run uses: "test.<what>.<random>".
inline QString uniqueName(const char *what)
{
    return QStringLiteral("test.%1.%2").arg(QLatin1String(what), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// Collects printed lines, and what went to the system log, while it lives.
class PrintCapture {
public:
    PrintCapture() { setLogSink(&PrintCapture::sink); clear(); }
    ~PrintCapture() { setLogSink(nullptr); }
    QStringList prints() const
    {
        std::lock_guard lock(mutex());
        return lines();
    }
    QStringList logs() const
    {
        std::lock_guard lock(mutex());
        return logLines();
    }
    void clear()
    {
        std::lock_guard lock(mutex());
        lines().clear();
        logLines().clear();
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QStringList &logLines()
    {
        static QStringList l;
        return l;
    }
    static void sink(int, const QString &message, bool isPrint)
    {
        std::lock_guard lock(mutex());
        (isPrint ? lines() : logLines()).append(message);
    }
};

// Gives a process-wide setting (a static that tests may change) a value
// while it lives, and the value before back afterwards, so that no test
// leaves its setting to the tests after it.
template <class T>
class ScopedValue {
public:
    ScopedValue(T &target, T value) : m_target(target), m_saved(std::exchange(target, std::move(value))) {}
    ~ScopedValue() { m_target = std::move(m_saved); }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    T &m_target;
    T m_saved;
};

// An environment variable with a value (unset for a null one) while the
// object lives; the setting before comes back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_saved(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        set(value);
    }
    ~ScopedEnvironment() { set(m_had ? m_saved : QByteArray()); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;
    void set(const QByteArray &value) const
    {
        if (value.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, value);
    }

private:
    const char *m_name;
    QByteArray m_saved;
    bool m_had;
};

} // namespace testhelpers
