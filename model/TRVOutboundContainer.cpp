/*
 * Makes the PF rules that pass or block this machine's outgoing connections, either for one
 * service or as the default policy. Service rules follow the container's policy, logging level and
 * filtering type; those of the policy row follow the outbound preferences and ignore the
 * container's own policy. Reading a stored container settles the policy and the service before the
 * rules, which need both. Under the custom policy nothing is generated, so the rule list is then
 * the only record and is stored.
 */
#include "TRVOutboundContainer.h"

#include "DictionaryValues.h"
#include "BuiltInDefaults.h"
#include "ServiceContainerSupport.h"
#include "model/state/FirewallModel.h"

using namespace ServiceContainer;

TRVOutboundContainer::TRVOutboundContainer()
    : TRVServiceContainer(ContainerType::outbound, false, QStringLiteral("outbound"))
{
}

TRVOutboundContainer::Ptr TRVOutboundContainer::make(const TRVService::Ptr &service, OutboundPolicy policy,
                                                     LoggingLevel logging)
{
    auto c = std::make_shared<TRVOutboundContainer>();
    // configure() receives just the service and the logging level, so the policy has to be in
    // place before it.
    c->policy = policy;
    c->configure(service, logging);
    return c;
}

TRVOutboundContainer::Ptr TRVOutboundContainer::make(const TRVService::Ptr &service,
                                                     std::optional<qlonglong> policy,
                                                     std::optional<qlonglong> logging)
{
    // Numbers are not checked here; buildServiceRules() gives no rules for a policy outside 0 to 2
    // or a logging level outside 0 to 3.
    return make(service, static_cast<OutboundPolicy>(policy.value_or(0)),
                static_cast<LoggingLevel>(logging.value_or(0)));
}

TRVOutboundContainer::Ptr TRVOutboundContainer::makeMainPolicyRow(const FirewallModel &model)
{
    auto c = std::make_shared<TRVOutboundContainer>();
    c->becomePolicyRow(QStringLiteral("Main Outbound Policy"), QStringLiteral("tarvoOutboundTemplate"), model);
    return c;
}

void TRVOutboundContainer::updateActionImage()
{
    // Indexed by the policy number, so the order must follow OutboundPolicy: blockAll is 1 and
    // picks "blockedup". A new policy needs an entry here and a wider bound below.
    static const char *const images[] = {"passedup", "blockedup", "greyup"};
    const auto number = static_cast<qlonglong>(policy);
    // A number outside the array leaves the picture as it was.
    if (number >= 0 && number <= 2)
        actionImage = QString::fromLatin1(images[number]);
    if (isPolicy)
        showMainPolicy();
}

qlonglong TRVOutboundContainer::mainPolicy(const FirewallPreferences &preferences) const
{
    return preferences.mainOutboundPolicy;
}

TRVRuleList TRVOutboundContainer::buildPolicyRowRules(const FirewallPreferences &preferences) const
{
    TRVRuleList out;
    // The preferences are compared with 1, so any other number counts as off; for the policy
    // itself that means pass.
    const bool blocks = preferences.mainOutboundPolicy == 1;
    const bool onlySyn = preferences.mainOutboundOnlySyn == 1;
    const bool logs = preferences.mainOutboundPolicyLogging == 1;
    // No list means no protocol limit. With the list, the default rules leave other protocols such
    // as ICMP unmatched.
    const std::optional<QStringList> protocols =
        preferences.mainOutboundAllProtocols == 1
            ? std::nullopt
            : std::optional(QStringList{QStringLiteral("tcp"), QStringLiteral("udp")});
    const QString comment = QStringLiteral("Default Outbound policy rule");
    // Under a pass policy that passes only connection openings, everything
    // else is blocked first and the openings passed after it.
    if (!blocks && onlySyn) {
        // Not quick, so a TCP opening matches both this rule and the pass after it, and the later
        // one wins. A TCP packet from the middle of an unknown connection matches only this one
        // and is blocked.
        out.append(TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::outbound,
                                               .action = RuleAction::block,
                                               .direction = true,
                                               .log = logs,
                                               .quick = false,
                                               .match = {.protocols = protocols},
                                               .comment = comment}));
    }
    TRVRule::FilteringFields main{.targetAnchor = TargetAnchor::outbound,
                                  .action = blocks ? RuleAction::block : RuleAction::pass,
                                  .direction = true,
                                  .log = logs,
                                  .quick = false,
                                  .match = {.protocols = protocols},
                                  .comment = comment};
    // Flags are set for a pass only. S/SA looks at SYN and ACK and wants SYN alone, which is the
    // first packet of a TCP connection.
    if (!blocks)
        main.flags = onlySyn ? FlagsOption::sSA : FlagsOption::any;
    out.append(TRVRule::makeFilteringRule(main));
    // Being quick, this rule settles its matches even under a block policy: a connection to port
    // 50000 matches the default block above, then passes here.
    if (preferences.mainOutboundPassDynamic == 1) {
        out.append(TRVRule::makeFilteringRule(
            {.targetAnchor = TargetAnchor::outbound,
             .action = RuleAction::pass,
             .direction = true,
             .log = false,
             .quick = true,
             .match = {.protocols = QStringList{QStringLiteral("tcp"), QStringLiteral("udp")},
                       .sourceAddress = QStringLiteral("any"),
                       .targetAddress = QStringLiteral("any"),
                       .targetPorts = QStringList{QStringLiteral("49152:65535")}},
             .flags = FlagsOption::any,
             .comment = QStringLiteral("Always pass dynamic ports")}));
    }
    // Also quick, and so also stronger than a default block. It names no protocols, so it is not
    // limited to tcp and udp.
    if (preferences.mainOutboundPassLAN == 1) {
        // The table of the built-in group of all local networks.
        out.append(TRVRule::makeFilteringRule(
            {.targetAnchor = TargetAnchor::outbound,
             .action = RuleAction::pass,
             .direction = true,
             .log = false,
             .quick = true,
             .match = {.sourceAddress = QStringLiteral("any"), .targetTable = kAllLocalNetsGroupName},
             .flags = FlagsOption::any,
             .comment = QStringLiteral("Always pass LAN")}));
    }
    return out;
}

