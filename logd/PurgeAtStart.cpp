#include "PurgeAtStart.h"

#include "KeyedArchive.h"
#include "PropertyList.h"
#include "SysPath.h"
#include "SystemLog.h"
#include "db/LogQueries.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

bool isTextKeyedMap(const QVariant &value)
{
    // Property-list dictionaries always have text keys here.
    return value.typeId() == QMetaType::QVariantMap;
}

std::optional<qlonglong> integerValue(const QVariantMap &object, const QString &key)
{
    const QVariant value = object.value(key);
    if (!value.isValid() || !PropertyList::isIntegerType(value.typeId()))
        return std::nullopt;
    return value.toLongLong();
}

} // namespace

PurgeAtStart::PurgeAtStart(Clock clock, QString databasePath)
    : m_clock(std::move(clock)), m_databasePath(databasePath.isEmpty() ? logDatabasePath() : std::move(databasePath))
{
}

double PurgeAtStart::wallClock()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString PurgeAtStart::configurationPath()
{
    return sysPath(QStringLiteral("/Library/Application Support/Tarvo/Configuration/tarvo.conf"));
}

std::optional<QVariantList> PurgeAtStart::readConfigurationObjects(const QVariantList &root)
{
    if (root.isEmpty())
        return std::nullopt;
    for (const QVariant &entry : root)
        if (!isTextKeyedMap(entry))
            return std::nullopt;
    const QVariant data = root.first().toMap().value(QStringLiteral("TarvoConfiguration"));
    if (data.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const std::optional<QVariant> objects = KeyedArchive::unarchive(data.toByteArray());
    if (!objects || objects->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = objects->toList();
    for (const QVariant &object : list)
        if (!isTextKeyedMap(object))
            return std::nullopt;
    return list;
}

void PurgeAtStart::purgeAtStart() const
{
    const QString path = configurationPath();
    std::optional<QVariant> root;
    if (QFileInfo::exists(path))
        root = PropertyList::readFile(path);
    std::optional<QVariantList> objects;
    if (root && root->typeId() == QMetaType::QVariantList)
        objects = readConfigurationObjects(root->toList());
    if (objects) {
        for (const QVariant &entry : *objects) {
            const QVariantMap object = entry.toMap();
            const QVariant className = object.value(QStringLiteral("tarvoClassName"));
            if (className.typeId() != QMetaType::QString || className.toString() != QLatin1String("TRVPreferences"))
                continue;
            const QVariant purgeRows = object.value(QStringLiteral("log_purgeRows"));
            const std::optional<qlonglong> unit = integerValue(object, QStringLiteral("log_purgeUnit"));
            const std::optional<qlonglong> time = integerValue(object, QStringLiteral("log_purgeTime"));
            if (purgeRows.typeId() != QMetaType::Bool || !purgeRows.toBool() || !unit || (*unit != 0 && *unit != 1)
                || !time || *time < 1 || *time > 366)
                continue;
            const double unitSeconds = *unit == 0 ? 86400.0 : 2592000.0;
            const double endDate = m_clock() - double(*time) * unitSeconds;
            printLine(QStringLiteral("purge pf log db: deleting rows older than %1 %2 (%3, epoch: %4) ...")
                          .arg(*time)
                          .arg(*unit == 0 ? QStringLiteral("days") : QStringLiteral("months"))
                          .arg(LogQueries::formatRecordDate(endDate))
                          .arg(LogQueries::decimalText(endDate)));
            LogQueries(m_databasePath).purgeRows(endDate);
            return;
        }
    }
    printLine(QStringLiteral("no purge"));
}
