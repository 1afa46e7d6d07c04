#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Whether an administrator has opened the configurator's lock. The lock
// view (and the main window's local authentication) report here; the main
// window shows or hides its content, and work that needs an administrator
// (addresses handed over by other programs) waits until the lock is open.
// Main thread only.
class TRVAdministratorLock {
public:
    bool isUnlocked() const { return m_unlocked; }

    // The lock view's delegate operations.
    void authorizationViewDidAuthorize();
    void authorizationViewDidDeauthorize();
    void authorizationViewReleasedAuthorization();
    bool authorizationViewShouldDeauthorize();
    // The main window's local authentication succeeded.
    void unlockedByLocalAuthentication() { setUnlocked(true); }
    // It was refused (the configurator ends): the waiting work is given up,
    // each telling why through its `refused` block.
    void unlockRefused();

    // Runs the block now when the lock is open, else at the next opening;
    // `refused` runs instead when the unlock is refused. `what` names the
    // work for the administrator asked to open the lock (may be empty).
    void whenUnlocked(std::function<void()> block, std::function<void()> refused = {}, const QString &what = {});
    // What waits for the lock to open.
    QStringList waitingWork() const;
    // What the start's unlock prompt says: "start", the problem of the
    // last try (when there was one), and what waits.
    QString unlockReason(const QString &problem = {}) const;
    // What the lock view's prompt adds: what waits for it to open (empty
    // when nothing does).
    QString lockPromptDetails() const;

private:
    struct Waiting {
        std::function<void()> block;
        std::function<void()> refused;
        QString what;
    };
    void setUnlocked(bool unlocked);
    // What waits, under a line saying for what; empty when nothing does.
    QString waitingText(const QString &opening) const;

    bool m_unlocked = false;
    std::vector<Waiting> m_waiting;
};

// The process-wide lock, closed at start.
TRVAdministratorLock &administratorLock();
