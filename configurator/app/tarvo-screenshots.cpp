// tarvo-screenshots OUTDIR [configuration]: renders the configurator's
// windows to PNG files from a configuration (the carried default.conf unless
// one is given), in a private system root, answering for the helper itself.
#include "configurator/app/windows/ConfiguratorWindows.h"
#include "configurator/app/windows/TRVAboutWindow.h"
#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/app/screenshots/ControlsScreenshots.h"
#include "configurator/ui/editors/RuleEditorWidgets.h"
#include "configurator/ui/editors/TRVRuleEditorViewController.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "configurator/app/screenshots/LibraryScreenshots.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVService.h"
#include "model/state/FirewallModel.h"
#include "platform/system/ProgramStart.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/RefusalAlert.h"
#include "ui/common/SheetDialog.h"
#include "ui/common/WindowPresenters.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "configurator/engine/startup/TVStartup.h"
#include "platform/auth/widgets/AuthorizationPasswordDialog.h"
#include "configurator/engine/mainwindow/LocalAuthentication.h"
#include "ui/common/PaneHost.h"
#include "configurator/ui/mainwindow/TRVAuthViewController.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "configurator/ui/mainwindow/TRVSearchViewController.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "configurator/app/screenshots/MonitorScreenshots.h"
#include "configurator/app/screenshots/AssistantScreenshots.h"
#include "configurator/app/screenshots/RuntimeScreenshots.h"
#include "configurator/app/screenshots/KnockingScreenshots.h"
#include "configurator/app/screenshots/ContainersScreenshots.h"
#include "configurator/app/screenshots/PaneScreenshots.h"
#include "platform/foundation/UserDefaults.h"
#include "protocols/PFHelperProtocol.h"
#include "configurator/engine/panes/LogsViewQuery.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/panes/StatusPane.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "configurator/ui/monitor/TRVLogTableModel.h"
#include "configurator/ui/monitor/TRVLogViewController.h"
#include "configurator/ui/monitor/TRVLogsViewController.h"
#include "configurator/ui/monitor/TRVStatusViewController.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/system/TRVSystemUser.h"
#include "model/logdb/LogQueries.h"
#include "model/logdb/LogWriter.h"
#include "model/logdb/TVSQLite.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QTimeZone>
#include <thread>
#include <QAbstractItemView>
#include <QToolButton>

#include <cstdio>

