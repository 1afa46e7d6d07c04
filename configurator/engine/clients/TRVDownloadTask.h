#pragma once
#include "model/URLSession.h"

#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

// What a finished download tells the sheet: its whois name, or "error"
// with a description (and the registry it was for).
struct TRVDownloadNotice {
    QString whois;
    QString whoiserror;
    QString registry;
};

// One registry file's download. The answer counts only with status 200 and
// UTF-8 text; it is saved to `target` before the sheet hears of it. Every
// callback runs on the main queue.
class TRVDownloadTask : public std::enable_shared_from_this<TRVDownloadTask> {
public:
    using Ptr = std::shared_ptr<TRVDownloadTask>;
    // Bytes received, and the announced length or -1.
    using Progress = std::function<void(qint64 received, qint64 dataLength)>;
    using Finished = std::function<void(const TRVDownloadNotice &)>;

    // Starts at once.
    static Ptr start(const QUrl &url, const QString &whoisname, const QString &target, Progress progress,
                     Finished finished);
    void cancel();
    // Its answer, or its failure, has been handled.
    bool isFinished() const { return m_finishedRun; }

    const QString whoisname;
    const QString target;

private:
    TRVDownloadTask(const QString &whoisname, const QString &target, Progress progress, Finished finished);
    void received(qint64 bytes, qint64 announced);
    void completed(const URLSession::Response &response);

    Progress m_progress;
    Finished m_finished;
    std::shared_ptr<URLSession::Task> m_dataTask;
    // The newest progress, handed to the main queue once per turn.
    std::atomic<qint64> m_received{0};
    std::atomic<qint64> m_dataLength{0};
    std::atomic<bool> m_progressQueued{false};
    std::atomic<bool> m_finishedRun{false};
};
