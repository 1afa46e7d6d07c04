#include "AddressContainerLinks.h"

#include "DictionaryValues.h"
#include "TRVGroup.h"
#include "TRVNation.h"
#include "configurator/engine/Globals.h"

// Address lists arrive with their own class; until then no container is one.
namespace {
bool isAddressList(const TRVAddressesContainer &)
{
    return false;
}
std::optional<QVariantMap> listDictionary(const TRVAddressesContainer &)
{
    return std::nullopt;
}
TRVAddressesContainer::Ptr libraryListNamed(const QString &)
{
    return nullptr;
}
} // namespace

QString pfTableOf(const TRVAddressesContainer &container)
{
    if (dynamic_cast<const TRVGroup *>(&container))
        return container.name;
    if (const auto *nation = dynamic_cast<const TRVNation *>(&container))
        return nation->pfTableName();
    if (isAddressList(container))
        return container.tableName;
    return QString();
}

std::optional<QVariantMap> addressContainerReference(const TRVAddressesContainer::Ptr &container)
{
    if (!container)
        return std::nullopt;
    if (const auto *group = dynamic_cast<const TRVGroup *>(container.get()))
        return group->toDictionary();
    if (const auto *nation = dynamic_cast<const TRVNation *>(container.get())) {
        return QVariantMap{{QStringLiteral("_NATION_ISO_CODE_"), nation->isoName},
                           {QStringLiteral("tarvoClassName"), QStringLiteral("TRVNation")}};
    }
    if (isAddressList(*container))
        return listDictionary(*container);
    return std::nullopt;
}

TRVAddressesContainer::Ptr libraryGroupNamed(const QString &name)
{
    for (const TRVGroup::Ptr &group : allGroups()) {
        if (group && group->name == name)
            return group;
    }
    return nullptr;
}

TRVAddressesContainer::Ptr addressContainerFromReference(const QVariantMap &reference)
{
    using namespace DictionaryValues;
    const std::optional<QString> className = text(reference, QStringLiteral("tarvoClassName"));
    if (!className)
        return nullptr;
    if (*className == QLatin1String("TRVGroup")) {
        const std::optional<QString> name = text(reference, QStringLiteral("name"));
        return name ? libraryGroupNamed(*name) : nullptr;
    }
    if (*className == QLatin1String("TRVList")) {
        const std::optional<QString> name = text(reference, QStringLiteral("name"));
        return name ? libraryListNamed(*name) : nullptr;
    }
    if (*className == QLatin1String("TRVNation")) {
        const std::optional<QString> code = text(reference, QStringLiteral("_NATION_ISO_CODE_"));
        if (!code)
            return nullptr;
        for (const TRVNation::Ptr &nation : allNations()) {
            if (nation && nation->isoName == *code)
                return nation;
        }
    }
    return nullptr;
}
