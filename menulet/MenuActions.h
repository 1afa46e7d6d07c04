#pragma once
#include "menulet/MenuletEnvironment.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class UserDefaults;
struct TRVAlert;

namespace menulet {

class XPCHelper;

inline const QString kStartAtLoginKey = QStringLiteral("startTarvoMenuletAtLogin");
inline const QString kSilenceKey = QStringLiteral("silenceTarvoMenuletPFStatusNotifications");
inline const QString kWelcomeKeyPrefix = QStringLiteral("doNotDisplayMenuletWelcomeForTarvoBuild");

// A stored value counts only when it is a Boolean.
std::optional<bool> storedBool(const UserDefaults &defaults, const QString &key);

// The start-at-login setting and the launcher's login item, kept equal:
// what is stored is what launchd took.
// A companion that its launch agent starts at login keeps no login item:
// the item would start a second copy, and would stay registered after the
// uninstall took the program away.
class LoginItemSetting {
public:
    LoginItemSetting(MenuletEnvironment &env, UserDefaults &defaults) : m_env(env), m_defaults(defaults) {}
    // Every start: the item follows the stored setting. Answers the box's state.
    bool apply();
    // Its launch agent starts it at login, whatever the setting (known once
    // apply() ran): the box shows it and cannot change it.
    bool startedByLaunchAgent() const { return m_byAgent; }
    // The box was switched: answers the state the item really has, which
    // the box and the setting are returned to when launchd refuses.
    bool setStartAtLogin(bool on);
    // Once ever: the question, its answer stored and applied; `then` runs
    // once it is answered, or at once when it is not asked.
    void askStartAtLogin(std::function<void()> then = {});

private:
    MenuletEnvironment &m_env;
    UserDefaults &m_defaults;
    bool m_byAgent = false;
};

TRVAlert welcomeAlert(const QString &configuratorVersion);

// The alert through the environment's opener, else through the presenter.
void openAlert(MenuletEnvironment &env, const TRVAlert &alert, std::function<void(int answer)> answered);

// A welcome once per carried configurator build, then the login question,
// then the configurator brought forward (started only when none runs).
// Neither question waits: the tray answers while they show.
class WelcomeFlow {
public:
    WelcomeFlow(MenuletEnvironment &env, UserDefaults &defaults, LoginItemSetting &login,
                std::function<void()> bringConfiguratorForward)
        : m_env(env), m_defaults(defaults), m_login(login), m_bringConfiguratorForward(std::move(bringConfiguratorForward))
    {
    }
    // The check of set-up; the alerts run on the main queue.
    void run();
    void showWelcome();

private:
    MenuletEnvironment &m_env;
    UserDefaults &m_defaults;
    LoginItemSetting &m_login;
    std::function<void()> m_bringConfiguratorForward;
};

// Brings the configurator forward, or starts it with the progress display
// on the tray item until it says it has started.
class ConfiguratorActivator {
public:
    struct Progress {
        std::function<void()> start;   // called on the main queue
        std::function<void()> stop;
    };
    ConfiguratorActivator(MenuletEnvironment &env, Progress progress);
    ~ConfiguratorActivator();
    // Runs on the global queue.
    void activateConfigurator(bool selectInboundRules);
    // A configurator that never says "tarvoHasStarted" ends the progress
    // display after this long.
    void setLaunchTimeout(std::chrono::milliseconds timeout);
    static constexpr std::chrono::milliseconds kLaunchTimeout{60000};

private:
    struct State;
    void launch(bool selectInboundRules);
    MenuletEnvironment &m_env;
    std::shared_ptr<State> m_state;
};

// Starts a viewer the configurator carries, with the argument "tarvo".
void launchBundledApp(MenuletEnvironment &env, const QString &suffix);

// The quit action: an administrator quitting with PF enabled is asked
// whether to switch PF off; the configurator is told; the program ends.
class QuitFlow {
public:
    QuitFlow(MenuletEnvironment &env, XPCHelper &helper) : m_env(env), m_helper(helper) {}
    void quit(bool pfEnabled);

private:
    MenuletEnvironment &m_env;
    XPCHelper &m_helper;
};

} // namespace menulet
