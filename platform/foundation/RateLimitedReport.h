#pragma once
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

// Counts an event that can happen at packet rate and logs at most one line
// per interval: the first occurrence at once; the next line written ends
// "(N more like it held back)" when N were held back meanwhile. The one
// limiter of the suite's logs, peerLog's included, so every such summary
// reads alike.
class RateLimitedReport {
public:
    // `line` is what each occurrence logs; a "%1" in it is the count noted.
    explicit RateLimitedReport(QString line = QString(), std::chrono::seconds interval = std::chrono::seconds(10))
        : m_line(std::move(line)), m_interval(interval)
    {
    }

    // `cause`, when given, follows the line after a colon.
    void note(quint64 count = 1, const QString &cause = QString());
    quint64 total() const { return m_total.load(); }

    // Counts one occurrence: how many were held back before it when its line
    // is to be written now, nothing when it is held back itself.
    std::optional<quint64> admit(quint64 count = 1);
    // `line` as written after `heldBack` were held back.
    static QString withHeldBack(const QString &line, quint64 heldBack);

private:
    const QString m_line;
    const std::chrono::seconds m_interval;
    std::atomic<quint64> m_total{0};
    std::mutex m_mutex;
    quint64 m_heldBack = 0;
    std::chrono::steady_clock::time_point m_lastLine{};
    bool m_reported = false;
};

// A line about what someone else sent (a peer's message, its connection):
// at most one a second of each kind, those held back counted in the next.
void peerLog(const char *kind, int priority, const QString &line);
// The same for a line printed on standard output (printLine).
void peerPrint(const char *kind, const QString &line);
