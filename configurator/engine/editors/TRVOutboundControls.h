#pragma once
#include "configurator/engine/editors/TRVServiceControls.h"

#include "model/TRVOutboundContainer.h"

#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// What the outbound service pane does to its container: policy, logging,
// notifications, filtering type, traffic label, pipes and, under the
// own-rules policy, the rules added and deleted by hand.
class TRVOutboundControls : public TRVServiceControls {
public:
    explicit TRVOutboundControls(std::shared_ptr<TRVContainer> container);

    // Sends the notification ports to the logging daemon.
    std::function<void()> sendLogNotificationPorts;

    // What the pane shows; none without an outbound container.
    struct State {
        int policy = 0;
        int filteringType = 0;
        bool log = false;
        bool notificationsBox = false;
        bool traffic = false;
        int notifications = 0;
        std::optional<qlonglong> upload;
        std::optional<qlonglong> download;
        // Visibility by policy.
        bool ruleButtonsShown = false;
        bool filteringShown = false;   // filtering type, log and traffic
        bool notificationsShown = false;
    };
    std::optional<State> state() const;

    void changePolicy(int item);
    void changeLogging(bool on);
    // Neither rebuilds nor announces: only the daemon's ports change.
    void changeLogNotifications(int item);
    void changeNotifications(bool on);
    void clickAddNewRule();

private:
    std::shared_ptr<TRVOutboundContainer> m_container;
};

// The main outbound policy row: the six outbound preferences.
class TRVOutboundPolicyControls {
public:
    explicit TRVOutboundPolicyControls(std::shared_ptr<TRVContainer> container);

    struct State {
        int policy = 0;
        bool log = false;
        bool dynamic = false;
        bool syn = false;
        bool synShown = true;
        bool passlan = false;
        bool allprotos = false;
    };
    static State state();

    void setPolicy(int item);
    void setPolicyLog(bool on);
    void setDynamicPorts(bool on);
    void setOnlySYNPackets(bool on);
    void setAlwaysPassLAN(bool on);
    void setAllProtocols(bool on);

private:
    void rebuildAndCommit();
    std::shared_ptr<TRVOutboundContainer> m_container;
};
