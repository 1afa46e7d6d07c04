#pragma once
#include "TRVAddressesContainer.h"

#include <QVariantMap>

class FirewallModel;
#include <optional>

// How rule containers name the groups, lists and nations they use: in rules
// by PF table, in stored dictionaries by reference to the library objects.

// A group's, a list's or a nation's table name; the empty text for any
// other kind.
QString pfTableOf(const TRVAddressesContainer &container);

// The stored form of a used container: a group's or a list's full
// dictionary, a nation's two-key reference ({"_NATION_ISO_CODE_",
// "tarvoClassName"}); nothing for other kinds.
std::optional<QVariantMap> addressContainerReference(const TRVAddressesContainer::Ptr &container);

// The library object a stored reference names, by "tarvoClassName":
// "TRVGroup" by "name" among the model's groups, "TRVList" by "name" among
// its lists, "TRVNation" by "_NATION_ISO_CODE_" among its nations; the first
// match, or nullptr.
TRVAddressesContainer::Ptr addressContainerFromReference(const QVariantMap &reference, const FirewallModel &model);

// The model's first group of exactly this name, or nullptr.
TRVAddressesContainer::Ptr libraryGroupNamed(const QString &name, const FirewallModel &model);
