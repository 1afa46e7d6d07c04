/*
 * Keeps a tray item and its menu in step with PF. The status comes from one query at setup and
 * from broadcasts; both end in setPFStatus() on the main queue, which picks the image and decides
 * on a notice. The ruleset kind is asked for separately, when the menu opens with PF on and when
 * PF is switched on. Replies can outlast the controller, so their callbacks hold m_alive weakly
 * and test it on the main queue first. Construction builds the menu but shows no item: setUp() has
 * to follow.
 */
#include "menulet/TRVMenuletController.h"

#include "menulet/MENUserNotificationsController.h"
#include "menulet/MenuletClients.h"
#include "menulet/RulesetKind.h"
#include "menulet/StatusItem.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "ui/common/RefusalAlert.h"
#include "ui/common/WindowKeys.h"

#include <QCheckBox>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWidgetAction>
#include <atomic>

namespace menulet {

namespace {
const QString kEnabledImage = QStringLiteral("pfstatus_enabledTemplate");
const QString kDisabledImage = QStringLiteral("pfstatus_disabledTemplate");
} // namespace

// m_login is passed to m_welcome, so it must stay declared before it. The welcome callback needs
// m_activator, which exists only once the body has run; the welcome itself starts in setUp().
TRVMenuletController::TRVMenuletController(StatusItem &item, XPCHelper &helper, MenuletEnvironment &env,
                                           UserDefaults &defaults, MENUserNotificationsController &notifications)
    : m_item(item), m_helper(helper), m_env(env), m_defaults(defaults), m_notifications(notifications),
      m_login(env, defaults), m_welcome(env, defaults, m_login, [this] { activateConfigurator(false); }), m_quit(env, helper),
      m_mainSelectionQueue(DispatchQueue::create(QStringLiteral("mainSelectionQueue")))
{
    m_activator = std::make_unique<ConfiguratorActivator>(
        env, ConfiguratorActivator::Progress{[this] { startProgressIndicator(); }, [this] { stopProgressIndicator(); }});
    buildMenu();
}

// Callbacks on the main queue test *m_alive without the lock, so they rely on the controller being
// destroyed on the main queue as well.
TRVMenuletController::~TRVMenuletController()
{
    {
        // A question about the ruleset on its way out finishes with the
        // helper first; none starts after this.
        std::lock_guard lock(*m_askingHelper);
        *m_alive = false;
    }
    // The observers' callbacks hold a bare pointer to the controller, so they must not stay
    // registered beyond it.
    for (quint64 token : m_observers)
        DistributedNotificationCenter::defaultCenter().removeObserver(token);
    // Declared before m_alive, the activator would otherwise be destroyed after it, while its
    // progress callbacks still lead to stopProgressIndicator(), which copies m_alive.
    m_activator.reset();
}

void TRVMenuletController::buildMenu()
{
    m_menu = std::make_unique<QMenu>();
    m_itemStatusString = m_menu->addAction(QStringLiteral("PF status"));
    m_itemStatusString->setEnabled(false);
    // Disabling the line is not enough: TrayStatusItem::setEnabled(true) switches the menu's
    // actions back on, except those with this property.
    m_itemStatusString->setProperty("menuletAlwaysDisabled", true);
    m_itemToggleStatus = m_menu->addAction(QStringLiteral("Disable PF"), this, [this] { togglePF(); });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("PF Firewall Configuration"), this, [this] { activateConfigurator(false); });
    m_itemLogviewer = m_menu->addAction(QStringLiteral("PF Log Viewer"), this, [this] {
        launchBundledApp(m_env, QStringLiteral("/Contents/Resources/PF Log Viewer.app"));
    });
    m_itemStatewatcher = m_menu->addAction(QStringLiteral("PF State Watcher"), this, [this] {
        launchBundledApp(m_env, QStringLiteral("/Contents/Resources/PF State Watcher.app"));
    });
    m_menu->addAction(QStringLiteral("Network Interfaces"), this, [this] {
        // Looked up at the click, so setWindows() may come after the menu is built; until then the
        // click does nothing.
        if (m_windows.openInterfaces)
            m_windows.openInterfaces();
    });
    m_menu->addSeparator();

