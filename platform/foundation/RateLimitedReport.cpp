#include "RateLimitedReport.h"

#include "SystemLog.h"

#include <map>
#include <string>
#include <utility>

std::optional<quint64> RateLimitedReport::admit(quint64 count)
{
    m_total.fetch_add(count);
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_reported && now - m_lastLine < m_interval) {
        ++m_heldBack;
        return std::nullopt;
    }
    m_reported = true;
    m_lastLine = now;
    return std::exchange(m_heldBack, 0);
}

QString RateLimitedReport::withHeldBack(const QString &line, quint64 heldBack)
{
    return heldBack == 0 ? line : line + QStringLiteral(" (%1 more like it held back)").arg(heldBack);
}

void RateLimitedReport::note(quint64 count, const QString &cause)
{
    // The line is made only when it is written: notes come at packet rate.
    const auto heldBack = admit(count);
    if (!heldBack)
        return;
    QString line = m_line.contains(QLatin1String("%1")) ? m_line.arg(count) : m_line;
    if (!cause.isEmpty())
        line += QStringLiteral(": ") + cause;
    systemLog(LOG_WARNING, withHeldBack(line, *heldBack));
}

namespace {

// The line to write now, with those held back since the last one counted;
// empty when this kind already had its line within the second.
QString peerLine(const char *kind, const QString &line)
{
    // Never destroyed: a connection's thread may still report while the
    // process exits.
    static auto *mutex = new std::mutex;
    static auto *kinds = new std::map<std::string, RateLimitedReport>;
    RateLimitedReport *report;
    {
        std::lock_guard lock(*mutex);
        report = &kinds->try_emplace(kind, QString(), std::chrono::seconds(1)).first->second;
    }
    const auto heldBack = report->admit();
    return heldBack ? RateLimitedReport::withHeldBack(line, *heldBack) : QString();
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
