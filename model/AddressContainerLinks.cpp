/*
 * Converts address containers to the names that rules and stored dictionaries use, and finds the
 * library objects again from those names. On the way out the kind is told by dynamic_cast, on the
 * way back by the stored class text. Lookups walk the model's lists in order and leave the model
 * unchanged, so a reference whose object was renamed or removed finds nothing.
 */
#include "AddressContainerLinks.h"

#include "DictionaryValues.h"
#include "TRVGroup.h"
#include "TRVList.h"
#include "TRVNation.h"
#include "model/state/FirewallModel.h"

namespace {

TRVAddressesContainer::Ptr libraryListNamed(const QString &name, const FirewallModel &model)
{
    for (const TRVList::Ptr &list : model.lists) {
        // Null entries are skipped, and names compare exactly, case included.
        if (list && list->name == name)
            return list;
    }
    return nullptr;
}

} // namespace

QString pfTableOf(const TRVAddressesContainer &container)
{
    if (dynamic_cast<const TRVGroup *>(&container))
        return container.tableName;
    // A nation's table name comes from pfTableName(), not from the tableName field that groups and
    // lists use.
    if (const auto *nation = dynamic_cast<const TRVNation *>(&container))
        return nation->pfTableName();
    if (dynamic_cast<const TRVList *>(&container))
        return container.tableName;
    return QString();
}

std::optional<QVariantMap> addressContainerReference(const TRVAddressesContainer::Ptr &container)
{
    if (!container)
        return std::nullopt;
    if (const auto *group = dynamic_cast<const TRVGroup *>(container.get()))
        return group->toDictionary();
    // Only the code is stored, so restoring it depends on model.nations holding that nation.
    if (const auto *nation = dynamic_cast<const TRVNation *>(container.get())) {
        return QVariantMap{{QStringLiteral("_NATION_ISO_CODE_"), nation->isoName},
                           {QStringLiteral("tarvoClassName"), QStringLiteral("TRVNation")}};
    }
    if (const auto *list = dynamic_cast<const TRVList *>(container.get()))
        return list->toDictionary();
    return std::nullopt;
}

TRVAddressesContainer::Ptr libraryGroupNamed(const QString &name, const FirewallModel &model)
{
    for (const TRVGroup::Ptr &group : model.groups) {
        if (group && group->name == name)
            return group;
    }
    return nullptr;
}

TRVAddressesContainer::Ptr addressContainerFromReference(const QVariantMap &reference, const FirewallModel &model)
{
    using namespace DictionaryValues;
    const std::optional<QString> className = text(reference, QStringLiteral("tarvoClassName"));
    if (!className)
        return nullptr;
    // Only the name is read from the stored dictionary; the result is the model's own group,
    // whatever else was stored.
    if (*className == QLatin1String("TRVGroup")) {
        const std::optional<QString> name = text(reference, QStringLiteral("name"));
        return name ? libraryGroupNamed(*name, model) : nullptr;
    }
    if (*className == QLatin1String("TRVList")) {
        const std::optional<QString> name = text(reference, QStringLiteral("name"));
        return name ? libraryListNamed(*name, model) : nullptr;
    }
    if (*className == QLatin1String("TRVNation")) {
        const std::optional<QString> code = text(reference, QStringLiteral("_NATION_ISO_CODE_"));
        if (!code)
            return nullptr;
        // With code "IT" this returns the first nation whose isoName is "IT"; "it" matches none
        // and falls through to nullptr, as an unknown class name does.
        for (const TRVNation::Ptr &nation : model.nations) {
            if (nation && nation->isoName == *code)
                return nation;
        }
    }
    return nullptr;
}
