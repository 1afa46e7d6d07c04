#include "RateLimitedReport.h"

#include "SystemLog.h"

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