namespace {

// The helper as the screenshots need it: PF is on, files and saves succeed.
class ScreenshotHelper : public PFHelperProtocol {
public:
    // Read at the time of the call, so a change of pfEnabled or jobReply shows in the next answer
    // even to a window that got its helper earlier.
    void pfIsEnabledWithReply(BoolReply reply) override { reply(pfEnabled); }
    void launchdItemStatusWithItem(QString, TextReply reply) override { reply(jobReply); }
    // True for the windows and the control strip; main sets it to false for the status pane with
    // nothing installed and leaves it so for the pictures after that.
    bool pfEnabled = true;
    // Empty until the status pane is pictured; main fills it for the installed state and empties
    // it again for the other one. It has to be set before the pane loads, since the pane's
    // question is answered at once from here.
    QString jobReply;
    void saveTarvoConfigurationWithConf(QByteArray, QString, BoolReply reply) override { reply(true); }
    // What dnctl reports for one pipe with two queues, as the helper passes it on.
    // A few clients of the hidden services.
    void getPfTableContentWithPath(QString path, QString table, TextReply reply) override
    {
        // Only this one anchor has clients; any other path gets an empty text. Within it,
        // authorized_ips holds three addresses and every other table name gets the single one.
        if (path != QStringLiteral("/tarvo.knocking"))
            return reply({});
        reply(table == QStringLiteral("authorized_ips") ? QStringLiteral("   192.0.2.44\n   198.51.100.7\n   2001:db8::15\n")
                                                        : QStringLiteral("   203.0.113.9\n"));
    }
    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override
    {
        // Only this one path has pipes to report; any other gets an empty list, not an error.
        if (path != QStringLiteral("*Dummynet"))
            return reply({});
        const char *lines[] = {
            "Pipe 00001:  10.000 Mbit/s    0 ms burst 0",
            "Queue q00001  50 sl. 0 flows (1 buckets) sched 1 weight 70 lmax 0 pri 0 droptail",
            "Queue q00002  50 sl. 0 flows (1 buckets) sched 1 weight 30 lmax 0 pri 0 droptail",
            "Pipe 00002: 512.000 Kbit/s   40 ms burst 0",
        };
        // Each output line travels as a map with the one key "element", so four lines give four
        // maps, in the order pfctl-like text would have.
        QVariantList elements;
        for (const char *line : lines)
            elements.append(QVariantMap{{QStringLiteral("element"), QString::fromLatin1(line)}});
        reply(elements);
    }
    // A few programs listening, for the assistant's services table.
    void monitoredOpenPortsWithReply(ArrayReply reply) override
    {
        // Port 22 stands here twice on purpose of the data: the list holds six numbers for five
        // different ports, while the dictionary below has one entry per port.
        reply({qlonglong(22), qlonglong(22), qlonglong(80), qlonglong(443), qlonglong(631), qlonglong(9123)});
    }
    void getOpenPortsInfoWithPorts(QVariantMap, DictionaryReply reply) override
    {
        // A value is a list of two texts, the program's path first and its process number second.
        auto program = [](const char *path, const char *pid) {
            return QVariantList{QString::fromLatin1(path), QString::fromLatin1(pid)};
        };
        // The asked ports are not looked at: the answer always has all five, keyed by the port as
        // text. A port added to the list above needs an entry here too, or it has no program.
        reply({{QStringLiteral("22"), program("/usr/sbin/sshd", "812")},
               {QStringLiteral("80"), program("/usr/sbin/nginx", "1410")},
               {QStringLiteral("443"), program("/usr/sbin/nginx", "1410")},
               {QStringLiteral("631"), program("/usr/sbin/cupsd", "1204")},
               {QStringLiteral("9123"), program("/opt/tools/agentd", "2230")}});
    }
};

// The logging daemon, answering from the log file as the real one does.
class ScreenshotDaemon : public PFRecorddHelperProtocol {
public:
    void getOldestRecordDateWithReply(TextReply reply) override
    {
        // The answer is text made by the same LogQueries function for both ends of the log, so the
        // oldest and newest dates share one format.
        reply(LogQueries::recordDateAnswer(m_queries.oldestEpoch()));
    }
    void getNewestRecordDateWithReply(TextReply reply) override
    {
        reply(LogQueries::recordDateAnswer(m_queries.newestEpoch()));
    }
    void getRowsCountWithReply(TextReply reply) override { reply(QString::number(m_queries.countRows())); }
    void doQueryFromEpochFrom(double from, double to, RowsReply reply) override
    {
        reply(m_queries.queryRows(from, to));
    }

private:
    // The path is taken when the object is made. main makes it only after the tables exist and the
    // writer's thread has been joined, so its queries find the finished log.
    LogQueries m_queries{logDatabasePath(), true};
};

// The logging daemon as a user who is not an administrator meets it: every
// question of the log pane comes back refused.
class RefusingDaemon : public PFRecorddHelperProtocol {
public:
    // Takes the error handler of the one request for a proxy; main's source makes a new object
    // each time so that every refusal goes to whoever asked.
    explicit RefusingDaemon(RecorddErrorHandler handler) : m_handler(std::move(handler)) {}
    void getOldestRecordDateWithReply(TextReply) override { refuse("getOldestRecordDateWithReply:"); }
    void getNewestRecordDateWithReply(TextReply) override { refuse("getNewestRecordDateWithReply:"); }
    void getRowsCountWithReply(TextReply) override { refuse("getRowsCountWithReply:"); }
    void doQueryFromEpochFrom(double, double, RowsReply) override { refuse("doQueryFromEpochFrom:to:reply:"); }

private:
    // Ends a question through the error handler alone: the reply is never called, so a pane that
    // waits only for replies would wait forever. The row count, for example, gives
    // "getRowsCountWithReply: was refused by the peer: ...".
    void refuse(const char *selector) const
    {
        XPCError error;
        error.denied = true;
        error.reason = QStringLiteral("%1 was refused by the peer: user 1002 is neither root nor an administrator")
                           .arg(QLatin1String(selector));
        // Calling an empty std::function throws, so a proxy asked for without a handler drops the
        // refusal silently.
        if (m_handler)
            m_handler(error);
    }
    RecorddErrorHandler m_handler;
};

// Grants every unlock at once, inside the call itself, so the main window can be pictured unlocked
// without a prompt that nobody would answer.
class UnlockedContext : public LocalAuthenticationContext {
public:
    bool canEvaluatePolicy(QString *) override { return true; }
    void evaluatePolicy(const QString &, std::function<void(LocalAuthenticationOutcome)> reply) override
    {
        reply(LocalAuthenticationOutcome::granted);
    }
};

// Runs the event loop for five short rounds, at least 25 ms in all, because handling one event
// often posts the next (show, layout, paint). The sleep gives other threads time to deliver. The
// number of rounds is fixed, so work that may take longer needs a loop with a deadline around it,
// as the log panes have.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QThread::msleep(5);
    }
}

