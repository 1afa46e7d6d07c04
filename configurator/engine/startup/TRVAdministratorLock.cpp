/*
 * Holds work until an administrator opens the lock, then runs it in the order it came.
 * whenUnlocked() queues while the lock is closed, and showing a prompt records the ids waiting at
 * that moment. Opening the lock compares each entry with that record to choose between its `block`
 * and its `unnamed` function. A refusal empties the queue through the `refused` functions instead.
 */
#include "configurator/engine/startup/TRVAdministratorLock.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "platform/foundation/SystemLog.h"

#include <algorithm>

void TRVAdministratorLock::authorizationViewDidAuthorize()
{
    printLine(QStringLiteral("TARVO AUTH: auth"));
    setUnlocked(true);
}

void TRVAdministratorLock::authorizationViewDidDeauthorize()
{
    printLine(QStringLiteral("TARVO AUTH: deauth"));
    setUnlocked(false);
}

void TRVAdministratorLock::authorizationViewReleasedAuthorization()
{
    printLine(QStringLiteral("TARVO AUTH: releasing auth..."));
}

bool TRVAdministratorLock::authorizationViewShouldDeauthorize()
{
    printLine(QStringLiteral("TARVO AUTH: user requested deauth"));
    return true;
}

void TRVAdministratorLock::setUnlocked(bool unlocked)
{
    m_unlocked = unlocked;
    if (auto window = mainWindow().get())
        window->setContentUnlocked(unlocked);
    if (!unlocked)
        return;
    // Nobody could change the model while it was locked: a configuration
    // another administrator saved meanwhile is what the waiting work, and
    // the person, now start from.
    configuration().readAgainIfSavedElsewhere();
    // A block may close the lock again; the rest then wait for the next opening.
    while (m_unlocked && !m_waiting.empty()) {
        // Taken out before it runs: a block may close the lock and queue more work, which can move
        // the vector's elements.
        Waiting waiting = std::move(m_waiting.front());
        m_waiting.erase(m_waiting.begin());
        // If the prompt named ids 1 and 2 and id 3 came while it was up, 1 and 2 run `block`, and
        // 3 runs `unnamed` if it has one, else `block`.
        const bool named = m_named && std::find(m_named->cbegin(), m_named->cend(), waiting.id) != m_named->cend();
        const bool carriedOut =
            named || (waiting.naming == Naming::UnlessPassedOver && !m_named.has_value()) || !waiting.unnamed;
        (carriedOut ? waiting.block : waiting.unnamed)();
    }
    // When a block closed the lock again, the record stays for the entries still waiting.
    if (m_unlocked)
        m_named.reset();
    tellWindow();
}

void TRVAdministratorLock::unlockRefused()
{
    // The queue is emptied first, so work queued by a `refused` function waits for the next
    // opening.
    std::vector<Waiting> given = std::move(m_waiting);
    m_waiting.clear();
    m_named.reset();
    tellWindow();
    for (const Waiting &waiting : given)
        if (waiting.refused)
            waiting.refused();
}

void TRVAdministratorLock::whenUnlocked(std::function<void()> block, std::function<void()> refused, const QString &what,
                                        std::function<void()> unnamed, Naming naming)
{
    if (m_unlocked) {
        block();
        return;
    }
    m_waiting.push_back({std::move(block), std::move(refused), what, std::move(unnamed), naming, m_nextId++});
    tellWindow();
}

QStringList TRVAdministratorLock::waitingWork() const
{
    QStringList work;
    for (const Waiting &waiting : m_waiting)
        if (!waiting.what.isEmpty())
            work.append(waiting.what);
    return work;
}

QString TRVAdministratorLock::waitingText(const QString &opening) const
{
    const QStringList work = waitingWork();
    if (work.isEmpty())
        return {};
    return QStringLiteral("Waiting for an administrator to %1 Tarvo:\n").arg(opening) + work.join(u'\n');
}

void TRVAdministratorLock::notePromptShown()
{
    std::vector<quint64> named;
    for (const Waiting &waiting : m_waiting)
        named.push_back(waiting.id);
    // Replaces the previous prompt's list. An empty list still means a prompt showed, so work
    // arriving later counts as passed over.
    m_named = std::move(named);
}

void TRVAdministratorLock::tellWindow() const
{
    if (auto window = mainWindow().get())
        window->showWaitingWork(m_unlocked ? QString() : waitingNotice());
}

QString TRVAdministratorLock::unlockReason(const QString &problem)
{
    notePromptShown();
    QString reason = QStringLiteral("start");
    for (const QString &part : {problem, waitingText(QStringLiteral("start"))})
        if (!part.isEmpty())
            reason += QStringLiteral("\n\n") + part;
    return reason;
}

QString TRVAdministratorLock::lockPromptDetails()
{
    notePromptShown();
    return waitingText(QStringLiteral("unlock"));
}

TRVAdministratorLock &administratorLock()
{
    static TRVAdministratorLock lock;
    return lock;
}
