#pragma once
#include "configurator/engine/editors/RuleEditorMenus.h"

#include "configurator/engine/editors/TRVServiceControls.h"

#include "model/TRVInboundContainer.h"

#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

// What the inbound service pane does to its container: policy (moving the
// container into and out of the hidden services), logging, notifications,
// filtering type, traffic label, adaptive limit, pipes, the attached groups,
// lists and nations, and under the own-rules policy the rules added and
// deleted by hand.
class TRVInboundControls : public TRVServiceControls {
public:
    explicit TRVInboundControls(std::shared_ptr<TRVContainer> container);

    // Sends the notification ports to the logging daemon.
    std::function<void()> sendLogNotificationPorts;

    // What the pane shows; none without an inbound container.
    struct State {
        int policy = 0;
        // 0 the pass/block page, 1 the address containers, 2 the own rules.
        int page = 0;
        int logging = 0;
        bool logBox = false;
        bool notifyBox = false;
        int notifications = 0;
        int filteringType = 0;
        bool stateOnAnyFlagsOffered = false;   // filtering type item 1
        bool traffic = false;
        bool adaptive = false;
        qlonglong adaptiveConnections = 0;
        qlonglong adaptiveSeconds = 0;
        std::optional<qlonglong> upload;
        std::optional<qlonglong> download;
        QList<TRVAddressesContainer::Ptr> addressesContainers;
        bool ruleButtonsShown = false;
        bool optionsShown = false;
        bool logBoxesShown = false;   // the log and notify check boxes
        bool notificationsShown = false;
        bool pipesShown = false;
    };
    std::optional<State> state() const;

    // Each of these rebuilds the rules, reloads the rules pane and announces.
    void changePassBlockLogging(bool on);
    void changePassOnlyLogging(int item);
    void changeAdaptive(bool on);
    // Only whole numbers of at least 1: pf refuses a rate of 0 connections
    // or seconds. Anything else keeps the old value (answer false).
    bool changeAdaptiveConnections(const QString &text);
    bool changeAdaptiveSeconds(const QString &text);
    // policy + 1 on, 0 off; only the daemon's ports change.
    void changePassBlockNotification(bool on);
    // Reloads, announces and sends the ports.
    void changeLogNotifications(int item);
    void changePolicy(int item);

    // The add menu: groups but Everyone and lists that can be attached,
    // leaving out those already attached; values are the containers.
    QList<MenuEntry> addMenuEntries() const;
    // Every nation, attached or not.
    QList<MenuEntry> nationEntries() const;
    // Refused (false) for a container already attached.
    bool addAddressContainer(const TRVAddressesContainer::Ptr &container);
    void deleteAddressContainers(const QList<int> &rows);

    void clickAddNewRule();

    TRVInboundContainer::Ptr container() const { return m_container; }

private:
    bool setAdaptiveValue(qlonglong &field, const QString &text);
    TRVInboundContainer::Ptr m_container;
};

// The main inbound policy row: pass or block, and whether it is logged.
class TRVInboundPolicyControls {
public:
    explicit TRVInboundPolicyControls(std::shared_ptr<TRVContainer> container);
    static int policy();
    static bool log();
    void setPolicy(int item);
    void setPolicyLog(bool on);

private:
    void rebuildAndCommit();
    TRVInboundContainer::Ptr m_container;
};
