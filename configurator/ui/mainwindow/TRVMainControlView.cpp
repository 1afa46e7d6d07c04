/*
 * Draws the state of an ApplyController as three buttons, a status icon, a console line and a
 * spinner, and hands clicks back to it. Both public constructors end in start(), which makes the
 * controller, builds the widgets, ties the controller's changes to render() and asks for the
 * firewall status. Outside requests and model edits go through onMain() before they reach the
 * controller. render() copies the controller's display into the widgets, so the strip keeps no
 * apply state itself.
 */
#include "TRVMainControlView.h"

#include "ui/common/ImageCatalog.h"
#include "ui/common/WindowKeyboard.h"
#include "configurator/engine/process/MainThread.h"
#include "TipService.h"
#include "model/state/FirewallModel.h"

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

TRVMainControlView::TRVMainControlView(std::unique_ptr<Scheduler> scheduler, QWidget *parent)
    : QWidget(parent), m_scheduler(std::move(scheduler))
{
}

TRVMainControlView::TRVMainControlView(const Composer &compose, QWidget *parent)
    : TRVMainControlView(std::make_unique<QtScheduler>(), parent)
{
    // The composer runs before start(), so the strip it receives has neither controller nor
    // widgets yet. It may keep the reference for later calls but must not use those parts at once.
    start(compose ? compose(*this) : ApplyController::Environment{});
}

TRVMainControlView::TRVMainControlView(ApplyController::Environment environment,
                                       std::unique_ptr<Scheduler> scheduler, QWidget *parent)
    : TRVMainControlView(std::move(scheduler), parent)
{
    start(std::move(environment));
}

void TRVMainControlView::start(ApplyController::Environment environment)
{
    // The controller works on a scheduler it does not own; m_scheduler is declared before it and
    // so is destroyed after it.
    m_controller = std::make_unique<ApplyController>(std::move(environment), *m_scheduler);
    // The widgets must exist before the change callback is set, because render() uses them without
    // a check.
    build();
    m_controller->changed = [this] { render(); };
    // viewDidLoad: an empty console, the edits observed, the status asked.
    label_console->clear();
    m_observer = firewallModel().modified().observe(
        [this] { onMain(this, [this] { m_controller->tarvoNeedsUpdate(); }); });
    render();
    // render() has just written the display's console text, so the label is emptied once more.
    label_console->clear();
    m_controller->refreshPFStatus();
}

TRVMainControlView::~TRVMainControlView()
{
    // Both callbacks end before the members go, so neither an edit nor a controller change reaches
    // a half-destroyed strip. The controller is null here if the composer threw, since the
    // delegated constructor had already finished.
    m_observer = {};
    if (m_controller)
        m_controller->changed = {};
}

void TRVMainControlView::build()
{
    static const char *const images[3] = {"stopTemplate", "flushTemplate", "playTemplate"};
    static const char *const tips[3] = {"Stop PF", "Apply the rules and flush PF states", "Apply the rules"};
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(0);
    // The position is the segment number given to the controller: 0 stops, 1 applies and flushes,
    // 2 applies.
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
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(60);
    spinner->setTextVisible(false);
    layout->addWidget(spinner);
}

void TRVMainControlView::render()
{
    // Stop needs both flags: with controlEnabled true and stopEnabled false, segments 1 and 2 can
    // be clicked and segment 0 cannot.
    const ApplyController::Display &d = m_controller->display();
    // The segment pressed from the keyboard has it again once the apply ends.
    for (int i = 0; i < 3; ++i)
        setEnabledKeepingKeyboard(segments[i], d.controlEnabled && (i != 0 || d.stopEnabled));
    segments[2]->setIcon(ImageCatalog::icon(d.applyImage));
    image_status->setPixmap(ImageCatalog::pixmap(d.statusImage, 16));
    label_console->setVisible(d.consoleVisible);
    label_console->setText(d.console);
    spinner->setVisible(d.spinnerVisible);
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
    // The order matters: the handler below takes button 0 as the remote answer.
    box->setButtons({tr("I'm using remote control"), tr("I'm in front of this Mac")});
    m_question = box;
    // A tip asked meanwhile waits for the answer.
    TipService::setHeld(true);
    connect(box, &QDialog::finished, this, [box, answer = std::move(answer)] {
        // Any result other than button 0 counts as sitting in front of the Mac.
        const bool remoteChosen = box->clickedButton() == 0;
        const bool suppressed = box->suppressionChecked();
        // The hold ends before the answer runs, so a tip that the answer leads to is not held
        // back.
        TipService::setHeld(false);
        answer(remoteChosen, suppressed);
    });
    // Returns at once; the caller learns the choice through the answer callback.
    box->open();
}
