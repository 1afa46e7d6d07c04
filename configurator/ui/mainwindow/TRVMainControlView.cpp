#include "TRVMainControlView.h"

#include "ui/common/ImageCatalog.h"
#include "configurator/engine/process/MainThread.h"
#include "configurator/engine/mainwindow/MainWindowLogic.h"
#include "MainWindowSeams.h"
#include "TipService.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

const char *const kRemoteQuestionMessage = "Are you remotely controlling this Mac?";
const char *const kRemoteQuestionInformative =
    "If you are connected to this Mac from a remote computer using remote control software such as VNC or Apple "
    "Remote Desktop you need to take care not being locked out from this Mac. Activating the firewall may enable a "
    "set of rules that prevents you from connecting back to this Mac.\n\nIn order to avoid this risk, every time you "
    "change PF runtime rules clicking Tarvo PLAY button, a 60 seconds count-down timer is started.\n\n During this "
    "time you should close your remote control software and disconnect from this Mac, then try to reconnect "
    "back.\nIf your firewall is configured correctly you will be able to connect as usual: in this case simply "
    "click the 'Dismiss' button below to stop the count-down timer.\nIf you can't connect because the firewall "
    "blocks you, then you just have to wait for the timer to time out, and Tarvo will automatically disable the PF "
    "firewall, allowing you to connect back to this Mac.\n\nIf you are in front of this Mac and you have access to "
    "its keyboard and screen then you can ignore this warning.\n\n\n\n";

namespace {

void printXPCError(const char *format, const XPCError &error)
{
    printLine(QString::fromLatin1(format).arg(error.description()));
}

} // namespace

TRVMainControlView::TRVMainControlView(QWidget *parent)
    : TRVMainControlView(ApplyController::Environment{}, std::make_unique<QtScheduler>(), parent)
{
}

TRVMainControlView::TRVMainControlView(ApplyController::Environment environment,
                                       std::unique_ptr<Scheduler> scheduler, QWidget *parent)
    : QWidget(parent), m_scheduler(std::move(scheduler))
{
    if (!environment.applyRuleset && !environment.disablePF)
        environment = defaultEnvironment(this);
    m_controller = std::make_unique<ApplyController>(std::move(environment), *m_scheduler);
    build();
    m_controller->changed = [this] { render(); };
    // viewDidLoad: an empty console, the edits observed, the status asked.
    label_console->clear();
    m_observer = appNotificationCenter().addObserver(kTarvoNeedsUpdate, [this](const NotificationCenter::Notification &) {
        onMain(this, [this] { m_controller->tarvoNeedsUpdate(); });
    });
    render();
    label_console->clear();
    m_controller->refreshPFStatus();
}

TRVMainControlView::~TRVMainControlView()
{
    appNotificationCenter().removeObserver(m_observer);
    m_controller->changed = {};
}

void TRVMainControlView::build()
{
    static const char *const images[3] = {"stopTemplate", "flushTemplate", "playTemplate"};
    static const char *const tips[3] = {"Stop PF", "Apply the rules and flush PF states", "Apply the rules"};
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        segments[i] = new QToolButton(this);
        segments[i]->setIcon(ImageCatalog::icon(QString::fromLatin1(images[i])));
        segments[i]->setIconSize(QSize(18, 18));
        segments[i]->setToolTip(tr(tips[i]));
        segments[i]->setAutoRaise(false);
        segments[i]->setMinimumWidth(36);
        layout->addWidget(segments[i]);
        connect(segments[i], &QToolButton::clicked, this, [this, i] { clickFirewallSegmentedControl(i); });
    }
    layout->addSpacing(12);
    image_status = new QLabel(this);
    image_status->setFixedSize(16, 16);
    layout->addWidget(image_status);
    layout->addSpacing(6);
    label_console = new QLabel(this);
    label_console->setTextFormat(Qt::PlainText);
    label_console->setMinimumWidth(260);
    layout->addWidget(label_console, 1);
    spinner = new QProgressBar(this);
    spinner->setRange(0, 0);
    spinner->setFixedWidth(60);
    spinner->setTextVisible(false);
    layout->addWidget(spinner);
}

void TRVMainControlView::render()
{
    const ApplyController::Display &d = m_controller->display();
    for (QToolButton *segment : segments)
        segment->setEnabled(d.controlEnabled);
    segments[0]->setEnabled(d.controlEnabled && d.stopEnabled);
    segments[2]->setIcon(ImageCatalog::icon(d.applyImage));
    image_status->setPixmap(ImageCatalog::pixmap(d.statusImage, 16));
    label_console->setVisible(d.consoleVisible);
    label_console->setText(d.console);
    spinner->setVisible(d.spinnerVisible);
}

