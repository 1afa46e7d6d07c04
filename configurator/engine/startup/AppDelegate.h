#pragma once
#include "platform/auth/Authorization.h"
#include "platform/foundation/Bundle.h"
#include "ui/common/AlertPresenter.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class DistributedNotificationCenter;

inline const QString kTarvoBundleIdentifier = QStringLiteral("tarvoapp.Tarvo");
inline const QString kHelperLabel = QStringLiteral("tarvoapp.pf.helper");
inline const QString kTarvoIsQuitting = QStringLiteral("tarvoIsQuitting");
inline const QString kTarvoMenuletIsQuitting = QStringLiteral("tarvoMenuletIsQuitting");
inline const QString kSelectInboundRulesSection = QStringLiteral("selectInboundRulesSection");

// Where a failed helper installation asks to be reported: user default
// "supportAddress", else the built-in address.
QString supportAddress();

// Terminating the application: the program installs what that means (the
// delegate's termination steps, then the event loop ends). Tests install
// their own.
std::function<void()> &applicationTerminator();
void terminateApplication();
// Ends the process at once with a status (ProcessEnd::end unless replaced).
std::function<void(int status)> &processExit();

// The about window, as the application delegate fills it in. A field the
// window lacks is skipped by the window.
class TRVAboutWindowSeam {
public:
    virtual ~TRVAboutWindowSeam() = default;
    virtual void setProductName(const QString &name) = 0;
    virtual void setVersion(const QString &version) = 0;
    // To the front, at the modal-panel level (8), centred on the screen.
    virtual void present() = 0;
};

// The configurator's application delegate: a single instance, the launch
// arguments, the notifications of the other programs, the privileged
// helper's check and installation before the start-up sequence, the menu's
// actions and what happens at termination.
class AppDelegate {
public:
    // Observes on the given centre (the default one when none is given); the
    // application is the main bundle unless another is given.
    explicit AppDelegate(QStringList arguments, DistributedNotificationCenter *center = nullptr,
                         std::optional<Bundle> application = std::nullopt);
    ~AppDelegate();
    AppDelegate(const AppDelegate &) = delete;
    AppDelegate &operator=(const AppDelegate &) = delete;

    // Set by the windows; the about window, and the lock view of the old
    // authorization that the main window shows (the application's, so a main
    // window opened again shows the same lock, open or closed).
    std::shared_ptr<QObject> aboutWin;
    std::shared_ptr<QObject> lockView;
    // What starting the start-up sequence means (startup().start() unless
    // replaced).
    std::function<void()> startSequence;
    // Whether the helper would switch PF for this user (root or an
    // administrator of the root): the quit offers "Disable PF" only then.
    std::function<bool()> userMayChange;

    void applicationDidFinishLaunching();
    // Closing the last window quits, without the quit question, once the
    // main window has shown: an alert or a prompt of the start closed before
    // it lets the start go on.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    void applicationWillTerminate();
    // Tells the viewers it opened that it quits, as the menu's quit does
    // (SIGTERM and SIGINT quit that way too).
    void postQuitting();

    // Observers.
    void tarvoMenuletIsQuitting();
    void selectUnmanagedPorts();
    void userLogOut();

    // Menu actions.
    void clickQuitTarvo();
    void clickRestoreWarnings();
    void clickRestoreTips();
    void testxpc();
    void installTarvoMenulet();
    void uninstallTarvoMenulet();
    void openTarvoWindow();
    void showAboutWindow();

    // Sets the launch state globals from the process's arguments (program
    // path first).
    static void readLaunchArguments(const QStringList &arguments);
    // The helper carried inside the application bundle.
    QString carriedHelperPath() const;

    void checkHelper();
    void installHelper();
    void confirmQuit();
    // The question asked before quitting; "Disable PF" is its first button
    // only for a user who may switch PF, and anybody else is told who may.
    static TRVAlert quitQuestion(bool mayDisablePF = true);
    // Why the password prompt that installs the helper asks.
    static QString helperInstallReason();
    // What ends a start whose blessing the administrator's prompt did not
    // authorize (the status it answered): why, and that a start asks again.
    static TRVAlert helperNotAuthorizedAlert(OSStatus status);
    // Where a person quits: when this configurator has changes and the
    // configuration file was saved again since it read it, asks whether its
    // changes replace that file (once a run). Without that answer the quit
    // keeps the newer file.
    void askBeforeReplacingNewerConfiguration();
    static TRVAlert newerConfigurationQuestion();
    // What a second copy says when the running one was not handed the
    // addresses it was started with (`error` says why).
    static TRVAlert notHandedAlert(const QStringList &addresses, const QString &error);

private:
    void helperVersionReceived(const QString &installed, const QString &carried);
    void helperNotFound();
    void registerObservers();

    QStringList m_arguments;
    DistributedNotificationCenter &m_center;
    Bundle m_application;
    QList<quint64> m_observers;
    bool m_askedAboutNewerConfiguration = false;
    // The termination steps have run: what a start would still do (a second
    // copy's hand-over, which could start another copy) is not done.
    bool m_terminating = false;
    // The newer file a person agreed to replace with this run's changes.
    std::optional<std::optional<QByteArray>> m_replaceableConfiguration;
    quint64 m_sessionObserver = 0;
    // Replies arrive after a hop to the main queue; they reach this object
    // only while it lives.
    std::shared_ptr<AppDelegate *> m_self;
};
