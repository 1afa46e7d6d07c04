#pragma once
#include "configurator/engine/editors/RuleEditorDefaults.h"

#include "model/TRVRule.h"

#include <QString>
#include <optional>

class TRVContainer;

// Which rule editor a double-clicked rule opens, and the line printed
// before it opens (empty: none).
struct RuleEditorChoice {
    RuleEditorKind kind;
    QString line;
    bool operator==(const RuleEditorChoice &) const = default;
};

// By the container's class and, for custom containers, the rule's type;
// none for any other pair.
std::optional<RuleEditorChoice> ruleEditorFor(const TRVContainer &container, RuleType ruleType);

// Whether the rules view may delete rules of the container (its class is
// inbound, outbound, custom or NAT).
bool rulesViewDeletes(const TRVContainer *container);
// Whether the rules view accepts drops for the container (its kind is
// inbound, outbound or custom).
bool rulesViewReorders(const TRVContainer *container);
// The rules left when the selected ones are deleted: hard-coded rules stay.
TRVRuleList rulesWithout(const TRVRuleList &rules, const TRVRuleList &selected);

// Where a row dragged from `from` lands when dropped at row `dropRow` of a
// list of `count` rows: one higher when it moves down (it leaves its own
// place), within 0 and count - 1.
int moveTargetIndex(int from, int dropRow, int count);
