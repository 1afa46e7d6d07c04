/*
 * Carries one configurator process from launch to quit. A start first claims the single-copy lock.
 * The copy that gets it reads its arguments, registers its observers and compares the carried
 * helper's version with the installed one; the start sequence runs once a current helper has
 * answered or a new one has been blessed. A copy that does not get the lock shows an alert, may
 * hand over its block list addresses, and exits. Helper replies hop to the main queue and reach
 * the delegate through a weak pointer. Questions to the person come before terminateApplication(),
 * because applicationWillTerminate() only uses their answers.
 */
#include "configurator/engine/startup/AppDelegate.h"

#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/store/EngineModelEffects.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/startup/TVStartup.h"
#include "protocols/client/ServiceRefusal.h"
#include "protocols/client/VersionCompare.h"
#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/RefusalAlert.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "platform/auth/Authorization.h"
#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/launchd/LaunchdProtocol.h"
#include "platform/launchd/ServiceManagement.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"

#include <cstdlib>

namespace {

// Deliver at once, and to the other login sessions as well as this one.
constexpr unsigned kNotifyEveryone =
    DistributedNotificationCenter::DeliverImmediately | DistributedNotificationCenter::PostToAllSessions;

// Only a value that comes back as a real Bool counts. A missing key, the string "true" or the
// number 1 reads as false, so a mistyped default leaves the Dock icon and the quit question in
// place.
bool isBooleanTrue(const QString &key)
{
    const QVariant value = userDefaults().object(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

TRVAlert plainAlert(const QString &message, const QString &informativeText = QString())
{
    TRVAlert alert;
    alert.message = message;
    alert.informativeText = informativeText;
    return alert;
}

// Returns before the alert is seen, so it can be called from a reply's queue. `then` runs only
// after showAlert() has returned, which is how a failed install ends the program after its alert,
// not under it. The lambda is mutable because showAlert() may write to the alert, as confirmQuit()
// relies on for `suppressed`.
void showAlertOnMainQueue(TRVAlert alert, std::function<void()> then = {})
{
    DispatchQueue::main().async([alert = std::move(alert), then = std::move(then)]() mutable {
        showAlert(alert);
        if (then)
            then();
    });
}

} // namespace

QString AppDelegate::helperInstallReason()
{
    return QStringLiteral("Tarvo Configurator reads and changes the PF firewall only through its helper, Tarvo "
                          "Helper, which runs with root's rights. Once it is installed, Tarvo starts.");
}

// Built from the status alone, so installHelper() can use it both for a failed AuthorizationCreate
// and for a blessing whose password was not checked, where it passes errAuthorizationInternal.
TRVAlert AppDelegate::helperNotAuthorizedAlert(OSStatus status)
{
    const QString why = ServiceRefusal::helperNotAuthorized(status);
    TRVAlert alert = plainAlert(QStringLiteral("Tarvo can't run without its helper"),
                                why + QStringLiteral("\n\nTarvo Configurator changes the firewall only through "
                                                     "Tarvo Helper. ")
                                    + ServiceRefusal::helperInstallNext(status, QStringLiteral("Tarvo")));
    alert.critical = true;
    return alert;
}

QString supportAddress()
{
    // An empty value counts as not set, so the report text does not end up without an address.
    const QString configured = userDefaults().stringForKey(QStringLiteral("supportAddress"));
    return configured.isEmpty() ? QStringLiteral("support@tarvoapp.com") : configured;
}

// Callers install their function through the returned reference. It is empty until then, which is
// why terminateApplication() tests it first: calling an empty std::function throws.
std::function<void()> &applicationTerminator()
{
    static std::function<void()> terminator;
    return terminator;
}

void terminateApplication()
{
    if (applicationTerminator())
        applicationTerminator()();
}

// Unlike the terminator, this starts with a working default. It ends a start that gave up before
// the model effects and observers were set up. A replacement may come back to the caller, so each
// call is followed by a return.
std::function<void(int)> &processExit()
{
    static std::function<void(int)> exitProcess = [](int status) { ProcessEnd::end(status); };
    return exitProcess;
}

// Registers nothing yet; that waits for registerObservers(). The centre is kept by reference and
// must outlive the delegate. m_self owns a small cell holding `this`, not the delegate itself: the
// cell goes with the delegate, and a weak copy held by a late reply then no longer locks.
AppDelegate::AppDelegate(QStringList arguments, DistributedNotificationCenter *center, std::optional<Bundle> application)
    : startSequence([] { startup().start(); }),
      userMayChange(ServiceRefusal::userMayChange),
      m_arguments(std::move(arguments)),
      m_center(center ? *center : DistributedNotificationCenter::defaultCenter()),
      m_application(application ? *application : Bundle::main()),
      m_self(std::make_shared<AppDelegate *>(this))
{
}

AppDelegate::~AppDelegate()
{
    // The observers capture `this`, so one left registered would call into a destroyed delegate.
    for (quint64 token : m_observers)
        m_center.removeObserver(token);
    // Zero means registerObservers() never ran, as in a second copy.
    if (m_sessionObserver)
        Workspace::sharedWorkspace().removeObserver(m_sessionObserver);
}

QString AppDelegate::carriedHelperPath() const
{
    // SMJobBless looks for the tool in this folder under its label, so the file name and
    // kHelperLabel have to change together. For an application at Tarvo.app this gives
    // Tarvo.app/Contents/Library/LaunchServices/tarvoapp.pf.helper.
    return m_application.contentsPath() + QStringLiteral("/Library/LaunchServices/") + kHelperLabel;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // One configurator at a time: of two started at the same moment, one
    // still comes up.
    QString heldByOther;
    // Three outcomes: true means this copy goes on; false with a name means some other program
    // holds the lock; false with an empty name means another configurator is running.
    const bool onlyCopy = Workspace::sharedWorkspace().claimOnlyCopy(kTarvoBundleIdentifier, &heldByOther);
    if (!onlyCopy && !heldByOther.isEmpty()) {
        // Nothing of the suite's to hand over to or bring forward.
        systemLog(LOG_ERR, QStringLiteral("Tarvo Configurator cannot start: its lock is held by ") + heldByOther);
        showAlert(plainAlert(QStringLiteral("Tarvo Configurator cannot start"),
                             QStringLiteral("Another program, %1, holds the lock file that lets only one Tarvo "
                                            "Configurator run at a time. Quit that program, then start Tarvo "
                                            "Configurator again.")
                                 .arg(heldByOther)));
        // Status 1 marks a start that failed; giving way to a running configurator below ends with
        // 0.
        processExit()(1);
        return;
    }
    if (!onlyCopy) {
        const QStringList given = m_arguments.mid(1);
        // The word is looked for without the program path, so a path that happens to equal it does
        // not count. The word with no addresses behind it hands nothing over.
        const bool handsOver = given.contains(QStringLiteral("blacklist")) && !blacklistArguments(m_arguments).isEmpty();
        showAlert(plainAlert(QStringLiteral("Warning: another instance of Tarvo Configurator is already running"),
                             QStringLiteral("Only one Tarvo Configurator runs at a time. The one already running "
                                            "is asked to bring its window to the front; while it is still "
                                            "starting, it shows a password prompt or a question to answer first.")
                                 + (handsOver ? QStringLiteral("\n\nThe addresses this start was given for the Main "
                                                               "Block List are handed to it.")
                                              : QString())));
        // Told to quit while its alert waited (a signal, the session's end):
        // it hands nothing over, for a hand-over to a copy that has ended
        // meanwhile would start a new one after the quit.
        if (m_terminating) {
            if (handsOver)
                systemLog(LOG_NOTICE, QStringLiteral("block list: not handing the addresses over: this start was "
                                                     "asked to quit"));
            processExit()(0);
            return;
        }
        // Asked once the alert is answered, so that the running one's window
        // ends up in front of whatever this start left.
        QString error;
        // The launch is tried only when there is something to hand over, and it passes all of this
        // start's arguments except the program path.
        if (handsOver && !Workspace::sharedWorkspace().launchApplicationAtPath(m_application.bundlePath(), given, &error)) {
            systemLog(LOG_ERR, QStringLiteral("block list: cannot hand the addresses to the running Tarvo "
                                              "Configurator: ") + error);
            // What the alert above promised did not happen: said, not only logged.
            showAlert(notHandedAlert(blacklistArguments(m_arguments), error));
        }
        // Posted whether or not the hand-over worked. A running copy that has no main window yet
        // answers it through the observer set in registerObservers().
        m_center.postNotificationName(kShowMainTarvoWindow, QString(), std::nullopt, kNotifyEveryone);
        processExit()(0);
        return;
    }

    // A UI element application has neither a Dock icon nor a menu bar.
    if (isBooleanTrue(QStringLiteral("hideTarvoConfiguratorDockIcon"))) {
        const ProcessSerialNumber psn{0, kCurrentProcess};
        TransformProcessType(&psn, kProcessTransformToUIElementApplication);
    }

    installModelEffects();
    readLaunchArguments(m_arguments);
    registerObservers();

    systemLog(LOG_NOTICE,
              ProcessInfo::userName() + QStringLiteral(" is starting Tarvo ") + appVersionString() + QStringLiteral("..."));
    // Comes last because it can run the start sequence before it returns: a carried helper without
    // a readable version goes straight to the install, and a successful blessing starts Tarvo. The
    // launch state and the observers have to be in place by then.
    checkHelper();
}

// Only switches things on: a word that is absent leaves its global as it was, and addresses are
// added to those already pending. With {path, "doNotShowMainWindowOnStartup"} the main window is
// hidden and the other two stay untouched.
void AppDelegate::readLaunchArguments(const QStringList &arguments)
{
    const QStringList given = arguments.mid(1);
    if (given.contains(QStringLiteral("doNotShowMainWindowOnStartup")))
        hideMainWindowAtStart() = true;
    if (given.contains(QStringLiteral("blacklist")))
        pendingBlockListAddresses() += blacklistArguments(arguments);
    if (given.contains(kSelectInboundRulesSection)) {
        printLine(kSelectInboundRulesSection);
        selectInboundSectionAtStart() = true;
    }
}

void AppDelegate::registerObservers()
{
    // A second call would register everything twice, and each notification would then be handled
    // twice.
    if (!m_observers.isEmpty())
        return;
    // The tokens are kept for the destructor, which removes these observers from the same centre.
    m_observers << m_center.addObserver(kTarvoMenuletIsQuitting, QString(),
                                        [this](const DistributedNotification &) { tarvoMenuletIsQuitting(); })
                << m_center.addObserver(kSelectInboundRulesSection, QString(),
                                        [this](const DistributedNotification &) { selectUnmanagedPorts(); })
                // Before the main window opens (the helper's prompt, an alert
                // that ends the start), a start after this one brings forward
                // what this one shows; the window's own observer does later.
                << m_center.addObserver(kShowMainTarvoWindow, QString(), [](const DistributedNotification &) {
                       if (!mainWindow().get())
                           Workspace::sharedWorkspace().activateIgnoringOtherApps(true);
                   });
    m_sessionObserver = Workspace::sharedWorkspace().addObserver(LaunchdNotifications::sessionDidResignActive,
                                                                 [this] { userLogOut(); });
}

void AppDelegate::checkHelper()
{
    const std::optional<QVariantMap> info = Bundle::embeddedInfoDictionary(carriedHelperPath());
    // A missing information dictionary and a missing version both give an invalid QVariant, so the
    // type test below catches the two together.
    const QVariant carried = info ? info->value(QStringLiteral("CFBundleVersion")) : QVariant();
    // A carried helper without a version cannot be compared; installing it
    // is what an unreadable one gets too.
    if (carried.typeId() != QMetaType::QString) {
        helperNotFound();
        return;
    }
    printLine(QStringLiteral("bundled tarvoapp.pf.helper version: ") + carried.toString());

    // The answer arrives on the connection's queue; the decision, and with it
    // the administrator's prompt, is taken on the main thread, where the
    // windows can show the prompt.
    const std::weak_ptr<AppDelegate *> self = m_self;
    // Two ways back: a connection error counts as no helper and leads to the install, while an
    // answer is compared with the carried version. Both lambdas hold only the weak pointer, and
    // lock it on the main queue, so a delegate destroyed meanwhile is skipped.
    xpcHelper()
        .proxy([self](const XPCError &) {
            DispatchQueue::main().async([self] {
                if (auto me = self.lock())
                    (*me)->helperNotFound();
            });
        })
        ->getVersionWithReply([self, carried = carried.toString()](QString installed) {
            DispatchQueue::main().async([self, installed, carried] {
                if (auto me = self.lock())
                    (*me)->helperVersionReceived(installed, carried);
            });
        });
}

void AppDelegate::helperVersionReceived(const QString &installed, const QString &carried)
{
    printLine(QStringLiteral("installed tarvoapp.pf.helper version: ") + installed);
    // A helper that answers but is not current takes the same path as a missing one, so the
    // blessing puts the carried one in its place.
    if (!installedHelperIsCurrent(installed, carried)) {
        helperNotFound();
        return;
    }
    systemLog(LOG_NOTICE, QStringLiteral("Tarvo helper tarvoapp.pf.helper: found"));
    if (startSequence)
        startSequence();
}

// Reached when the carried helper has no string version, when the connection fails and when the
// installed version is not current.
void AppDelegate::helperNotFound()
{
    systemLog(LOG_NOTICE, QStringLiteral("Tarvo needs to install its privileged helper tool tarvoapp.pf.helper..."));
    installHelper();
    // The next request reaches the helper just installed.
    xpcHelper().resetConnection();
}

// Runs on the main thread and waits while the password prompt is up. Success runs the start
// sequence; each failure queues one alert that terminates the program once answered.
void AppDelegate::installHelper()
{
    const AuthorizationRights rights{{kSMRightBlessPrivilegedHelper, {}, 0}};
    // Interaction allows the prompt, extending grants the right asked for, and preauthorizing
    // obtains it now, so that the blessing can use it afterwards.
    const AuthorizationFlags flags =
        kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize;
    AuthorizationRef authorization;
    // The prompt says why the helper is installed, under its own first line.
    const AuthorizationRights environment{{kAuthorizationEnvironmentPrompt, helperInstallReason().toUtf8(), 0}};
    const OSStatus status = AuthorizationCreate(&rights, &environment, flags, &authorization);
    // No authorization was created on this path, so there is nothing to free before returning.
    if (status != errAuthorizationSuccess) {
        systemLog(LOG_ERR, QStringLiteral("Authorization error: ") + AuthorizationStatusDescription(status));
        // Without its helper the configurator can neither read nor change the
        // firewall, and it has no window yet: left running it would be a
        // process nobody sees that holds off every later start. It says why
        // and ends, as a failed blessing does; the next start asks again.
        showAlertOnMainQueue(helperNotAuthorizedAlert(status), terminateApplication);
        return;
    }
    QString error;
    const bool blessed =
        ServiceManagement::blessCarriedHelper(m_application, kHelperLabel, authorization, &error);
    // Freed only after the blessing has used it, and before the result is looked at, so that all
    // the ways out below are covered. The default flags give up this reference without destroying
    // rights that may be shared.
    AuthorizationFree(authorization, kAuthorizationFlagDefaults);
    if (blessed) {
        systemLog(LOG_NOTICE, QStringLiteral("Tarvo PF Helper installed successfully, starting Tarvo..."));
        if (startSequence)
            startSequence();
        return;
    }
    systemLog(LOG_ERR, QStringLiteral("Can't install PF  Helper! Error: ") + error);
    // A password launchd could not check is no fault to report: the next
    // start asks again, as after a check the prompt could not make.
    if (HelperBlessing::isPasswordNotChecked(error)) {
        showAlertOnMainQueue(helperNotAuthorizedAlert(errAuthorizationInternal), terminateApplication);
        return;
    }
    showAlertOnMainQueue(plainAlert(QStringLiteral("Error: can't run Tarvo"),
                                    QStringLiteral("Can't install Tarvo Helper. ") + error
                                        + QStringLiteral("\n\nPlease report this bug to ") + supportAddress()
                                        + QStringLiteral(", thank you. ")),
                         terminateApplication);
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    return mainWindowHasShown();
}

void AppDelegate::applicationWillTerminate()
{
    // Set before the saving: the second copy's start may be waiting in its alert, and reads this
    // flag when the alert returns.
    m_terminating = true;
    // A run that ends before the configuration was loaded has no changes to save. The argument is
    // empty unless a person agreed in askBeforeReplacingNewerConfiguration().
    if (configurationLoaded())
        configuration().saveChangesAtQuit(m_replaceableConfiguration);
    m_center.postNotificationName(kTarvoHasStarted, QString(), std::nullopt, kNotifyEveryone);
}

void AppDelegate::postQuitting()
{
    m_center.postNotificationName(kTarvoIsQuitting, QString(), QVariantMap(), kNotifyEveryone);
}

// Asks neither the quit question nor the one about a newer configuration file, so PF is left as it
// is and no permission to replace that file is recorded.
void AppDelegate::tarvoMenuletIsQuitting()
{
    postQuitting();
    terminateApplication();
}

void AppDelegate::selectUnmanagedPorts()
{
    // True below macOS 10.15 and false from 10.15.0 on: 10.14.6 passes true.
    selectInboundRulesSection(!ProcessInfo::isOperatingSystemAtLeast({10, 15, 0}));
}

void AppDelegate::userLogOut()
{
    systemLog(LOG_NOTICE, QStringLiteral("User session terminating, quitting Tarvo Configurator..."));
    // The session is going: nobody is left to answer an alert of the end.
    answerAlertsUnattended();
    terminateApplication();
}

void AppDelegate::clickQuitTarvo()
{
    confirmQuit();
}

// There is no way to cancel here: each answer goes on to quit, and the question only settles what
// happens to PF.
void AppDelegate::confirmQuit()
{
    const QString dontAsk = QStringLiteral("doNotAskConfirmationWhenQuittingTarvo");
    if (!isBooleanTrue(dontAsk)) {
        // The program is gone before a refusal could come back: PF is not
        // offered to be switched off by a user the helper would refuse.
        const bool mayDisablePF = userMayChange();
        TRVAlert alert = quitQuestion(mayDisablePF);
        // Index 0 is "Disable PF" only in the two-button question. A user who may not change PF
        // sees a single button, "Keep PF Enabled", which is also index 0; without the second test
        // that answer would ask the helper to disable PF.
        if (showAlert(alert) == 0 && mayDisablePF)
            xpcHelper().plainProxy()->disablePF();
        // Stored as a real Bool, as isBooleanTrue() requires. Later quits then skip the question
        // and leave PF as it is.
        if (alert.suppressed)
            userDefaults().setObject(dontAsk, true);
    }
    // Asked even when the quit question is suppressed, and before the termination steps, which
    // save by its answer.
    askBeforeReplacingNewerConfiguration();
    postQuitting();
    terminateApplication();
}

void AppDelegate::askBeforeReplacingNewerConfiguration()
{
    // A call made before the configuration is loaded does not use up the one question of the run.
    if (m_askedAboutNewerConfiguration || !configurationLoaded())
        return;
    m_askedAboutNewerConfiguration = true;
    // Read first: a file saved once more while the question is open is not
    // the one the answer is about.
    const std::optional<QByteArray> found = configuration().defaultFileFingerprint();
    if (configuration().quitSave() != TVConfiguration::QuitSave::overNewerFile)
        return;
    TRVAlert alert = newerConfigurationQuestion();
    // The outer optional records that the person agreed, the inner one which file was meant. If
    // `found` is itself empty the outer one is still set, which differs from never having agreed.
    if (showAlert(alert) == 1)
        m_replaceableConfiguration = found;
}

TRVAlert AppDelegate::notHandedAlert(const QStringList &addresses, const QString &error)
{
    // Both values go into one arg() call, which fills the places in a single pass: a "%2" inside
    // an address is not replaced by the error.
    TRVAlert alert = plainAlert(
        QStringLiteral("The addresses were not handed to the running Tarvo Configurator"),
        QStringLiteral("%1 could not be handed over: %2. Nothing was added to the Main Block List; add them in the "
                       "running Tarvo Configurator's window.")
            .arg(addresses.join(QStringLiteral(", ")), error));
    alert.critical = true;
    return alert;
}

TRVAlert AppDelegate::newerConfigurationQuestion()
{
    return savedAgainQuestion(QStringLiteral("keeping it drops the changes made here."));
}

TRVAlert AppDelegate::quitQuestion(bool mayDisablePF)
{
    TRVAlert alert;
    alert.message = QStringLiteral("Quit Tarvo?");
    alert.showsSuppressionButton = true;
    if (!mayDisablePF) {
        alert.informativeText = QStringLiteral("Please note that quitting Tarvo will disable all notifications. ") +
                                ServiceRefusal::onlyAdministratorCan(QStringLiteral("disable PF")) +
                                QStringLiteral(": PF stays as it is.");
        alert.buttons = {QStringLiteral("Keep PF Enabled")};
        return alert;
    }
    alert.informativeText = QStringLiteral("Please note that quitting Tarvo will disable all notifications, "
                                           "however it is possible to keep the PF firewall enabled. ");
    // confirmQuit() goes by the position of these buttons, so their order must not change.
    alert.buttons = {QStringLiteral("Disable PF"), QStringLiteral("Keep PF Enabled")};
    return alert;
}

void AppDelegate::clickRestoreWarnings()
{
    resetWarnings();
    printLine(QStringLiteral("Tarvo warnings restored"));
}

void AppDelegate::clickRestoreTips()
{
    resetTips();
    printLine(QStringLiteral("Tarvo tips restored"));
}

void AppDelegate::installTarvoMenulet()
{
    const QString resources = m_application.resourcePath();
    // Without a resource path there is nothing the helper could install from, so it is not asked.
    if (resources.isEmpty())
        return;
    xpcHelper().proxy(tellingRefusal(QStringLiteral("install Tarvo Menulet"), XPCHelper::logHelperXPCError))
        ->installTarvoMenuletWithBundlePath(resources);
}

void AppDelegate::uninstallTarvoMenulet()
{
    printLine(QStringLiteral("uninstalling Tarvo Menulet..."));
    xpcHelper()
        .proxy(tellingRefusal(QStringLiteral("uninstall Tarvo Menulet"), XPCHelper::logHelperXPCError))
        ->uninstallTarvoMenuletWithBundlePath(QStringLiteral(""));
}

// The answer shows as an alert: the version when pfrecordd replies, "not active" when the
// connection fails. Neither lambda uses the delegate, so no weak pointer is needed.
void AppDelegate::testxpc()
{
    pfRecorddHelper()
        .connection()
        ->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>([](const XPCError &) {
            printLine(QStringLiteral("pfrecordd not running or XPC connection failed!"));
            showAlertOnMainQueue(plainAlert(QStringLiteral("Tarvo pfrecordd not active")));
        })
        ->getVersionWithReply([](QString version) {
            printLine(QStringLiteral("runtime pfrecordd version: ") + version);
            showAlertOnMainQueue(
                plainAlert(QStringLiteral("Tarvo pfrecordd is active"), QStringLiteral("version ") + version));
        });
}

void AppDelegate::openTarvoWindow()
{
    if (const auto window = openMainWindow())
        window->makeKeyAndOrderFront();
}

void AppDelegate::showAboutWindow()
{
    // The slot holds a plain QObject, so the cast crosses to the interface the window also
    // implements. It gives null when no window is set or it lacks that interface, and nothing is
    // shown.
    auto about = std::dynamic_pointer_cast<TRVAboutWindowSeam>(aboutWin);
    if (!about)
        return;
    const QVariant name = m_application.objectForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    // A bundle name that is missing or not a string falls back to "Tarvo". The fields are filled
    // in before the window is presented.
    about->setProductName(name.typeId() == QMetaType::QString ? name.toString() : QStringLiteral("Tarvo"));
    about->setVersion(fullVersionString());
    about->present();
}
