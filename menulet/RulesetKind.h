#pragma once
#include <QString>
#include <QVariantList>
#include <optional>

namespace menulet {

// What the status line says PF has loaded, worked out from the runtime
// listings of the main ruleset each time the menu opens.
inline constexpr int kRulesetDisabled = -1;
inline constexpr int kRulesetEmpty = 0;
inline constexpr int kRulesetTarvo1 = 1;
inline constexpr int kRulesetTarvo2 = 2;
inline constexpr int kRulesetUnknown = 999999;

// The kind of the helper's four listings (NAT, dummynet, filter rules,
// tables); nothing when the filter-rule listing is missing, so the status
// line keeps its last text.
std::optional<int> classifyRuleset(const QVariantList &reply);

struct StatusTexts {
    QString statusLine;
    QString toggleTitle;
    bool operator==(const StatusTexts &) const = default;
};
StatusTexts statusTexts(int kind);

} // namespace menulet
