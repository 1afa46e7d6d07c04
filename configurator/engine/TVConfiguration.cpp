/*
 * Reads and writes the configuration file and moves its contents into and out of the process-wide
 * model. The file is a property-list array whose first dictionary holds a keyed archive, and the
 * archive is a list of dictionaries tagged with class names. Loading unpacks and checks that list
 * before the model is emptied, then rebuilds the model class by class on mainOpQueue. Saving
 * collects the model on the same queue, archives it, adds descriptive keys and passes on the
 * bytes. The legacy import reads a flat, older layout and returns what it finds.
 */
#include "TVConfiguration.h"

#include "AppUtilities.h"
#include "ConfigurationPayload.h"
#include "Globals.h"
#include "HelperProxy.h"
#include "PFRecorddHelper.h"
#include "model/state/Preferences.h"
#include "ViewSeams.h"
#include "ui/common/AlertPresenter.h"
#include "XPCHelper.h"

#include "model/BuiltInDefaults.h"
#include "model/DictionaryValues.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVHostsRecord.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
// The tag inside an archived entry, with a small first letter. configurationFileRoot() writes a
// similar key with a capital letter into the outer dictionary; map keys are case-sensitive, so the
// two are distinct.
const QString kClassKey = QStringLiteral("tarvoClassName");
const QString kArchiveKey = QStringLiteral("TarvoConfiguration");

// An entry that is no map, has no tag or has a tag of another type gives an empty text, which
// matches none of the tags asked for here. The type is checked because toString() would also turn
// a number into text.
QString tagOf(const QVariant &entry)
{
    const QVariant tag = entry.toMap().value(kClassKey);
    return tag.typeId() == QMetaType::QString ? tag.toString() : QString();
}

// Every entry of `objects` tagged `tag`, in list order.
template <class F>
void forEachTagged(const QVariantList &objects, const QString &tag, F f)
{
    // Entries with other tags are passed over without a message. Calling this once per class, in a
    // chosen order, makes a load independent of how the classes are mixed in the file.
    for (const QVariant &entry : objects)
        if (tagOf(entry) == tag)
            f(entry.toMap());
}

QString servicesLibraryPath()
{
    const QString overridden = servicesLibraryPathOverride();
    if (!overridden.isEmpty())
        return overridden;
    return Bundle::main().pathForResource(kServicesLibraryFileName);
}

