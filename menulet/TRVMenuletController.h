#pragma once
#include "menulet/MenuActions.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DispatchQueue;
class QAction;
class QCheckBox;
class QMenu;
class QWidget;
class QWidgetAction;
struct DistributedNotification;
class UserDefaults;

namespace menulet {

class MENUserNotificationsController;
class StatusItem;
class XPCHelper;

// The tray item and its menu: PF's status from the helper and its
// broadcasts, the ruleset kind each time the menu opens, the progress
// display while the configurator starts, and the menu's actions.
class TRVMenuletController : public QObject {
    Q_OBJECT
public:
    // Windows the menu opens; the program's windows fill them in.
    struct Windows {
        std::function<void()> openInterfaces;
        std::function<void()> showAbout;
    };

    TRVMenuletController(StatusItem &item, XPCHelper &helper, MenuletEnvironment &env, UserDefaults &defaults,
                         MENUserNotificationsController &notifications);
    ~TRVMenuletController() override;

    void setWindows(Windows windows) { m_windows = std::move(windows); }
    // What "reloadfileobserver" runs: the list-file observers' rebuild.
    void setListObserversRebuild(std::function<void()> rebuild) { m_rebuildListObservers = std::move(rebuild); }

    // May run on any thread: the tray and the menu are set up on the main
    // queue, the status asked of the helper on the global one.
    void setUp();

    bool status() const { return m_status; }
    QMenu *menu() const { return m_menu.get(); }
    QAction *statusLineItem() const { return m_itemStatusString; }
    QAction *toggleItem() const { return m_itemToggleStatus; }
    QCheckBox *loginBox() const { return m_btnLogin; }
    QCheckBox *silenceBox() const { return m_btnSilence; }
    ConfiguratorActivator &activator() { return *m_activator; }

    // Main queue.
    void setPFStatus(bool enabled);
    void menuWillOpen();
    void updateStatusMenu(int kind);
    void startProgressIndicator();
    void stopProgressIndicator();
    void getPFStatusFromHelperNotification(const DistributedNotification &notification);

    void togglePF();
    void activateConfigurator(bool selectInboundRules) { m_activator->activateConfigurator(selectInboundRules); }
    void quitMenulet();
    void setStartAtLogin(bool on);
    void setSilenceNotifications(bool on);

    // A ruleset query that gets no answer frees the next one after this.
    void setRulesetQueryTimeout(std::chrono::milliseconds timeout) { m_rulesetTimeout = timeout; }
    static constexpr std::chrono::milliseconds kRulesetQueryTimeout{10000};

private:
    void buildMenu();
    void createStatusItem();
    void queryPFStatus();
    // The kind of the ruleset PF runs, handed to `then` on the main queue
    // (none when the helper's answer did not tell it, or did not come); one
    // question at a time, on "mainSelectionQueue".
    void askRulesetKind(std::function<void(std::optional<int>)> then);
    static void queryRulesetKind(XPCHelper &helper, const std::shared_ptr<DispatchQueue> &queue,
                                 std::chrono::milliseconds timeout, const std::weak_ptr<bool> &alive,
                                 const std::function<void(std::optional<int>)> &then);

    StatusItem &m_item;
    XPCHelper &m_helper;
    MenuletEnvironment &m_env;
    UserDefaults &m_defaults;
    MENUserNotificationsController &m_notifications;
    LoginItemSetting m_login;
    WelcomeFlow m_welcome;
    QuitFlow m_quit;
    std::unique_ptr<ConfiguratorActivator> m_activator;
    Windows m_windows;
    std::function<void()> m_rebuildListObservers;

    bool m_status = false;
    bool m_notifyPfStatusChange = false;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_itemStatusString = nullptr;
    QAction *m_itemToggleStatus = nullptr;
    QAction *m_itemLogviewer = nullptr;
    QAction *m_itemStatewatcher = nullptr;
    QWidgetAction *m_itemOptionsview = nullptr;
    QCheckBox *m_btnLogin = nullptr;
    QCheckBox *m_btnSilence = nullptr;
    std::shared_ptr<DispatchQueue> m_mainSelectionQueue;
    std::chrono::milliseconds m_rulesetTimeout = kRulesetQueryTimeout;
    QList<quint64> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Held while a ruleset question uses the helper, and by the destructor.
    std::shared_ptr<std::mutex> m_askingHelper = std::make_shared<std::mutex>();
};

} // namespace menulet
