/*
 * Deletes log rows that have outlived the retention set in the configuration file. purgeAtStart()
 * reads the setting, subtracts the age from the clock and hands the resulting date to LogQueries.
 */
#include "PurgeAtStart.h"

#include "model/logdb/LogQueries.h"
#include "model/store/ConfigurationView.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>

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
    // The setting as the configurator reads it: the daemon keeps no copy of
    // the format.
    const ConfigurationView configuration = ConfigurationView::read(configurationPath());
    const LogPurgeSetting purge = configuration.logPurge();
    // An unreadable configuration counts as having no age, so nothing is deleted on a guess.
    const std::optional<double> age = configuration ? purge.maximumAge() : std::nullopt;
    if (!age) {
        printLine(QStringLiteral("no purge"));
        return;
    }
    // Both values are in seconds: at 1000000 with an age of 86400, the limit is 913600.
    const double endDate = m_clock() - *age;
    printLine(QStringLiteral("purge pf log db: deleting rows older than %1 %2 (%3, epoch: %4) ...")
                  .arg(purge.time)
                  .arg(purge.unit == 0 ? QStringLiteral("days") : QStringLiteral("months"))
                  .arg(LogQueries::formatRecordDate(endDate))
                  .arg(LogQueries::decimalText(endDate)));
    // An empty path given to the constructor has already been replaced by logDatabasePath().
    LogQueries(m_databasePath).purgeRows(endDate);
}