// A file's root array, or none when the file is no property-list array.
std::optional<QVariantList> readRootArray(const QString &path)
{
    const std::optional<QVariant> root = PropertyList::readFile(path);
    if (!root || root->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return root->toList();
}

void refreshIncludeRules()
{
    // first() needs a list that is not empty, so this check has to stay in front of it.
    if (allBaseRuleContainers().isEmpty())
        return;
    for (const TRVRule::Ptr &rule : allBaseRuleContainers().first()->rules) {
        if (rule->type != RuleType::include)
            continue;
        // The stored path and comment are overwritten at every load, so an include rule points to
        // "/etc/tarvo/tarvo.tables" whatever the file said. The text is refreshed last, once both
        // fields are set.
        rule->include = workingDirectory + QStringLiteral("tarvo.tables");
        rule->comment = QStringLiteral("Include groups and nation definition");
        rule->refreshText();
    }
}

// Makes sure that a main pass list and a main block list exist, pass list first. An empty model
// becomes [pass, block], a lone [block] becomes [pass, block], and [pass, other] becomes [pass,
// block, other].
void ensureMainLists()
{
    auto hasType = [](int type) {
        for (const TRVList::Ptr &list : allLists())
            if (list->type == type)
                return true;
        return false;
    };
    if (!hasType(TRVList::MainPassList))
        allLists().insert(0, TRVList::make(TRVList::MainPassList));
    // The step above leaves at least one list, so the index comes out as 1, right behind a pass
    // list just added; qMin keeps the insert inside the list in any case.
    if (!hasType(TRVList::MainBlockList))
        allLists().insert(qMin<qsizetype>(1, allLists().size()), TRVList::make(TRVList::MainBlockList));
    // Handles the case where both lists were stored the other way round: [block, pass] becomes
    // [pass, block].
    if (allLists().size() > 1 && allLists().at(1)->type == TRVList::MainPassList) {
        printLine(QStringLiteral("restoring main lists order..."));
        allLists().swapItemsAt(0, 1);
    }
}

// A modal alert with the one default button.
TRVAlert alertWithText(const QString &message, const QString &informativeText)
{
    TRVAlert alert;
    alert.message = message;
    alert.informativeText = informativeText;
    return alert;
}

// A decimal integer: an optional sign, then digits only.
std::optional<qlonglong> decimalInteger(const QString &text)
{
    const qsizetype digitsFrom = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    // Refuses an empty text (size 0, digits from 0) and a lone sign such as "-" (size 1, digits
    // from 1).
    if (text.size() == digitsFrom)
        return std::nullopt;
    // This is stricter than toLongLong(), which also accepts white space around the number.
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Too many digits for any port: not a usable number.
    return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

bool isFalseBool(const QVariant &value)
{
    // A missing key gives an invalid variant, and that converts to false as well; the type check
    // keeps it from passing for a stored false.
    return value.typeId() == QMetaType::Bool && !value.toBool();
}

// An absent description or location leaves its key out of the file, while an empty text is stored
// as an empty text.
void dictionaryWithProfileKeys(QVariantMap &file, const QString &name, const std::optional<QString> &description,
                               const std::optional<QString> &locationID)
{
    file.insert(QStringLiteral("profileName"), name);
    if (description)
        file.insert(QStringLiteral("profileDescription"), *description);
    if (locationID)
        file.insert(QStringLiteral("locationID"), *locationID);
}
} // namespace

// Picks the usable ports from a space-separated text, in order and in their original spelling. "22
// 22 70000 80:90 http" gives "22" and "80:90": the second 22 is a repeat, 70000 is above 65535,
// and "http" is neither a number nor a range.
QStringList legacyServicePorts(const QString &servicePorts)
{
    QStringList ports;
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
        // The colon found above guarantees at least two parts, so at(0) and at(1) are in range,
        // though a part may be empty.
        const QStringList parts = token.split(QLatin1Char(':'));
        const auto low = decimalInteger(parts.at(0));
        const auto high = decimalInteger(parts.at(1));
        // The second number must be strictly greater: "80:80" and "90:80" are left out, and so is
        // "80:", whose empty second part is no number.
        if (low && high && *high > *low)
            ports.append(token);
    }
    return ports;
}

TVConfiguration &configuration()
{
    static TVConfiguration instance;
    return instance;
}

// Returned by reference so that callers can set it. It has to be set before a load, because
// rebuildGraph() asks for the path while it runs; an empty text means the library of the main
// bundle.
QString &servicesLibraryPathOverride()
{
    static QString path;
    return path;
}

