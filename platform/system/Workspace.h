#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <mutex>
#include <sys/types.h>

class DispatchQueue;

// The workspace of the user's session: which of the suite's applications
// run, starting applications, activation, and the machine's wake and
// session notifications.
class Workspace {
public:
    static Workspace &sharedWorkspace();

    struct RunningApplication {
        QString bundleIdentifier;
        pid_t processIdentifier = 0;
    };

    // Records this process as a running application with the main bundle's
    // identifier (or the one given) until it exits. Each suite program does
    // this at start.
    bool registerRunningApplication(const QString &bundleIdentifier = QString());
    void unregisterRunningApplication();
    // The running applications with this identifier, this process included
    // when it registered. Entries of processes that have ended (even if their
    // pid is in use again) are not counted.
    QList<RunningApplication> runningApplicationsWithBundleIdentifier(const QString &bundleIdentifier) const;

    // Starts an application bundle ("….app") or an executable with exactly
    // these arguments, without waiting for it.
    bool launchApplicationAtPath(const QString &path, const QStringList &arguments, QString *error = nullptr);
    // Opens a web address in the user's browser.
    bool openURL(const QUrl &url);

    // Bringing this application to the front is the windowed layer's job; it
    // installs the handler, and activation calls it on the main queue.
    void setActivationHandler(std::function<void()> handler);
    void activateIgnoringOtherApps(bool flag);

    // Notifications from launchd: NSWorkspaceDidWakeNotification and the
    // session notifications of this user. Posts from anyone but root or
    // this user are ignored. The callback runs on the queue (main when null).
    quint64 addObserver(const QString &name, std::function<void()> callback, DispatchQueue *queue = nullptr);
    void removeObserver(quint64 token);

    // What tells launchd of a wake or a session change (the session glue,
    // and tests). Empty on success, the reason otherwise.
    static QString notifySystemDidWake();
    static QString notifyUserSessionDidStart(uid_t uid);
    static QString notifyUserSessionDidResignActive(uid_t uid);

private:
    Workspace() = default;
    QString registrationPath(const QString &bundleIdentifier, pid_t pid) const;

    mutable std::mutex m_mutex;
    QString m_registered;   // our own registration file
    std::function<void()> m_activationHandler;
};
