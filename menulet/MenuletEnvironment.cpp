/*
 * Binds the companion's calls on the system to the platform's real services and reads version
 * texts from bundles on disk. MenuletEnvironment::system() fills a table of functions that the
 * rest of the companion calls, so a test can put its own in their place. The version functions go
 * from the companion's bundle path to the carried configurator, from there to its information
 * dictionary, and end in a fixed fallback text when a step yields nothing. They keep no state
 * between calls.
 */
#include "menulet/MenuletEnvironment.h"

#include "platform/auth/AdministratorCheck.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/launchd/ServiceManagement.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <climits>
#include <unistd.h>

namespace menulet {

MenuletEnvironment MenuletEnvironment::system()
{
    // openAlert is not assigned here and stays empty until the caller sets it, so test it before
    // calling.
    MenuletEnvironment env;
    env.runningCount = [](const QString &identifier) {
        return int(Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(identifier).size());
    };
    env.launch = [](const QString &path, const QStringList &arguments, QString *error) {
        return Workspace::sharedWorkspace().launchApplicationAtPath(path, arguments, error);
    };
    env.post = [](const QString &name, const std::optional<QVariantMap> &userInfo) {
        DistributedNotificationCenter::defaultCenter().postNotificationName(
            name, QString(), userInfo,
            DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
    };
    env.setLoginItemEnabled = [](bool enabled) { return SMLoginItemSetEnabled(kLauncherBundleIdentifier, enabled); };
    env.launchAgentStartsIt = [] { return launchAgentRunsAtLoad(QCoreApplication::applicationFilePath()); };
    env.activate = [] { Workspace::sharedWorkspace().activateIgnoringOtherApps(true); };
    // Asked from any queue; the event loop ends on its own thread.
    env.terminate = [] { DispatchQueue::main().async([] { QCoreApplication::exit(0); }); };
    env.isAdminUser = [] { return menulet::isAdminUser(); };
    env.bundlePath = Bundle::main().bundlePath();
    return env;
}

// Prints the uid and then the verdict, one line each. When the real user cannot be determined, the
// uid printed is getuid()'s, but the answer stays false: an unknown user is not treated as an
// administrator.
bool isAdminUser()
{
    const std::optional<AdministratorCheck::RealUser> user = AdministratorCheck::realUser();
    const bool admin = user && AdministratorCheck::isAdministrator(*user);
    printLine(QString::number(user ? user->uid : ::getuid()));
    printLine(admin ? QStringLiteral("true") : QStringLiteral("false"));
    return admin;
}

QString carriedConfiguratorPath(const QString &menuletBundlePath)
{
    const QString resource = menuletBundlePath + QStringLiteral("/Contents/Resources/Tarvo Configurator.app");
    const QFileInfo info(resource);
    // Tested before isDir(), which follows links: following this one directly would look for its
    // absolute target from the host's root instead of the system root.
    if (info.isSymLink()) {
        // The link's text is a path of the home platform's file system,
        // read as written: the system root lies in front of it here.
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(QFile::encodeName(resource).constData(), buffer, sizeof buffer);
        // readlink adds no terminator and cuts long texts without an error, so a completely filled
        // buffer may hold a shortened path and is refused like a failure.
        if (n <= 0 || n == ssize_t(sizeof buffer))
            return {};
        const QString text = QFile::decodeName(QByteArray(buffer, int(n)));
        // A relative text counts from the link's own folder: "../X.app" in Contents/Resources
        // gives Contents/X.app once cleanPath has removed the "..".
        const QString mapped =
            QDir::isAbsolutePath(text) ? sysPath(text) : QDir(info.absolutePath()).absoluteFilePath(text);
        return QFileInfo(mapped).isDir() ? QDir::cleanPath(mapped) : QString();
    }
    return info.isDir() ? info.absoluteFilePath() : QString();
}

namespace {

std::optional<QVariantMap> configuratorInfo(const QString &menuletBundlePath)
{
    const QString path = carriedConfiguratorPath(menuletBundlePath);
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<Bundle> bundle = Bundle::atPath(path);
    if (!bundle)
        return std::nullopt;
    return bundle->infoDictionary();
}

// A value of another type, such as a number, gives an empty string instead of being converted, so
// callers treat it as missing.
QString textValue(const QVariantMap &info, const char *key)
{
    const QVariant value = info.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

// Needs both values: "3.1" and "412" give "3.1 build 412", while a missing one turns the whole
// text into the fallback. configuratorBuild() still returns "412" when just the short version is
// missing.
QString configuratorVersion(const QString &menuletBundlePath)
{
    const std::optional<QVariantMap> info = configuratorInfo(menuletBundlePath);
    const QString version = info ? textValue(*info, "CFBundleShortVersionString") : QString();
    const QString build = info ? textValue(*info, "CFBundleVersion") : QString();
    if (version.isEmpty() || build.isEmpty())
        return QStringLiteral("Unknown Tarvo Version");
    return version + QStringLiteral(" build ") + build;
}

QString configuratorBuild(const QString &menuletBundlePath)
{
    const std::optional<QVariantMap> info = configuratorInfo(menuletBundlePath);
    const QString build = info ? textValue(*info, "CFBundleVersion") : QString();
    return build.isEmpty() ? QStringLiteral("UnknownTarvoBuild") : build;
}

QString menuletVersion(const QString &menuletBundlePath)
{
    const std::optional<Bundle> bundle = Bundle::atPath(menuletBundlePath);
    const QString version = bundle ? textValue(bundle->infoDictionary(), "CFBundleShortVersionString") : QString();
    return version.isEmpty() ? QStringLiteral("2.0") : version;
}

} // namespace menulet
