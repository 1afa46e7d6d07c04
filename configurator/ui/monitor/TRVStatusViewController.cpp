/*
 * Builds the status page and keeps its five lines current, each a label and a light filled by
 * showLine. refreshAll renews them together: the files, the logging daemon and the log interface
 * are read on the spot, while PF and the boot job answer later through callbacks. Installing and
 * removing the boot scripts share changeBootScripts, which locks both buttons with m_changing
 * until the outcome has been shown. The constructor only lays out and connects, so viewDidLoad has
 * to follow before the lines say anything.
 */
#include "TRVStatusViewController.h"

#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVUpdateController.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/state/AppVersion.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Workspace.h"
#include "ui/common/ImageCatalog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TRVStatusViewController::TRVStatusViewController(QWidget *parent) : QWidget(parent)
{
    auto *title = new QLabel(tr("Firewall Status"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    btn_help = new QToolButton(this);
    btn_help->setText(QStringLiteral("?"));
    auto *titleBar = new QHBoxLayout;
    titleBar->addWidget(title);
    titleBar->addStretch();
    titleBar->addWidget(btn_help);

    auto *grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(8);
    int row = 0;
    // Takes the pointers by reference, so the new widgets land in the member fields. row is shared
    // between the calls and grows by one each time, which puts the PF line in row 0 and the boot
    // files in row 4.
    auto addLine = [&](QLabel *&label, QLabel *&led) {
        led = new QLabel(this);
        led->setFixedSize(16, 16);
        label = new QLabel(this);
        grid->addWidget(led, row, 0);
        grid->addWidget(label, row, 1);
        ++row;
    };
    addLine(label_pfstatus, led_pfstatus);
    addLine(label_pfloginterface, led_pfloginterface);
    addLine(label_pfrecordd, led_pfrecordd);
    addLine(label_bootscriptstatus, led_bootscriptstatus);
    addLine(label_bootscriptinstalled, led_bootscriptinstalled);

    btn_installBootScripts = new QPushButton(tr("Install Tarvo Boot Scripts"), this);
    btn_uninstallBootScripts = new QPushButton(tr("Uninstall Tarvo Boot Scripts"), this);
    auto *bootButtons = new QHBoxLayout;
    bootButtons->addWidget(btn_installBootScripts);
    bootButtons->addWidget(btn_uninstallBootScripts);
    bootButtons->addStretch();

    btn_restoreWarnings = new QPushButton(tr("Restore Warnings"), this);
    btn_restoreTips = new QPushButton(tr("Restore Tips"), this);
    btn_hideDockIcon = new QCheckBox(tr("Hide Tarvo Dock icon"), this);
    auto *prefs = new QHBoxLayout;
    prefs->addWidget(btn_restoreWarnings);
    prefs->addWidget(btn_restoreTips);
    prefs->addSpacing(16);
    prefs->addWidget(btn_hideDockIcon);
    prefs->addStretch();

    aboutname = new QLabel(this);
    aboutname->setFont(bold);
    aboutversion = new QLabel(this);
    btn_checkForUpdates = new QPushButton(tr("Check for Updates"), this);
    auto *about = new QHBoxLayout;
    about->addWidget(aboutname);
    about->addWidget(aboutversion);
    about->addStretch();
    about->addWidget(btn_checkForUpdates);

    // Made with the page as parent, this becomes the page's own layout, and the parentless layouts
    // above pass to it as they are added.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addLayout(titleBar);
    layout->addSpacing(8);
    layout->addLayout(grid);
    layout->addSpacing(8);
    layout->addLayout(bootButtons);
    layout->addSpacing(16);
    layout->addLayout(prefs);
    layout->addStretch();
    layout->addLayout(about);

    connect(btn_installBootScripts, &QPushButton::clicked, this, [this] { clickInstallBootScripts(); });
    connect(btn_uninstallBootScripts, &QPushButton::clicked, this, [this] { clickUninstallBootScripts(); });
    connect(btn_restoreWarnings, &QPushButton::clicked, this, [this] { clickRestoreWarnings(); });
    connect(btn_restoreTips, &QPushButton::clicked, this, [this] { clickRestoreTips(); });
    // clicked, unlike toggled, does not fire for setChecked, so the stored value that viewDidLoad
    // puts into the box is not written back and does not transform the process.
    connect(btn_hideDockIcon, &QCheckBox::clicked, this, [this] { setHideDockIcon(); });
    connect(btn_checkForUpdates, &QPushButton::clicked, this, [this] { clickCheckForUpdates(); });
    connect(btn_help, &QToolButton::clicked, this, [this] { showHelp(); });
}

TRVStatusViewController::~TRVStatusViewController() = default;

// The state is kept as the property "good" as well, because a pixmap cannot tell which image it
// was made from; the tests read the light there.
void TRVStatusViewController::showLine(QLabel *label, QLabel *led, const StatusPane::Line &line)
{
    label->setText(line.text);
    led->setPixmap(ImageCatalog::pixmap(line.good ? QStringLiteral("NSStatusAvailable")
                                                  : QStringLiteral("NSStatusUnavailable")));
    led->setProperty("good", line.good);
}

void TRVStatusViewController::viewDidLoad()
{
    aboutname->setText(QStringLiteral("Tarvo"));
    aboutversion->setText(fullVersionString());
    // The block runs later from the main queue, when the page may be gone; the pointer is then
    // null and nothing is touched.
    const QPointer<TRVStatusViewController> self(this);
    DispatchQueue::main().async([self] {
        if (self)
            self->btn_hideDockIcon->setChecked(
                userDefaults().object(StatusPane::kHideDockIconKey).toBool());
    });
    refreshAll();
    // refreshAll has set bootScriptsAreInstalled before it returned, so the tip is decided on the
    // files as they are now. One missing file is enough for it.
    if (!bootScriptsAreInstalled)
        TipService::showTip(btn_installBootScripts, TipEdge::maxY,
                            TipService::tipText(StatusPane::kBootScriptsTipKey), StatusPane::kBootScriptsTipKey);
}

void TRVStatusViewController::refreshAll()
{
    // Where this page is the shown pane, refreshPFStatusViews leads back to updatePFStatus with
    // the same value; the direct call serves a page that is not the shown one.
    StatusPane::requestPFStatus(this, [this](bool enabled) {
        updatePFStatus(enabled);
        // The answer is news for the strip and the window's status box too.
        refreshPFStatusViews(enabled);
    });
    refreshPFRecorddStatus();
    refreshPFLogInterface();
    requestBootJobStatus();
    refreshBootScriptsInstalled();
}

// Goes through the main queue because widgets may be changed on the main thread only, so a caller
// still finds the old text when this returns.
void TRVStatusViewController::updatePFStatus(bool enabled)
{
    const QPointer<TRVStatusViewController> self(this);
    DispatchQueue::main().async([self, enabled] {
        if (self)
            self->showLine(self->label_pfstatus, self->led_pfstatus, StatusPane::pfLine(enabled));
    });
}

void TRVStatusViewController::refreshPFRecorddStatus()
{
    showLine(label_pfrecordd, led_pfrecordd,
         StatusPane::daemonLine(m_controller.isPFRecorddRunning(), TRVStatusController::installedPFRecorddVersion()));
}

void TRVStatusViewController::refreshPFLogInterface()
{
    showLine(label_pfloginterface, led_pfloginterface, StatusPane::pflogLine(StatusPane::pflogPresent()));
}

// The line keeps its previous text until the answer comes.
void TRVStatusViewController::requestBootJobStatus()
{
    StatusPane::requestBootJobStatus(this, [this](AgentStatus status) {
        showLine(label_bootscriptstatus, led_bootscriptstatus, StatusPane::jobLine(status));
    });
}

void TRVStatusViewController::refreshBootScriptsInstalled()
{
    const StatusPane::BootFiles files = StatusPane::bootFiles();
    showLine(label_bootscriptinstalled, led_bootscriptinstalled, StatusPane::bootFilesLine(files));
    // Installed means both files. With the plist alone the flag is false and install is enabled,
    // while uninstall is enabled too because there is one file to remove.
    bootScriptsAreInstalled = files.plist && files.script;
    // Each button only where it can act: install what is missing, remove
    // what is there.
    if (!m_changing) {
        // Skipped during a change, so that rereading the files does not enable the buttons before
        // the outcome has been handled.
        btn_installBootScripts->setEnabled(!bootScriptsAreInstalled);
        btn_uninstallBootScripts->setEnabled(files.plist || files.script);
    }
}

void TRVStatusViewController::changeBootScripts(bool install)
{
    // A request made while another is pending is dropped, not queued.
    if (m_changing)
        return;
    m_changing = true;
    btn_installBootScripts->setEnabled(false);
    btn_uninstallBootScripts->setEnabled(false);
    StatusPane::changeBootScripts(install, m_controller, this, [this, install](const StatusPane::Outcome &outcome) {
        // The lines first, so the alert is read over what was reached.
        refreshAll();
        // refreshAll has just written this line from its own reading; the outcome's files replace
        // it so that the line and the alert tell the same.
        showLine(label_bootscriptinstalled, led_bootscriptinstalled, StatusPane::bootFilesLine(outcome.files));
        if (outcome.jobAnswered)
            showLine(label_bootscriptstatus, led_bootscriptstatus, StatusPane::jobLine(outcome.job));
        showAlert(StatusPane::bootScriptsAlert(install, outcome));
        // Cleared before the refresh, which leaves the buttons alone while it is set. The
        // refreshAll above ran with it still set, so the buttons have stayed disabled until here.
        m_changing = false;
        refreshBootScriptsInstalled();
        // Emitted last, so a receiver finds the flag cleared and the buttons set.
        emit bootScriptsChanged(install, outcome.done(install));
    });
}

void TRVStatusViewController::clickInstallBootScripts()
{
    changeBootScripts(true);
}

void TRVStatusViewController::clickUninstallBootScripts()
{
    changeBootScripts(false);
}

void TRVStatusViewController::clickRestoreWarnings()
{
    resetWarnings();
    printLine(QStringLiteral("Tarvo warnings restored"));
}

void TRVStatusViewController::clickRestoreTips()
{
    resetTips();
    printLine(QStringLiteral("Tarvo tips restored"));
}

// By the time of clicked the box already has its new state. The choice is stored for later runs
// and applied to the running process at once: a UI element application has no Dock icon, a
// foreground one has.
void TRVStatusViewController::setHideDockIcon()
{
    const bool hide = btn_hideDockIcon->isChecked();
    userDefaults().setObject(StatusPane::kHideDockIconKey, hide);
    ProcessSerialNumber psn{0, kCurrentProcess};
    TransformProcessType(&psn, hide ? kProcessTransformToUIElementApplication
                                    : kProcessTransformToForegroundApplication);
}

void TRVStatusViewController::clickCheckForUpdates()
{
    TRVUpdateController::start(updateCheckAddress());
}

void TRVStatusViewController::showHelp()
{
    showHelpSection(QStringLiteral("firewallstatus"));
}
