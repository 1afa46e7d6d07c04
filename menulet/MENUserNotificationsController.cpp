/*
 * Turns connection records and PF switches into tray messages shown from the main queue. When
 * add() returns true, a chain of tellNext() calls starts, each showing one message and scheduling
 * the next after the interval. PF messages bypass that queue.
 */
#include "menulet/MENUserNotificationsController.h"

#include "menulet/MenuActions.h"
#include "menulet/StatusItem.h"
#include "platform/foundation/DispatchQueue.h"

namespace menulet {

void MENUserNotificationsController::showConnectionNotification(const QVariantMap &record)
{
    if (m_state->queue.add(record))
        DispatchQueue::main().async([weak = std::weak_ptr<State>(m_state)] { tellNext(weak); });
}

void MENUserNotificationsController::tellNext(const std::weak_ptr<State> &weak)
{
    const std::shared_ptr<State> state = weak.lock();
    if (!state)
        return;
    const std::optional<TrayMessage> message = state->queue.take();
    // An empty queue ends the chain; a later add() that returns true starts a new one.
    if (!message)
        return;
    state->item->showMessage(*message);
    DispatchQueue::main().asyncAfter(state->interval, [weak] { tellNext(weak); });
}

void MENUserNotificationsController::showPFStatusNotification(bool enabled, std::optional<int> rulesetKind)
{
    // A missing or non-Boolean setting means not silenced.
    const bool silenced = storedBool(m_defaults, kSilenceKey).value_or(false);
    if (const auto message = buildPFStatusNotification(enabled, silenced, rulesetKind))
        DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(m_alive), message = *message] {
            if (alive.lock())
                m_item.showMessage(message);
        });
}

} // namespace menulet
