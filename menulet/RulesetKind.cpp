/*
 * Sorts the text of PF's filter rules into a kind by the anchor lines it holds, and gives each
 * kind its wording for the menu. The two functions meet only in the kind's number, so a new kind
 * without a case of its own would read as unknown.
 */
#include "menulet/RulesetKind.h"

#include <QVariantMap>

namespace menulet {

std::optional<int> classifyRuleset(const QVariantList &reply)
{
    // A short reply, or another type at index 2, yields no kind, which callers must keep apart
    // from kRulesetEmpty.
    if (reply.size() < 3 || reply.at(2).typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap rules = reply.at(2).toMap();
    const QVariant out = rules.value(QStringLiteral("stdOut"));
    if (out.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString listing = out.toString();
    // The options anchor decides first: a 2.x ruleset holds both lines.
    if (listing.contains(QStringLiteral("anchor \"tarvo.options\" all label \"Options Rules\"")))
        return kRulesetTarvo2;
    if (listing.contains(QStringLiteral("anchor \"tarvo.inbound\" all label \"Inbound\"")))
        return kRulesetTarvo1;
    // Only a listing without a single character is empty; a lone line break already makes it
    // unknown.
    if (listing.isEmpty())
        return kRulesetEmpty;
    return kRulesetUnknown;
}

StatusTexts statusTexts(int kind)
{
    switch (kind) {
    case kRulesetDisabled:
        return {QStringLiteral("PF is disabled"), QStringLiteral("Enable PF")};
    case kRulesetEmpty:
        return {QStringLiteral("PF is enabled using an empty ruleset"), QStringLiteral("Disable PF")};
    case kRulesetTarvo1:
        return {QStringLiteral("PF is enabled using a Tarvo 1.x ruleset"), QStringLiteral("Disable PF")};
    case kRulesetTarvo2:
        return {QStringLiteral("PF is enabled using a Tarvo 2.x ruleset"), QStringLiteral("Disable PF")};
    default:
        return {QStringLiteral("PF is enabled using an unknown ruleset"), QStringLiteral("Disable PF")};
    }
}

} // namespace menulet