ApplyController::Environment TRVMainControlView::defaultEnvironment(TRVMainControlView *view)
{
    ApplyController::Environment env;
    env.requestFlushAllStates = [] {
        if (auto proxy = helperProxyWithErrorHandler([](const XPCError &e) { printXPCError("XPC error: %1", e); }))
            proxy->flushAllStates();
    };
    env.applyRuleset = [](ApplyDone done) {
        // The answer comes on a helper queue; the controller lives on the main one.
        rulesLogic().applyRuleset([done = std::move(done)](const ApplyOutcome &outcome) {
            DispatchQueue::main().async([done, outcome] { done(outcome); });
        });
    };
    env.sendLogNotificationPorts = [] { pfRecorddHelper().sendLogNotificationPorts(); };
    env.reloadBrowserIfShown = [] {
        if (auto browser = shownPane().as<TRVRuntimeBrowserSeam>())
            browser->reloadRules();
    };
    env.postManagedPorts = [] { postManagedPorts(); };
    env.saveConfiguration = [](std::function<void()> saved) {
        configuration().saveToDefaultLocationAsync([saved = std::move(saved)](bool) {
            DispatchQueue::main().async(saved);
        });
    };
    env.postReloadFileObserver = [] {
        DistributedNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("reloadfileobserver"), QString(), std::nullopt,
            DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions);
    };
    env.startRemoteCountdown = [] {
        if (auto main = mainWindow().as<TRVRemoteCountdownSeam>())
            main->startRemoteCountdown();
    };
    env.clearSidebarErrors = [] {
        if (auto main = mainWindow().as<TRVRemoteCountdownSeam>())
            main->clearSectionErrors();
    };
    env.askRemoteControl = [view](std::function<void(bool, bool)> answer) { view->askRemoteControl(std::move(answer)); };
    env.disablePF = [] {
        if (auto proxy = helperProxyWithErrorHandler([](const XPCError &e) { printXPCError("XPCService error: %1", e); }))
            proxy->disablePF();
    };
    env.refreshPFStatus = [view] { view->refreshPFStatus(); };
    env.offerUpdateTip = [view] {
        const QString key = QStringLiteral("DoNotDisplayTipForRuntimeRulesNeedsUpdate");
        TipService::showTip(view->segments[2], TipEdge::maxY, TipService::tipText(key), key);
    };
    env.showStatusBesideStrip = [](bool enabled) { refreshPFStatusBesideStrip(enabled); };
    env.showErrorBesideStrip = [] { showPFErrorBesideStrip(); };
    env.showRuleError = [](const ApplyOutcome &rejected) {
        if (const auto window = mainWindow().as<TRVRuleErrorSeam>()) {
            window->markSectionError(rejected.filePath, rejected.ruleLine);
            window->showRuleErrorAlert(rejected.errorText, rejected.ruleLine, rejected.hint);
        }
    };
    env.showLeftOutSettings = [](const QStringList &warnings) { TRVRulesLogic::showLeftOutSettings(warnings); };
    env.readDefault = [](const QString &key) { return userDefaults().object(key); };
    env.writeDefault = [](const QString &key, const QVariant &value) { userDefaults().setObject(key, value); };
    return env;
}

void TRVMainControlView::setPFStatus(bool enabled)
{
    onMain(this, [this, enabled] { m_controller->setPFStatus(enabled); });
}

void TRVMainControlView::applyRules(bool flushStates)
{
    onMain(this, [this, flushStates] { m_controller->applyRules(flushStates); });
}

void TRVMainControlView::showPFError()
{
    onMain(this, [this] { m_controller->showPFError(); });
}

void TRVMainControlView::refreshPFStatus()
{
    const auto proxy = helperProxyWithErrorHandler([](const XPCError &e) { printXPCError("XPC error: %1", e); });
    if (!proxy)
        return;
    QPointer<TRVMainControlView> guard(this);
    proxy->pfIsEnabledWithReply([guard](bool enabled) {
        DispatchQueue::main().async([guard, enabled] {
            if (!guard)
                return;
            guard->m_controller->setPFStatus(enabled);
            if (views().lookup(QStringLiteral("maincontrolview")).get() == guard.data())
                refreshPFStatusBesideStrip(enabled);
        });
    });
}

void TRVMainControlView::clickFirewallSegmentedControl(int segment)
{
    m_controller->clickSegment(segment);
}

void TRVMainControlView::askRemoteControl(std::function<void(bool remote, bool suppress)> answer)
{
    auto *box = new AlertDialog(window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setMessageText(QString::fromLatin1(kRemoteQuestionMessage));
    box->setInformativeText(QString::fromLatin1(kRemoteQuestionInformative));
    box->setIconName(QStringLiteral("NSCaution"));
    box->setShowsSuppressionButton(true);
    box->setButtons({tr("I'm using remote control"), tr("I'm in front of this Mac")});
    m_question = box;
    // A tip asked meanwhile waits for the answer.
    TipService::setHeld(true);
    connect(box, &QDialog::finished, this, [box, answer = std::move(answer)] {
        const bool remoteChosen = box->clickedButton() == 0;
        const bool suppressed = box->suppressionChecked();
        TipService::setHeld(false);
        answer(remoteChosen, suppressed);
    });
    box->open();
}
