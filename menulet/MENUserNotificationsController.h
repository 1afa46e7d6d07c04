#pragma once
#include "menulet/ConnectionNoticeQueue.h"

#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>

class UserDefaults;

namespace menulet {

class StatusItem;

// Logged connections and PF's switches, told as the tray item's messages:
// the tray always presents them and needs no notification service. Logged
// connections wait in a bounded queue and are told one at a time, so a
// flood of them costs a count, never a message each.
class MENUserNotificationsController {
public:
    MENUserNotificationsController(StatusItem &item, UserDefaults &defaults) : m_item(item), m_defaults(defaults) {}
    // Any thread; the message is shown from the main queue.
    void showConnectionNotification(const QVariantMap &record);
    // With the kind of the ruleset PF runs, when known (RulesetKind.h).
    void showPFStatusNotification(bool enabled, std::optional<int> rulesetKind = std::nullopt);

    // The time between two logged-connection messages.
    void setNoticeInterval(std::chrono::milliseconds interval) { m_state->interval = interval; }
    static constexpr std::chrono::milliseconds kNoticeInterval{2000};

private:
    // Shared with the blocks that tell the waiting notices; gone with this
    // object, so a block that runs later shows nothing.
    struct State {
        explicit State(StatusItem &item) : item(&item) {}
        StatusItem *item;
        ConnectionNoticeQueue queue;
        std::chrono::milliseconds interval = kNoticeInterval;
    };
    static void tellNext(const std::weak_ptr<State> &weak);

    StatusItem &m_item;
    UserDefaults &m_defaults;
    std::shared_ptr<State> m_state = std::make_shared<State>(m_item);
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace menulet
