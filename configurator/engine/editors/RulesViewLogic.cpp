/*
 * Holds the decisions of the rules view apart from any widget: which editor a rule opens, whether
 * a container's rules may be deleted or moved, and what a deletion or a drop results in. The
 * functions keep no state and change none of their arguments, so the caller applies the results.
 * Deletion and reordering are separate permissions, and NAT containers have just the first.
 */
#include "configurator/engine/editors/RulesViewLogic.h"

#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"

#include <algorithm>

// The container's class is tested first, so the rule type matters for custom containers alone.
std::optional<RuleEditorChoice> ruleEditorFor(const TRVContainer &container, RuleType ruleType)
{
    if (dynamic_cast<const TRVInboundContainer *>(&container))
        return RuleEditorChoice{RuleEditorKind::inbound, QString()};
    if (dynamic_cast<const TRVOutboundContainer *>(&container))
        return RuleEditorChoice{RuleEditorKind::outbound, QString()};
    if (dynamic_cast<const TRVNATContainer *>(&container))
        return RuleEditorChoice{RuleEditorKind::nat, QString()};
    if (!dynamic_cast<const TRVCustomContainer *>(&container))
        return std::nullopt;
    switch (ruleType) {
    case RuleType::filtering:
        return RuleEditorChoice{RuleEditorKind::customFiltering, QStringLiteral("editing filtering rule")};
    case RuleType::dummynet:
        return RuleEditorChoice{RuleEditorKind::customDummynet, QStringLiteral("editing dummynet rule")};
    case RuleType::rdr:
        return RuleEditorChoice{RuleEditorKind::customRdr, QStringLiteral("editing rdr rule")};
    case RuleType::set:
        return RuleEditorChoice{RuleEditorKind::customOption, QStringLiteral("editing option rule")};
    case RuleType::manual:
        return RuleEditorChoice{RuleEditorKind::customManual, QStringLiteral("editing manually typed rule")};
    default:
        return std::nullopt;
    }
}

bool rulesViewDeletes(const TRVContainer *container)
{
    // A dynamic_cast of a null pointer yields null, so no container means no deletion.
    return dynamic_cast<const TRVInboundContainer *>(container) || dynamic_cast<const TRVOutboundContainer *>(container)
        || dynamic_cast<const TRVCustomContainer *>(container) || dynamic_cast<const TRVNATContainer *>(container);
}

TRVRuleList rulesWithout(const TRVRuleList &rules, const TRVRuleList &selected)
{
    TRVRuleList kept;
    // The remaining rules keep their order. A null entry is dropped when selected, and the null
    // test guards the read of its flag.
    for (const auto &rule : rules)
        if (!selected.contains(rule) || (rule && rule->isHardcoded))
            kept.append(rule);
    return kept;
}

bool rulesViewReorders(const TRVContainer *container)
{
    // This goes by the type field, not the class as rulesViewDeletes does.
    return container
        && (container->type == ContainerType::inbound || container->type == ContainerType::outbound
            || container->type == ContainerType::custom);
}

int moveTargetIndex(int from, int dropRow, int count)
{
    // With five rows, row 1 dropped at 4 lands at 3, because its removal shifts the later rows up;
    // row 3 dropped at 1 lands at 1.
    const int target = from < dropRow ? dropRow - 1 : dropRow;
    // The inner max keeps the upper bound at 0 for an empty list, since clamp requires bounds in
    // order.
    return std::clamp(target, 0, std::max(0, count - 1));
}