// Turns a title or an alert's message into a part of a file name: "Pipes / Queues" becomes
// "pipes---queues". Texts that agree in their first 60 kept characters give the same name, and the
// later picture then replaces the earlier one.
QString fileName(QString text)
{
    // Slashes and spaces are replaced before the filter below runs; it would otherwise drop them
    // and join the words.
    text.replace(QLatin1Char('/'), QLatin1Char('-'));
    text.replace(QLatin1Char(' '), QLatin1Char('-'));
    text = text.toLower();
    text.removeIf([](QChar c) { return !c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.'); });
    return text.left(60);
}

} // namespace

// Pictures one long session: each step builds on the windows, settings and helper answers the
// steps before it left behind, so moving a step can change the pictures after it. Returns 2 for
// wrong arguments, 1 when the configuration does not load or an image could not be written,
// otherwise 0.
int main(int argc, char **argv)
{
    ProgramStart::begin(argc, argv);
    // QApplication reads this variable when it is constructed, so it must be set before. A value
    // already in the environment is kept, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application and the windows, so it is destroyed after them; its
    // destructor removes the folder with all that was written into it.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tarvo-screens-XXXXXX"));
    qputenv("TARVO_ROOT", QFile::encodeName(root.path()));
    QApplication app(argc, argv);
    // Asked of Qt, not taken from argv, because QApplication has by then removed the options it
    // handles itself, such as -platform. What remains is the program's name and one or two
    // arguments.
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: tarvo-screenshots OUTDIR [configuration]\n");
        return 2;
    }
    const QDir out(args[1]);
    QDir().mkpath(out.path());
    // Fixed when the program is built, so the resource folder must still be at that place when it
    // runs.
    const QString resources = QStringLiteral(TARVO_APP_RESOURCES_DIR);
    const QString conf = args.size() == 3 ? args[2] : resources + QStringLiteral("/default.conf");
    servicesLibraryPathOverride() = resources + QStringLiteral("/servicesLibrary.plist");
    applicationResourcesFolderOverride() = resources;

    // One object serves both kinds of proxy and stays in main's hands, which is how the status
    // pictures can change its answers later. It is installed before any window exists. The error
    // handlers are ignored because this helper never fails.
    auto helper = std::make_shared<ScreenshotHelper>();
    setHelperProxySource([helper](HelperErrorHandler) { return helper; });
    setSynchronousHelperProxySource([helper](HelperErrorHandler) { return helper; });
    // load() returns a text only on failure; nothing is pictured then.
    if (const auto error = configuration().load(conf)) {
        std::fprintf(stderr, "tarvo-screenshots: %s\n", qPrintable(*error));
        return 1;
    }
    installConfiguratorWindows(nullptr);
    userDefaults().setObject(QStringLiteral("doNotAskForRemoteSecurity"), true);

    // A failed image does not stop the run: it is reported, left out of the count and remembered
    // in failed for the exit code.
    int written = 0;
    bool failed = false;
    // A sheet is pictured as it is seen: over its dimmed window.
    const auto picture = [](QWidget *widget) {
        // The cast gives null for anything but a SheetDialog. A dialog that is no sheet, or a
        // sheet that is hidden, is grabbed by itself like any other widget.
        auto *sheet = qobject_cast<SheetDialog *>(widget);
        if (!sheet || !sheet->isSheet() || !sheet->isVisible()) {
            QPixmap image = widget->grab();
            if (widget->mask().isEmpty())
                return image;
            // A shaped window (a tip) shows only its shape.
            QPixmap shaped(image.size());
            // A new pixmap has undefined contents, so it is cleared first; the area outside the
            // mask then stays transparent in the PNG.
            shaped.fill(Qt::transparent);
            QPainter painter(&shaped);
            painter.setClipRegion(widget->mask());
            painter.drawPixmap(0, 0, image);
            return shaped;
        }
        // The sheet's parent may be a widget deep inside the window; window() climbs to the top
        // level, which is what is grabbed as the background.
        QWidget *window = sheet->parentWidget()->window();
        QPixmap image = window->grab();
        QPainter painter(&image);
        // Both positions are screen coordinates, and their difference is the place within the
        // window's picture: a sheet at (300, 90) over a window at (100, 50) is painted at (200,
        // 40).
        painter.drawPixmap(sheet->geometry().topLeft() - window->mapToGlobal(QPoint(0, 0)), sheet->grab());
        return image;
    };
    // Lets pending events finish first, so a widget may be passed directly after show() or open().
    // It must stay alive through settle(). The pointer itself is taken before that, so callers
    // settle on their own when a sheet has yet to appear. Null counts as a failed image.
    auto save = [&](QWidget *widget, const QString &name) {
        settle();
        const QString path = out.filePath(name + QStringLiteral(".png"));
        if (!widget || !picture(widget).save(path)) {
            std::fprintf(stderr, "tarvo-screenshots: could not write %s\n", qPrintable(path));
            failed = true;
            return;
        }
        ++written;
    };

    // Alerts the program asks for are pictured as sheets of the window in
    // front; nobody answers them, so each flow goes on as without windows.
    QPointer<QWidget> alertWindow;
    // Replaces the way alerts are shown for the rest of the run, so every showAlert() below leaves
    // an image named after its message. It refers to locals of main and is valid only while main
    // runs.
    alertPresenter() = [&](TRVAlert &alert) {
        // Works on a copy because the sheet flag is changed here; the caller's alert stays as it
        // was. With no alertWindow, or one already destroyed, which QPointer turns to null, the
        // alert stands alone.
        TRVAlert shown = alert;
        shown.sheet = alertWindow != nullptr;
        AlertDialog *dialog = makeAlertDialog(shown, alertWindow);
        // open() returns at once, where exec() would wait for a click that never comes.
        dialog->open();
        save(dialog, QStringLiteral("alert-") + fileName(alert.message));
        dialog->close();
        delete dialog;
        // No button has the index -1, so the caller learns that nothing was chosen.
        return -1;
    };

    // The locked window, with the lock view of the old authorization, at
    // the size the window starts with; the first start's update question
    // over it; what a refused unlock says of addresses handed over while
    // locked; the administrator's password prompt.
    const auto lock = makeRegistered<TRVAuthViewController>();
    lockView().set(lock);
    // Set before the locked window is built, so everything in this part asks as an ordinary user;
    // it is switched to an administrator before the unlocked window opens.
    currentUserIsAdminCheck() = [] { return false; };
    {
        auto locked = makeRegistered<TRVMainWindowController>(nullptr, composeControlStrip);
        locked->show();
        save(locked.get(), QStringLiteral("window-locked"));
        // From here the presenter hangs its alerts on this window, until the main window takes
        // over below.
        alertWindow = locked.get();
        showAlert(TVStartup::updateQuestion());
        showAlert(TRVInteractions::notAddedAlert({QStringLiteral("198.51.100.7"), QStringLiteral("198.51.100.11")}));
        // The Tarvo menu while locked: the companion's installs are not
        // offered; a refused one is told; the quit question of a user who
        // is not an administrator offers no "Disable PF".
        QMenuBar *bar = buildApplicationMenu(nullptr, locked.get());
        // value(0) gives null for an empty menu bar instead of failing, so a missing menu only
        // costs its picture.
        QMenu *tarvoMenu = bar->actions().value(0) ? bar->actions().value(0)->menu() : nullptr;
        if (tarvoMenu) {
            // popup() shows the menu without waiting for a choice, as exec() would.
            tarvoMenu->popup(locked->mapToGlobal(QPoint(0, 0)));
            save(tarvoMenu, QStringLiteral("menu-tarvo-locked"));
            tarvoMenu->close();
        }
        delete bar;
        showAlert(refusalAlert(QStringLiteral("install Tarvo Menulet")));
        {
            // Built by hand to give the image its own name. The presenter names files after the
            // message alone, so this variant and the administrator's would share one file if their
            // messages agree.
            TRVAlert quit = AppDelegate::quitQuestion(false);
            quit.sheet = true;
            std::unique_ptr<AlertDialog> dialog(makeAlertDialog(quit, locked.get()));
            dialog->open();
            save(dialog.get(), QStringLiteral("alert-quit-tarvo-not-administrator"));
            dialog->close();
        }
        // Shown with show() so that the run goes on without an answer. The name in the picture is
        // the current login name, and the sample name only where LOGNAME is not set.
        AuthorizationPasswordDialog prompt(
            AuthorizationPromptRequest{qEnvironmentVariable("LOGNAME", QStringLiteral("anna")),
                                       QStringLiteral("authenticate-admin"), QStringLiteral("Tarvo wants to make changes."), 1},
            locked.get());
        prompt.show();
        save(&prompt, QStringLiteral("password-prompt"));
        prompt.hide();
        locked->hide();
    }

    // Both answers must be in place before the main window opens, since it may ask for them from
    // its first moment on.
    currentUserIsAdminCheck() = [] { return true; };
    localAuthenticationFactory() = [] { return std::make_unique<UnlockedContext>(); };
    openMainWindow();
    auto window = mainWindow().as<TRVMainWindowController>();
    window->show();
    window->showPFStatus(true);
    alertWindow = window.get();
    save(window.get(), QStringLiteral("window-welcome"));
    // Panes pictured alone get the room they have in this window.
    paneStartSize() = window->mainView->size();
    // The questions at quitting and about boot scripts.
    showAlert(AppDelegate::quitQuestion());
    showAlert(AppDelegate::newerConfigurationQuestion());
    showAlert(AppDelegate::notHandedAlert({QStringLiteral("198.51.100.7"), QStringLiteral("198.51.100.11")},
                                          QStringLiteral("the running tarvoapp.Tarvo (process 4242) did not answer within 10 s")));
    // Four alerts come from this loop: for installing and for removing, first an outcome as it is
    // by default, then one where the job answered and the files match. After installing both files
    // are there, after removing neither.
    for (const bool install : {true, false}) {
        StatusPane::Outcome outcome;
        showAlert(StatusPane::bootScriptsAlert(install, outcome));
        outcome.jobAnswered = true;
        outcome.job = install ? AgentStatus::running : AgentStatus::unloaded;
        outcome.files = install ? StatusPane::BootFiles{true, true} : StatusPane::BootFiles{};
        showAlert(StatusPane::bootScriptsAlert(install, outcome));
    }

    // One per sidebar row.
    const auto &groups = window->sections->sections();
    for (int g = 0; g < groups.size(); ++g)
        for (int r = 0; r < groups[g]->sections.size(); ++r) {
            window->selectSidebarNode(g, r);
            save(window.get(), QStringLiteral("sidebar-%1.%2-%3").arg(g).arg(r).arg(fileName(groups[g]->sections[r]->name)));
        }
    // The size a window manager's title bar leaves the window on a 1080×700
    // screen: every sidebar row still shows.
    {
        // The screen less 2 pixels across and 25 down gives 1078×675. The old size is put back
        // because the same window is pictured again below.
        const QSize start = window->size();
        window->resize(1078, 675);
        save(window.get(), QStringLiteral("window-fitted-1078x675"));
        window->resize(start);
    }

    // The control strip's states.
    auto strip = controlStrip().as<TRVMainControlView>();
    // The states are reached by driving the strip's own controller, each on top of the last, so
    // the order counts: the update is asked for while PF is shown as enabled.
    ApplyController &control = strip->controller();
    control.setPFStatus(false);
    save(strip.get(), QStringLiteral("strip-disabled"));
    control.setPFStatus(true);
    save(strip.get(), QStringLiteral("strip-enabled"));
    // Marks the tip as already dismissed, so it does not pop up when the update is announced in
    // the next line; the key is removed again where the tip itself is pictured.
    userDefaults().setObject(QStringLiteral("DoNotDisplayTipForRuntimeRulesNeedsUpdate"), true);
    control.tarvoNeedsUpdate();
    save(strip.get(), QStringLiteral("strip-update-needed"));
    control.startSpinner();
    save(strip.get(), QStringLiteral("strip-applying"));
    // The spinner is stopped first, so that the error is pictured without it.
    control.stopSpinner();
    control.showPFError();
    save(strip.get(), QStringLiteral("strip-error"));

    // The remote-control question.
    strip->askRemoteControl([](bool, bool) {});
    // Needed although save() settles too: remoteQuestion() is evaluated before save() runs, and
    // the sheet must exist by then. The countdown and the rule error alert below follow the same
    // pattern.
    settle();
    save(strip->remoteQuestion(), QStringLiteral("remote-question"));
    // Ends the question, and the settle() after it lets the sheet go before the countdown opens on
    // the same window.
    strip->remoteQuestion()->pressButton(1);
    settle();

    // The countdown, running and expired.
    window->startRemoteCountdown();
    settle();
    save(window->countdownSheet(), QStringLiteral("countdown"));
    // Calls the expiry directly instead of waiting for the time to run out; the same sheet then
    // shows its expired state.
    window->countdown().timeoutCounter();
    save(window->countdownSheet(), QStringLiteral("countdown-expired"));
    window->countdownSheet()->pressButton(0);

    // A rule error: the marked row and the alert.
    window->selectSidebarNode(2, 3);
    const QString rule = QStringLiteral("pass in quick proto tcp from <bruteforce> to any port = 22 keep state\n");
    window->markSectionError(QStringLiteral("/etc/tarvo/tarvo.custom"), rule);
    window->showRuleErrorAlert(QStringLiteral("/etc/tarvo/tarvo.custom:3: syntax error"), rule,
                               QStringLiteral("Please check Custom Rules settings and retry."));
    settle();
    save(window->ruleErrorAlert(), QStringLiteral("rule-error-alert"));
    // Only the alert goes; the mark stays, and the next image shows the window with it.
    window->ruleErrorAlert()->pressButton(0);
    save(window.get(), QStringLiteral("window-rule-error-mark"));

    // A tip.
    const QString tipKey = QStringLiteral("DoNotDisplayTipForRuntimeRulesNeedsUpdate");
    userDefaults().removeObject(tipKey);
    TipService::showTip(strip->segments[2], TipEdge::minY, TipService::tipText(tipKey), tipKey);
    save(TipService::currentTipPopover(), QStringLiteral("tip"));
    TipService::currentTipPopover()->hide();
    // The update tip as the window shows it: beside PLAY; while a sheet is
    // open it waits (the sheet shows whole), and comes back once it is gone.
    const auto windowWithTip = [&](const QString &name) {
        // A tip is a window of its own and is missing from window->grab(), so it is painted in
        // afterwards. When it is hidden, as while waiting for a sheet, the plain window is saved.
        settle();
        QPixmap image = window->grab();
        if (auto *tip = TipService::currentTipPopover(); tip && tip->isVisible()) {
            QPainter painter(&image);
            // The mask is in the tip's own coordinates and has to be moved to the window's: a tip
            // at (500, 300) over a window at (100, 50) shifts by (400, 250). Without the clip the
            // corners outside its shape would cover the window.
            painter.setClipRegion(tip->mask().translated(tip->geometry().topLeft() - window->mapToGlobal(QPoint(0, 0))));
            painter.drawPixmap(tip->geometry().topLeft() - window->mapToGlobal(QPoint(0, 0)), tip->grab());
        }
        // Saves by itself because save() would grab the window without the tip; the count and the
        // failure flag are kept the same way.
        if (image.save(out.filePath(name + QStringLiteral(".png"))))
            ++written;
        else
            failed = true;
    };
    TipService::showTip(strip->segments[2], TipEdge::maxY, TipService::tipText(tipKey), tipKey);
    windowWithTip(QStringLiteral("window-update-tip"));
    {
        TRVAlert loaded;
        loaded.sheet = true;
        loaded.message = QStringLiteral("Tarvo configuration loaded");
        // The sheet is closed and destroyed at the end of this block, before the next picture,
        // which needs the tip to be back.
        std::unique_ptr<AlertDialog> sheet(makeAlertDialog(loaded, window.get()));
        sheet->open();
        save(sheet.get(), QStringLiteral("window-sheet-while-tip-waits"));
        sheet->close();
    }
    windowWithTip(QStringLiteral("window-update-tip-after-sheet"));
    if (auto *tip = TipService::currentTipPopover())
        tip->hide();

    // The search pane.
    TRVSearchViewController search(QStringLiteral("pass"));
    search.resize(720, 420);
    search.show();
    save(&search, QStringLiteral("search-pane"));

    // The runtime views over a log that the daemon's own writer filled with
    // a few hundred connections of one afternoon.
    {
        // A fixed moment used both as the pane's clock and as the base of the records, so the time
        // ranges the pane offers contain them on whatever day the program runs.
        const QDateTime now(QDate(2024, 3, 15), QTime(16, 45), Qt::LocalTime);
        LogsViewQuery::clock() = [now] { return now; };
        if (const auto ports = PropertyList::readFile(resources + QStringLiteral("/ports.plist"))) {
            const QVariantMap table = ports->toMap();
            for (auto it = table.cbegin(); it != table.cend(); ++it)
                portNames().insert(it.key(), it.value().toString());
        }
        // Carries the id 501 that 50 of the records below have, so the log can name a user whom
        // the host need not know.
        auto anna = std::make_shared<TRVSystemUser>();
        anna->posixName = QStringLiteral("anna");
        anna->fullName = QStringLiteral("Anna");
        anna->posixID = 501;
        allSystemUsers().append(anna);
        // SQLite creates a database file but not its folder, and the tables must exist before the
        // writer stores into them.
        QDir().mkpath(QFileInfo(logDatabasePath()).absolutePath());
        TVSQLite().prepareTables();
        {
            LogWriter writer(LogWriter::Options{});
            // run() occupies this thread until stop() is called; the thread uses the writer by
            // reference and is joined before the writer goes out of scope.
            std::thread thread([&] { writer.run(); });
            const char *remotes[] = {"203.0.113.9", "198.51.100.23", "2001:db8::53", "192.0.2.144", "203.0.113.77"};
            const uint16_t services[] = {22, 443, 80, 53, 123, 3389, 5353, 8080};
            const char *protos[] = {"tcp", "tcp", "tcp", "udp", "udp", "tcp", "udp", "tcp"};
            for (int i = 0; i < 300; ++i) {
                LogRecordInfo r;
                // Each record is older than the one before, with uneven gaps of 183 s or, at every
                // seventh step, 92 s. Record 10 lies 1700 + 39 = 1739 s before now, the last one,
                // 299, lies 50895 s, a little over 14 hours.
                r.epoch = double(now.toSecsSinceEpoch()) - i * 170.0 - (i % 7) * 13.0;
                // Hides the output folder of the same name inside this loop. Every third record
                // goes out, 100 of the 300.
                const bool out = i % 3 == 0;
                r.action = i % 4 == 1 ? "pass" : "block";
                r.direction = out ? "out" : "in";
                r.uid = out ? (i % 2 ? 501 : 0) : 2147483647U;
                r.rule = out ? "4.tarvo.outbound.0/" : "12.tarvo.inbound.3/";
                r.interface = i % 5 == 0 ? "en1" : "en0";
                const std::string remote = remotes[i % 5];
                // Both addresses and ipver follow from the remote one, so a record never mixes the
                // two families. Record 2 comes in from 2001:db8::53 to 2001:db8:1::10, port 49226
                // to port 80, over tcp.
                const bool v6 = remote.find(':') != std::string::npos;
                const std::string local = v6 ? "2001:db8:1::10" : "192.168.1.10";
                r.srcip = out ? local : remote;
                r.dstip = out ? remote : local;
                // The remainder keeps the sum at 65151 or less, so it fits 16 bits.
                r.srcport = uint16_t(49152 + (i * 37) % 16000);
                // services and protos are read with the same index and must keep the same length
                // and order; that is what pairs 53 with udp and 443 with tcp.
                r.dstport = services[i % 8];
                r.proto = protos[i % 8];
                r.ipver = v6 ? 6 : 4;
                writer.enqueue(r);
            }
            // The order matters: first let the queue drain, then end run(), then join. Stopping
            // first could leave records unwritten.
            writer.waitUntilIdle(std::chrono::seconds(60));
            writer.stop();
            thread.join();
        }
        auto daemon = std::make_shared<ScreenshotDaemon>();
        setRecorddProxySource([daemon](RecorddErrorHandler) { return daemon; });
        auto logPane = makeRegistered<TRVLogViewController>();
        // The pane is used outside the main window, so its size is set and viewDidLoad() called by
        // hand, in this order, before it is shown.
        logPane->resize(paneStartSize());
        logPane->viewDidLoad();
        logPane->show();
        QDeadlineTimer deadline(20000);
        // The rows and the count arrive as separate answers, and five rounds of events may be too
        // few for them. After 20 s the pane is pictured as it is.
        while ((logPane->logsView()->model()->rowCount() == 0 || logPane->field_rowcount->text().isEmpty())
               && !deadline.hasExpired())
            settle();
        save(logPane.get(), QStringLiteral("log-pane"));
        logPane->logsView()->selectPopup(2);
        save(logPane.get(), QStringLiteral("log-pane-custom-range"));
        logPane->clickPurgeNow();
        logPane->hide();

        // The same pane for a user the daemon does not serve.
        setRecorddProxySource(
            [](RecorddErrorHandler handler) { return std::make_shared<RefusingDaemon>(std::move(handler)); });
        auto refused = makeRegistered<TRVLogViewController>();
        refused->resize(paneStartSize());
        refused->viewDidLoad();
        refused->show();
        deadline = QDeadlineTimer(20000);
        // A refused pane gets no rows or counts, so the alert text is the sign that the answer has
        // come.
        while (refused->field_alert->text().isEmpty() && !deadline.hasExpired())
            settle();
        save(refused.get(), QStringLiteral("log-pane-not-administrator"));
        refused->hide();
        // Puts the answering daemon back for the next pane, which should find an empty log and not
        // a refusal.
        setRecorddProxySource([daemon](RecorddErrorHandler) { return daemon; });

        // The same pane over a log without records.
        LogQueries(logDatabasePath()).purgeRows(1e12);
        auto empty = makeRegistered<TRVLogViewController>();
        empty->resize(paneStartSize());
        empty->viewDidLoad();
        empty->show();
        deadline = QDeadlineTimer(20000);
        // Waits for the two texts and not for rows as above: an empty log never gets a row, and
        // that loop would run its full 20 s.
        while ((empty->field_oldestlog->text().isEmpty() || empty->field_rowcount->text().isEmpty())
               && !deadline.hasExpired())
            settle();
        save(empty.get(), QStringLiteral("log-pane-empty"));
        empty->hide();
    }

    // The status pane with everything installed, and with nothing.
    {
        const QString plist = StatusPane::bootJobPlistPath();
        const QString script = StatusPane::bootScriptPath();
        const QString daemonPath = sysPath(kInstalledPFRecorddPath);
        // QFile::copy() does not create folders, so each target's folder is made first.
        for (const QString &path : {plist, script, daemonPath})
            QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::copy(resources + QStringLiteral("/tarvoapp.pfstartup.plist"), plist);
        QFile::copy(resources + QStringLiteral("/pfstartup.sh"), script);
        QFile::copy(resources + QStringLiteral("/pfrecordd"), daemonPath);
        userDefaults().setObject(StatusPane::kBootScriptsTipKey, true);
        // Set, like the files above, before the pane is built, because it asks when it loads.
        helper->jobReply = QStringLiteral("-\n");
        auto installed = makeRegistered<TRVStatusViewController>();
        installed->resize(paneStartSize());
        installed->viewDidLoad();
        installed->show();
        save(installed.get(), QStringLiteral("status-installed"));
        installed->hide();
        // Undoes the installed state completely, files and job answer, before a second pane is
        // made; a new one is used so that nothing of the first remains in it.
        for (const QString &path : {plist, script, daemonPath})
            QFile::remove(path);
        helper->jobReply = QString();
        helper->pfEnabled = false;
        auto missing = makeRegistered<TRVStatusViewController>();
        missing->resize(paneStartSize());
        missing->viewDidLoad();
        missing->show();
        save(missing.get(), QStringLiteral("status-not-installed"));
        missing->hide();
    }

    // The rule editor, one per kind, and a rule typed by hand.
    auto custom = TRVCustomContainer::make(0);
    custom->name = QStringLiteral("My Rules");
    // An inbound container of a service, so its rule shows the service's protocols and ports.
    std::shared_ptr<TRVContainer> inbound = custom;
    // Takes the first service with at least two ports and skips null entries. If there is none,
    // the custom container stays and the inbound and outbound editors open on that.
    for (const auto &service : allServices())
        if (service && service->ports.size() > 1) {
            inbound = TRVInboundContainer::make(service);
            break;
        }
    // A configuration without NAT containers still gets its NAT editor picture, over the custom
    // container.
    std::shared_ptr<TRVContainer> nat = allNATContainers().list().isEmpty()
                                            ? std::shared_ptr<TRVContainer>(custom)
                                            : std::shared_ptr<TRVContainer>(allNATContainers().list().first());
    auto typedRule = std::make_shared<TRVRule>();
    typedRule->type = RuleType::manual;
    typedRule->isManuallyTyped = true;
    typedRule->targetAnchor = TargetAnchor::custom;
    typedRule->string = QStringLiteral("block in quick on en0 proto tcp from <bruteforce> to any port 22");
    // An existing rule that uses most controls: a group, typed ports, a user no account has.
    auto existingRule = TRVRule::makeFilteringRule({
        .targetAnchor = TargetAnchor::custom,
        .action = RuleAction::pass,
        .direction = false,
        .log = true,
        .quick = true,
        .match = {.protocols = QStringList{QStringLiteral("tcp")},
                  .sourceNot = true,
                  .sourceTable =
                      allGroups().size() > 1 ? std::optional<QString>(allGroups()[1]->tableName) : std::nullopt,
                  .targetAddress = QStringLiteral("10.0.0.5"),
                  .targetPorts = QStringList{QStringLiteral("22"), QStringLiteral("2222")}},
        .flags = FlagsOption::sSA,
        .stateful = StateOption::modulateState,
        .args = QStringLiteral("label \"ssh\""),
        .user = QStringLiteral("501"),
        .comment = QStringLiteral("Custom filtering rule"),
    });
    // A null rule opens the editor for a new one. The entry with existingRule must stay last: the
    // loop leaves its editor open, and the service menu is pictured from it.
    const struct {
        RuleEditorKind kind;
        std::shared_ptr<TRVContainer> container;
        TRVRule::Ptr rule;
        const char *name;
    } editors[] = {
        {RuleEditorKind::inbound, inbound, nullptr, "inbound"},
        {RuleEditorKind::outbound, inbound, nullptr, "outbound"},
        {RuleEditorKind::nat, nat, nullptr, "nat"},
        {RuleEditorKind::customFiltering, custom, nullptr, "custom-filtering"},
        {RuleEditorKind::customDummynet, custom, nullptr, "custom-dummynet"},
        {RuleEditorKind::customRdr, custom, nullptr, "custom-rdr"},
        {RuleEditorKind::customOption, custom, nullptr, "custom-option"},
        {RuleEditorKind::customManual, custom, typedRule, "custom-typed"},
        {RuleEditorKind::customFiltering, custom, existingRule, "custom-filtering-existing"},
    };
    std::shared_ptr<TRVRuleEditorWindowController> editor;
    for (const auto &e : editors) {
        editor = openRuleEditor(e.kind, e.container, e.rule);
        save(editor.get(), QStringLiteral("rule-editor-") + QString::fromLatin1(e.name));
    }
    // The existing rule's service menu: names with their ports in grey.
    if (auto view = editor->view()) {
        view->destination.portService->showPopup();
        // The open list is a window of its own, so that window is pictured and not the editor.
        save(view->destination.portService->view()->window(), QStringLiteral("rule-editor-services-menu"));
        view->destination.portService->hidePopup();
    }
    editor = openRuleEditor(RuleEditorKind::customFiltering, custom);
    if (auto view = editor->view()) {
        view->showTypedRuleTab();
        save(view->window(), QStringLiteral("rule-editor-typed-tab"));
    }
    // Closed and released before the other renderers run, so that no editor stays open beneath
    // their pictures.
    editor->close();
    editor.reset();

    // The controls panes of the container editor, each page.
    renderControlsScreenshots(save);

    // The overview, hosts-file, bandwidth and runtime pipes panes, and help.
    renderPaneScreenshots(resources, save);

    // The library panes and their sheets.
    renderLibraryScreenshots(save);

    // The open-ports view.
    renderMonitorScreenshots(resources, save);

    // The hidden-services pane and its sheets.
    renderKnockingScreenshots(save);

    // The five rule sections, each with a container selected.
    renderContainersScreenshots(*window, save);

    // The runtime browser, the counters, the authorisations and the search window.
    renderRuntimeScreenshots(save);

    // The assistant; its run replaces the configuration, so it comes last.
    renderAssistantScreenshots(save);

    // The about window.
    TRVAboutWindow about;
    about.setProductName(QStringLiteral("Tarvo"));
    about.setVersion(fullVersionString());
    about.show();
    save(&about, QStringLiteral("about"));

    // Counts only images that were written; each failed one has its own line on stderr.
    QTextStream(stdout) << "tarvo-screenshots: " << written << " images in " << out.path() << Qt::endl;
    window->close();
    // Lets the closing be handled while the application and the objects of main still exist.
    settle();
    return failed ? 1 : 0;
}