    auto *options = new QWidget;
    auto *layout = new QVBoxLayout(options);
    layout->setContentsMargins(20, 4, 12, 4);
    m_btnLogin = new QCheckBox(QStringLiteral("Start Tarvo Menulet at login"), options);
    m_btnSilence = new QCheckBox(QStringLiteral("Silence PF status notifications"), options);
    layout->addWidget(m_btnLogin);
    layout->addWidget(m_btnSilence);
    // clicked() is not emitted by setChecked(), so code can set both boxes without running these
    // handlers again.
    connect(m_btnLogin, &QCheckBox::clicked, this, [this](bool on) { setStartAtLogin(on); });
    connect(m_btnSilence, &QCheckBox::clicked, this, [this](bool on) { setSilenceNotifications(on); });
    m_itemOptionsview = new QWidgetAction(m_menu.get());
    // The action takes ownership of the widget, which was made without a parent, and the menu owns
    // the action.
    m_itemOptionsview->setDefaultWidget(options);
    m_menu->addAction(m_itemOptionsview);

    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("About Tarvo Menulet"), this, [this] {
        if (m_windows.showAbout)
            m_windows.showAbout();
    });
    // Ctrl+Q in any of the companion's windows quits as this item does.
    installWindowKeys(m_menu->addAction(QStringLiteral("Quit Tarvo Menulet"), this, [this] { quitMenulet(); }));
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { menuWillOpen(); });
}

void TRVMenuletController::setUp()
{
    DispatchQueue::main().async([this] {
        m_btnLogin->setChecked(m_login.apply());
        if (m_login.startedByLaunchAgent()) {
            m_btnLogin->setEnabled(false);
            m_btnLogin->setToolTip(QStringLiteral("Tarvo Menulet was installed to start at every login"));
        }
    });
    // With nothing stored yet, the notifications are not silenced.
    DispatchQueue::main().async(
        [this] { m_btnSilence->setChecked(storedBool(m_defaults, kSilenceKey).value_or(false)); });
    // Posted before the observers and the status query exist, so the placeholder image goes up
    // first; posted after them, it could paint over a status already known.
    DispatchQueue::main().async([this] { createStatusItem(); });

    auto &center = DistributedNotificationCenter::defaultCenter();
    // Only the helper, running as root, reports the PF status.
    m_observers.append(center.addObserver(
        QStringLiteral("PFStatusHasChanged"), QString(),
        [this](const DistributedNotification &n) { getPFStatusFromHelperNotification(n); }, nullptr,
        DistributedNotificationCenter::Senders::Root));
    m_observers.append(center.addObserver(QStringLiteral("reloadfileobserver"), QString(),
                                          [this](const DistributedNotification &) {
                                              if (m_rebuildListObservers)
                                                  m_rebuildListObservers();
                                          }));
    // Does no harm when no progress is shown: the item is just enabled and given its status image
    // again.
    m_observers.append(center.addObserver(QStringLiteral("tarvoHasStarted"), QString(),
                                          [this](const DistributedNotification &) { stopProgressIndicator(); }));

    DispatchQueue::global().async([this] { queryPFStatus(); });
    m_welcome.run();
}

void TRVMenuletController::createStatusItem()
{
    m_item.setMenu(m_menu.get());
    m_item.setImageName(QStringLiteral("shield2Template"));
    m_item.setEnabled(true);
    if (!m_item.isVisible())
        printLine(QStringLiteral("Tarvo Menulet: no system tray to show the status item in; the services run on"));
}

// Without a proxy or a reply m_status keeps its value, false at the start, and the placeholder
// image stays until a broadcast brings the status.
void TRVMenuletController::queryPFStatus()
{
    auto proxy = m_helper.proxy([](const XPCError &error) {
        printLine(QStringLiteral("Tarvo Menulet XPC Service error: ") + error.localizedDescription());
    });
    if (!proxy)
        return;
    // The reply may come after the controller is gone, so the pointer to it is used only after the
    // flag has been found true on the main queue.
    std::weak_ptr<bool> alive = m_alive;
    proxy->pfIsEnabledWithReply([this, alive](bool enabled) {
        DispatchQueue::main().async([this, alive, enabled] {
            if (alive.lock() && *alive.lock())
                setPFStatus(enabled);
        });
    });
}

