#include "configurator/engine/store/TVConfiguration.h"

#include "configurator/engine/process/AppUtilities.h"
#include "model/store/ConfigurationPayload.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "model/state/AppVersion.h"
#include "model/state/Preferences.h"
#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/AlertPresenter.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "protocols/client/ServiceRefusal.h"

#include "model/BuiltInDefaults.h"
#include "model/store/ConfigurationCodec.h"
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
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace {

QString servicesLibraryPath()
{
    const QString overridden = servicesLibraryPathOverride();
    if (!overridden.isEmpty())
        return overridden;
    return Bundle::main().pathForResource(kServicesLibraryFileName);
}

// The default configuration file as this configurator last read or wrote
// it: the model it held (none when the model did not come from it) and its
// fingerprint (none: there was no file). Saves answer on the helper
// connection's queue, hence the lock.
struct DefaultFileBaseline {
    std::mutex mutex;
    std::optional<QVariantList> objects;
    std::optional<QByteArray> fingerprint;
};

DefaultFileBaseline &defaultFileBaseline()
{
    static DefaultFileBaseline baseline;
    return baseline;
}

void rememberDefaultFile(std::optional<QVariantList> objects, std::optional<QByteArray> fingerprint)
{
    DefaultFileBaseline &baseline = defaultFileBaseline();
    const std::lock_guard hold(baseline.mutex);
    baseline.objects = std::move(objects);
    baseline.fingerprint = std::move(fingerprint);
}

// A configuration file's content as it is compared: the object archive it
// carries (the same bytes whoever wrote the file around it), or the whole
// file when it holds none.
QByteArray archiveFingerprint(const QByteArray &archive)
{
    return QByteArrayLiteral("archive:") + archive;
}


// A modal alert with the one default button.
TRVAlert alertWithText(const QString &message, const QString &informativeText)
{
    TRVAlert alert;
    alert.message = message;
    alert.informativeText = informativeText;
    return alert;
}

} // namespace

TVConfiguration &configuration()
{
    static TVConfiguration instance;
    return instance;
}

QString &servicesLibraryPathOverride()
{
    static QString path;
    return path;
}

std::optional<QVariantList> TVConfiguration::readConfigurationObjects(const QVariantList &root) const
{
    return configurationObjects(root);
}

bool TVConfiguration::checkVersion(const QVariantList &objects) const
{
    return configurationVersionIsSupported(objects);
}

bool TVConfiguration::hasBaseRules(const QVariantList &objects) const
{
    return configurationHasBaseRules(objects);
}

void emptyModelLists()
{
    firewallModel().clearConfiguration();
}

ConfigurationDecodeInputs TVConfiguration::decodeInputs() const
{
    ConfigurationDecodeInputs inputs;
    inputs.nations = allNations();
    inputs.libraryServices = loadServicesLibrary(servicesLibraryPath()).value_or(QList<TRVService::Ptr>());
    inputs.preferences = firewallModel().preferences;
    inputs.effects = firewallModel().effects;
    return inputs;
}

void TVConfiguration::rebuildGraph(const QVariantList &objects) const
{
    // Built as a value first: the process model changes in one step.
    FirewallModel decoded;
    buildConfiguration(objects, decodeInputs(), decoded);
    firewallModel().replaceConfiguration(decoded);
}

// The codec reads, checks and builds the file as a model value (on
// "mainOpQueue", where the model's lists are built); nothing of the process
// changes here. A file without base rules would leave the configurator with
// nothing to generate a ruleset from: it is refused with the model untouched
// rather than ending the process.
static DecodedConfiguration decodeOnModelQueue(const TVConfiguration &store, const QString &path)
{
    DecodedConfiguration decoded;
    mainOpQueue().sync([&] { decoded = decodeConfigurationFile(path, store.decodeInputs()); });
    if (decoded.fault == ConfigurationFault::noBaseRules)
        systemLog(LOG_ERR, QStringLiteral("TARVO ERROR: CORRUPTED CONFIGURATION"));
    return decoded;
}

// A decoded configuration becomes the process's, in one step.
static void adoptDecoded(FirewallModel &decoded)
{
    printLine(QStringLiteral("reading Tarvo configuration..."));
    configurationLoaded() = true;
    mainOpQueue().sync([&] { firewallModel().replaceConfiguration(decoded); });
}

std::optional<QString> TVConfiguration::load(const QString &path) const
{
    DecodedConfiguration decoded = decodeOnModelQueue(*this, path);
    if (!decoded)
        return configurationFaultMessage(decoded.fault, path);
    adoptDecoded(*decoded.model);
    printLine(QStringLiteral("Loaded Tarvo configuration from ") + path);
    pfRecorddHelper().sendLogNotificationPorts();
    return std::nullopt;
}

