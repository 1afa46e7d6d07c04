#pragma once
#include "NotificationCenter.h"
#include "ObservedList.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <memory>

class DispatchQueue;
class UserDefaults;
class TRVObject;

// Model classes that live in their own files; the lists below only hold them.
class TRVNation;
class TRVGroup;
class TRVList;
class TRVService;
class TRVBaseRuleContainer;
class TRVInboundContainer;
class TRVOutboundContainer;
class TRVCustomContainer;
class TRVNATContainer;
class TRVPipe;
class TRVSystemUser;
class TRVFileObserver;
class TRVHostsRecord;

// The configurator's process-wide state. Every variable is created on first
// use (safely from any thread, exactly once) and lives until the process
// ends. Lists, tables and registries have no lock: the model lists are
// rebuilt and collected on "mainOpQueue" only and otherwise changed on the
// main thread.

// In-application notifications: "tarvoNeedsUpdate" and "openPorts".
NotificationCenter &appNotificationCenter();
inline const QString kTarvoNeedsUpdate = QStringLiteral("tarvoNeedsUpdate");
inline const QString kOpenPorts = QStringLiteral("openPorts");
// Posts "tarvoNeedsUpdate" unless the assistant is building a configuration.
void postNeedsUpdate();

UserDefaults &userDefaults();

// Set while the first-run assistant builds a configuration; silences
// postNeedsUpdate and the container lists' change reports.
std::atomic<bool> &assistantRunning();
// Set once a configuration file has been loaded; quitting saves only then.
std::atomic<bool> &configurationLoaded();

// Launch state: the application delegate sets it from the launch arguments,
// the start-up sequence reads it.
std::atomic<bool> &hideMainWindowAtStart();          // "doNotShowMainWindowOnStartup"
std::atomic<bool> &selectInboundSectionAtStart();    // "selectInboundRulesSection"
QStringList &pendingBlockListAddresses();            // the texts after "blacklist"

// Model lists.
QList<std::shared_ptr<TRVNation>> &allNations();
QList<std::shared_ptr<TRVGroup>> &allGroups();
QList<std::shared_ptr<TRVList>> &allLists();
QList<std::shared_ptr<TRVService>> &allServices();
QList<std::shared_ptr<TRVBaseRuleContainer>> &allBaseRuleContainers();
QList<std::shared_ptr<TRVPipe>> &allPipes();
QList<std::shared_ptr<TRVSystemUser>> &allSystemUsers();
QList<std::shared_ptr<TRVFileObserver>> &fileObservers();
QList<std::shared_ptr<TRVHostsRecord>> &allHostsRecords();
// Copied group entries; nothing fills it in this version.
QList<std::shared_ptr<TRVObject>> &groupsClipboard();

// The five container lists report every change with postNeedsUpdate().
ObservedList<TRVInboundContainer> &allInboundContainers();
ObservedList<TRVOutboundContainer> &allOutboundContainers();
ObservedList<TRVCustomContainer> &allCustomContainers();
ObservedList<TRVNATContainer> &allNATContainers();
// Hidden (port-knocking) services are inbound containers too.
ObservedList<TRVInboundContainer> &allHiddenContainers();

// Tables.
QHash<QString, QString> &portNames();           // "22" -> "ssh"
QHash<QString, QStringList> &helpEntries();
QHash<qlonglong, QString> &userNameCache();      // uid -> user name

// Registries through which panes find each other's controllers by fixed
// keys ("main", "ruleEditor", "rightview", "maincontrolview", ...). They
// hold strong references; storing under a used key replaces the entry.
class ObjectRegistry {
public:
    void store(const QString &key, std::shared_ptr<QObject> object);
    std::shared_ptr<QObject> lookup(const QString &key) const;
    // The object under the key when it is of class T, else nullptr.
    template <class T>
    std::shared_ptr<T> lookup(const QString &key) const
    {
        return std::dynamic_pointer_cast<T>(lookup(key));
    }
    void remove(const QString &key);
    bool contains(const QString &key) const { return m_objects.contains(key); }

private:
    QHash<QString, std::shared_ptr<QObject>> m_objects;
};
ObjectRegistry &windowControllers();
ObjectRegistry &views();

// Serial queues, each labelled with its own name.
DispatchQueue &mainOpQueue();
DispatchQueue &reverseQueue();       // "ReverseQueue"
DispatchQueue &xpcQueue();
DispatchQueue &mainSelectionQueue();
DispatchQueue &pfControlQueue();
DispatchQueue &openPortsQueue();
DispatchQueue &tipsQueue();
DispatchQueue &searchQueue();
DispatchQueue &hostsFileQueue();

// Where the generated PF files live, with its trailing slash, as written
// into the ruleset ("/etc/tarvo/"); map it with sysPath() to touch files.
inline const QString workingDirectory = QStringLiteral("/etc/tarvo/");
// The PF log database of the runtime log views, inside the system root.
const QUrl &pfLogDatabaseURL();
