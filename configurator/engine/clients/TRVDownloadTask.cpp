/*
 * Downloads one file into memory, checks it and writes it to the target path, reporting progress
 * and the end through two callbacks on the main queue. The session's blocks hold the task weakly,
 * so the caller has to keep the pointer from start(); once the last one is dropped, neither
 * callback runs. A response passes the error, status and UTF-8 checks before the target is
 * touched.
 */
#include "configurator/engine/clients/TRVDownloadTask.h"

#include "configurator/engine/process/Globals.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <QUtf8StringView>

namespace {

// Larger than any registry's file, small enough to hold in memory.
constexpr qint64 kMaxRegistryFile = qint64(512) << 20;

} // namespace

TRVDownloadTask::TRVDownloadTask(const QString &whoisname, const QString &target, Progress progress,
                                 Finished finished)
    : whoisname(whoisname), target(target), m_progress(std::move(progress)), m_finished(std::move(finished))
{
}

TRVDownloadTask::Ptr TRVDownloadTask::start(const QUrl &url, const QString &whoisname, const QString &target,
                                            Progress progress, Finished finished)
{
    Ptr task(new TRVDownloadTask(whoisname, target, std::move(progress), std::move(finished)));
    // The task holds the data task, whose blocks would hold the task in turn; a weak pointer
    // avoids that cycle.
    const std::weak_ptr<TRVDownloadTask> weak = task;
    task->m_dataTask = urlSession()->dataTask(
        url, kMaxRegistryFile,
        [weak](const URLSession::Response &response) {
            DispatchQueue::main().async([weak, response] {
                // Locked only once the block runs on the main queue, so a task released while the
                // block was waiting is not called.
                if (const Ptr self = weak.lock())
                    self->completed(response);
            });
        },
        [weak](qint64 bytes, qint64 announced) {
            if (const Ptr self = weak.lock())
                self->received(bytes, announced);
        });
    return task;
}

void TRVDownloadTask::cancel()
{
    if (m_dataTask)
        m_dataTask->cancel();
}

void TRVDownloadTask::received(qint64 bytes, qint64 announced)
{
    m_received = bytes;
    m_dataLength = announced;
    // At most one progress block waits at a time. If three chunks arrive before the main queue
    // gets to it, the callback runs once, with the figures of the third.
    if (m_progressQueued.exchange(true))
        return;
    const std::weak_ptr<TRVDownloadTask> weak = weak_from_this();
    DispatchQueue::main().async([weak] {
        const Ptr self = weak.lock();
        if (!self)
            return;
        // Cleared before the figures are read: a chunk arriving from here on queues a new block,
        // so its figures are not lost.
        self->m_progressQueued = false;
        if (self->m_progress)
            self->m_progress(self->m_received, self->m_dataLength);
    });
}

void TRVDownloadTask::completed(const URLSession::Response &response)
{
    const auto fail = [this](const QString &error) {
        // A failure has "error" in the first field where success has the whoisname; the third
        // field names the region either way.
        if (m_finished)
            m_finished({QStringLiteral("error"), error, whoisname});
        m_finishedRun = true;
    };
    if (response.error)
        return fail(*response.error);
    // An error page is no registry file: taking it would drop the region.
    if (response.statusCode != 200)
        return fail(QStringLiteral("the server answered with status %1").arg(response.statusCode));
    // Checked before writing, so a file that is not text leaves the earlier target in place.
    if (!QUtf8StringView(response.data).isValidUtf8())
        return fail(QStringLiteral("the file is not UTF-8 text"));
    QString error;
    // Mode 0600 lets only the file's owner read and write it.
    if (!writeFileAtomically(target, response.data, &error, 0600)) {
        systemLog(LOG_ERR, QStringLiteral("Error saving file at %1: %2").arg(target, error));
        return fail(error);
    }
    // Gives the real size as both figures, so progress ends complete even if the announced length
    // differed.
    if (m_progress)
        m_progress(response.data.size(), response.data.size());
    if (m_finished)
        m_finished({whoisname, QString(), whoisname});
    m_finishedRun = true;
}
