#pragma once
#include <QString>
#include <QVariantMap>
#include <optional>

namespace menulet {

// A notice as the tray shows it: the balloon's title, its body (subtitle
// and informative text, one per line) and the name of its image.
struct TrayMessage {
    QString title;
    QString body;
    QString iconName;
    bool operator==(const TrayMessage &) const = default;
};

// A logged connection the daemon pushed (its record's "ACTION", "SRCIP" and
// "DSTPORT"); none for a damaged record (see logRecordFromDictionary).
std::optional<TrayMessage> buildConnectionNotification(const QVariantMap &record);
// PF switched on or off; nothing while the user silenced these. PF switched
// on says what the menu's status line says of the ruleset it runs
// (RulesetKind.h): with an empty or unknown one it is not "set up to prevent
// unauthorized connections"; with none known, the suite's text.
std::optional<TrayMessage> buildPFStatusNotification(bool enabled, bool silenced,
                                                     std::optional<int> rulesetKind = std::nullopt);

} // namespace menulet
