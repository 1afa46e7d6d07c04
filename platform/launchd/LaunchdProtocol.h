#pragma once
#include "platform/xpc/XPCInterface.h"

#include <QString>
#include <QVariantList>
#include <functional>

// How launchctl, the workspace layer and ServiceManagement talk to launchd.
// Replies that report a failure carry its text, empty on success.
class LaunchdControlProtocol : public XPCProtocol {
public:
    // The name of launchd's own service.
    static QString serviceName() { return QStringLiteral("launchd.control"); }

    // PATH is already mapped into the system root.
    virtual void loadJobAtPath(const QString &path, bool clearDisabled, std::function<void(QString)> reply)
        XPC_FORWARD(loadJobAtPath, path, clearDisabled, std::move(reply))
    virtual void unloadJobAtPath(const QString &path, bool markDisabled, std::function<void(QString)> reply)
        XPC_FORWARD(unloadJobAtPath, path, markDisabled, std::move(reply))
    // One dictionary per loaded system job: "Label", "PID" (absent while
    // idle), "LastExitStatus".
    virtual void listJobsWithReply(std::function<void(QVariantList)> reply)
        XPC_FORWARD(listJobsWithReply, std::move(reply))
    // A login: starts the user's agents and enabled login items.
    virtual void userSessionDidStart(uint32_t uid, std::function<void(QString)> reply)
        XPC_FORWARD(userSessionDidStart, uid, std::move(reply))
    virtual void userSessionDidResignActive(uint32_t uid, std::function<void(QString)> reply)
        XPC_FORWARD(userSessionDidResignActive, uid, std::move(reply))
    virtual void systemDidWakeWithReply(std::function<void(QString)> reply)
        XPC_FORWARD(systemDidWakeWithReply, std::move(reply))
    // The caller's own login item; PATH is the item's bundle or executable.
    virtual void setLoginItemWithIdentifier(const QString &identifier, const QString &path, bool enabled,
                                            std::function<void(QString)> reply)
        XPC_FORWARD(setLoginItemWithIdentifier, identifier, path, enabled, std::move(reply))
    // Installs the privileged helper LABEL that the asking program's own
    // bundle carries, with the job of its own launchd list; PASSWORD is the
    // asking user's, which launchd checks itself (see Launchd::blessHelper).
    virtual void blessHelperWithLabel(const QString &label, const QByteArray &password,
                                      std::function<void(QString)> reply)
        XPC_FORWARD(blessHelperWithLabel, label, password, std::move(reply))
    // Makes the caller's own folders (platform/foundation/UserFolders.h) for
    // the user the kernel names.
    virtual void prepareFoldersOfUserWithReply(std::function<void(QString)> reply)
        XPC_FORWARD(prepareFoldersOfUserWithReply, std::move(reply))
};

XPC_INTERFACE(LaunchdControlProtocol,
    XPC_SELECTOR(loadJobAtPath, "loadJobAtPath:clearDisabled:reply:"),
    XPC_SELECTOR(unloadJobAtPath, "unloadJobAtPath:markDisabled:reply:"),
    XPC_SELECTOR(listJobsWithReply, "listJobsWithReply:"),
    XPC_SELECTOR(userSessionDidStart, "userSessionDidStart:reply:"),
    XPC_SELECTOR(userSessionDidResignActive, "userSessionDidResignActive:reply:"),
    XPC_SELECTOR(systemDidWakeWithReply, "systemDidWakeWithReply:"),
    XPC_SELECTOR(setLoginItemWithIdentifier, "setLoginItemWithIdentifier:path:enabled:reply:"),
    XPC_SELECTOR(blessHelperWithLabel, "blessHelperWithLabel:password:reply:"),
    XPC_SELECTOR(prepareFoldersOfUserWithReply, "prepareFoldersOfUserWithReply:"))

// Workspace notification names launchd posts (distributed notifications).
namespace LaunchdNotifications {
inline const QString didWake = QStringLiteral("NSWorkspaceDidWakeNotification");
inline const QString sessionDidResignActive = QStringLiteral("NSWorkspaceSessionDidResignActiveNotification");
inline const QString sessionDidBecomeActive = QStringLiteral("NSWorkspaceSessionDidBecomeActiveNotification");
} // namespace LaunchdNotifications
