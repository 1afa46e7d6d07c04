#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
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

    // Whether work that waits may be carried out by an opening whose
    // prompt did not name it.
    enum class Naming {
        // Yes when no prompt showed at all; no when one showed without it
        // (it came while the prompt was up).
        UnlessPassedOver,
        // Never: only a prompt that named it opens the lock for it.
        Required,
    };
    // Runs the block now when the lock is open, else at the next opening;
    // `refused` runs instead when the unlock is refused. `what` names the
    // work for the administrator asked to open the lock (may be empty). An
    // opening that may not carry it out (see Naming) runs `unnamed` instead
    // (when given), which asks again in the open window.
    void whenUnlocked(std::function<void()> block, std::function<void()> refused = {}, const QString &what = {},
                      std::function<void()> unnamed = {}, Naming naming = Naming::UnlessPassedOver);
    // What waits for the lock to open.
    QStringList waitingWork() const;
    // The start's unlock prompt: "start", the problem of the last try (when
    // there was one), and what waits. Asked as the prompt is shown: what it
    // names is what its opening carries out.
    QString unlockReason(const QString &problem = {});
    // What the lock view's prompt adds: what waits for it to open (empty
    // when nothing does). Asked as the prompt is shown, as above.
    QString lockPromptDetails();
    // What the locked window says waits for it, without a prompt showing.
    QString waitingNotice() const { return waitingText(QStringLiteral("unlock")); }

private:
    struct Waiting {
        std::function<void()> block;
        std::function<void()> refused;
        QString what;
        std::function<void()> unnamed;
        Naming naming = Naming::UnlessPassedOver;
        quint64 id = 0;
    };
    void setUnlocked(bool unlocked);
    // What waits, under a line saying for what; empty when nothing does.
    QString waitingText(const QString &opening) const;
    // A prompt shows now, naming what waits.
    void notePromptShown();
    // The locked window's notice follows what waits.
    void tellWindow() const;

    bool m_unlocked = false;
    std::vector<Waiting> m_waiting;
    quint64 m_nextId = 1;
    // What the last prompt shown since the lock last opened named; none
    // showed when empty.
    std::optional<std::vector<quint64>> m_named;
};

// The process-wide lock, closed at start.
TRVAdministratorLock &administratorLock();
