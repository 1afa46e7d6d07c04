#pragma once
#include "ModelChanges.h"
#include "ModelEffects.h"
#include "ObservedList.h"
#include "model/TRVRule.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class TRVNation;
class TRVGroup;
class TRVList;
class TRVService;
class TRVBaseRuleContainer;
class TRVInboundContainer;
class TRVOutboundContainer;
class TRVCustomContainer;
class TRVNATContainer;
class TRVPipe;
class TRVHostsRecord;
class TRVContainer;

// "TarvoClassName" -> ["portKnockingAccessCode"], "ports" -> three knock
// ports, "sequence" -> the knock steps in order.
using AccessCode = QMap<QString, QStringList>;
AccessCode defaultPortKnockingAccessCode();

// The firewall preferences of one model, with the values a new
// configuration starts from.
struct FirewallPreferences {
    qlonglong mainInboundPolicy = 1;   // 1 blocks, anything else passes
    qlonglong mainInboundPolicyLogging = 0;
    qlonglong mainOutboundPolicy = 0;  // 1 blocks, anything else passes
    qlonglong mainOutboundPolicyLogging = 0;
    qlonglong mainOutboundPassDynamic = 0;
    qlonglong mainOutboundOnlySyn = 0;
    qlonglong mainOutboundPassLAN = 0;
    qlonglong mainOutboundAllProtocols = 0;
    bool natEnable = false;
    QStringList natWan;
    QStringList natLan;
    std::optional<QString> natVpn;
    bool natRedirectDNS = false;
    bool natBlockLANtoWAN = false;
    bool natLazyInterfaces = false;
    bool natForceIPv4 = false;
    std::optional<qlonglong> natClampMSS;
    AccessCode portKnockingAccessCode = defaultPortKnockingAccessCode();
    QStringList ruleProtocols{"All Protocols", "tcp and udp", "tcp", "udp", "icmp", "igmp", "esp", "gre"};
    bool portKnockingLogAuthorized = false;
    bool portKnockingLogBlocked = false;
    bool portKnockingLogHidden = false;
    bool logPurgeRows = false;
    qlonglong logPurgeTime = 3;
    qlonglong logPurgeUnit = 1;   // 0 days, 1 months
};

// The firewall's state: the object lists, the preferences and the nations
// table. The ruleset is rendered from one of these. A new model is empty.
// Every change a user makes to it goes through its door: the operations
// below, or an edit followed by markAsModified(); the five container lists
// mark the model modified on every change by themselves.
class FirewallModel {
    // First, so that it outlives the lists that announce through it.
    ModelChanges m_changes;

public:
    FirewallModel();
    FirewallModel(const FirewallModel &) = delete;
    FirewallModel &operator=(const FirewallModel &) = delete;

    // Announces one change of this model to its observers, unless held.
    void markAsModified() { m_changes.announce(); }
    // Where the model's followers observe its changes, and where a builder
    // of a whole configuration holds them back.
    ModelChanges &modified() { return m_changes; }
    // Runs an edit of this model's objects or preferences, then announces it.
    template <class Edit>
    void change(Edit &&edit)
    {
        std::forward<Edit>(edit)();
        markAsModified();
    }
    // Adds a rule at the end of one of this model's containers.
    void appendRule(TRVContainer &container, TRVRule::Ptr rule);
    // Gives one of this model's containers a new rule list (a new order).
    void replaceRules(TRVContainer &container, TRVRuleList rules);

    QList<std::shared_ptr<TRVNation>> nations;
    QList<std::shared_ptr<TRVGroup>> groups;
    QList<std::shared_ptr<TRVList>> lists;
    QList<std::shared_ptr<TRVService>> services;
    QList<std::shared_ptr<TRVBaseRuleContainer>> baseRuleContainers;
    QList<std::shared_ptr<TRVPipe>> pipes;
    QList<std::shared_ptr<TRVHostsRecord>> hostsRecords;
    ObservedList<TRVInboundContainer> inboundContainers;
    ObservedList<TRVOutboundContainer> outboundContainers;
    ObservedList<TRVCustomContainer> customContainers;
    ObservedList<TRVNATContainer> natContainers;
    // Hidden (port-knocking) services are inbound containers too.
    ObservedList<TRVInboundContainer> hiddenContainers;
    FirewallPreferences preferences;
    // The NAT rows' first entry once a configuration is read: the rules the
    // NAT preferences give. Made with the model, kept for its life.
    std::shared_ptr<TRVNATContainer> natConfiguration;
    // What this model's lists ask of the program that owns it (the
    // configurator sets its own on the process model at start-up).
    ModelEffects effects;

    // Empties every list a configuration file fills; the nations (the
    // country table read at start-up) and the preferences stay.
    void clearConfiguration();
    // Takes every list a configuration file fills, and the preferences, from
    // `decoded`, which is left empty; the nations stay, and so does this
    // model's NAT configuration, taking the decoded one's rules.
    void replaceConfiguration(FirewallModel &decoded);
};

// The process's model, made on first use and living until the process
// ends. Its lists have no lock: they are rebuilt and collected on
// "mainOpQueue" only and otherwise changed on the main thread.
FirewallModel &firewallModel();

// The process model's lists by the names the code has always used.
inline QList<std::shared_ptr<TRVNation>> &allNations() { return firewallModel().nations; }
inline QList<std::shared_ptr<TRVGroup>> &allGroups() { return firewallModel().groups; }
inline QList<std::shared_ptr<TRVList>> &allLists() { return firewallModel().lists; }
inline QList<std::shared_ptr<TRVService>> &allServices() { return firewallModel().services; }
inline QList<std::shared_ptr<TRVBaseRuleContainer>> &allBaseRuleContainers()
{
    return firewallModel().baseRuleContainers;
}
inline QList<std::shared_ptr<TRVPipe>> &allPipes() { return firewallModel().pipes; }
inline QList<std::shared_ptr<TRVHostsRecord>> &allHostsRecords() { return firewallModel().hostsRecords; }
inline ObservedList<TRVInboundContainer> &allInboundContainers() { return firewallModel().inboundContainers; }
inline ObservedList<TRVOutboundContainer> &allOutboundContainers() { return firewallModel().outboundContainers; }
inline ObservedList<TRVCustomContainer> &allCustomContainers() { return firewallModel().customContainers; }
inline ObservedList<TRVNATContainer> &allNATContainers() { return firewallModel().natContainers; }
inline ObservedList<TRVInboundContainer> &allHiddenContainers() { return firewallModel().hiddenContainers; }
inline std::shared_ptr<TRVNATContainer> natConfiguration() { return firewallModel().natConfiguration; }

// Where the generated PF files live, with its trailing slash, as written
// into the ruleset ("/etc/tarvo/"); map it with sysPath() to touch files.
inline const QString workingDirectory = QStringLiteral("/etc/tarvo/");