// Reports of true, true, false give one notice: the first only sets the baseline, the second
// equals m_status, and the third differs from it.
void TRVMenuletController::setPFStatus(bool enabled)
{
    // The first report tells where PF stands; a later one that says the
    // same (a broadcast at the helper's start, say) is no change to tell.
    const bool changed = m_notifyPfStatusChange && enabled != m_status;
    m_status = enabled;
    m_notifyPfStatusChange = true;
    // Set even without a change: a first report of false equals the starting value of m_status,
    // yet has to replace the placeholder.
    m_item.setImageName(enabled ? kEnabledImage : kDisabledImage);
    if (!changed)
        return;
    if (!enabled) {
        m_notifications.showPFStatusNotification(false);
        return;
    }
    // Switched on, PF runs whatever ruleset was loaded (the empty one a quit
    // that disabled PF left, say): the notice says what the menu would.
    askRulesetKind([this](std::optional<int> kind) {
        // PF may have been switched off while the question was out, and the menu must not go back
        // to calling it enabled.
        if (kind && m_status)
            updateStatusMenu(*kind);
        m_notifications.showPFStatusNotification(true, kind);
    });
}

void TRVMenuletController::getPFStatusFromHelperNotification(const DistributedNotification &notification)
{
    if (!notification.userInfo)
        return;
    const QVariant status = notification.userInfo->value(QStringLiteral("status"));
    // The type has to be exactly bool; a status sent as the number 1 is ignored rather than
    // converted.
    if (status.typeId() != QMetaType::Bool)
        return;
    const bool enabled = status.toBool();
    std::weak_ptr<bool> alive = m_alive;
    DispatchQueue::main().async([this, alive, enabled] {
        if (alive.lock() && *alive.lock())
            setPFStatus(enabled);
    });
}

void TRVMenuletController::menuWillOpen()
{
    if (!m_status) {
        // With PF off there is no ruleset to tell apart, so the line is right at once and the
        // helper is not asked.
        updateStatusMenu(kRulesetDisabled);
        return;
    }
    // The menu opens with its old line, which changes when the answer arrives; without a kind it
    // stays.
    askRulesetKind([this](std::optional<int> kind) {
        if (kind)
            updateStatusMenu(*kind);
    });
}

void TRVMenuletController::askRulesetKind(std::function<void(std::optional<int>)> then)
{
    // What the question needs is taken along: the controller may go first,
    // while the question waits for the one before it, and the helper with it.
    DispatchQueue::global().async([helper = &m_helper, asking = m_askingHelper, queue = m_mainSelectionQueue,
                                   timeout = m_rulesetTimeout, alive = std::weak_ptr<bool>(m_alive),
                                   then = std::move(then)] {
        // While an earlier question keeps the queue suspended, sync() makes this worker thread
        // wait, and the main thread stays free.
        queue->sync([&] {
            std::lock_guard lock(*asking);
            // Tested under the lock the destructor takes: once the flag is found true, destruction
            // waits until the question has been sent. The lock does not cover the wait for the
            // reply.
            const std::shared_ptr<bool> living = alive.lock();
            if (living && *living)
                queryRulesetKind(*helper, queue, timeout, alive, then);
        });
    });
}

// Static because the callbacks can run after the controller is gone: they work on settle and
// answer, which own or weakly hold what they need. Each suspend() is paired with one resume(),
// made by whichever callback settles first.
void TRVMenuletController::queryRulesetKind(XPCHelper &helper, const std::shared_ptr<DispatchQueue> &queue,
                                            std::chrono::milliseconds timeout, const std::weak_ptr<bool> &alive,
                                            const std::function<void(std::optional<int>)> &then)
{
    // Called from a block on this same queue: that block runs to its end, and the next question
    // starts only after resume().
    queue->suspend();
    // The first of the reply, the error and the time-out frees the queue;
    // whatever comes after it is ignored.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    const auto settle = [settled, queue] {
        // If the time-out comes first and the reply second, exchange() returns false to the
        // time-out, which resumes the queue, and true to the reply, which stops here.
        if (settled->exchange(true))
            return false;
        queue->resume();
        return true;
    };
    // The answer, or none, on the main queue while the controller lives.
    const auto answer = [alive, then](std::optional<int> kind) {
        DispatchQueue::main().async([alive, then, kind] {
            if (alive.lock() && *alive.lock())
                then(kind);
        });
    };
    // Armed before the helper is asked, so one that never replies holds the queue for 10 seconds
    // at most by default.
    DispatchQueue::global().asyncAfter(timeout, [settle, answer] {
        if (!settle())
            return;
        printLine(QStringLiteral("Tarvo Menulet: no answer about the loaded ruleset"));
        answer(std::nullopt);
    });
    auto proxy = helper.proxy([settle, answer](const XPCError &error) {
        if (!settle())
            return;
        printLine(QStringLiteral("Tarvo Menulet XPC Service error: ") + error.localizedDescription());
        answer(std::nullopt);
    });
    // No reply can follow without a proxy, so the queue is freed now instead of at the time-out.
    if (!proxy) {
        settle();
        answer(std::nullopt);
        return;
    }
    proxy->getPfRuntimeDataWithPath(QStringLiteral("/"), [settle, answer](QVariantList reply) {
        if (settle())
            answer(classifyRuleset(reply));
    });
}

