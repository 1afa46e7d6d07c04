/*
 * Checks the shape of a ports-info entry before making a table row of it, and filters an answer
 * against the services in the inbound and hidden container lists.
 */
#include "configurator/engine/panes/TRVOpenPort.h"

#include "configurator/engine/process/Globals.h"
#include "model/TRVInboundContainer.h"
#include "model/TextUtilities.h"

#include <QStringList>

namespace {

bool coveredByManagedService(qint64 port)
{
    for (const auto *list : {&allInboundContainers(), &allHiddenContainers()})
        for (const auto &container : *list)
            if (container && container->service && container->service->includesPort(port))
                return true;
    return false;
}

} // namespace

std::optional<TRVOpenPort> TRVOpenPort::make(const QString &port, const QVariant &info)
{
    // The type is tested before converting, so a value that is not a list is refused rather than
    // converted.
    if (info.typeId() != QMetaType::QVariantList && info.typeId() != QMetaType::QStringList)
        return std::nullopt;
    const QVariantList values = info.toList();
    if (values.size() != 2)
        return std::nullopt;
    for (const QVariant &v : values)
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
    // Port "22" with "/usr/sbin/sshd" and "412" gives process "sshd" and pid "(412)".
    TRVOpenPort record;
    record.port = port;
    record.path = values[0].toString();
    record.pid = QLatin1Char('(') + values[1].toString() + QLatin1Char(')');
    record.process = record.path.section(QLatin1Char('/'), -1);
    record.portname = portNames().value(port);
    return record;
}

QVariantMap removeManagedPorts(const QVariantMap &portsInfo)
{
    QVariantMap result = portsInfo;
    // Walks the input while removing from the copy, so the iterator stays valid.
    for (auto it = portsInfo.cbegin(); it != portsInfo.cend(); ++it)
        if (const std::optional<qint64> port = wholeInteger(it.key()); port && coveredByManagedService(*port))
            result.remove(it.key());
    return result;
}
