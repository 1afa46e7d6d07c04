#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Where the update check asks and where a newer build is downloaded; user
// defaults "updateCheckAddress" and "updateDownloadPage" replace the
// built-in addresses.
QUrl updateCheckAddress();
QUrl updateDownloadPage();

// One check of the latest published build against the running one. The
// version text is fetched without any cache; when a newer build exists the
// user is offered the download page.
class TRVUpdateController : public QObject {
public:
    // Called when the check has ended; true when an update was offered.
    using Finished = std::function<void(bool offered)>;

    // Starts the download on the calling thread's event loop (the main
    // thread). The controller deletes itself when the check has ended.
    static TRVUpdateController *start(const QUrl &url, Finished finished = {});

    // What the check does with an answer: prints the two build lines and,
    // when the latest build is newer, shows the offer. True when offered.
    // A body that is not UTF-8 text is no answer.
    static bool compareBuilds(const QString &currentBuild, const QByteArray &body);

private:
    TRVUpdateController(const QUrl &url, Finished finished);
    void completed();

    QNetworkAccessManager *m_session = nullptr;
    QNetworkReply *m_dataTask = nullptr;
    QByteArray m_buffer;
    qint64 m_dataLength = 0;
    Finished m_finished;
};
