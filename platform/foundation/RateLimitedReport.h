#pragma once
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>

// Counts an event that can happen at packet rate and logs at most one line
// per interval: the first occurrence at once, later ones summed up.
class RateLimitedReport {
public:
    // `format` gets the count since the last line as %1 and the total as %2.
    explicit RateLimitedReport(QString format, std::chrono::seconds interval = std::chrono::seconds(10))
        : m_format(std::move(format)), m_interval(interval)
    {
    }

    // `cause`, when given, ends the line (the newest one of those summed).
    void note(quint64 count = 1, const QString &cause = QString());
    quint64 total() const { return m_total.load(); }

private:
    const QString m_format;
    const std::chrono::seconds m_interval;
    std::atomic<quint64> m_total{0};
    std::mutex m_mutex;
    quint64 m_unreported = 0;
    std::chrono::steady_clock::time_point m_lastLine{};
    bool m_reported = false;
    QString m_cause;
};

// A line about what someone else sent (a peer's message, its connection):
// at most one a second of each kind, those held back counted in the next.
void peerLog(const char *kind, int priority, const QString &line);
// The same for a line printed on standard output (printLine).
void peerPrint(const char *kind, const QString &line);
