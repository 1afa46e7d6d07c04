#include "PurgeAtStart.h"

#include "model/logdb/LogQueries.h"
#include "model/store/ConfigurationFile.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>

namespace {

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
    return sysPath(kDefaultConfigurationPath);
}

void PurgeAtStart::purgeAtStart() const
{
    // The configurator's own reader: the daemon keeps no copy of the format.
    const ConfigurationObjects read = readConfigurationFile(configurationPath());
    if (read) {
        for (const QVariant &entry : read.objects) {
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
