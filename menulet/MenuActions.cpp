/*
 * Carries out the menu's actions and the questions asked at start-up. LoginItemSetting keeps the
 * login item and the stored setting in step; its apply() has to run first, because the other
 * methods read the m_byAgent it sets. WelcomeFlow chains its steps through callbacks, so each
 * begins when the one before is answered. ConfiguratorActivator launches on the global queue but
 * runs its progress callbacks on the main queue, sharing a State that its delayed blocks hold
 * weakly.
 */
#include "menulet/MenuActions.h"

#include "menulet/MenuletClients.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/AlertPresenter.h"

#include <QMutex>

namespace menulet {

std::optional<bool> storedBool(const UserDefaults &defaults, const QString &key)
{
    const QVariant value = defaults.object(key);
    // Nothing stored and a value of another type both give nullopt, which lets callers tell "never
    // answered" from a stored false.
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

namespace {
QString trueFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

bool LoginItemSetting::apply()
{
    m_byAgent = m_env.launchAgentStartsIt && m_env.launchAgentStartsIt();
    if (m_byAgent) {
        // Takes away an item left from before; the stored setting is not touched.
        m_env.setLoginItemEnabled(false);
        return true;
    }
    const bool on = storedBool(m_defaults, kStartAtLoginKey).value_or(false);
    // Only a refused switch-on corrects the setting. A refused switch-off falls through and
    // answers false, which is what is stored or assumed.
    if (!m_env.setLoginItemEnabled(on) && on) {
        // launchd kept the item off: so is the setting.
        m_defaults.setObject(kStartAtLoginKey, false);
        return false;
    }
    return on;
}

bool LoginItemSetting::setStartAtLogin(bool on)
{
    if (m_byAgent)
        return true;
    printLine(QStringLiteral("set start at login ") + trueFalse(on));
    // Read before the switch so a refusal can put it back: false stored and true refused writes
    // and returns false. A setting that was never stored becomes false here too, which also keeps
    // askStartAtLogin() from asking later.
    const bool before = storedBool(m_defaults, kStartAtLoginKey).value_or(false);
    const bool taken = m_env.setLoginItemEnabled(on);
    printLine(trueFalse(taken));
    const bool state = taken ? on : before;
    m_defaults.setObject(kStartAtLoginKey, state);
    return state;
}

void LoginItemSetting::askStartAtLogin(std::function<void()> then)
{
    // Any stored Boolean counts as an answer, false included.
    if (m_byAgent || storedBool(m_defaults, kStartAtLoginKey)) {
        if (then)
            then();
        return;
    }
    TRVAlert alert;
    alert.message = QStringLiteral("Start Tarvo Menulet automatically at user login?");
    alert.informativeText =
        QStringLiteral("Tarvo Menulet displays a shield icon in macOS menu bar, near the clock. It's a tool used to "
                       "display and toggle current PF status, to control firewall configuration and to display Tarvo "
                       "notifications.");
    alert.buttons = {QStringLiteral("Start Tarvo Menulet At User Login"), QStringLiteral("No")};
    openAlert(m_env, alert, [this, then = std::move(then)](int chosen) {
        // The menu's box, switched while the question showed, has answered it.
        if (!storedBool(m_defaults, kStartAtLoginKey)) {
            // Button 0 is the first in the list, the one that agrees.
            const bool answer = chosen == 0;
            const bool taken = m_env.setLoginItemEnabled(answer);
            printLine(trueFalse(taken));
            // The answer is kept either way, so the question is not asked
            // again; a refused switch keeps the item as it was, off.
            m_defaults.setObject(kStartAtLoginKey, taken ? answer : false);
        }
        if (then)
            then();
    });
}

void openAlert(MenuletEnvironment &env, const TRVAlert &alert, std::function<void(int)> answered)
{
    if (env.openAlert) {
        env.openAlert(alert, std::move(answered));
        return;
    }
    // Without an opener the alert is shown directly, and its answer is passed on before this
    // function returns.
    const int answer = showAlert(alert);
    if (answered)
        answered(answer);
}

void WelcomeFlow::run()
{
    const QString key = kWelcomeKeyPrefix + configuratorBuild(m_env.bundlePath);
    // The key ends in the build, so build 12 is looked up under
    // doNotDisplayMenuletWelcomeForTarvoBuild12 and a new build is welcomed again. An already
    // welcomed build gets the login question alone, and the configurator is not brought forward.
    if (storedBool(m_defaults, key) == true) {
        DispatchQueue::main().async([this] { m_login.askStartAtLogin(); });
        return;
    }
    // Stored before the alert shows, so a welcome cut short by quitting is not repeated.
    m_defaults.setObject(key, true);
    DispatchQueue::main().async([this] { showWelcome(); });
}

TRVAlert welcomeAlert(const QString &version)
{
    TRVAlert alert;
    alert.message = QStringLiteral("Welcome to Tarvo");
    alert.iconName = QStringLiteral("tarvo");
    alert.informativeText =
        QStringLiteral("Version ") + version +
        QStringLiteral("\n\nTarvo runs as a background agent displaying a menulet icon in macOS menu bar, near the "
                       "clock. The menulet process is a simple app that is used only to monitor PF status and "
                       "display user notifications.\nClick the menulet icon and select 'PF Firewall Configuration' "
                       "to open Tarvo Configurator to configure and manage the macOS PF firewall.");
    return alert;
}

void WelcomeFlow::showWelcome()
{
    openAlert(m_env, welcomeAlert(configuratorVersion(m_env.bundlePath)), [this](int) {
        // A configurator that runs already comes forward: a second one would
        // only say that one is running.
        m_login.askStartAtLogin([this] {
            if (m_bringConfiguratorForward)
                m_bringConfiguratorForward();
        });
    });
}

// Outlives the activator only while a block holds it; blocks keep weak pointers and do nothing
// once it is gone.
struct ConfiguratorActivator::State {
    QMutex mutex;
    quint64 generation = 0;   // of the launch whose progress shows
    Progress progress;
    std::chrono::milliseconds timeout = kLaunchTimeout;
    bool alive = true;
};

ConfiguratorActivator::ConfiguratorActivator(MenuletEnvironment &env, Progress progress)
    : m_env(env), m_state(std::make_shared<State>())
{
    m_state->progress = std::move(progress);
}

ConfiguratorActivator::~ConfiguratorActivator()
{
    // A stop block may already hold the State, so alive is cleared under the mutex that block
    // takes to test it.
    QMutexLocker lock(&m_state->mutex);
    m_state->alive = false;
}

void ConfiguratorActivator::setLaunchTimeout(std::chrono::milliseconds timeout)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->timeout = timeout;
}

void ConfiguratorActivator::activateConfigurator(bool selectInboundRules)
{
    DispatchQueue::global().async([this, selectInboundRules] { launch(selectInboundRules); });
}

void ConfiguratorActivator::launch(bool selectInboundRules)
{
    // A running configurator only needs messages: no process is started and the progress display
    // stays as it is.
    if (m_env.runningCount(kConfiguratorBundleIdentifier) > 0) {
        m_env.post(QStringLiteral("showMainTarvoWindow"), std::nullopt);
        if (selectInboundRules)
            m_env.post(QStringLiteral("selectInboundRulesSection"), std::nullopt);
        return;
    }
    std::weak_ptr<State> weak = m_state;
    quint64 generation;
    std::chrono::milliseconds timeout;
    {
        QMutexLocker lock(&m_state->mutex);
        generation = ++m_state->generation;
        timeout = m_state->timeout;
    }
    // Ends the display only for the latest launch. With a timeout of 60 s and launches at 0 s and
    // 30 s, the block at 60 s finds generation 2 instead of 1 and does nothing; the one at 90 s
    // stops it.
    const auto stopIfCurrent = [weak, generation] {
        auto state = weak.lock();
        if (!state)
            return;
        std::function<void()> stop;
        {
            QMutexLocker lock(&state->mutex);
            if (!state->alive || state->generation != generation)
                return;
            // Copied here and called after the lock is released, so stop may call
            // setLaunchTimeout(), which takes the same mutex, without deadlock.
            stop = state->progress.stop;
        }
        if (stop)
            stop();
    };
    // Queued before the launch is tried, so start comes ahead of the stop that a failed launch
    // queues.
    DispatchQueue::main().async([weak] {
        if (auto state = weak.lock(); state && state->progress.start)
            state->progress.start();
    });
    const QString path = carriedConfiguratorPath(m_env.bundlePath);
    QStringList arguments;
    if (selectInboundRules)
        arguments.append(QStringLiteral("selectInboundRulesSection"));
    QString error;
    // An empty path is caught before launch() is called, and error then stays empty, so the line
    // below prints "not found" instead.
    if (path.isEmpty() || !m_env.launch(path, arguments, &error)) {
        // Nothing will say it has started: the icon comes back at once.
        printLine(QStringLiteral("Cannot launch Tarvo Configurator: ") +
                  (path.isEmpty() ? QStringLiteral("not found") : error));
        DispatchQueue::main().async(stopIfCurrent);
        return;
    }
    DispatchQueue::main().asyncAfter(timeout, stopIfCurrent);
}

void launchBundledApp(MenuletEnvironment &env, const QString &suffix)
{
    const QString configurator = carriedConfiguratorPath(env.bundlePath);
    // Without a configurator the suffix alone would be launched as a path.
    if (configurator.isEmpty())
        return;
    env.launch(configurator + suffix, {QStringLiteral("tarvo")}, nullptr);
}

void QuitFlow::quit(bool pfEnabled)
{
    if (pfEnabled && m_env.isAdminUser()) {
        TRVAlert alert;
        alert.message = QStringLiteral("Disable PF firewall?");
        alert.informativeText = QStringLiteral("If you disable PF all inbound and outbound connections will be "
                                               "passed. Additionally PF log, NAT and forwarding will be disabled.");
        alert.buttons = {QStringLiteral("Disable PF"), QStringLiteral("Keep PF Enabled")};
        // The answer is awaited here, so the quitting notice and terminate() come after the
        // choice. Without a proxy PF is left as it is and the program still quits.
        if (showAlert(alert) == 0) {
            if (auto proxy = m_helper.plainProxy())
                proxy->disablePF();
        }
    }
    m_env.post(QStringLiteral("tarvoMenuletIsQuitting"), QVariantMap{});
    m_env.terminate();
}

} // namespace menulet