TRVRuleList TRVOutboundContainer::buildServiceRules()
{
    TRVRuleList out;
    const auto policyNumber = static_cast<qlonglong>(policy);
    if (!service || policyNumber < 0 || policyNumber > 2 || logging() < 0 || logging() > 3)
        return out;
    // An empty result here does not mean that the container has no rules: a caller that assigned
    // it would wipe the custom list.
    if (policy == OutboundPolicy::custom)
        return out;

    const QStringList &servicePorts = service->ports;
    const QString &serviceName = service->name;
    const QString any = QStringLiteral("any");
    TRVRule::FilteringFields fields{
        .targetAnchor = TargetAnchor::outbound,
        .direction = true,
        .quick = false,
        .match = {.protocols = service->proto, .sourceAddress = any, .targetAddress = any, .targetPorts = servicePorts},
        .isHardcoded = true};
    // A block rule gets no flags, state or label, so those fields are set only after this branch
    // returns.
    if (policy == OutboundPolicy::blockAll) {
        fields.action = RuleAction::block;
        fields.log = logsBlocked(loggingLevel());
        fields.comment = QStringLiteral("Block all outbound connections to service ") + serviceName;
        out.append(TRVRule::makeFilteringRule(fields));
        return out;
    }
    fields.action = RuleAction::pass;
    fields.log = logsPassed(loggingLevel());
    fields.flags = passFlags();
    fields.stateful = passState();
    fields.args = labelOption(traffic, name);
    fields.comment = QStringLiteral("Pass all outbound connections to service ") + serviceName;
    out.append(TRVRule::makeFilteringRule(fields));
    // Filtering type 2 needs a rule for each direction. For a service on port 443 the first passes
    // packets out to port 443 and the second passes packets in from port 443. The second reuses
    // the fields, so action, logging, flags, state and label carry over.
    if (filteringType == 2) {
        // Replies come back from the service's ports.
        fields.direction = false;
        fields.match.sourcePorts = servicePorts;
        // Replies arrive at whatever port this machine connected from. Left in place, the target
        // ports would demand the service's port at this end too, and the replies would not match.
        fields.match.targetPorts.reset();
        fields.comment = QStringLiteral("Pass all outbound connections incoming replies from service ") + serviceName;
        out.append(TRVRule::makeFilteringRule(fields));
    }
    return out;
}

QVariantMap TRVOutboundContainer::toDictionary() const
{
    QVariantMap d = commonDictionary(QStringLiteral("TRVOutboundContainer"), static_cast<qlonglong>(policy));
    // Under the other policies fromDictionary() builds the rules afresh, so storing them would
    // serve nothing.
    if (policy == OutboundPolicy::custom)
        d.insert(QStringLiteral("rules"), rulesToDictionaries());
    return d;
}

TRVOutboundContainer::Ptr TRVOutboundContainer::fromDictionary(const QVariantMap &d, const FirewallModel &model)
{
    auto c = std::make_shared<TRVOutboundContainer>();
    c->policy = static_cast<OutboundPolicy>(c->readCommon(d));
    // Comes before the rules, because buildServiceRules() gives none without a service.
    if (!c->readService(d, model))
        return nullptr;
    if (c->policy != OutboundPolicy::custom) {
        c->rules = c->buildRules(model);
    } else if (std::optional<TRVRuleList> rules = storedRules(d)) {
        // If no rules can be read, a custom container is still returned, with an empty list.
        c->rules = std::move(*rules);
    }
    c->updateActionImage();
    return c;
}
