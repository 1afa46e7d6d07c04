#pragma once
#include <QVariantMap>
#include <memory>

class UserDefaults;

namespace menulet {

class StatusItem;

// Logged connections and PF's switches, told as the tray item's messages:
// the tray always presents them and needs no notification service.
class MENUserNotificationsController {
public:
    MENUserNotificationsController(StatusItem &item, UserDefaults &defaults) : m_item(item), m_defaults(defaults) {}
    // Any thread; the message is shown from the main queue.
    void showConnectionNotification(const QVariantMap &record);
    void showPFStatusNotification(bool enabled);

private:
    StatusItem &m_item;
    UserDefaults &m_defaults;
    // Gone with this object: a message queued before it went shows nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace menulet
