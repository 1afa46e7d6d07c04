#pragma once
#include "model/LogNotificationPorts.h"
#include "model/state/FirewallModel.h"
#include "model/store/ConfigurationFile.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <optional>

// What the programs beside the configurator (the logging daemon, the
// companion) read of a configuration file, without building a model: each
// object read by the key names and rules the configurator's decode uses, so
// that they and the configurator read one file alike.

// A local list that follows its file: the helper refills the list's table
// when the file changes.
struct FollowedListFile {
    QString path;
    QString tableName;
    bool operator==(const FollowedListFile &) const = default;
};

// The purge of the log database at the logging daemon's start.
struct LogPurgeSetting {
    bool purgeRows = false;
    qlonglong time = 3;
    qlonglong unit = 1;   // 0 days, 1 months
    bool operator==(const LogPurgeSetting &) const = default;

    // Seconds in a unit the purge takes: a day, or a month of 30 days.
    static std::optional<double> unitSeconds(qlonglong unit);
    // How old the oldest rows kept are, in seconds: none when the purge is
    // off or its time (1 to 366) or unit is one it does not take.
    std::optional<double> maximumAge() const;
};

class ConfigurationView {
public:
    ConfigurationView() = default;
    explicit ConfigurationView(QVariantList objects);
    // The file at `path` (a real path); an unreadable file gives an empty
    // view with the fault.
    static ConfigurationView read(const QString &path);

    ConfigurationFault fault() const { return m_fault; }
    explicit operator bool() const { return m_fault == ConfigurationFault::none; }

    // The local lists that follow their file, in the file's order.
    QList<FollowedListFile> followedListFiles() const;
    // The ports whose logged connections the companion announces, as the
    // configurator sends them: from the inbound and outbound services.
    LogNotificationPorts logNotificationPorts() const;
    // The ports of the inbound and hidden services, as the configurator
    // posts them.
    QList<int> managedPorts() const;
    // The preferences as a decode sets them, from the values a new
    // configuration starts with.
    FirewallPreferences preferences() const;
    LogPurgeSetting logPurge() const;

private:
    QVariantList m_objects;
    ConfigurationFault m_fault = ConfigurationFault::none;
};
