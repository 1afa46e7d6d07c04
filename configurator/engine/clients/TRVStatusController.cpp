/*
 * Looks after the pfrecordd daemon and the boot scripts on behalf of the configurator. Versions
 * are read from the information dictionary embedded in the daemon's executable, once in the
 * resources folder and once at the installed path, and compared as text. Changes to the system are
 * not made here but requested from the helper through xpcHelper(), and whether the daemon runs is
 * asked of launchd. The methods share only the resources folder given at construction.
 */
#include "configurator/engine/clients/TRVStatusController.h"

#include "configurator/engine/clients/XPCHelper.h"
#include "platform/launchd/LaunchdClient.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDir>

QString &applicationResourcesFolderOverride()
{
    // The reference lets a caller set another folder; while it is empty the main bundle's is used.
    static QString path;
    return path;
}

QString applicationResourcesFolder()
{
    if (!applicationResourcesFolderOverride().isEmpty())
        return applicationResourcesFolderOverride();
    return Bundle::main().resourcePath();
}

namespace {

// The version text of the information dictionary embedded in a daemon
// executable, or none (with whether the dictionary itself was readable).
std::optional<QString> shortVersionOf(const QString &executable, bool *readable)
{
    // None can mean no dictionary or no version text in it; `readable` tells the two apart.
    const std::optional<QVariantMap> info = Bundle::embeddedInfoDictionary(executable);
    *readable = info.has_value();
    if (!info)
        return std::nullopt;
    const QVariant version = info->value(QStringLiteral("CFBundleShortVersionString"));
    // A version stored as a number is not converted but counts as missing.
    if (version.typeId() != QMetaType::QString)
        return std::nullopt;
    return version.toString();
}

} // namespace

std::optional<QString> TRVStatusController::installedPFRecorddVersion()
{
    // Required by the call but not passed on: an unreadable daemon and one without a version both
    // give none.
    bool readable = false;
    return shortVersionOf(sysPath(kInstalledPFRecorddPath), &readable);
}

TRVStatusController::TRVStatusController(QString resourcesFolder) : m_resourcesFolder(std::move(resourcesFolder)) {}

bool TRVStatusController::pfRecorddNeedsUpdate() const
{
    // True needs both versions to have been read; each failure on the way returns false, so no
    // update is asked for on a guess.
    if (m_resourcesFolder.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: can't find bundle path"));
        return false;
    }
    bool readable = false;
    const std::optional<QString> carried =
        shortVersionOf(QDir(m_resourcesFolder).filePath(QStringLiteral("pfrecordd")), &readable);
    if (!readable) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: can't read bundled pfrecordd info.plist"));
        return false;
    }
    if (!carried) {
        systemLog(LOG_ERR, QStringLiteral("ERROR: can't find CFBundleShortVersionString key in bundled pfrecordd"));
        return false;
    }
    printLine(QStringLiteral("bundled pfrecordd version: ") + *carried);

    const std::optional<QString> installed = shortVersionOf(sysPath(kInstalledPFRecorddPath), &readable);
    if (!readable) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: can't read installed pfrecordd version, too old"));
        return false;
    }
    if (!installed)
        return false;
    // The texts are compared, not the numbers, so "1.0" and "1.0.0" also differ.
    printLine(QStringLiteral("installed pfrecordd version: ") + *installed);
    // Any difference counts: the carried daemon replaces a newer one too.
    return *installed != *carried;
}

void TRVStatusController::installPFRecordd(const ErrorHandler &onError) const
{
    // Without a folder there is nothing to install from: the helper is not called and onError does
    // not hear of it.
    if (m_resourcesFolder.isEmpty())
        return;
    xpcHelper()
        .proxy(onError ? onError : XPCHelper::logHelperXPCError)
        ->installPFRecorddWithBundlePath(m_resourcesFolder);
}

void TRVStatusController::uninstallPFRecordd() const
{
    xpcHelper().proxy()->uninstallPFRecordd();
}

bool TRVStatusController::isPFRecorddRunning() const
{
    // launchd runs the daemon as root, and a process of another user cannot
    // be looked into (its executable link is root's alone): launchd says.
    const std::optional<qint64> pid = launchdJobProcess(kPFRecorddJobLabel);
    // A job that launchd reports without a process has no positive id and counts as not running.
    return pid && *pid > 0;
}

void TRVStatusController::bootScriptAction(bool pfstartupFile, bool plist, int action,
                                           const ErrorHandler &onError) const
{
    const QString file = pfstartupFile ? QStringLiteral("pfstartup") : QStringLiteral("tarvoapp.pfstartup");
    const QString extension = plist ? QStringLiteral("plist") : QStringLiteral("sh");
    // Only action 0 sends the resources folder; other actions pass an empty text. For example,
    // pfstartupFile false with plist true names "tarvoapp.pfstartup" and "plist". Without a
    // handler from the caller, connection errors go to the log.
    xpcHelper()
        .proxy(onError ? onError : XPCHelper::logHelperXPCError)
        ->actionFileStatusWithFile(file, extension, action, action == 0 ? m_resourcesFolder : QString());
}
