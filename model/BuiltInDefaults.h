#pragma once
#include "TRVService.h"

#include <QList>
#include <QString>
#include <optional>

// The objects every configuration starts from and none stores.

class FirewallModel;

// The six default groups, appended to the model's groups in their fixed order ("Everyone", "192.168-net",
// "10-net", "172.16-net", "all-local-nets", "ipv6-local-nets"). Existing
// groups of the same names are not looked for.
void builtInGroups(FirewallModel &model);

// The built-in group of every local network. Its name is a PF table name as
// it stands, so the outbound "Always pass LAN" rule names its table with it.
inline const QString kAllLocalNetsGroupName = QStringLiteral("all-local-nets");

// The library services of the property list at `path` (the configurator's
// "servicesLibrary.plist"), in file order. A file that cannot be read or
// parsed answers nullopt with the reason in *error; a root other than an
// array answers an empty list; an array element that is no dictionary or
// lacks a required key is left out with a warning.
std::optional<QList<TRVService::Ptr>> loadServicesLibrary(const QString &path, QString *error = nullptr);

// The library resource's file name.
inline const QString kServicesLibraryFileName = QStringLiteral("servicesLibrary.plist");
