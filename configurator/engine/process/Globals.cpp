#include "configurator/engine/process/Globals.h"

#include "model/logs/TRVLog.h"
#include "model/logs/TRVSQLQuery.h"

#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/TRVSystemUser.h"

UserDefaults &userDefaults()
{
    return UserDefaults::standard();
}

std::atomic<bool> &configurationLoaded()
{
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool> &hideMainWindowAtStart()
{
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool> &selectInboundSectionAtStart()
{
    static std::atomic<bool> flag{false};
    return flag;
}

#define TARVO_GLOBAL(name, ...)      \
    __VA_ARGS__ &name()              \
    {                                \
        static __VA_ARGS__ value;    \
        return value;                \
    }

TARVO_GLOBAL(fileObservers, QList<std::shared_ptr<TRVFileObserver>>)
TARVO_GLOBAL(groupsClipboard, QList<std::shared_ptr<TRVObject>>)
TARVO_GLOBAL(portNames, QHash<QString, QString>)
TARVO_GLOBAL(helpEntries, QHash<QString, QStringList>)
TARVO_GLOBAL(userNameCache, QHash<qlonglong, QString>)
TARVO_GLOBAL(pendingBlockListAddresses, QStringList)

TARVO_GLOBAL(lastRuntimeData, std::optional<QVariantList>)

#undef TARVO_GLOBAL

QString &runtimeBrowserPath()
{
    static QString path = QStringLiteral("/");
    return path;
}

const QUrl &pfLogDatabaseURL()
{
    static const QUrl url = QUrl::fromLocalFile(sysPath(QStringLiteral("/var/log/pf.db")));
    return url;
}

const TRVSQLQuery &sqlQuery()
{
    static const TRVSQLQuery query(pfLogDatabaseURL().toLocalFile());
    return query;
}

void useConfiguratorTablesForLogRecords()
{
    TRVLog::environment().portNames = &portNames();
    TRVLog::environment().uidNameCache = &userNameCache();
    TRVLog::environment().systemUsers = &allSystemUsers();
}
