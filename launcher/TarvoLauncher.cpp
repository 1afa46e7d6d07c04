/*
 * Decides once per start whether the companion has to be launched, reaching the system through the
 * functions in m_seams. The reasons against a launch come first: a running companion, a bundle
 * path too short, a launch agent that does the job. Each ends in terminate and a return. Past them
 * the launcher observes, then launches, and stays alive until the notification calls terminate.
 */
#include "launcher/TarvoLauncher.h"

#include "platform/foundation/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QDir>

namespace {
// The launcher bundle, "LoginItems" and "Library" lie between it and the
// companion's "Contents".
constexpr int kComponentsAboveContents = 3;

const QStringList kCompanionVariables = {
    QStringLiteral("HOME"),
    QStringLiteral("USER"),
    QStringLiteral("LOGNAME"),
    QStringLiteral("DISPLAY"),
    QStringLiteral("XAUTHORITY"),
    QStringLiteral("WAYLAND_DISPLAY"),
    QStringLiteral("XDG_RUNTIME_DIR"),
    QStringLiteral("LANG"),
    QStringLiteral("LANGUAGE"),
    QStringLiteral("QT_QPA_PLATFORM"),
    QStringLiteral("TARVO_ROOT"),
    QStringLiteral("TARVO_OS_VERSION"),
    QStringLiteral("TARVO_LOG_FILE"),
    QStringLiteral("TARVO_LOG_STDERR"),
};
} // namespace

QProcessEnvironment companionEnvironment(const QProcessEnvironment &launcher)
{
    QProcessEnvironment companion;
    for (const QString &name : launcher.keys()) {
        // LC_ALL and each LC_ category: the session's locale.
        if (kCompanionVariables.contains(name) || name.startsWith(QLatin1String("LC_")))
            companion.insert(name, launcher.value(name));
    }
    // Set after the loop and absent from the list above, so the launcher's own PATH never gets
    // through and a launcher without one still yields this value.
    companion.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    return companion;
}

quint64 observeDistributedNotification(const QString &name, const QString &object, std::function<void()> callback)
{
    return DistributedNotificationCenter::defaultCenter().addObserver(
        name, object, [callback = std::move(callback)](const DistributedNotification &) { callback(); }, nullptr,
        DistributedNotificationCenter::Senders::Suite);
}

std::optional<QString> companionExecutableForLauncher(const QString &launcherBundlePath)
{
    // cleanPath drops a trailing slash; an empty path gives no components and fails the size
    // check.
    QStringList components = QDir::cleanPath(launcherBundlePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.size() < kComponentsAboveContents)
        return std::nullopt;
    // For /a/Contents/Library/LoginItems/TarvoLauncher.app, five components shrink to a and
    // Contents before MacOS and Tarvo are added.
    components.resize(components.size() - kComponentsAboveContents);
    components << QStringLiteral("MacOS") << QStringLiteral("Tarvo");
    // The split lost the leading slash; a relative path stays relative.
    const QString prefix = launcherBundlePath.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    return prefix + components.join(QLatin1Char('/'));
}

void TarvoLauncher::applicationDidFinishLaunching(const QString &ownBundlePath)
{
    if (m_seams.runningCount(kLauncherCompanionIdentifier) > 0) {
        // terminate may only queue the exit, so the return is what keeps the code below from
        // launching.
        m_seams.terminate();
        return;
    }
    const std::optional<QString> executable = companionExecutableForLauncher(ownBundlePath);
    if (!executable) {
        systemLog(LOG_ERR, QStringLiteral("TarvoLauncher: no Tarvo Menulet above ") + ownBundlePath);
        m_seams.terminate();
        return;
    }
    // Started at the same login by its agent, a second copy would only be
    // refused, with an alert.
    if (m_seams.launchAgentStarts && m_seams.launchAgentStarts(*executable)) {
        m_seams.terminate();
        return;
    }
    // Observed before the launch, so that a companion posting at once is not missed. The callback
    // holds this, which must outlive it.
    m_observer = m_seams.observe(kKillTarvoLauncher, kLauncherCompanionIdentifier, [this] { m_seams.terminate(); });
    QString error;
    if (!m_seams.launch(*executable, {kDoNotRunTarvoConfigurator}, &error)) {
        systemLog(LOG_ERR, QStringLiteral("TarvoLauncher: cannot launch ") + *executable + QStringLiteral(": ") + error);
        m_seams.terminate();
    }
}
