/*
 * Supplies the groups built in code and the services read from a property list. Groups go straight
 * into the given model, while services are only returned, leaving the caller to place them.
 */
#include "BuiltInDefaults.h"

#include "TRVGroup.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"

void builtInGroups(FirewallModel &model)
{
    struct Default {
        QString name;
        QStringList addresses;
    };
    const Default defaults[] = {
        {QStringLiteral("Everyone"), {QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")}},
        {QStringLiteral("192.168-net"), {QStringLiteral("192.168.0.0/16")}},
        {QStringLiteral("10-net"), {QStringLiteral("10.0.0.0/8")}},
        {QStringLiteral("172.16-net"), {QStringLiteral("172.16.0.0/12")}},
        {kAllLocalNetsGroupName,
         {QStringLiteral("10.0.0.0/8"), QStringLiteral("172.16.0.0/12"), QStringLiteral("192.168.0.0/16"),
          QStringLiteral("169.254.0.0/16"), QStringLiteral("fe80::/10")}},
        {QStringLiteral("ipv6-local-nets"), {QStringLiteral("fe80::/10")}},
    };
    // Each call appends all six again, so a second call on one model adds duplicates, and a lookup
    // by name then finds the earlier one.
    for (const Default &d : defaults) {
        const TRVGroup::Ptr group = TRVGroup::make(model, d.name, d.addresses, true, std::nullopt);
        model.groups.append(group);
    }
}

std::optional<QList<TRVService::Ptr>> loadServicesLibrary(const QString &path, QString *error)
{
    const std::optional<QVariant> root = PropertyList::readFile(path, error);
    if (!root)
        return std::nullopt;
    QList<TRVService::Ptr> services;
    // This path writes nothing to *error, since the file itself was read.
    if (root->typeId() != QMetaType::QVariantList)
        return services;
    const QVariantList entries = root->toList();
    services.reserve(entries.size());
    for (const QVariant &entry : entries) {
        // A bad element costs only itself: in an array of three whose second is a text, the first
        // and third are still tried.
        if (entry.typeId() != QMetaType::QVariantMap) {
            systemLog(LOG_WARNING, QStringLiteral("WARNING: a service library entry is not a dictionary and was "
                                                  "left out"));
            continue;
        }
        // Null results are dropped, so the returned list holds no null pointers.
        if (TRVService::Ptr service = TRVService::fromLibraryEntry(entry.toMap()))
            services.append(service);
    }
    return services;
}
