#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>

class FirewallModel;
class TRVGroup;
class TRVService;

// The library in which the 1.x versions kept the user's groups and services:
// a root array of "TVGroup" and "TVService" entries, read for an import only
// (nothing writes this format any more).

// The custom groups and services found in a 1.x library, in file order; not
// yet part of any model.
struct TVLegacyObjects {
    QList<std::shared_ptr<TRVGroup>> groups;
    QList<std::shared_ptr<TRVService>> services;
};

// A custom, non-country 1.x group entry other than "blocked-hosts".
bool isLegacyCustomGroup(const QVariant &entry);
// A custom 1.x service entry.
bool isLegacyCustomService(const QVariant &entry);

// The port texts a 1.x "servicePorts" text carries: single ports from 1 to
// 65535 and increasing "low:high" ranges, as written, each text once.
QStringList legacyServicePorts(const QString &servicePorts);

// The custom groups and services of a library's root array. Services whose
// name is already in the model's are left out here; groups are checked
// against its groups only when they are appended. The model is not changed.
TVLegacyObjects readLegacyLibrary(const QVariantList &root, const FirewallModel &model);
// The same from a file in any property-list encoding; a file that cannot be
// read, or whose root is no array, gives two empty lists.
TVLegacyObjects readLegacyLibraryFile(const QString &path, const FirewallModel &model);