void TRVMenuletController::updateStatusMenu(int kind)
{
    const StatusTexts texts = statusTexts(kind);
    m_itemStatusString->setText(texts.statusLine);
    m_itemToggleStatus->setText(texts.toggleTitle);
    // The answer comes once the menu is open: a longer status line widens
    // it in place, past the screen's edge when it opened against it.
    if (m_menu->isVisible() && m_menu->screen()) {
        // Resized first, so that the geometry read below already has the width of the new text.
        m_menu->adjustSize();
        const QRect screen = m_menu->screen()->availableGeometry();
        // On a screen from 0 to 1919, a menu 300 wide at 1700 has its right edge at 1999; moving
        // that to 1919 puts the left edge at 1620.
        QRect frame = m_menu->geometry();
        if (frame.right() > screen.right())
            frame.moveRight(screen.right());
        if (frame.bottom() > screen.bottom())
            frame.moveBottom(screen.bottom());
        // Left and top are settled last, so a menu larger than the screen keeps its beginning in
        // view and runs over at the right or bottom.
        frame.moveTopLeft(QPoint(qMax(frame.left(), screen.left()), qMax(frame.top(), screen.top())));
        m_menu->move(frame.topLeft());
    }
}

void TRVMenuletController::startProgressIndicator()
{
    // Disabled along with the progress display, so the menu cannot start the configurator a second
    // time meanwhile.
    m_item.setEnabled(false);
    m_item.setProgressShown(true);
}

// The work is posted even from the main queue, so the item may still be disabled when this
// returns.
void TRVMenuletController::stopProgressIndicator()
{
    std::weak_ptr<bool> alive = m_alive;
    DispatchQueue::main().async([this, alive] {
        if (!(alive.lock() && *alive.lock()))
            return;
        m_item.setProgressShown(false);
        m_item.setEnabled(true);
        // m_status is read when the block runs, so a change reported during the progress display
        // shows in the image.
        m_item.setImageName(m_status ? kEnabledImage : kDisabledImage);
    });
}

// m_status is left alone here: the image and the menu follow once a status report reaches
// setPFStatus().
void TRVMenuletController::togglePF()
{
    // The helper switches PF only for root and the administrators; anybody
    // else is told so, instead of a menu that changes nothing, in an alert
    // the tray answers beside.
    auto proxy = m_helper.proxy(tellingRefusal(
        m_status ? QStringLiteral("disable PF") : QStringLiteral("enable PF"),
        [](const XPCError &error) {
            printLine(QStringLiteral("Tarvo Menulet XPC Service error: ") + error.localizedDescription());
        },
        [&env = m_env, alive = std::weak_ptr<bool>(m_alive)](const TRVAlert &alert) {
            if (const auto living = alive.lock(); living && *living)
                openAlert(env, alert, {});
        }));
    if (!proxy)
        return;
    if (m_status)
        proxy->disablePF();
    else
        proxy->enablePF();
}

void TRVMenuletController::quitMenulet()
{
    // Disabled before the quit begins, so no further menu action can be chosen during it.
    m_item.setEnabled(false);
    m_quit.quit(m_status);
}

void TRVMenuletController::setStartAtLogin(bool on)
{
    // The box takes the state that was returned, not the one clicked, so it springs back when the
    // two differ.
    m_btnLogin->setChecked(m_login.setStartAtLogin(on));
}

void TRVMenuletController::setSilenceNotifications(bool on)
{
    printLine(QStringLiteral("set silence menulet pf status notifications ") +
              (on ? QStringLiteral("true") : QStringLiteral("false")));
    // Kept under the key that setUp() reads to set the box at the next start.
    m_defaults.setObject(kSilenceKey, on);
}

} // namespace menulet
