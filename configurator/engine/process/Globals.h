#pragma once
// The configurator's process-wide state, by concern: the firewall model and
// its preferences (model/state), the in-application notifications, the serial
// queues, and below the engine's own launch state
// and tables. Every variable is created on first use (safely from any
// thread, exactly once) and lives until the process ends.
#include "configurator/engine/process/SerialQueues.h"
#include "model/state/AppNotifications.h"
#include "model/state/FirewallModel.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <atomic>
#include <memory>
#include <optional>

class UserDefaults;
class TRVObject;
class TRVFileObserver;
class URLSession;

UserDefaults &userDefaults();

// Set once a configuration file has been loaded; quitting saves only then.
std::atomic<bool> &configurationLoaded();

// Launch state: the application delegate sets it from the launch arguments,
// the start-up sequence reads it.
std::atomic<bool> &hideMainWindowAtStart();          // "doNotShowMainWindowOnStartup"
std::atomic<bool> &selectInboundSectionAtStart();    // "selectInboundRulesSection"
QStringList &pendingBlockListAddresses();            // the texts after "blacklist"

// The runtime rules browser's: the path of the latest navigation in any
// browser ("/" at start; new browsers open there) and the latest runtime-data
// reply any browser received (none until the first). Main thread only.
QString &runtimeBrowserPath();
std::optional<QVariantList> &lastRuntimeData();

// The engine's own lists; the model's are in model/state/FirewallModel.h.
QList<std::shared_ptr<TRVFileObserver>> &fileObservers();
// Copied group entries; nothing fills it in this version.
QList<std::shared_ptr<TRVObject>> &groupsClipboard();

// Tables.
QHash<QString, QString> &portNames();           // "22" -> "ssh"
QHash<QString, QStringList> &helpEntries();
QHash<qlonglong, QString> &userNameCache();      // uid -> user name

// The process's download session (remote lists, the registry files). Its
// network thread ends when the process does.
const std::shared_ptr<URLSession> &urlSession();


class TRVOpenPortsMonitor;
// The one open-ports monitor, polling every 2 seconds once started.
TRVOpenPortsMonitor &openPortsMonitor();
