#pragma once
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

struct TRVAlert;

namespace menulet {

inline const QString kMenuletBundleIdentifier = QStringLiteral("tarvoapp.Tarvo-Menulet");
inline const QString kLauncherBundleIdentifier = QStringLiteral("tarvoapp.TarvoLauncher");
inline const QString kConfiguratorBundleIdentifier = QStringLiteral("tarvoapp.Tarvo");

// What the companion asks of the system outside its own services: the
// running applications, launching, distributed notifications, the login
// item, activation, termination and the administrator test. The program
// uses the system's; tests record.
struct MenuletEnvironment {
    std::function<int(const QString &bundleIdentifier)> runningCount;
    std::function<bool(const QString &path, const QStringList &arguments, QString *error)> launch;
    // Posted with no object, delivered at once to every session.
    std::function<void(const QString &name, const std::optional<QVariantMap> &userInfo)> post;
    // Switches the launcher's login item; true when launchd took it.
    std::function<bool(bool enabled)> setLoginItemEnabled;
    // Whether a launch agent starts this very program at every login (the
    // configurator's install of the companion comes with one).
    std::function<bool()> launchAgentStartsIt;
    std::function<void()> activate;
    // Shows an alert without waiting for its answer, so that the tray
    // answers meanwhile; `answered` gets the index of the button pressed
    // (-1: closed without one). Unset: the alert presenter answers at once.
    std::function<void(const TRVAlert &alert, std::function<void(int answer)> answered)> openAlert;
    std::function<void()> terminate;
    std::function<bool()> isAdminUser;
    // The companion's own bundle ("…/Tarvo Menulet.app").
    QString bundlePath;

    static MenuletEnvironment system();
};

// The administrators' test of the quit question: the process's real user,
// from the user database, never a name from the environment.
bool isAdminUser();

// The configurator the companion carries: "Resources/Tarvo Configurator.app"
// of its bundle, a link whose text is the configurator's system path (read
// under the system root). Empty when there is none.
QString carriedConfiguratorPath(const QString &menuletBundlePath);
// "CFBundleShortVersionString build CFBundleVersion" of that configurator,
// or "Unknown Tarvo Version".
QString configuratorVersion(const QString &menuletBundlePath);
// Its "CFBundleVersion", or "UnknownTarvoBuild".
QString configuratorBuild(const QString &menuletBundlePath);
// The companion's own "CFBundleShortVersionString", or "2.0".
QString menuletVersion(const QString &menuletBundlePath);

} // namespace menulet
