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
// PF switched on or off; nothing while the user silenced these.
std::optional<TrayMessage> buildPFStatusNotification(bool enabled, bool silenced);

} // namespace menulet
