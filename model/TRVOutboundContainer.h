#pragma once
#include "TRVServiceContainer.h"

struct FirewallPreferences;

// Whether this machine may reach an outbound service, by its stored
// "policy" number.
enum class OutboundPolicy : qlonglong {
    passAll = 0,
    blockAll = 1,
    custom = 2,   // the rule list is the state
};

// The outbound policy for one library service: whether this machine may
// connect to the service on other hosts, logging and notification, a
// traffic label and the dummynet pipes of its traffic. Under the custom
// policy the rules are kept as set or stored. No outbound rule uses
// `addressesContainers`, and it is not stored.
// The same class gives the "Main Outbound Policy" row, whose rules follow
// the outbound preferences.
class TRVOutboundContainer : public TRVServiceContainer {
public:
    using Ptr = std::shared_ptr<TRVOutboundContainer>;

    // A stored number outside the named policies is kept as it is and gives
    // no rules.
    OutboundPolicy policy = OutboundPolicy::passAll;

    TRVOutboundContainer();

    OutboundPolicy outboundPolicy() const { return policy; }

    // A container of the service, with its rules. The number form takes
    // stored numbers; absent values are 0.
    static Ptr make(const TRVService::Ptr &service, OutboundPolicy policy, LoggingLevel logging = LoggingLevel::none);
    static Ptr make(const TRVService::Ptr &service, std::optional<qlonglong> policy = std::nullopt,
                    std::optional<qlonglong> logging = std::nullopt);
    // Resolved against the model it is read into; nullptr when the stored
    // service is not among the model's services.
    static Ptr fromDictionary(const QVariantMap &dictionary, const FirewallModel &model);
    // The main policy row, its rules from the model's preferences.
    static Ptr makeMainPolicyRow(const FirewallModel &model);

    void updateActionImage() override;
    QVariantMap toDictionary() const override;

protected:
    TRVRuleList buildServiceRules() override;
    TRVRuleList buildPolicyRowRules(const FirewallPreferences &preferences) const override;
    qlonglong mainPolicy(const FirewallPreferences &preferences) const override;
};
