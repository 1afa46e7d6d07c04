/*
 * Keeps the process-wide state behind accessor functions, mostly as function-local statics, so an
 * object is built at its first use and the order in which source files are initialised does not
 * matter. Macros repeat the pattern for plain lists and tables, for observed lists and for queues.
 * The observed lists are built with postNeedsUpdate as their callback, so a change to a container
 * reaches the notification center unless the assistant flag is set. The registries are hashes of
 * shared pointers.
 */
#include "Globals.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserDefaults.h"

NotificationCenter &appNotificationCenter()
{
    static NotificationCenter center;
    return center;
}

void postNeedsUpdate()
{
    // The flag is read at each call, and a post made while it is set is dropped, not queued.
    // Observers that need to catch up afterwards need a new post once the flag is cleared.
    if (assistantRunning())
        return;
    appNotificationCenter().post(kTarvoNeedsUpdate);
}

UserDefaults &userDefaults()
{
    return UserDefaults::standard();
}

std::atomic<bool> &assistantRunning()
{
    static std::atomic<bool> flag{false};
    return flag;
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

// The type comes last and is variadic because a type such as QHash<QString, QString> contains a
// comma, which the preprocessor takes for an argument separator.
#define TARVO_GLOBAL(name, ...)      \
    __VA_ARGS__ &name()              \
    {                                \
        static __VA_ARGS__ value;    \
        return value;                \
    }

TARVO_GLOBAL(allNations, QList<std::shared_ptr<TRVNation>>)
TARVO_GLOBAL(allGroups, QList<std::shared_ptr<TRVGroup>>)
TARVO_GLOBAL(allLists, QList<std::shared_ptr<TRVList>>)
TARVO_GLOBAL(allServices, QList<std::shared_ptr<TRVService>>)
TARVO_GLOBAL(allBaseRuleContainers, QList<std::shared_ptr<TRVBaseRuleContainer>>)
TARVO_GLOBAL(allPipes, QList<std::shared_ptr<TRVPipe>>)
TARVO_GLOBAL(allSystemUsers, QList<std::shared_ptr<TRVSystemUser>>)
TARVO_GLOBAL(fileObservers, QList<std::shared_ptr<TRVFileObserver>>)
TARVO_GLOBAL(allHostsRecords, QList<std::shared_ptr<TRVHostsRecord>>)
TARVO_GLOBAL(groupsClipboard, QList<std::shared_ptr<TRVObject>>)
TARVO_GLOBAL(portNames, QHash<QString, QString>)
TARVO_GLOBAL(helpEntries, QHash<QString, QStringList>)
TARVO_GLOBAL(userNameCache, QHash<qlonglong, QString>)
TARVO_GLOBAL(pendingBlockListAddresses, QStringList)
TARVO_GLOBAL(windowControllers, ObjectRegistry)
TARVO_GLOBAL(views, ObjectRegistry)

#undef TARVO_GLOBAL

#define TARVO_OBSERVED_LIST(Type, name)          \
    ObservedList<Type> &name()                   \
    {                                            \
        static ObservedList<Type> list(postNeedsUpdate); \
        return list;                             \
    }

TARVO_OBSERVED_LIST(TRVInboundContainer, allInboundContainers)
TARVO_OBSERVED_LIST(TRVOutboundContainer, allOutboundContainers)
TARVO_OBSERVED_LIST(TRVCustomContainer, allCustomContainers)
TARVO_OBSERVED_LIST(TRVNATContainer, allNATContainers)
TARVO_OBSERVED_LIST(TRVInboundContainer, allHiddenContainers)

#undef TARVO_OBSERVED_LIST

#define TARVO_QUEUE(name, label)                                       \
    DispatchQueue &name()                                              \
    {                                                                  \
        static const std::shared_ptr<DispatchQueue> queue =            \
            DispatchQueue::create(QStringLiteral(label));              \
        return *queue;                                                 \
    }

TARVO_QUEUE(mainOpQueue, "mainOpQueue")
TARVO_QUEUE(reverseQueue, "ReverseQueue")
TARVO_QUEUE(xpcQueue, "xpcQueue")
TARVO_QUEUE(mainSelectionQueue, "mainSelectionQueue")
TARVO_QUEUE(pfControlQueue, "pfControlQueue")
TARVO_QUEUE(openPortsQueue, "openPortsQueue")
TARVO_QUEUE(tipsQueue, "tipsQueue")
TARVO_QUEUE(searchQueue, "searchQueue")
TARVO_QUEUE(hostsFileQueue, "hostsFileQueue")

#undef TARVO_QUEUE

void ObjectRegistry::store(const QString &key, std::shared_ptr<QObject> object)
{
    // Under a used key the registry gives up its reference to the former object, which is
    // destroyed here if nobody else holds one.
    m_objects.insert(key, std::move(object));
}

std::shared_ptr<QObject> ObjectRegistry::lookup(const QString &key) const
{
    // An unknown key yields a default-made, and so null, pointer; the typed lookup passes it
    // through its cast unchanged.
    return m_objects.value(key);
}

void ObjectRegistry::remove(const QString &key)
{
    m_objects.remove(key);
}

const QUrl &pfLogDatabaseURL()
{
    // sysPath() is applied once, at the first call, so a system root changed later does not alter
    // this URL.
    static const QUrl url = QUrl::fromLocalFile(sysPath(QStringLiteral("/var/log/pf.db")));
    return url;
}
