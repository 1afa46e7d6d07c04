#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

inline const QString kLauncherCompanionIdentifier = QStringLiteral("tarvoapp.Tarvo-Menulet");
inline const QString kKillTarvoLauncher = QStringLiteral("killTarvoLauncher");
inline const QString kDoNotRunTarvoConfigurator = QStringLiteral("doNotRunTarvoConfigurator");

// The companion's executable for a launcher in its login-items folder
// (".../Contents/Library/LoginItems/TarvoLauncher.app" gives
// ".../Contents/MacOS/Tarvo"); nothing for a path too short to hold one.
std::optional<QString> companionExecutableForLauncher(const QString &launcherBundlePath);

// The environment the companion starts with, made from the launcher's own:
// its home and user, the session's display, runtime folder and locale, the
// platform by name, the platform's root and the suite's own settings (the
// system version and where log lines go); PATH the system's folders. Nothing
// else of the login's environment reaches the companion.
QProcessEnvironment companionEnvironment(const QProcessEnvironment &launcher);

// Observes a distributed notification with that object, believing only the
// suite's programs of this user and root: another user's companion does not
// end this user's launcher. Answers a token (0: none).
quint64 observeDistributedNotification(const QString &name, const QString &object, std::function<void()> callback);

// The login item: starts the companion unless it runs or its launch agent
// starts it at this login, then waits for the companion's word that it is up. A launch that fails ends the launcher
// with a log line instead of leaving it idle until logout.
class TarvoLauncher {
public:
    struct Seams {
        std::function<int(const QString &bundleIdentifier)> runningCount;
        std::function<bool(const QString &path, const QStringList &arguments, QString *error)> launch;
        // Observes the notification with that object; answers a token (0: none).
        std::function<quint64(const QString &name, const QString &object, std::function<void()> callback)> observe;
        std::function<void()> terminate;
        // Whether a launch agent starts this program at every login (the
        // configurator's install of the companion comes with one).
        std::function<bool(const QString &executable)> launchAgentStarts;
    };
    explicit TarvoLauncher(Seams seams) : m_seams(std::move(seams)) {}
    void applicationDidFinishLaunching(const QString &ownBundlePath);
    bool isObserving() const { return m_observer != 0; }

private:
    Seams m_seams;
    quint64 m_observer = 0;
};
