#include "URLSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <cstdlib>

struct URLSession::Impl {
    QThread thread;
    QNetworkAccessManager *manager = nullptr;
};

URLSession &URLSession::shared()
{
    // Never destroyed: the network thread serves the process until it ends,
    // and is stopped before the library's own statics go away.
    static URLSession *session = [] {
        auto *made = new URLSession;
        std::atexit([] {
            // The manager ends its own HTTP thread when it is deleted, on
            // the thread it lives on.
            QMetaObject::invokeMethod(session->d->manager, [] { delete session->d->manager; },
                                      Qt::BlockingQueuedConnection);
            session->d->thread.quit();
            session->d->thread.wait();
        });
        return made;
    }();
    return *session;
}

URLSession::URLSession()
    : d(new Impl)
{
    d->thread.setObjectName(QStringLiteral("URLSession"));
    d->manager = new QNetworkAccessManager;
    d->manager->moveToThread(&d->thread);
    d->thread.start();
}

void URLSession::dataTask(const QUrl &url, qint64 maxBytes, Completion completion)
{
    QNetworkAccessManager *manager = d->manager;
    QMetaObject::invokeMethod(manager, [manager, url, maxBytes, completion = std::move(completion)]() mutable {
        QNetworkRequest request(url);
        QNetworkReply *reply = manager->get(request);
        auto tooLarge = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, tooLarge](qint64 received, qint64) {
            if (received > maxBytes && !*tooLarge) {
                *tooLarge = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tooLarge, completion = std::move(completion)] {
            Response response;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            response.statusCode = status.isValid() ? status.toInt() : 0;
            if (*tooLarge)
                response.error = QStringLiteral("The answer is larger than the list size limit.");
            else if (reply->error() != QNetworkReply::NoError && response.statusCode == 0)
                response.error = reply->errorString();
            else
                response.data = reply->readAll();
            reply->deleteLater();
            completion(response);
        });
    }, Qt::QueuedConnection);
}
