#include "menulet/MENUserNotificationsController.h"

#include "menulet/MenuActions.h"
#include "menulet/StatusItem.h"
#include "platform/foundation/DispatchQueue.h"

namespace menulet {

void MENUserNotificationsController::showConnectionNotification(const QVariantMap &record)
{
    const TrayMessage message = buildConnectionNotification(record);
    DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(m_alive), message] {
        if (alive.lock())
            m_item.showMessage(message);
    });
}

void MENUserNotificationsController::showPFStatusNotification(bool enabled)
{
    const bool silenced = storedBool(m_defaults, kSilenceKey).value_or(false);
    if (const auto message = buildPFStatusNotification(enabled, silenced))
        DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(m_alive), message = *message] {
            if (alive.lock())
                m_item.showMessage(message);
        });
}

} // namespace menulet