bool TVConfiguration::loadDefaultConfiguration() const
{
    // Taken before the read: a file replaced in between looks newer at quit,
    // never older.
    const std::optional<QByteArray> fingerprint = defaultFileFingerprint();
    rememberDefaultFile(std::nullopt, fingerprint);
    DecodedConfiguration decoded = decodeOnModelQueue(*this, sysPath(kDefaultConfigurationPath));
    if (decoded.fault == ConfigurationFault::notFound) {
        printLine(QStringLiteral("Warning: Tarvo conf file not found at ") + kDefaultConfigurationPath);
        return false;
    }
    if (decoded.fault == ConfigurationFault::unsupportedVersion) {
        showAlert(alertWithText(QStringLiteral("Tarvo needs to restore its default configuration"),
                                QStringLiteral("Tarvo has found on your system an unsupported Tarvo configuration. \n\n"
                                               "Click the button below to start Tarvo using its default configuration.")));
        printLine(QStringLiteral("Warning: can't load Tarvo configuration file, format is unsupported by this version of Tarvo."));
        return false;
    }
    if (!decoded) {
        printLine(QStringLiteral("Warning: corrupted Tarvo conf file at ") + kDefaultConfigurationPath);
        return false;
    }
    adoptDecoded(*decoded.model);
    rememberDefaultFile(collectObjects(), fingerprint);
    return true;
}

QVariantList TVConfiguration::collectObjects() const
{
    QVariantList objects;
    mainOpQueue().sync([&] { objects = encodeConfiguration(firewallModel(), appBuildString()); });
    return objects;
}

// An empty root makes the helper refuse the save: the file on disk stays as
// it was instead of being replaced by one that cannot load.
static QVariantList loggedRoot(QVariantList root, const QString &error)
{
    if (root.isEmpty())
        systemLog(LOG_ERR, QStringLiteral("TARVO: the configuration cannot be saved: ") + error);
    return root;
}

QVariantList TVConfiguration::configurationFileRoot(const QVariantList &objects) const
{
    QString error;
    QVariantList root = ::configurationFileRoot(objects, appVersionString(), &error);
    return loggedRoot(std::move(root), error);
}

QVariantList TVConfiguration::profileFileRoot(const QVariantList &objects, const QString &name,
                                              const std::optional<QString> &description,
                                              const std::optional<QString> &locationID) const
{
    QString error;
    QVariantList root = ::profileFileRoot(objects, appVersionString(), name, description, locationID, &error);
    return loggedRoot(std::move(root), error);
}

QByteArray TVConfiguration::configurationData(const QVariantList &objects) const
{
    const QVariantList root = configurationFileRoot(objects);
    return root.isEmpty() ? QByteArray() : configurationPayload(root);
}

QByteArray TVConfiguration::profileData(const QVariantList &objects, const QString &name,
                                        const std::optional<QString> &description,
                                        const std::optional<QString> &locationID) const
{
    const QVariantList root = profileFileRoot(objects, name, description, locationID);
    return root.isEmpty() ? QByteArray() : configurationPayload(root);
}

// The payload of the default file for `objects`, and what the file holds
// once the helper has written it.
static std::pair<QByteArray, QByteArray> defaultFilePayload(const TVConfiguration &store, const QVariantList &objects)
{
    const QVariantList root = store.configurationFileRoot(objects);
    if (root.isEmpty())
        return {};
    const QByteArray archive = root.first().toMap().value(QStringLiteral("TarvoConfiguration")).toByteArray();
    return {configurationPayload(root), archiveFingerprint(archive)};
}

static void saveObjectsToDefaultLocation(const TVConfiguration &store, const QVariantList &objects)
{
    printLine(QStringLiteral("Saving Tarvo configuration to default location..."));
    const std::shared_ptr<PFHelperProtocol> proxy = synchronousHelperProxyWithErrorHandler(XPCHelper::logHelperXPCError);
    if (!proxy)
        return;
    const auto [payload, fingerprint] = defaultFilePayload(store, objects);
    proxy->saveTarvoConfigurationWithConf(payload, sysPath(kDefaultConfigurationPath),
                                          [objects, fingerprint = fingerprint](bool saved) {
        systemLog(LOG_NOTICE, (saved ? QStringLiteral("TARVO: conf saved at ")
                                     : QStringLiteral("TARVO: error saving Tarvo conf at ")) +
                                  kDefaultConfigurationPath);
        if (saved)
            rememberDefaultFile(objects, fingerprint);
    });
}

void TVConfiguration::saveToDefaultLocation() const
{
    saveObjectsToDefaultLocation(*this, collectObjects());
}

