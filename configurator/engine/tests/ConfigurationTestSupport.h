#pragma once
#include "platform/foundation/SystemLog.h"

#include <QString>
#include <QStringList>
#include <mutex>

namespace conftest {

// Every line logged or printed while it lives (the helper's writer logs from
// the connection's thread, hence the lock).
class LogCapture {
public:
    LogCapture() { setLogSink(&LogCapture::sink); clear(); }
    ~LogCapture() { setLogSink(nullptr); }
    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return store();
    }
    bool contains(const QString &line) const { return lines().contains(line); }
    void clear()
    {
        std::lock_guard lock(mutex());
        store().clear();
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &store()
    {
        static QStringList l;
        return l;
    }
    static void sink(int, const QString &message, bool)
    {
        std::lock_guard lock(mutex());
        store().append(message);
    }
};

inline QString servicesLibraryFixture()
{
    return QStringLiteral(TARVO_TEST_DATA "/../../../app/resources/servicesLibrary.plist");
}

} // namespace conftest