// Unwraps the file step by step, from the array to its first dictionary, the archive bytes and the
// decoded list, and gives up at the first step with a wrong type. It does not touch the model, so
// a refused file costs nothing.
std::optional<QVariantList> TVConfiguration::readConfigurationObjects(const QVariantList &root) const
{
    if (root.isEmpty())
        return std::nullopt;
    for (const QVariant &element : root)
        if (element.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
    const QVariantMap file = root.first().toMap();
    if (file.isEmpty())
        return std::nullopt;
    const QVariant archive = file.value(kArchiveKey);
    if (archive.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const std::optional<QVariant> decoded = KeyedArchive::unarchive(archive.toByteArray());
    if (!decoded || decoded->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList objects = decoded->toList();
    // One wrong entry refuses the whole list, so later steps can call toMap() on an entry without
    // checking it again.
    for (const QVariant &entry : objects)
        if (entry.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
    return objects;
}

// The first preferences entry decides. Any text under "tarvoBuild" means a supported file, as the
// number itself is not compared; a missing or non-text value means an older one. Objects without a
// preferences entry are refused too.
bool TVConfiguration::checkVersion(const QVariantList &objects) const
{
    for (const QVariant &entry : objects) {
        if (tagOf(entry) != QStringLiteral("TRVPreferences"))
            continue;
        const QVariant build = entry.toMap().value(QStringLiteral("tarvoBuild"));
        if (build.typeId() == QMetaType::QString) {
            printLine(QStringLiteral("found configuration file created with Tarvo build ") + build.toString() +
                      QStringLiteral("..."));
            return true;
        }
        printLine(QStringLiteral("WARNING: found configuration created with Tarvo 2.0 public beta 5 build 437 or earlier."));
        return false;
    }
    return false;
}

// Converts the entries on trial instead of just looking for the tag, since an entry that does not
// convert would add nothing in rebuildGraph(). forEachTagged() has no early end, so the test of
// `found` saves further conversions after the first success.
bool TVConfiguration::hasBaseRules(const QVariantList &objects) const
{
    bool found = false;
    forEachTagged(objects, QStringLiteral("TRVBaseRuleContainer"), [&](const QVariantMap &entry) {
        if (!found && TRVBaseRuleContainer::fromDictionary(entry))
            found = true;
    });
    return found;
}

void emptyModelLists()
{
    firewallModel().clearConfiguration();
}

// Empties the model and fills it again in a fixed order of classes. It runs inside loadObjects()'s
// block on mainOpQueue, as the lists have no lock of their own. An entry that does not convert is
// left out and the rest still loads.
void TVConfiguration::rebuildGraph(const QVariantList &objects) const
{
    emptyModelLists();

    forEachTagged(objects, QStringLiteral("TRVPipe"), [](const QVariantMap &entry) {
        if (TRVPipe::Ptr pipe = TRVPipe::fromDictionary(entry))
            allPipes().append(pipe);
    });
    forEachTagged(objects, QStringLiteral("TRVPreferences"), [](const QVariantMap &entry) {
        QString error;
        if (!loadPreferences(entry, &error))
            printLine(QStringLiteral("Preferences entry left out: ") + error);
    });
    // A save leaves out default groups and services not marked custom, so these come from the
    // program at each load and not from the file.
    builtInGroups();
    // When no library can be loaded, the rebuild goes on with the stored services alone.
    if (const auto library = loadServicesLibrary(servicesLibraryPath()))
        allServices().append(*library);
    forEachTagged(objects, QStringLiteral("TRVGroup"), [](const QVariantMap &entry) {
        if (TRVGroup::Ptr group = TRVGroup::fromDictionary(entry))
            allGroups().append(group);
    });
    forEachTagged(objects, QStringLiteral("TRVService"), [](const QVariantMap &entry) {
        if (TRVService::Ptr service = TRVService::fromDictionary(entry))
            allServices().append(service);
    });
    forEachTagged(objects, QStringLiteral("TRVList"), [](const QVariantMap &entry) {
        if (TRVList::Ptr list = TRVList::fromDictionary(entry))
            allLists().append(list);
    });
    forEachTagged(objects, QStringLiteral("TRVBaseRuleContainer"), [](const QVariantMap &entry) {
        if (TRVBaseRuleContainer::Ptr container = TRVBaseRuleContainer::fromDictionary(entry))
            allBaseRuleContainers().append(container);
    });
    forEachTagged(objects, QStringLiteral("TRVInboundContainer"), [](const QVariantMap &entry) {
        if (TRVInboundContainer::Ptr container = TRVInboundContainer::fromDictionary(entry))
            allInboundContainers().append(container);
    });
    forEachTagged(objects, QStringLiteral("TRVOutboundContainer"), [](const QVariantMap &entry) {
        if (TRVOutboundContainer::Ptr container = TRVOutboundContainer::fromDictionary(entry))
            allOutboundContainers().append(container);
    });
    forEachTagged(objects, QStringLiteral("TRVCustomContainer"), [](const QVariantMap &entry) {
        if (TRVCustomContainer::Ptr container = TRVCustomContainer::fromDictionary(entry))
            allCustomContainers().append(container);
    });
    forEachTagged(objects, QStringLiteral("TRVNATContainer"), [](const QVariantMap &entry) {
        if (TRVNATContainer::Ptr container = TRVNATContainer::fromDictionary(entry))
            allNATContainers().append(container);
    });
    // collectObjects() skips containers marked isNATConf. The NAT configuration is put in afresh
    // here, at index 0, ahead of the stored containers.
    allNATContainers().insert(0, natConfiguration());
    // Hidden services use the same class as inbound ones; their separate tag is what keeps them
    // out of allInboundContainers() above.
    forEachTagged(objects, QStringLiteral("TRVHiddenContainer"), [](const QVariantMap &entry) {
        if (TRVInboundContainer::Ptr container = TRVInboundContainer::fromDictionary(entry))
            allHiddenContainers().append(container);
    });
    // Both repairs need the stored rules and lists in place. Run before the loops,
    // ensureMainLists() would find none and add main lists that the file then adds a second time.
    refreshIncludeRules();
    ensureMainLists();
    forEachTagged(objects, QStringLiteral("TRVHostRecord"), [](const QVariantMap &entry) {
        if (TRVHostsRecord::Ptr record = TRVHostsRecord::fromDictionary(entry))
            allHostsRecords().append(record);
    });
}

void TVConfiguration::loadObjects(const QVariantList &objects) const
{
    printLine(QStringLiteral("reading Tarvo configuration..."));
    // Both loaders get here after their checks, so a refused file does not raise the flag.
    configurationLoaded() = true;
    // sync() returns when the rebuild is done. That makes the capture by reference valid and lets
    // the caller read the complete model straight away.
    mainOpQueue().sync([&] { rebuildGraph(objects); });
}

// A file without base rules would leave the configurator with nothing to
// generate a ruleset from; it is refused before the model is touched rather
// than ending the process.
static bool refuseWithoutBaseRules(const TVConfiguration &conf, const QVariantList &objects)
{
    if (conf.hasBaseRules(objects))
        return false;
    systemLog(LOG_ERR, QStringLiteral("TARVO ERROR: CORRUPTED CONFIGURATION"));
    return true;
}

// Returns no value on success and a message on failure. The checks go from the outside in: the
// file, its root array, the archive, the version, the base rules. The model is not touched until
// they have all passed.
std::optional<QString> TVConfiguration::load(const QString &path) const
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("File not found at ") + path;
    const std::optional<QVariantList> root = readRootArray(path);
    if (!root)
        return QStringLiteral("Invalid Tarvo configuration file at ") + path;
    const std::optional<QVariantList> objects = readConfigurationObjects(*root);
    if (!objects)
        return QStringLiteral("Corrupted Tarvo configuration file at ") + path;
    if (!checkVersion(*objects))
        return QStringLiteral("Warning: can't open Tarvo configuration file, format is unsupported by this version of Tarvo.");
    if (refuseWithoutBaseRules(*this, *objects))
        return QStringLiteral("Corrupted Tarvo configuration file at ") + path;
    loadObjects(*objects);
    printLine(QStringLiteral("Loaded Tarvo configuration from ") + path);
    // Has to follow loadObjects(), because the ports are collected from the inbound containers
    // that were just rebuilt.
    pfRecorddHelper().sendLogNotificationPorts();
    return std::nullopt;
}

// Returns false when nothing was loaded, with the model left as it was. Unlike load(), it reports
// the cause itself, by a printed line and, for an unsupported version, an alert.
bool TVConfiguration::loadDefaultConfiguration() const
{
    const QString path = sysPath(kDefaultConfigurationPath);
    if (!QFileInfo(path).isFile()) {
        // The messages name the path as the system knows it; the file itself is opened through
        // sysPath().
        printLine(QStringLiteral("Warning: Tarvo conf file not found at ") + kDefaultConfigurationPath);
        return false;
    }
    const std::optional<QVariantList> root = readRootArray(path);
    const std::optional<QVariantList> objects = root ? readConfigurationObjects(*root) : std::nullopt;
    // Base rules are checked ahead of the version here, the other way round from load(), so a file
    // that fails both counts as corrupted and brings up no alert.
    if (!objects || refuseWithoutBaseRules(*this, *objects)) {
        printLine(QStringLiteral("Warning: corrupted Tarvo conf file at ") + kDefaultConfigurationPath);
        return false;
    }
    if (!checkVersion(*objects)) {
        showAlert(alertWithText(QStringLiteral("Tarvo needs to restore its default configuration"),
                                QStringLiteral("Tarvo has found on your system an unsupported Tarvo configuration. \n\n"
                                               "Click the button below to start Tarvo using its default configuration.")));
        printLine(QStringLiteral("Warning: can't load Tarvo configuration file, format is unsupported by this version of Tarvo."));
        return false;
    }
    loadObjects(*objects);
    return true;
}

// Turns the model into the list of dictionaries that rebuildGraph() takes. A load picks entries by
// tag, so the order of the classes does not matter, but the order within a class is the order the
// list has after loading.
QVariantList TVConfiguration::collectObjects() const
{
    QVariantList objects;
    // Collecting on the queue that also rebuilds the model keeps a save from seeing a half-filled
    // one; sync() has the list complete on return.
    mainOpQueue().sync([&] {
        objects.append(preferencesDictionary());
        for (const TRVGroup::Ptr &group : allGroups())
            if (!group->isDefault)
                objects.append(group->toDictionary());
        // A library service saved here would be appended a second time at the next load, next to
        // the library's own.
        for (const TRVService::Ptr &service : allServices())
            if (service->isCustom)
                objects.append(service->toDictionary());
        for (const TRVList::Ptr &list : allLists())
            objects.append(list->toDictionary());
        for (const TRVBaseRuleContainer::Ptr &container : allBaseRuleContainers())
            objects.append(container->toDictionary());
        for (const TRVInboundContainer::Ptr &container : allInboundContainers().list())
            objects.append(container->toDictionary());
        for (const TRVOutboundContainer::Ptr &container : allOutboundContainers().list())
            objects.append(container->toDictionary());
        for (const TRVCustomContainer::Ptr &container : allCustomContainers().list())
            objects.append(container->toDictionary());
        // Skipped because rebuildGraph() inserts natConfiguration() itself; a stored copy would
        // become a second one.
        for (const TRVNATContainer::Ptr &container : allNATContainers().list())
            if (!container->isNATConf)
                objects.append(container->toDictionary());
        for (const TRVPipe::Ptr &pipe : allPipes())
            objects.append(pipe->toDictionary());
        // A load tells hidden services from inbound ones by tag alone, so they need this
        // conversion of their own.
        for (const TRVInboundContainer::Ptr &container : allHiddenContainers().list())
            objects.append(container->hiddenToDictionary());
        for (const TRVHostsRecord::Ptr &record : allHostsRecords())
            objects.append(record->toDictionary());
    });
    return objects;
}

QVariantList TVConfiguration::configurationFileRoot(const QVariantList &objects) const
{
    QString error;
    const QByteArray archive = KeyedArchive::archive(objects, &error);
    if (archive.isEmpty()) {
        // An empty root makes the helper refuse the save: the file on disk
        // stays as it was instead of being replaced by one that cannot load.
        systemLog(LOG_ERR, QStringLiteral("TARVO: the configuration cannot be saved: ") + error);
        return {};
    }
    // readConfigurationObjects() reads just the archive back; the other keys describe the file and
    // do not affect a load.
    QVariantMap file;
    file.insert(kArchiveKey, archive);
    file.insert(QStringLiteral("TarvoVersion"), appVersionString());
    file.insert(QStringLiteral("TarvoClassName"), QStringLiteral("Tarvo configuration"));
    file.insert(QStringLiteral("creationDate"), QDateTime::currentDateTimeUtc());
    file.insert(QStringLiteral("createdBy"), ProcessInfo::userName());
    // Wrapped in a list because the loader expects an array with this dictionary as its first
    // element.
    return {file};
}

// Puts the profile keys beside the archive and leaves the archive itself alone, so a profile is
// laid out like a configuration file and load() can read it.
QVariantList TVConfiguration::profileFileRoot(const QVariantList &objects, const QString &name,
                                              const std::optional<QString> &description,
                                              const std::optional<QString> &locationID) const
{
    QVariantList root = configurationFileRoot(objects);
    // An empty root stands for a failed archive and is passed on as it is; first() must not be
    // called on an empty list.
    if (root.isEmpty())
        return root;
    QVariantMap file = root.first().toMap();
    dictionaryWithProfileKeys(file, name, description, locationID);
    // toMap() gave a copy, so the changed dictionary has to be put back into the list.
    root[0] = file;
    return root;
}

QByteArray TVConfiguration::configurationData(const QVariantList &objects) const
{
    const QVariantList root = configurationFileRoot(objects);
    // A failed archive stays recognisable as empty data instead of becoming the payload of an
    // empty list.
    return root.isEmpty() ? QByteArray() : configurationPayload(root);
}

QByteArray TVConfiguration::profileData(const QVariantList &objects, const QString &name,
                                        const std::optional<QString> &description,
                                        const std::optional<QString> &locationID) const
{
    const QVariantList root = profileFileRoot(objects, name, description, locationID);
    return root.isEmpty() ? QByteArray() : configurationPayload(root);
}

// Returns nothing to the caller, so the result shows in the log alone. Without a proxy it stops
// before the model is collected. saveToDefaultLocationAsync() is the form that reports back.
void TVConfiguration::saveToDefaultLocation() const
{
    printLine(QStringLiteral("Saving Tarvo configuration to default location..."));
    const std::shared_ptr<PFHelperProtocol> proxy = synchronousHelperProxyWithErrorHandler(XPCHelper::logHelperXPCError);
    if (!proxy)
        return;
    const QByteArray payload = configurationData(collectObjects());
    proxy->saveTarvoConfigurationWithConf(payload, sysPath(kDefaultConfigurationPath), [](bool saved) {
        systemLog(LOG_NOTICE, (saved ? QStringLiteral("TARVO: conf saved at ")
                                     : QStringLiteral("TARVO: error saving Tarvo conf at ")) +
                                  kDefaultConfigurationPath);
    });
}

// Reports through `done`: false when there is no proxy or the connection fails, otherwise the
// helper's own answer. `done` may be empty.
void TVConfiguration::saveToDefaultLocationAsync(std::function<void(bool saved)> done) const
{
    printLine(QStringLiteral("Saving Tarvo configuration to default location..."));
    // The error handler and the reply share this one function, so whichever runs first takes it
    // and the other finds it empty.
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    const std::shared_ptr<PFHelperProtocol> proxy = helperProxyWithErrorHandler([finish](const XPCError &error) {
        XPCHelper::logHelperXPCError(error);
        // exchange() empties the shared function before calling it, so a later handler does not
        // report a second result.
        if (*finish)
            std::exchange(*finish, nullptr)(false);
    });
    if (!proxy) {
        if (*finish)
            std::exchange(*finish, nullptr)(false);
        return;
    }
    const QByteArray payload = configurationData(collectObjects());
    proxy->saveTarvoConfigurationWithConf(payload, sysPath(kDefaultConfigurationPath), [finish](bool saved) {
        systemLog(LOG_NOTICE, (saved ? QStringLiteral("TARVO: conf saved at ")
                                     : QStringLiteral("TARVO: error saving Tarvo conf at ")) +
                                  kDefaultConfigurationPath);
        if (*finish)
            std::exchange(*finish, nullptr)(saved);
    });
}

// The caller gets no sign of failure; the result goes to the system log.
void TVConfiguration::exportConfiguration(const QString &path) const
{
    printLine(QStringLiteral("Saving Tarvo configuration to file at path ") + path + QStringLiteral("..."));
    const bool saved = saveConfigurationPayload(configurationData(collectObjects()), path);
    systemLog(LOG_NOTICE,
              (saved ? QStringLiteral("TARVO: conf exported to ") : QStringLiteral("TARVO: error exporting conf to ")) +
                  path);
}

// The outcome arrives with the helper's reply: a saved profile reloads the pane, a failed one
// shows an alert. Without a proxy the method returns early and shows no alert.
void TVConfiguration::saveProfile(const QString &path, const QString &name, const std::optional<QString> &description,
                                  const std::optional<QString> &locationID) const
{
    printLine(QStringLiteral("Saving Tarvo profile '") + name + QStringLiteral("' to file at path ") + path +
              QStringLiteral("..."));
    const std::shared_ptr<PFHelperProtocol> proxy = helperProxyWithErrorHandler(XPCHelper::logHelperXPCError);
    if (!proxy)
        return;
    const QByteArray payload = profileData(collectObjects(), name, description, locationID);
    // The path and the name are captured by value, since the reply may come after the caller's
    // strings are gone.
    proxy->saveTarvoConfigurationWithConf(payload, path, [path, name](bool saved) {
        if (saved) {
            systemLog(LOG_NOTICE, QStringLiteral("TARVO: tarvo profile saved to ") + path);
            // The reply arrives on the connection's queue; the pane lives on
            // the main thread.
            DispatchQueue::main().async([] {
                // The pane is looked up when this task runs. If "rightview" holds a pane of
                // another kind by then, the typed lookup gives null and nothing is reloaded.
                if (auto pane = views().lookup<TRVProfilesViewSeam>(QStringLiteral("rightview")))
                    pane->reloadProfiles();
            });
            return;
        }
        systemLog(LOG_ERR, QStringLiteral("TARVO: error saving Tarvo profile '") + name +
                               QStringLiteral("' file at path ") + path);
        DispatchQueue::main().async([path, name] {
            showAlert(alertWithText(QStringLiteral("Error saving profile"),
                                    QStringLiteral("Tarvo was unable to save profile '") + name +
                                        QStringLiteral("' file at path ") + path));
        });
    });
}

// Lets through the groups worth importing: tagged "TVGroup", neither default nor nation groups,
// and not named "blocked-hosts".
bool TVConfiguration::legacyGroupFilter(const QVariant &entry) const
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap group = entry.toMap();
    const QVariant nation = group.value(QStringLiteral("groupNation"));
    const QVariant name = group.value(QStringLiteral("groupName"));
    // Missing keys count differently. Without "groupIsDefault" the entry is dropped, as an
    // explicit false is required; without "groupNation" it is kept, as just an explicit true rules
    // it out.
    return tagOf(entry) == QStringLiteral("TVGroup") && isFalseBool(group.value(QStringLiteral("groupIsDefault"))) &&
           !(nation.typeId() == QMetaType::Bool && nation.toBool()) &&
           !(name.typeId() == QMetaType::QString && name.toString() == QStringLiteral("blocked-hosts"));
}

// As with the groups, the default mark must be a stored false; an entry without it is dropped.
bool TVConfiguration::legacyServiceFilter(const QVariant &entry) const
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    return tagOf(entry) == QStringLiteral("TVService") &&
           isFalseBool(entry.toMap().value(QStringLiteral("serviceIsDefault")));
}

// Collects groups and services into the result and leaves it to the caller to use them. An
// unreadable file and a file without matching entries both give an empty result, and an unusable
// entry is left out on its own.
TVLegacyObjects TVConfiguration::importLegacyConfiguration(const QString &path) const
{
    TVLegacyObjects found;
    const std::optional<QVariantList> root = readRootArray(path);
    if (!root)
        return found;
    QVariantList groupEntries;
    QVariantList serviceEntries;
    // In this older layout the tagged entries stand directly in the root array, with no archive
    // around them.
    for (const QVariant &entry : *root)
        if (legacyGroupFilter(entry))
            groupEntries.append(entry);
    for (const QVariant &entry : *root)
        if (legacyServiceFilter(entry))
            serviceEntries.append(entry);

    for (const QVariant &value : serviceEntries) {
        const QVariantMap entry = value.toMap();
        const QVariant name = entry.value(QStringLiteral("serviceName"));
        const QVariant description = entry.value(QStringLiteral("serviceDescription"));
        const QVariant portsText = entry.value(QStringLiteral("servicePorts"));
        // Types are checked before the conversion, so a missing key drops the service instead of
        // giving it an empty text.
        if (name.typeId() != QMetaType::QString || description.typeId() != QMetaType::QString ||
            portsText.typeId() != QMetaType::QString)
            continue;
        const QStringList ports = legacyServicePorts(portsText.toString());
        // Unusable ports are dropped one by one, so "http 80" still brings in a service with port
        // 80; a service left with none is skipped.
        if (ports.isEmpty())
            continue;
        const QVariant protocol = entry.value(QStringLiteral("serviceProtocol"));
        if (protocol.typeId() != QMetaType::QString)
            continue;
        TRVService::Ptr service = TRVService::makeCustom(name.toString());
        if (!service)
            continue;
        const QString proto = protocol.toString();
        // "all" and "vpn" become the pair udp and tcp; any other text, such as "tcp", is taken as
        // it stands, as a list of one.
        if (proto == QStringLiteral("all") || proto == QStringLiteral("vpn"))
            service->proto = {QStringLiteral("udp"), QStringLiteral("tcp")};
        else
            service->proto = {proto};
        service->ports = ports;
        service->descr = description.toString();
        found.services.append(service);
    }

    for (const QVariant &value : groupEntries) {
        const QVariantMap entry = value.toMap();
        const QVariant name = entry.value(QStringLiteral("groupName"));
        const QVariant addresses = entry.value(QStringLiteral("groupAddresses"));
        // The addresses are checked here because toStringList() has no way to report a value of
        // the wrong kind.
        if (name.typeId() != QMetaType::QString || !DictionaryValues::textList(addresses))
            continue;
        if (TRVGroup::Ptr group = TRVGroup::make(name.toString(), addresses.toStringList(), false, std::nullopt))
            found.groups.append(group);
    }
    return found;
}
