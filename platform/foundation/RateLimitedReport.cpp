#include "RateLimitedReport.h"

#include "SystemLog.h"

#include <map>
#include <string>
#include <utility>

void RateLimitedReport::note(quint64 count, const QString &cause)
{
    const quint64 total = m_total.fetch_add(count) + count;
    std::lock_guard lock(m_mutex);
    m_unreported += count;
    if (!cause.isEmpty())
        m_cause = cause;
    const auto now = std::chrono::steady_clock::now();
    if (m_reported && now - m_lastLine < m_interval)
        return;
    m_reported = true;
    m_lastLine = now;
    systemLog(LOG_WARNING,
              m_format.arg(m_unreported).arg(total) + (m_cause.isEmpty() ? QString() : QStringLiteral(": ") + m_cause));
    m_unreported = 0;
}

namespace {

// The line to write now, with those held back since the last one counted;
// empty when this kind already had its line within the second.
QString peerLine(const char *kind, const QString &line)
{
    struct Kind {
        std::chrono::steady_clock::time_point lastLine{};
        bool logged = false;
        quint64 heldBack = 0;
    };
    // Never destroyed: a connection's thread may still report while the
    // process exits.
    static auto *mutex = new std::mutex;
    static auto *kinds = new std::map<std::string, Kind>;
    quint64 heldBack = 0;
    {
        std::lock_guard lock(*mutex);
        Kind &k = (*kinds)[kind];
        const auto now = std::chrono::steady_clock::now();
        if (k.logged && now - k.lastLine < std::chrono::seconds(1)) {
            ++k.heldBack;
            return QString();
        }
        k.logged = true;
        k.lastLine = now;
        heldBack = std::exchange(k.heldBack, 0);
    }
    return heldBack == 0 ? line : line + QStringLiteral(" (%1 more like it held back)").arg(heldBack);
}

} // namespace

void peerLog(const char *kind, int priority, const QString &line)
{
    if (const QString text = peerLine(kind, line); !text.isEmpty())
        systemLog(priority, text);
}

void peerPrint(const char *kind, const QString &line)
{
    if (const QString text = peerLine(kind, line); !text.isEmpty())
        printLine(text);
}
