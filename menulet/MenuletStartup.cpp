/*
 * Takes the companion from launch to running services, or ends it with an alert.
 * checkSystemAndStart() refuses an unsupported system or a second copy, then asks the installed
 * helper for its version; the answer arrives in a callback and leads through helperCheckDone()
 * either straight to startServices() or to installPrivilegedHelper(), which starts the services
 * itself after a successful blessing. System calls go through Seams and MenuletEnvironment, so the
 * sequence can run against replacements. The callbacks hold a plain pointer to the MenuletStartup
 * object, which therefore has to outlive them.
 */
#include "menulet/MenuletStartup.h"

#include "platform/launchd/LaunchdProtocol.h"
#include "menulet/MenuletClients.h"
#include "menulet/MenuletEnvironment.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/launchd/ServiceManagement.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"
#include "protocols/client/ServiceRefusal.h"
#include "protocols/client/VersionCompare.h"
#include "ui/common/AlertPresenter.h"

#include <cstdlib>
#include <optional>

#ifndef TARVO_SUPPORT_ADDRESS
// Used when the build does not define its own address; it ends up in the text of the failed
// install alert.
#define TARVO_SUPPORT_ADDRESS "support@tarvoapp.com"
#endif

namespace menulet {

namespace {

// Compared with the major version alone: 26 goes on, 27 is refused.
constexpr int kFirstRefusedMajorVersion = 27;

// One companion per user, decided as the configurator decides it: under a
// lock the running copy holds until it ends, so of copies started together
// exactly one is (Workspace::claimOnlyCopy). Registered first, so that the
// one that runs is found to come forward.
bool claimOnlyCopy(QString *heldByOther)
{
    Workspace &workspace = Workspace::sharedWorkspace();
    workspace.registerRunningApplication(kMenuletBundleIdentifier);
    return workspace.claimOnlyCopy(kMenuletBundleIdentifier, heldByOther);
}

} // namespace

// Leaves setUpController, setUpPortsMonitor and startListObservers empty, as they depend on
// objects the caller owns. The caller fills them before handing the seams to the constructor;
// startServices() skips those that are still empty.
MenuletStartup::Seams MenuletStartup::Seams::system(const QString &bundlePath)
{
    Seams seams;
    seams.systemVersion = [] { return ProcessInfo::operatingSystemVersion(); };
    // The path is captured by value because the function is called long after the argument's
    // lifetime may have ended.
    seams.carriedHelperInfo = [bundlePath]() -> std::optional<QVariantMap> {
        return Bundle::embeddedInfoDictionary(bundlePath + QStringLiteral("/Contents/Library/LaunchServices/") +
                                              kHelperLabel);
    };
    // Asks for the blessing right alone. The flags let the system prompt the user and obtain the
    // right now, ahead of the SMJobBless call that uses it.
    seams.authorize = [](AuthorizationRef *authorization) {
        const AuthorizationRights rights{{kSMRightBlessPrivilegedHelper, {}, 0}};
        return AuthorizationCreate(&rights, nullptr,
                                   kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights |
                                       kAuthorizationFlagPreAuthorize,
                                   authorization);
    };
    seams.bless = [](const AuthorizationRef &authorization, QString *error) {
        return SMJobBless(kSMDomainSystemLaunchd, kHelperLabel, authorization, error);
    };
    // _Exit runs no exit handlers and no static destructors, and does not wait for an event loop
    // to return.
    seams.exit = [](int status) { std::_Exit(status); };
    seams.claimSingleInstance = claimOnlyCopy;
    seams.supportAddress = QStringLiteral(TARVO_SUPPORT_ADDRESS);
    return seams;
}

MenuletStartup::MenuletStartup(MenuletEnvironment &env, XPCHelper &helper, PFLVHelper &daemon, Seams seams)
    : m_env(env), m_helper(helper), m_daemon(daemon), m_seams(std::move(seams))
{
}

// The observer's function uses this object, so it must be gone before the object is. A zero id
// means the start was refused before the observer was added.
MenuletStartup::~MenuletStartup()
{
    if (m_resignObserver)
        Workspace::sharedWorkspace().removeObserver(m_resignObserver);
}

// The order matters: the system check comes first and touches nothing shared, the single-instance
// claim comes before the observer and the helper check, so a copy that loses the claim never
// contacts the helper or asks for a password.
void MenuletStartup::checkSystemAndStart()
{
    if (m_seams.systemVersion().majorVersion >= kFirstRefusedMajorVersion) {
        TRVAlert alert;
        alert.message = QStringLiteral("Unable to run Tarvo");
        alert.informativeText = QStringLiteral(
            "This version of Tarvo requires macOS 10.14.4 Mojave, macOS 10.15 Catalina, macOS 11 Big Sur, macOS 12 "
            "Monterey, macOS 13 Ventura, macOS 14 Sonoma, macOS 15 Sequoia or macOS 26 Tahoe\n\nTarvo will now "
            "quit.");
        showAlert(alert);
        m_env.terminate();
        return;
    }
    // An empty heldByOther after a refused claim means another copy of the companion is running; a
    // name means a foreign program holds the lock, which gets its own text and a log entry because
    // opening the menulet icon would not help there.
    if (QString heldByOther; !m_seams.claimSingleInstance(&heldByOther)) {
        TRVAlert alert;
        alert.message = QStringLiteral("Tarvo is already running");
        alert.informativeText = QStringLiteral("To configure the PF firewall please use the menulet icon in macOS "
                                               "menu bar to open Tarvo Configurator.");
        if (!heldByOther.isEmpty()) {
            systemLog(LOG_ERR, QStringLiteral("Tarvo Menulet cannot start: its lock is held by ") + heldByOther);
            alert.message = QStringLiteral("Tarvo Menulet cannot start");
            alert.informativeText = QStringLiteral("Another program, %1, holds the lock file that lets only one "
                                                   "Tarvo Menulet run at a time. Quit that program, then start "
                                                   "Tarvo Menulet again.")
                                        .arg(heldByOther);
        }
        showAlert(alert);
        m_seams.exit(0);
        // The real exit does not come back, but a replaced one may; without this return such a run
        // would go on to the helper check.
        return;
    }
    systemLog(LOG_NOTICE, QStringLiteral("Tarvo Menulet started (Menulet V") + menuletVersion(m_env.bundlePath) +
                              QStringLiteral(" - Tarvo V") + configuratorVersion(m_env.bundlePath) +
                              QStringLiteral(")"));
    // Added before the helper check, whose answer and password prompt can take a while, so a
    // session that resigns meanwhile still ends the companion.
    m_resignObserver = Workspace::sharedWorkspace().addObserver(LaunchdNotifications::sessionDidResignActive,
                                                                [this] { userLogOut(); });
    checkPrivilegedHelper([this](bool found) { helperCheckDone(found); });
}

// Reports through the completion whether the installed helper can be used as it is. A connection
// error counts as false, just like an outdated version, so both lead to an install.
void MenuletStartup::checkPrivilegedHelper(std::function<void(bool found)> completion)
{
    const std::optional<QVariantMap> info = m_seams.carriedHelperInfo();
    // With no carried version there is nothing to compare, so the install is started directly and
    // the completion is not called. The install starts the services itself; calling the completion
    // as well would run a second install or start.
    if (!info) {
        printLine(QStringLiteral("Tarvo Menulet needs to install its privileged helper tool tarvoapp.pf.helper..."));
        installPrivilegedHelper();
        return;
    }
    const QString carried = info->value(QStringLiteral("CFBundleVersion")).toString();
    printLine(QStringLiteral("bundled tarvoapp.pf.helper version: ") + carried);
    // Kept for carriedHelperVersion(), which returns an empty string until this point has been
    // reached.
    m_carriedHelperVersion = carried;
    auto proxy = m_helper.proxy([completion](const XPCError &) { completion(false); });
    if (!proxy)
        return;
    proxy->getVersionWithReply([completion, carried](QString installed) {
        printLine(QStringLiteral("installed tarvoapp.pf.helper version: ") + installed);
        completion(compareHelperVersion(installed, carried));
    });
}

bool MenuletStartup::compareHelperVersion(const QString &installed, const QString &carried)
{
    // Numerically equal texts ("437" and "0437") are the same build.
    return installedHelperIsCurrent(installed, carried);
}

void MenuletStartup::helperCheckDone(bool found)
{
    if (found) {
        printLine(QStringLiteral("Tarvo Menulet helper tarvoapp.pf.helper: found"));
        startServices();
        return;
    }
    printLine(QStringLiteral("Tarvo Menulet needs to install its privileged helper tool tarvoapp.pf.helper..."));
    installPrivilegedHelper();
}

// Ends in one of three ways: the blessing succeeds and the services start, the authorization is
// missing and the user is told why, or the blessing fails and the user sees its error. Both
// failures terminate the companion after the alert.
void MenuletStartup::installPrivilegedHelper()
{
    // Without a helper there is nothing to run; a later launch asks again.
    // The user is told why before it ends, as a failed install is.
    auto endWithoutHelper = [this](OSStatus status) {
        // This method can be reached from the helper connection's reply, so the alert and the
        // termination are sent to the main queue, where windows belong.
        DispatchQueue::main().async([this, status] {
            TRVAlert alert;
            alert.message = QStringLiteral("Tarvo Menulet can't run without its helper");
            alert.informativeText = ServiceRefusal::helperNotAuthorized(status) + QStringLiteral("\n\n")
                + ServiceRefusal::helperInstallNext(status, QStringLiteral("Tarvo Menulet"));
            alert.critical = true;
            showAlert(alert);
            m_env.terminate();
        });
    };
    AuthorizationRef authorization;
    const OSStatus status = m_seams.authorize(&authorization);
    // Covers a cancelled prompt as well as a failed one; the status chooses the wording of the
    // alert. Nothing has been installed at this point.
    if (status != errAuthorizationSuccess) {
        systemLog(LOG_ERR, QStringLiteral("Authorization error: ") + AuthorizationStatusDescription(status));
        endWithoutHelper(status);
        return;
    }
    QString error;
    if (m_seams.bless(authorization, &error)) {
        // The connection made before the blessing led to the old helper.
        m_helper.dropConnection();
        startServices();
        return;
    }
    systemLog(LOG_ERR, QStringLiteral("Can't install PF  Helper! Error: ") + error);
    // A password launchd could not check is no fault to report: told as one
    // the prompt's check could not make.
    if (HelperBlessing::isPasswordNotChecked(error)) {
        endWithoutHelper(errAuthorizationInternal);
        return;
    }
    const QString support = m_seams.supportAddress;
    // The error and the address are captured by value because this function has returned by the
    // time the block runs.
    DispatchQueue::main().async([this, error, support] {
        TRVAlert alert;
        alert.message = QStringLiteral("Error: can't run Tarvo Menulet");
        alert.informativeText = QStringLiteral("Can't install Tarvo Menulet Helper. ") + error +
                                QStringLiteral("\n\nPlease report this bug to ") + support +
                                QStringLiteral(", thank you. ");
        showAlert(alert);
        m_env.terminate();
    });
}

// Runs once a usable helper is in place. The version requests do not hold up the rest: their
// answers arrive later, and the helper's is merely logged. The controller, the ports monitor and
// the list observers are then set up in that order.
void MenuletStartup::startServices()
{
    printLine(QStringLiteral("Starting Tarvo Menulet ") + menuletVersion(m_env.bundlePath) + QStringLiteral("..."));
    if (auto proxy = m_helper.plainProxy())
        proxy->getVersionWithReply(
            [](QString build) { systemLog(LOG_NOTICE, QStringLiteral("runtime pf helper build: ") + build); });
    // This request also opens the connection over which the daemon pushes its records, so without
    // it no logged connections would arrive.
    m_daemon.requestVersion();
    // The launcher has done its work once the companion runs; with none running, no notification
    // is posted.
    if (m_env.runningCount(kLauncherBundleIdentifier) > 0) {
        DistributedNotificationCenter::defaultCenter().postNotificationName(QStringLiteral("killTarvoLauncher"),
                                                                           kMenuletBundleIdentifier);
    }
    if (m_seams.setUpController)
        m_seams.setUpController();
    if (m_seams.setUpPortsMonitor)
        m_seams.setUpPortsMonitor();
    if (m_seams.startListObservers)
        m_seams.startListObservers();
}

void MenuletStartup::userLogOut()
{
    systemLog(LOG_NOTICE, QStringLiteral("User session terminating, quitting Tarvo Menulet..."));
    m_env.terminate();
}

QString MenuletStartup::carriedHelperVersion() const
{
    return m_carriedHelperVersion;
}

} // namespace menulet
