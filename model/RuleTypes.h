#pragma once
#include <QString>
#include <optional>

// Kind of a rule; the raw value is stored in rule dictionaries.
enum class RuleType : int {
    filtering = 0,
    initAnchor = 1,
    loadAnchor = 2,
    include = 3,
    dummynet = 4,
    rdr = 5,
    nat = 6,
    set = 7,
    scrub = 8,
    manual = 9,
};
std::optional<RuleType> ruleTypeFromRaw(qlonglong raw);

// The ruleset section (PF anchor) a rule is written into.
enum class TargetAnchor {
    root,
    baserules,
    inbound,
    outbound,
    hidden,
    rdr,
    nat,
    natclients,
    custom,
    dummynet,
    blacklist,
    whitelist,
    none,
};
QString rawValue(TargetAnchor anchor);
// Exact, case-sensitive match of a raw value.
std::optional<TargetAnchor> targetAnchorFromRaw(const QString &raw);

// Arguments of the rule constructors; a rule stores their texts.
enum class RuleAction { pass, block, blockDrop, blockReturn };
enum class FlagsOption { none, any, sSA, saSA, aSA, sSAFR };
enum class StateOption { none, keepState, modulateState, noState };
enum class AnchorKind { anchor, scrubAnchor, natAnchor, rdrAnchor, dummynetAnchor };

QString rawValue(RuleAction action);
QString rawValue(FlagsOption flags);
QString rawValue(StateOption state);
QString rawValue(AnchorKind kind);
// The rule editor turns the title of its flags pop-up back into an option.
std::optional<FlagsOption> flagsOptionFromRaw(const QString &raw);