std::optional<QByteArray> TVConfiguration::defaultFileFingerprint() const
{
    QFile file(sysPath(kDefaultConfigurationPath));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("unreadable");
    const QByteArray bytes = file.readAll();
    const std::optional<QVariant> root = PropertyList::parse(bytes);
    const QVariantList array = root ? root->toList() : QVariantList();
    const QVariant archive =
        array.isEmpty() ? QVariant() : array.first().toMap().value(QStringLiteral("TarvoConfiguration"));
    if (archive.typeId() == QMetaType::QByteArray)
        return archiveFingerprint(archive.toByteArray());
    return QByteArrayLiteral("file:") + bytes;
}

TVConfiguration::QuitSave TVConfiguration::quitSave() const
{
    const QVariantList objects = collectObjects();
    DefaultFileBaseline &baseline = defaultFileBaseline();
    const std::lock_guard hold(baseline.mutex);
    if (baseline.objects && *baseline.objects == objects)
        return QuitSave::nothing;
    return defaultFileFingerprint() == baseline.fingerprint ? QuitSave::changes : QuitSave::overNewerFile;
}

void TVConfiguration::saveChangesAtQuit(const std::optional<std::optional<QByteArray>> &replaceable) const
{
    const QVariantList objects = collectObjects();
    {
        DefaultFileBaseline &baseline = defaultFileBaseline();
        const std::lock_guard hold(baseline.mutex);
        if (baseline.objects && *baseline.objects == objects) {
            printLine(QStringLiteral("Tarvo configuration unchanged, not saving it"));
            return;
        }
        const std::optional<QByteArray> now = defaultFileFingerprint();
        if (now != baseline.fingerprint && !(replaceable && *replaceable == now)) {
            systemLog(LOG_WARNING, QStringLiteral("WARNING: not saving Tarvo configuration at ") +
                                       kDefaultConfigurationPath +
                                       QStringLiteral(": it was saved again since this Tarvo Configurator read it; "
                                                      "the changes made here are not saved over it"));
            return;
        }
    }
    saveObjectsToDefaultLocation(*this, objects);
}

void TVConfiguration::saveToDefaultLocationAsync(std::function<void(bool saved, bool refused)> done) const
{
    printLine(QStringLiteral("Saving Tarvo configuration to default location..."));
    auto finish = std::make_shared<std::function<void(bool, bool)>>(std::move(done));
    const std::shared_ptr<PFHelperProtocol> proxy = helperProxyWithErrorHandler([finish](const XPCError &error) {
        XPCHelper::logHelperXPCError(error);
        if (*finish)
            std::exchange(*finish, nullptr)(false, ServiceRefusal::isRefusal(error));
    });
    if (!proxy) {
        if (*finish)
            std::exchange(*finish, nullptr)(false, false);
        return;
    }
    const QVariantList objects = collectObjects();
    const auto [payload, fingerprint] = defaultFilePayload(*this, objects);
    proxy->saveTarvoConfigurationWithConf(payload, sysPath(kDefaultConfigurationPath),
                                          [finish, objects, fingerprint = fingerprint](bool saved) {
        systemLog(LOG_NOTICE, (saved ? QStringLiteral("TARVO: conf saved at ")
                                     : QStringLiteral("TARVO: error saving Tarvo conf at ")) +
                                  kDefaultConfigurationPath);
        if (saved)
            rememberDefaultFile(objects, fingerprint);
        if (*finish)
            std::exchange(*finish, nullptr)(saved, false);
    });
}

void TVConfiguration::exportConfiguration(const QString &path) const
{
    printLine(QStringLiteral("Saving Tarvo configuration to file at path ") + path + QStringLiteral("..."));
    const bool saved = saveConfigurationPayload(configurationData(collectObjects()), path);
    systemLog(LOG_NOTICE,
              (saved ? QStringLiteral("TARVO: conf exported to ") : QStringLiteral("TARVO: error exporting conf to ")) +
                  path);
}

void TVConfiguration::saveProfile(const QString &path, const QString &name, const std::optional<QString> &description,
                                  const std::optional<QString> &locationID) const
{
    printLine(QStringLiteral("Saving Tarvo profile '") + name + QStringLiteral("' to file at path ") + path +
              QStringLiteral("..."));
    const std::shared_ptr<PFHelperProtocol> proxy = helperProxyWithErrorHandler(XPCHelper::logHelperXPCError);
    if (!proxy)
        return;
    const QByteArray payload = profileData(collectObjects(), name, description, locationID);
    proxy->saveTarvoConfigurationWithConf(payload, path, [path, name](bool saved) {
        if (saved) {
            systemLog(LOG_NOTICE, QStringLiteral("TARVO: tarvo profile saved to ") + path);
            // The reply arrives on the connection's queue; the pane lives on
            // the main thread.
            DispatchQueue::main().async([] {
                if (auto pane = shownPane().as<TRVProfilesViewSeam>())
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

TVLegacyObjects TVConfiguration::importLegacyConfiguration(const QString &path) const
{
    return readLegacyLibraryFile(path, firewallModel());
}
