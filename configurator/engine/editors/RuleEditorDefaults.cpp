/*
 * Turns the way a rule editor is opened into what the editor needs at the start: container kind,
 * rule type, first rule and window title. The kind is the common input and no state is kept
 * between calls. Inbound and outbound rules are filled from the container's service, NAT and
 * custom filtering rules share a plain pass rule, and the other rules are built in place. The
 * manual kind has no first rule, so a caller of defaultRule has to expect null.
 */
#include "configurator/engine/editors/RuleEditorDefaults.h"

#include "model/TRVInboundContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVService.h"

// All five custom kinds end in the default branch, because the container kind does not tell their
// rule types apart; ruleTypeOf does. A kind added to the enum also counts as custom until it gets
// its own case.
RuleEditorType editorTypeOf(RuleEditorKind kind)
{
    switch (kind) {
    case RuleEditorKind::inbound: return RuleEditorType::inboundContainer;
    case RuleEditorKind::outbound: return RuleEditorType::outboundContainer;
    case RuleEditorKind::nat: return RuleEditorType::natContainer;
    default: return RuleEditorType::customContainer;
    }
}

// Inbound, outbound, NAT and custom filtering share the default branch, so filtering is also the
// answer for a kind without a case here.
RuleType ruleTypeOf(RuleEditorKind kind)
{
    switch (kind) {
    case RuleEditorKind::customDummynet: return RuleType::dummynet;
    case RuleEditorKind::customRdr: return RuleType::rdr;
    case RuleEditorKind::customOption: return RuleType::set;
    case RuleEditorKind::customManual: return RuleType::manual;
    default: return RuleType::filtering;
    }
}

namespace {

// The direction flag is false for inbound and true for outbound, and has to agree with the anchor;
// defaultRule passes the two as a pair.
TRVRule::Ptr serviceRule(const TRVContainer &container, TargetAnchor anchor, bool out)
{
    // A container without a service gives a rule without protocols and ports.
    const auto *managed = dynamic_cast<const TRVServiceContainer *>(&container);
    const TRVService *service = managed ? managed->service.get() : nullptr;
    // The service's ports go on the target side in both directions: for a service on port 443, the
    // inbound and the outbound rule both match traffic to 443. No source ports are given.
    return TRVRule::makeFilteringRule({
        .targetAnchor = anchor,
        .action = RuleAction::pass,
        .direction = out,
        .match = {.protocols = service ? std::optional<QStringList>(service->proto) : std::nullopt,
                  .sourceAddress = QStringLiteral("any"),
                  .targetAddress = QStringLiteral("any"),
                  .targetPorts = service ? std::optional<QStringList>(service->ports) : std::nullopt},
        .stateful = StateOption::keepState,
        .comment = container.name + QStringLiteral(" custom rule"),
    });
}

// Unlike serviceRule, this names no direction, protocols or ports and asks for no state keeping,
// so the rule starts as a pass from any to any.
TRVRule::Ptr plainFilteringRule(TargetAnchor anchor, const QString &comment)
{
    return TRVRule::makeFilteringRule({
        .targetAnchor = anchor,
        .action = RuleAction::pass,
        .match = {.sourceAddress = QStringLiteral("any"), .targetAddress = QStringLiteral("any")},
        .stateful = StateOption::none,
        .comment = comment,
    });
}

} // namespace

// The container is read for the inbound and outbound kinds alone; the others start the same
// whatever container is given.
TRVRule::Ptr defaultRule(RuleEditorKind kind, const TRVContainer &container)
{
    switch (kind) {
    case RuleEditorKind::inbound:
        return serviceRule(container, TargetAnchor::inbound, false);
    case RuleEditorKind::outbound:
        return serviceRule(container, TargetAnchor::outbound, true);
    case RuleEditorKind::nat:
        return plainFilteringRule(TargetAnchor::natclients, QStringLiteral("Custom NAT clients filtering rule"));
    case RuleEditorKind::customFiltering:
        return plainFilteringRule(TargetAnchor::custom, QStringLiteral("Custom filtering rule"));
    // The direction is set explicitly here, with false meaning inbound as in serviceRule.
    case RuleEditorKind::customDummynet:
        return TRVRule::makeDummynetRule({
            .direction = false,
            .quick = false,
            .match = {.protocols = QStringList{QStringLiteral("tcp")},
                      .sourceAddress = QStringLiteral("any"),
                      .targetAddress = QStringLiteral("any")},
            .comment = QStringLiteral("Custom dummynet rule"),
        });
    case RuleEditorKind::customRdr:
        return TRVRule::makeRedirectionRule({
            .targetAnchor = TargetAnchor::rdr,
            .quick = false,
            .match = {.protocols = QStringList{QStringLiteral("tcp")},
                      .sourceAddress = QStringLiteral("any"),
                      .targetAddress = QStringLiteral("any")},
            .comment = QStringLiteral("Custom forwarding rule"),
        });
    case RuleEditorKind::customOption:
        return TRVRule::makeOptionRule(TargetAnchor::root, QString(), false);
    case RuleEditorKind::customManual:
        return nullptr;
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a case; this line
    // covers values outside the enum.
    return nullptr;
}

// For a container named Web, the inbound kind gives "Edit Web inbound rule" with a rule and "New
// Web inbound rule" without. The option title leaves the name out, and the manual title says
// "Edit" even without a rule, since such rules are not made here.
QString ruleEditorTitle(RuleEditorKind kind, const QString &name, bool hasRule)
{
    const QString verb = hasRule ? QStringLiteral("Edit ") : QStringLiteral("New ");
    switch (kind) {
    case RuleEditorKind::inbound: return verb + name + QStringLiteral(" inbound rule");
    case RuleEditorKind::outbound: return verb + name + QStringLiteral(" outbound rule");
    case RuleEditorKind::nat:
    case RuleEditorKind::customFiltering: return verb + name + QStringLiteral(" custom rule");
    case RuleEditorKind::customDummynet: return verb + name + QStringLiteral(" custom dummynet rule");
    case RuleEditorKind::customRdr: return verb + name + QStringLiteral(" custom rdr rule");
    case RuleEditorKind::customOption: return verb + QStringLiteral("custom option rule");
    case RuleEditorKind::customManual: return QStringLiteral("Edit ") + name + QStringLiteral(" custom rule");
    }
    return {};
}
