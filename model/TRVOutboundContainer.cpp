#include "TRVOutboundContainer.h"

#include "DictionaryValues.h"
#include "BuiltInDefaults.h"
#include "ServiceContainerSupport.h"
#include "model/state/Preferences.h"

using namespace ServiceContainer;

TRVOutboundContainer::TRVOutboundContainer()
    : TRVServiceContainer(ContainerType::outbound, false, QStringLiteral("outbound"))
{
}

TRVOutboundContainer::Ptr TRVOutboundContainer::make(const TRVService::Ptr &service,
                                                     std::optional<qlonglong> policy,
                                                     std::optional<qlonglong> logging)
{
    auto c = std::make_shared<TRVOutboundContainer>();
    c->configure(service, policy, logging);
    return c;
}

TRVOutboundContainer::Ptr TRVOutboundContainer::makeMainPolicyRow()
{
    auto c = std::make_shared<TRVOutboundContainer>();
    c->becomePolicyRow(QStringLiteral("Main Outbound Policy"), QStringLiteral("tarvoOutboundTemplate"));
    return c;
}

void TRVOutboundContainer::updateActionImage()
{
    static const char *const images[] = {"passedup", "blockedup", "greyup"};
    if (policy >= 0 && policy <= 2)
        actionImage = QString::fromLatin1(images[policy]);
    if (isPolicy)
        showMainPolicy(prefMainOutboundPolicy());
}

TRVRuleList TRVOutboundContainer::buildPolicyRowRules() const
{
    TRVRuleList out;
    const bool blocks = prefMainOutboundPolicy() == 1;
    const bool onlySyn = prefMainOutboundOnlySyn() == 1;
    const bool logs = prefMainOutboundPolicyLogging() == 1;
    const std::optional<QStringList> PP =
        prefMainOutboundAllProtocols() == 1
            ? std::nullopt
            : std::optional(QStringList{QStringLiteral("tcp"), QStringLiteral("udp")});
    const QString comment = QStringLiteral("Default Outbound policy rule");
    // Under a pass policy that passes only connection openings, everything
    // else is blocked first and the openings passed after it.
    if (!blocks && onlySyn) {
        out.append(TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::outbound,
                                               .action = RuleAction::block,
                                               .direction = true,
                                               .log = logs,
                                               .quick = false,
                                               .protocols = PP,
                                               .comment = comment}));
    }
    TRVRule::FilteringFields main{.targetAnchor = TargetAnchor::outbound,
                                  .action = blocks ? RuleAction::block : RuleAction::pass,
                                  .direction = true,
                                  .log = logs,
                                  .quick = false,
                                  .protocols = PP,
                                  .comment = comment};
    if (!blocks)
        main.flags = onlySyn ? FlagsOption::sSA : FlagsOption::any;
    out.append(TRVRule::makeFilteringRule(main));
    if (prefMainOutboundPassDynamic() == 1) {
        out.append(TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::outbound,
                                               .action = RuleAction::pass,
                                               .direction = true,
                                               .log = false,
                                               .quick = true,
                                               .protocols = QStringList{QStringLiteral("tcp"), QStringLiteral("udp")},
                                               .sourceAddress = QStringLiteral("any"),
                                               .targetAddress = QStringLiteral("any"),
                                               .targetPorts = QStringList{QStringLiteral("49152:65535")},
                                               .flags = FlagsOption::any,
                                               .comment = QStringLiteral("Always pass dynamic ports")}));
    }
    if (prefMainOutboundPassLAN() == 1) {
        // The table of the built-in group of all local networks.
        out.append(TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::outbound,
                                               .action = RuleAction::pass,
                                               .direction = true,
                                               .log = false,
                                               .quick = true,
                                               .sourceAddress = QStringLiteral("any"),
                                               .targetTable = kAllLocalNetsGroupName,
                                               .flags = FlagsOption::any,
                                               .comment = QStringLiteral("Always pass LAN")}));
    }
    return out;
}

TRVRuleList TRVOutboundContainer::buildRules()
{
    if (isPolicy)
        return buildPolicyRowRules();
    TRVRuleList out;
    if (!service || policy < 0 || policy > 2 || logging() < 0 || logging() > 3)
        return out;
    if (outboundPolicy() == OutboundPolicy::custom)
        return out;
    addressesContainers.clear();

    const QStringList &servicePorts = service->ports;
    const QString &serviceName = service->name;
    const QString any = QStringLiteral("any");
    TRVRule::FilteringFields f{.targetAnchor = TargetAnchor::outbound,
                               .direction = true,
                               .quick = false,
                               .protocols = service->proto,
                               .sourceAddress = any,
                               .targetAddress = any,
                               .targetPorts = servicePorts,
                               .isHardcoded = true};
    if (outboundPolicy() == OutboundPolicy::blockAll) {
        f.action = RuleAction::block;
        f.log = logsBlocked(loggingLevel());
        f.comment = QStringLiteral("Block all outbound connections to service ") + serviceName;
        out.append(TRVRule::makeFilteringRule(f));
        return out;
    }
    f.action = RuleAction::pass;
    f.log = logsPassed(loggingLevel());
    f.flags = passFlags();
    f.stateful = passState();
    f.args = labelOption(traffic, name);
    f.comment = QStringLiteral("Pass all outbound connections to service ") + serviceName;
    out.append(TRVRule::makeFilteringRule(f));
    if (filteringType == 2) {
        // Replies come back from the service's ports.
        f.direction = false;
        f.sourcePorts = servicePorts;
        f.targetPorts.reset();
        f.comment = QStringLiteral("Pass all outbound connections incoming replies from service ") + serviceName;
        out.append(TRVRule::makeFilteringRule(f));
    }
    return out;
}

QVariantMap TRVOutboundContainer::toDictionary() const
{
    QVariantMap d = commonDictionary(QStringLiteral("TRVOutboundContainer"));
    if (policy == 2)
        d.insert(QStringLiteral("rules"), rulesToDictionaries());
    return d;
}

TRVOutboundContainer::Ptr TRVOutboundContainer::fromDictionary(const QVariantMap &d)
{
    auto c = std::make_shared<TRVOutboundContainer>();
    c->readCommon(d);
    if (!c->readService(d))
        return nullptr;
    if (c->policy != 2) {
        c->rules = c->buildRules();
    } else if (std::optional<TRVRuleList> rules = storedRules(d)) {
        c->rules = std::move(*rules);
    }
    c->updateActionImage();
    return c;
}
