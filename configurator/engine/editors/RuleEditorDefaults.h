#pragma once
#include "model/RuleTypes.h"
#include "model/TRVRule.h"

#include <QString>
#include <memory>
#include <optional>

class TRVContainer;

// The kinds of container a rule editor serves.
enum class RuleEditorType { inboundContainer, outboundContainer, customContainer, natContainer };

// One way of opening the rule editor: the container kind and, for custom
// containers, the rule type.
enum class RuleEditorKind {
    inbound,
    outbound,
    nat,
    customFiltering,
    customDummynet,
    customRdr,
    customOption,
    customManual,
};
RuleEditorType editorTypeOf(RuleEditorKind kind);
RuleType ruleTypeOf(RuleEditorKind kind);

// The rule a new editor of the kind starts from, for the container; none
// for typed rules (they are only edited, never made here).
TRVRule::Ptr defaultRule(RuleEditorKind kind, const TRVContainer &container);

// The window's title for the container (its name now) with or without a rule.
QString ruleEditorTitle(RuleEditorKind kind, const QString &containerName, bool hasRule);
