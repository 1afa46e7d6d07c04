/*
 * Decides whether the viewer may launch and brings it up. The daemon's version is requested first
 * and answered whenever it comes, while the tables, the users and the boot time are loaded in
 * sequence and the logs window is built last, since it works from the context they fill. Replies
 * from the daemon's connection are passed to the main queue before they touch the context or a
 * window. If the daemon cannot be reached, the logs window closes, an alert explains why and the
 * viewer exits with status 1.
 */
#include "logviewer/TRVStartup.h"

#include "logviewer/PFLVHelper.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/ViewerContext.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/TRVSystemUser.h"
#include "platform/xpc/XPCConnection.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "protocols/client/ServiceRefusal.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowKeys.h"

#include <QApplication>
#include <cstring>

// argc counts the program's own name, so 2 means exactly one argument. The null tests stand before
// strcmp, which must not be given a null pointer.
bool launchArgumentAccepted(int argc, const char *const *argv)
{
    return argc == 2 && argv && argv[1] && std::strcmp(argv[1], "tarvo") == 0;
}

TRVAlert refusedLaunchAlert()
{
    TRVAlert alert;
    alert.message = QStringLiteral("Error");
    alert.informativeText = QStringLiteral("cannot start PF Log Viewer manually, please use Tarvo app");
    return alert;
}

TRVAlert daemonUnreachableAlert(const QString &errorDescription, bool administrator)
{
    TRVAlert alert;
    alert.iconName = QStringLiteral("tarvo");
    alert.message = QStringLiteral("Warning: Can't start PF Log Viewer");
    if (!administrator) {
        // Nothing in the Status pane is theirs to click: what they can do is
        // ask, and the connection's error is for the system log.
        systemLog(LOG_ERR, QStringLiteral("PF Log Viewer cannot reach pfrecordd: ") + errorDescription);
        alert.informativeText = QStringLiteral(
            "PF Log Viewer cannot reach pfrecordd, the program that keeps the PF log: it is not running or not up "
            "to date.\n\n"
            "Only an administrator of this computer can install or update it. Ask one to open Tarvo, select "
            "\u201cStatus\u201d in its left column and click \u201cInstall Tarvo Boot Scripts\u201d; then open PF "
            "Log Viewer again.\n\n"
            "PF Log Viewer quits when you close this message.");
        return alert;
    }
    // Each empty entry becomes a blank line once joined, and the connection's own error text comes
    // last, below the instructions.
    const QStringList lines{
        QStringLiteral("PF Log Viewer is unable to connect to pfrecordd. This usually happens when pfrecordd is not "
                       "running or not up to date."),
        QStringLiteral("To fix this issue please install/update Tarvo Boot Scripts and retry."),
        QString(),
        QStringLiteral("To install Tarvo Boot Scripts:"),
        QString(),
        QStringLiteral("- Open Tarvo"),
        QStringLiteral("- Select 'Status' from the left column"),
        QStringLiteral("- Click 'Install Boot Scripts'  "),
        QString(),
        QStringLiteral("Click the button below to dismiss this alert and quit PF Log Viewer."),
        QString(),
        QString(),
        QString(),
        QStringLiteral("Error:"),
        errorDescription,
    };
    alert.informativeText = lines.join(QLatin1Char('\n'));
    return alert;
}

std::optional<QHash<QString, QString>> loadPortNames(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const std::optional<QVariant> list = PropertyList::readFile(path);
    if (!list)
        return std::nullopt;
    // From here on the result holds a table, if perhaps an empty one, so start() replaces the
    // context's names with it; only an empty path or an unreadable file returns none and leaves
    // them alone.
    QHash<QString, QString> names;
    if (list->typeId() != QMetaType::QVariantMap)
        return names;
    const QVariantMap map = list->toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // One value that is not text discards the whole table: {"80": "http", "443": 443} gives no
        // names at all, not just the one for port 80.
        if (it->typeId() != QMetaType::QString)
            return QHash<QString, QString>();
        names.insert(it.key(), it->toString());
    }
    return names;
}

TRVStartup::TRVStartup()
{
    // QCoreApplication::exit only tells the event loop to end and then returns, so callers run on
    // to their own end. It does nothing before the loop has started; the alert's path meets that
    // by arriving through the main queue.
    exitApplication = [](int status) { QCoreApplication::exit(status); };
}

void TRVStartup::start(ViewerContext &context)
{
    // 1. The daemon's version; the steps below do not wait for it.
    if (const std::shared_ptr<XPCConnection> connection = context.helper().connection()) {
        // The queued blocks hold this weakly and test it on the main thread before they use the
        // context, because a reply may arrive after the context is gone. It guards the context
        // alone: this TRVStartup must live as long as the context does, as the error block also
        // calls a method on it.
        std::weak_ptr<void> alive = context.lifetime();
        auto proxy = connection->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(
            [this, &context, alive](const XPCError &error) {
                // The error's text is copied into the block, since the error itself is only lent
                // to the handler.
                DispatchQueue::main().async([this, &context, alive, text = error.localizedDescription()] {
                    if (alive.lock())
                        showDaemonUnreachableAlert(context, text);
                });
            });
        if (proxy)
            proxy->getVersionWithReply([&context, alive](QString version) {
                DispatchQueue::main().async([&context, alive, version] {
                    if (alive.lock())
                        context.print(QStringLiteral("Runtime pfrecordd version: ") + version);
                });
            });
    }
    // 2. Port names; a missing or unreadable table leaves them empty.
    if (auto names = loadPortNames(Bundle::main().pathForResource(QStringLiteral("ports"), QStringLiteral("plist"))))
        context.portNames = *names;
    // 3. Nations.
    if (context.loadNations)
        context.loadNations(context);
    // 4. Users.
    TRVSystemUserDB::loadSystemUsers();
    // 5. Boot time.
    context.bootTime = readBootTime();
    // Statistics count from boot at first; when the boot time cannot be read, both values are 0.
    context.statisticsStartEpoch = context.bootTime;
    // 6. The logs window; every window of the viewer closes with Ctrl+W and
    // quits it with Ctrl+Q.
    installWindowKeys();
    // Registered before windowDidLoad, so the set-up already finds the window under "logs". It is
    // then fetched from the registry again instead of through this pointer, and shown only if it
    // is still there.
    auto *window = new TRVLogsWindowController(context);
    context.registerWindow(QStringLiteral("logs"), window);
    window->windowDidLoad();
    if (QWidget *logs = context.window(QStringLiteral("logs")))
        showOnScreen(logs);
}

// Must run on the main thread, as it works with windows. Quitting on the last closed window is
// switched off first; otherwise closing the logs window could end the event loop before the alert
// has been read, and with another status than 1.
void TRVStartup::showDaemonUnreachableAlert(ViewerContext &context, const QString &errorDescription)
{
    // The alert outlives the logs window; the viewer ends after it.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->setQuitOnLastWindowClosed(false);
    if (QWidget *logs = context.window(QStringLiteral("logs")))
        logs->close();
    showAlert(daemonUnreachableAlert(errorDescription, ServiceRefusal::userMayChange()));
    exitApplication(1);
}
