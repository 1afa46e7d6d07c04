/*
 * Asks a server for the latest build's version text, compares it with the running build and offers
 * the download page when the published one is newer. start() makes an object that nobody else
 * owns; its constructor sends the request, and the reply's signals gather the body in m_buffer.
 * completed() then judges the body through compareBuilds(), reports to the finished callback and
 * lets the object go.
 */
#include "configurator/engine/startup/TRVUpdateController.h"

#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/process/Globals.h"
#include "protocols/client/VersionCompare.h"
#include "ui/common/AlertPresenter.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Workspace.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

QUrl updateCheckAddress()
{
    return addressSetting(QStringLiteral("updateCheckAddress"), "https://www.tarvoapp.com/versiontarvo2/version.txt");
}

QUrl updateDownloadPage()
{
    return addressSetting(QStringLiteral("updateDownloadPage"), "https://www.tarvoapp.com/tarvo2");
}

TRVUpdateController *TRVUpdateController::start(const QUrl &url, Finished finished)
{
    // The caller doesn't own the returned object and must not use it once the finished callback
    // has run.
    return new TRVUpdateController(url, std::move(finished));
}

TRVUpdateController::TRVUpdateController(const QUrl &url, Finished finished) : m_finished(std::move(finished))
{
    // A manager of its own without a cache: every check asks the server.
    m_session = new QNetworkAccessManager(this);
    m_session->setCache(nullptr);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    m_dataTask = m_session->get(request);
    QObject::connect(m_dataTask, &QNetworkReply::metaDataChanged, this, [this] {
        m_dataLength = m_dataTask->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    });
    QObject::connect(m_dataTask, &QNetworkReply::readyRead, this, [this] { m_buffer += m_dataTask->readAll(); });
    // Qt emits finished for a failed transfer as well, so completed() is reached on both outcomes
    // and is where the object's life ends.
    QObject::connect(m_dataTask, &QNetworkReply::finished, this, [this] { completed(); });
}

void TRVUpdateController::completed()
{
    // Takes whatever arrived after the last readyRead; with nothing left this adds no bytes.
    m_buffer += m_dataTask->readAll();
    bool offered = false;
    // An HTTP error page is no version text: it is reported like a failed
    // transfer instead of being compared.
    if (m_dataTask->error() != QNetworkReply::NoError)
        printLine(m_dataTask->errorString());
    else
        offered = compareBuilds(appBuildString(), m_buffer);
    if (m_finished)
        m_finished(offered);
    // Deletion is put off because this runs inside a signal of m_dataTask, which belongs to
    // m_session and so to this object; deleting here would destroy the reply while it is still
    // emitting.
    deleteLater();
}

bool TRVUpdateController::compareBuilds(const QString &currentBuild, const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString does the decoding, so hasError() can only be asked after it.
    QString latest = decoder.decode(body);
    if (decoder.hasError())
        return false;
    // Newlines and spaces go wherever they stand, not just at the ends: "45 00\n" is compared as
    // "4500".
    latest.remove(QLatin1Char('\n'));
    latest.remove(QLatin1Char(' '));
    printLine(QStringLiteral("Current Tarvo 2 build: --%1--").arg(currentBuild));
    printLine(QStringLiteral("Latest available Tarvo 2 build: --%1--").arg(latest));
    if (!updateIsAvailable(currentBuild, latest))
        return false;
    printLine(QStringLiteral("TARVO NEEDS UPDATE !!!"));
    const TRVAlert alert{
        .message = QStringLiteral("Tarvo Update Available!"),
        .informativeText = QStringLiteral("Current Tarvo build: %1\nAvailable Tarvo build: %2.\n").arg(currentBuild, latest),
        .buttons = {QStringLiteral("Download Update"), QStringLiteral("No, Thanks")},
        .iconName = {},
        .activateApplication = false,
    };
    // 0 is the first button, "Download Update". A declined offer still counts as offered, hence
    // the true below.
    if (showAlert(alert) == 0)
        Workspace::sharedWorkspace().openURL(updateDownloadPage());
    return true;
}
