/*
 * Picks the user's own services and groups out of a library's root array and turns them into
 * objects made against the given model. The file reader passes its array on to readLegacyLibrary,
 * which walks it twice, services first and groups second. In each pass a predicate on the stored
 * class and the default flag chooses the entries, then the type of each needed field is checked
 * before it is used. An entry that fails a check is skipped without a message, so one bad entry
 * does not cost the rest.
 */
#include "model/store/LegacyLibrary.h"

#include "model/DictionaryValues.h"
#include "model/TRVGroup.h"
#include "model/TRVService.h"
#include "model/store/ConfigurationCodec.h"
#include "platform/foundation/PropertyList.h"

#include <optional>

namespace {

// A decimal integer: an optional sign, then digits only.
std::optional<qlonglong> decimalInteger(const QString &text)
{
    const qsizetype digitsFrom = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    // Covers the empty text as well as a lone sign, which has a size of 1 and its digits from 1.
    if (text.size() == digitsFrom)
        return std::nullopt;
    // The digits are checked by hand because toLongLong ignores white space around a number: a tab
    // in front of "80" would otherwise pass.
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Too many digits for any port: not a usable number.
    return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

// A missing key gives an invalid QVariant, which is not a Bool, so absent is not the same as false
// here.
bool isFalseBool(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

} // namespace

bool isLegacyCustomGroup(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap group = entry.toMap();
    const QVariant nation = group.value(QStringLiteral("groupNation"));
    const QVariant name = group.value(QStringLiteral("groupName"));
    // The default flag must be there and be false, while the other two tests only exclude: an
    // entry without groupNation or with one of another type still counts as custom. A missing name
    // passes too and is caught later by readLegacyLibrary.
    return storedClassName(entry) == QStringLiteral("TVGroup") && isFalseBool(group.value(QStringLiteral("groupIsDefault"))) &&
           !(nation.typeId() == QMetaType::Bool && nation.toBool()) &&
           !(name.typeId() == QMetaType::QString && name.toString() == QStringLiteral("blocked-hosts"));
}

bool isLegacyCustomService(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    return storedClassName(entry) == QStringLiteral("TVService") &&
           isFalseBool(entry.toMap().value(QStringLiteral("serviceIsDefault")));
}

QStringList legacyServicePorts(const QString &servicePorts)
{
    QStringList ports;
    // Two spaces in a row give an empty token, which is neither a number nor holds a colon and so
    // drops out. For example "80 80 0 x 6000:6010 90:90" gives "80" and "6000:6010": the second 80
    // is a repeat, 0 is below 1, x is no number and 90:90 does not increase.
    for (const QString &token : servicePorts.split(QLatin1Char(' '))) {
        if (ports.contains(token))
            continue;
        if (const auto value = decimalInteger(token)) {
            if (*value >= 1 && *value <= 65535)
                ports.append(token);
            continue;
        }
        if (!token.contains(QLatin1Char(':')))
            continue;
        const QStringList parts = token.split(QLatin1Char(':'));
        // The colon found above guarantees at least two parts. An open end such as ":80" leaves an
        // empty part, which decimalInteger refuses.
        const auto low = decimalInteger(parts.at(0));
        const auto high = decimalInteger(parts.at(1));
        if (low && high && *high > *low)
            ports.append(token);
    }
    return ports;
}

TVLegacyObjects readLegacyLibrary(const QVariantList &root, const FirewallModel &model)
{
    TVLegacyObjects found;
    for (const QVariant &value : root) {
        if (!isLegacyCustomService(value))
            continue;
        const QVariantMap entry = value.toMap();
        const QVariant name = entry.value(QStringLiteral("serviceName"));
        const QVariant description = entry.value(QStringLiteral("serviceDescription"));
        const QVariant portsText = entry.value(QStringLiteral("servicePorts"));
        if (name.typeId() != QMetaType::QString || description.typeId() != QMetaType::QString ||
            portsText.typeId() != QMetaType::QString)
            continue;
        const QStringList ports = legacyServicePorts(portsText.toString());
        if (ports.isEmpty())
            continue;
        const QVariant protocol = entry.value(QStringLiteral("serviceProtocol"));
        if (protocol.typeId() != QMetaType::QString)
            continue;
        // Made only after the fields have passed their checks; a null result, as for a name the
        // model already has, skips the entry.
        TRVService::Ptr service = TRVService::makeCustom(model, name.toString());
        if (!service)
            continue;
        const QString proto = protocol.toString();
        // These two words stand for both transports; any other text, such as "tcp", becomes the
        // only protocol just as it is written.
        if (proto == QStringLiteral("all") || proto == QStringLiteral("vpn"))
            service->proto = {QStringLiteral("udp"), QStringLiteral("tcp")};
        else
            service->proto = {proto};
        service->ports = ports;
        service->descr = description.toString();
        found.services.append(service);
    }

    for (const QVariant &value : root) {
        if (!isLegacyCustomGroup(value))
            continue;
        const QVariantMap entry = value.toMap();
        const QVariant name = entry.value(QStringLiteral("groupName"));
        const QVariant addresses = entry.value(QStringLiteral("groupAddresses"));
        // The list is checked before toStringList, which would quietly turn entries of other types
        // into texts.
        if (name.typeId() != QMetaType::QString || !DictionaryValues::textList(addresses))
            continue;
        if (TRVGroup::Ptr group = TRVGroup::make(model, name.toString(), addresses.toStringList(), false, std::nullopt))
            found.groups.append(group);
    }
    return found;
}

TVLegacyObjects readLegacyLibraryFile(const QString &path, const FirewallModel &model)
{
    const std::optional<QVariant> root = PropertyList::readFile(path);
    if (!root || root->typeId() != QMetaType::QVariantList)
        return {};
    return readLegacyLibrary(root->toList(), model);
}
