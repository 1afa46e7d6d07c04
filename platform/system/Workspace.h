#pragma once
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

class DispatchQueue;

// Process types: whether the program shows in the task bar (the Dock on the
// home platform). The windowed layer applies the change through the
// workspace's process-type handler.
struct ProcessSerialNumber {
    uint32_t highLongOfPSN = 0;
    uint32_t lowLongOfPSN = 0;
};
inline constexpr uint32_t kCurrentProcess = 2;
enum ProcessApplicationTransformState : uint32_t {
    kProcessTransformToForegroundApplication = 1,
    kProcessTransformToBackgroundApplication = 2,
    kProcessTransformToUIElementApplication = 4,
};
// 0 on success; -50 (paramErr) for anything but the current process or a
// state not listed above.
int32_t TransformProcessType(const ProcessSerialNumber *psn, ProcessApplicationTransformState state);

class PrivateFileLock;

// The workspace of the user's session: which of the suite's applications
// run, starting applications, activation, and the machine's wake and
// session notifications.
class Workspace {
public:
    static Workspace &sharedWorkspace();

    struct RunningApplication {
        QString bundleIdentifier;
        pid_t processIdentifier = 0;
        quint64 startTime = 0;   // the process's start, in clock ticks since boot
    };

    // Records this process as a running application with the main bundle's
    // identifier (or the one given) until it exits. Each suite program does
    // this at start. Records are kept per user, in a folder only that user
    // may write.
    bool registerRunningApplication(const QString &bundleIdentifier = QString());
    void unregisterRunningApplication();
    // This user's running applications with this identifier, this process
    // included when it registered. A record counts only while the process
    // it names runs, belongs to this user and runs the program that wrote
    // the record; records of processes that have ended (even if their pid
    // is in use again) are removed.
    QList<RunningApplication> runningApplicationsWithBundleIdentifier(const QString &bundleIdentifier) const;
    // Whether another running copy of this user's started before this
    // process (of two started in the same tick, the lower pid first): of
    // copies started together, exactly one finds none and stays.
    bool earlierCopyRuns(const QString &bundleIdentifier) const;
    // Makes this process the one copy of the program that runs for this
    // user in this root, for as long as it runs: false when another copy
    // already is. Decided under a lock that copy holds until it ends, so of
    // copies started together exactly one is; where no lock can be made,
    // the copy started first is. When the lock is held by a process that is
    // no copy of this program (any program of the user's may take it),
    // *heldByOther names it ("its command name (process N)").
    bool claimOnlyCopy(const QString &bundleIdentifier, QString *heldByOther = nullptr);

    // Starts an application bundle ("….app") or an executable with exactly
    // these arguments, without waiting for it; with this process's
    // environment, or exactly the one given. An application that runs
    // already for this user in this root (this process aside) is not
    // started again: it is told to come forward, with these arguments (see
    // setReopenHandler).
    bool launchApplicationAtPath(const QString &path, const QStringList &arguments, QString *error = nullptr,
                                 const std::optional<QProcessEnvironment> &environment = std::nullopt);
    // What a registered application does when it is opened again while it
    // runs, called on the main queue with the arguments of that open; it
    // comes forward (activateIgnoringOtherApps) when no handler is set.
    void setReopenHandler(std::function<void(const QStringList &arguments)> handler);
    // Opens a web address in the user's browser.
    bool openURL(const QUrl &url);

    // Bringing this application to the front is the windowed layer's job; it
    // installs the handler, and activation calls it on the main queue.
    void setActivationHandler(std::function<void()> handler);
    void activateIgnoringOtherApps(bool flag);

    // Called on the main queue with whether the program should have a
    // task-bar entry, after TransformProcessType.
    void setProcessTypeHandler(std::function<void(bool showsInTaskbar)> handler);
    ProcessApplicationTransformState processType() const;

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
    void observeReopen(const QString &bundleIdentifier);

    mutable std::mutex m_mutex;
    QString m_registered;   // our own registration file
    std::shared_ptr<PrivateFileLock> m_onlyCopy;   // held while this is the one copy
    QString m_onlyCopyPath;
    std::function<void()> m_activationHandler;
    std::function<void(const QStringList &)> m_reopenHandler;
    QString m_reopenIdentifier;
    quint64 m_reopenObserver = 0;
    std::function<void(bool)> m_processTypeHandler;
    ProcessApplicationTransformState m_processType = kProcessTransformToForegroundApplication;

    friend int32_t TransformProcessType(const ProcessSerialNumber *, ProcessApplicationTransformState);
};
