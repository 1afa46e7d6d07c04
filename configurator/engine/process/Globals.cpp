/*
 * Holds process-wide state in function-local statics, each created by the first call of its
 * accessor and handed out by reference, so all callers share one object. Creation happens once
 * even with several threads, but later changes to the lists and tables are not locked here.
 */
#include "configurator/engine/process/Globals.h"

#include "model/URLSession.h"

#include "platform/foundation/ProcessEnd.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdlib>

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

// The type is taken as variadic arguments because one such as QHash<QString, QString> contains a
// comma, which would otherwise split it into two macro arguments.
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

const std::shared_ptr<URLSession> &urlSession()
{
    // Never destroyed (the process model's lists hold it to the end); the
    // network thread is stopped before the library's own statics go away.
    static const std::shared_ptr<URLSession> *session = [] {
        auto *made = new std::shared_ptr<URLSession>(std::make_shared<URLSession>());
        // The handler reads the static `session` when it runs, not when it is registered, so the
        // pointer is already set by then.
        ProcessEnd::atEnd([] { (*session)->invalidateAndCancel(); });
        return made;
    }();
    return *session;
}


