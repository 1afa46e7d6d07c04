/*
 * Converts the rule enumerations to the texts used in rules and back. Two enumerations are looked
 * up in arrays by their numeric value, the others are spelled out in switches. The reverse lookups
 * compare exact text and give nothing for an unknown one.
 */
#include "RuleTypes.h"

#include <array>

namespace {
// Indexed by the value of TargetAnchor, so the order here must follow the enumeration; a new
// enumerator needs its text at the same position.
const std::array<const char *, 13> kAnchorRaw = {
    "root",        "tarvo.options",   "tarvo.inbound", "tarvo.outbound",   "tarvo.hidden",
    "tarvo.rdr",   "tarvo.nat",       "tarvo.natclients", "tarvo.custom",  "tarvo.bw",
    "tarvo.blocklists", "tarvo.whitelists", "none",
};
// Indexed by FlagsOption in the same way. The empty first text belongs to none, so
// flagsOptionFromRaw turns an empty string into FlagsOption::none and not into nullopt.
const std::array<const char *, 6> kFlagsRaw = {"", "any", "S/SA", "SA/SA", "A/SA", "S/SAFR"};
} // namespace

std::optional<RuleType> ruleTypeFromRaw(qlonglong raw)
{
    // The bounds are the first and last enumerators; raise the upper one when a kind is added, or
    // its stored rules will not be recognised.
    if (raw < 0 || raw > 9)
        return std::nullopt;
    return static_cast<RuleType>(raw);
}

QString rawValue(TargetAnchor anchor)
{
    return QString::fromLatin1(kAnchorRaw[static_cast<size_t>(anchor)]);
}

std::optional<TargetAnchor> targetAnchorFromRaw(const QString &raw)
{
    for (size_t i = 0; i < kAnchorRaw.size(); ++i) {
        if (raw == QLatin1String(kAnchorRaw[i]))
            return static_cast<TargetAnchor>(i);
    }
    return std::nullopt;
}

QString rawValue(RuleAction action)
{
    switch (action) {
    case RuleAction::pass: return QStringLiteral("pass");
    case RuleAction::block: return QStringLiteral("block");
    case RuleAction::blockDrop: return QStringLiteral("block drop");
    case RuleAction::blockReturn: return QStringLiteral("block return");
    }
    // Reached just for a value outside the enumeration, such as one made by a cast.
    return {};
}

QString rawValue(FlagsOption flags)
{
    return QString::fromLatin1(kFlagsRaw[static_cast<size_t>(flags)]);
}

std::optional<FlagsOption> flagsOptionFromRaw(const QString &raw)
{
    for (size_t i = 0; i < kFlagsRaw.size(); ++i) {
        if (raw == QLatin1String(kFlagsRaw[i]))
            return static_cast<FlagsOption>(i);
    }
    return std::nullopt;
}

QString rawValue(StateOption state)
{
    switch (state) {
    case StateOption::none: return QString();
    case StateOption::keepState: return QStringLiteral("keep state");
    case StateOption::modulateState: return QStringLiteral("modulate state");
    case StateOption::noState: return QStringLiteral("no state");
    }
    return {};
}

QString rawValue(AnchorKind kind)
{
    switch (kind) {
    case AnchorKind::anchor: return QStringLiteral("anchor");
    case AnchorKind::scrubAnchor: return QStringLiteral("scrub-anchor");
    case AnchorKind::natAnchor: return QStringLiteral("nat-anchor");
    case AnchorKind::rdrAnchor: return QStringLiteral("rdr-anchor");
    case AnchorKind::dummynetAnchor: return QStringLiteral("dummynet-anchor");
    }
    return {};
}
