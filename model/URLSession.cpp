/*
 * Runs GET requests on a network thread that owns the access manager and its replies. Callers on
 * other threads touch neither directly: they post work to the manager while holding the mutex,
 * after checking that the session is open. A request then ends in the reply's finished handler,
 * which settles on one cause of failure or takes the data, and calls the completion. Size limit,
 * stall timer and cancelling all work by aborting the reply, so they meet in that same handler.
 */
#include "URLSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <mutex>

struct URLSession::Impl {
    QThread thread;
    QNetworkAccessManager *manager = nullptr;
    // Guards `open`: nothing is sent to the manager once it is going away.
    std::mutex mutex;
    bool open = true;
    std::atomic<qint64> stallMs{URLSession::kDefaultStallTimeout.count()};
};

namespace {

// Errors of the transfer itself, as against an HTTP answer that says no
// (whose page comes with its status).
bool transferFailed(QNetworkReply::NetworkError error)
{
    // Qt numbers content errors from 201 and server errors from 401: a 404 gives 203 and a 500
    // gives 401, and both count as answers here.
    const int code = int(error);
    return error != QNetworkReply::NoError && !(code >= 201 && code <= 299) && !(code >= 401 && code <= 499);
}

} // namespace

URLSession::URLSession()
    : d(std::make_shared<Impl>())
{
    d->thread.setObjectName(QStringLiteral("URLSession"));
    d->manager = new QNetworkAccessManager;
    // Moved before use, so that requests and replies are created and signalled on the network
    // thread.
    d->manager->moveToThread(&d->thread);
    d->thread.start();
}

URLSession::~URLSession()
{
    invalidateAndCancel();
}

void URLSession::invalidateAndCancel()
{
    {
        std::lock_guard lock(d->mutex);
        if (!d->open)
            return;
        // Requests and cancels are posted under this mutex, so those already posted stand in the
        // queue ahead of the deletion, and later ones see the session closed.
        d->open = false;
    }
    // The manager ends its own HTTP thread when it is deleted, on the thread
    // it lives on.
    QNetworkAccessManager *manager = std::exchange(d->manager, nullptr);
    // Blocks until the manager is gone; the event loop must still be running for that, so quit()
    // comes after.
    QMetaObject::invokeMethod(manager, [manager] { delete manager; }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
}

std::shared_ptr<URLSession::Task> URLSession::dataTask(const QUrl &url, qint64 maxBytes, Completion completion,
                                                      Progress progress)
{
    auto task = std::make_shared<Task>();
    // The task shares the session's state, so cancel() can still lock the mutex after the session
    // object is destroyed.
    task->m_session = d;
    std::unique_lock lock(d->mutex);
    if (!d->open) {
        // Released first, so the completion may call into the session again without deadlock. It
        // runs on the calling thread, before the task is returned.
        lock.unlock();
        Response response;
        response.error = QStringLiteral("The download session is closed.");
        completion(response);
        return task;
    }
    QNetworkAccessManager *manager = d->manager;
    const qint64 stallMs = d->stallMs.load();
    QMetaObject::invokeMethod(manager, [manager, task, url, maxBytes, stallMs, completion = std::move(completion),
                                        progress = std::move(progress)]() mutable {
        // A cancel that came before this point found no reply to abort, so the flag is checked
        // before anything is sent.
        if (task->isCancelled()) {
            Response response;
            response.error = QStringLiteral("cancelled");
            completion(response);
            return;
        }
        QNetworkRequest request(url);
        QNetworkReply *reply = manager->get(request);
        task->m_reply = reply;
        auto tooLarge = std::make_shared<bool>(false);
        // A server that stops sending ends the request with that cause
        // rather than holding it open for ever.
        auto stalled = std::make_shared<bool>(false);
        // A child of the reply, so it is deleted along with it.
        auto stall = new QTimer(reply);
        stall->setSingleShot(true);
        stall->setInterval(int(stallMs));
        QObject::connect(stall, &QTimer::timeout, reply, [reply, stalled] {
            *stalled = true;
            // abort() can run the finished handler within this call, so the flag has to be set
            // before it.
            reply->abort();
        });
        stall->start();
        // Arriving headers count as a sign of life too and restart the wait.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, stall, qOverload<>(&QTimer::start));
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [reply, maxBytes, tooLarge, stall, progress = std::move(progress)](qint64 received, qint64 total) {
            // Each report restarts the timer, so the limit is on silence, not on the total time of
            // a long download.
            stall->start();
            // With a limit of 1000 bytes, 1000 pass and 1001 abort.
            if (received > maxBytes && !*tooLarge) {
                *tooLarge = true;
                reply->abort();
                return;
            }
            if (progress && !*tooLarge)
                progress(received, total);
        });
        QObject::connect(reply, &QNetworkReply::finished, reply,
                         [reply, task, tooLarge, stalled, stallMs, completion = std::move(completion)] {
            // Cleared before the reply is released, so a cancel posted later finds nothing to
            // abort.
            task->m_reply = nullptr;
            Response response;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            response.statusCode = status.isValid() ? status.toInt() : 0;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            // A body Qt decompressed is not the one the length counts.
            const bool lengthCounts = length.isValid() && reply->rawHeader("Content-Encoding").isEmpty();
            // The session's own causes are tested first: after an abort the reply reports only a
            // cancelled operation, which would otherwise read as a broken transfer.
            if (*tooLarge)
                response.error = QStringLiteral("The answer is larger than the list size limit.");
            else if (*stalled)
                response.error = QStringLiteral("The server sent nothing for %1 seconds; the download was stopped.")
                                     .arg(stallMs / 1000.0);
            else if (task->isCancelled())
                response.error = QStringLiteral("cancelled");
            else if (transferFailed(reply->error()) && response.statusCode == 0)
                response.error = reply->errorString();
            else if (transferFailed(reply->error()))
                response.error = QStringLiteral("The download did not arrive whole: ") + reply->errorString();
            else
                response.data = reply->readAll();
            // Catches a short body that Qt reported without an error: 420 bytes of 500 announced
            // becomes a failure, and the partial data is dropped.
            if (!response.error && lengthCounts && response.data.size() != length.toLongLong()) {
                response.error = QStringLiteral("The download did not arrive whole: %1 of the %2 bytes announced.")
                                     .arg(response.data.size())
                                     .arg(length.toLongLong());
                response.data.clear();
            }
            response.lengthConfirmed =
                lengthCounts || reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
            // Deferred, because this handler runs inside the reply's own signal and perhaps inside
            // its abort().
            reply->deleteLater();
            completion(response);
        });
    }, Qt::QueuedConnection);
    return task;
}

void URLSession::setStallTimeout(std::chrono::milliseconds timeout)
{
    // Zero or negative values become 1 ms.
    d->stallMs = qMax<qint64>(1, timeout.count());
}

void URLSession::Task::cancel()
{
    // Only the first call goes on to post an abort.
    if (m_cancelled.exchange(true))
        return;
    // The reply lives on the network thread; it is aborted there, or never
    // started when the request has not gone out yet.
    std::lock_guard lock(m_session->mutex);
    if (!m_session->open)
        return;
    // The captured pointer keeps the task alive until the network thread has run this.
    QMetaObject::invokeMethod(m_session->manager, [task = shared_from_this()] {
        if (task->m_reply)
            task->m_reply->abort();
    }, Qt::QueuedConnection);
}
