#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/store/ConfigurationSave.h"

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
#include "model/store/UnloadableConfiguration.h"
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

#include "platform/foundation/AtomicFile.h"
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

#include <condition_variable>
#include <deque>
#include <future>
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
// it: the model it held (none when the model did not come from it), its
// fingerprint (none: there was no file) and whether it loaded. Saves answer
// on the helper connection's queue, hence the lock.
struct DefaultFileBaseline {
    std::mutex mutex;
    std::optional<QVariantList> objects;
    std::optional<QByteArray> fingerprint;
    bool loadable = false;
};

// Never destroyed: a save's answer may reach it on the connection's queue
// while the process exits.
DefaultFileBaseline &defaultFileBaseline()
{
    static DefaultFileBaseline *baseline = new DefaultFileBaseline;
    return *baseline;
}

void rememberDefaultFile(std::optional<QVariantList> objects, std::optional<QByteArray> fingerprint, bool loadable)
{
    DefaultFileBaseline &baseline = defaultFileBaseline();
    const std::lock_guard hold(baseline.mutex);
    baseline.objects = std::move(objects);
    baseline.fingerprint = std::move(fingerprint);
    baseline.loadable = loadable;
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

// A file that cannot be loaded is told, with where it will be kept: it
// stays as it is until the person changes the configuration and saves,
// and the helper keeps it aside then, before it writes over it.
static void tellUnloadable(ConfigurationFault fault)
{
    const QString path = sysPath(kDefaultConfigurationPath);
    const QString cause = configurationFaultCause(fault, path);
    // Named as the user knows the file, as every other alert of it does,
    // not by where the system root puts it.
    const QString kept = kDefaultConfigurationPath + keptAsidePath(path, fault).mid(path.size());
    printLine(QStringLiteral("Warning: Tarvo conf file at %1 cannot be loaded: %2").arg(kDefaultConfigurationPath, cause));
    const QString later = QStringLiteral(
        "\n\nTarvo starts with its default configuration. The file stays as it is unless you change the "
        "configuration and save it; it is then kept as %1 before the new one replaces it.").arg(kept);
    if (fault == ConfigurationFault::unsupportedVersion) {
        showAlert(alertWithText(QStringLiteral("Tarvo needs to restore its default configuration"),
                                QStringLiteral("Tarvo has found on your system an unsupported Tarvo configuration at "
                                               "%1: %2.").arg(kDefaultConfigurationPath, cause) + later));
        return;
    }
    showAlert(alertWithText(QStringLiteral("The Tarvo configuration file cannot be loaded"),
                            QStringLiteral("Tarvo could not load its configuration file at %1: %2.")
                                    .arg(kDefaultConfigurationPath, cause) +
                                later));
}

// The default file, decoded as a model value; its fault when it cannot be
// reached or read.
static DecodedConfiguration decodeDefaultFile(const TVConfiguration &store)
{
    const QString path = sysPath(kDefaultConfigurationPath);
    if (const ConfigurationFault fault = workingConfigurationAccessFault(path); fault != ConfigurationFault::none) {
        DecodedConfiguration decoded;
        decoded.fault = fault;
        return decoded;
    }
    return decodeOnModelQueue(store, path);
}

// Whether the model holds no change of this configurator's: it is what the
// default file held when this configurator last read or wrote it.
static bool holdsNoChanges(const QVariantList &objects)
{
    DefaultFileBaseline &baseline = defaultFileBaseline();
    const std::lock_guard hold(baseline.mutex);
    return baseline.objects && *baseline.objects == objects;
}

bool TVConfiguration::loadDefaultConfiguration() const
{
    // Taken before the read: a file replaced in between looks newer at quit,
    // never older.
    const std::optional<QByteArray> fingerprint = defaultFileFingerprint();
    rememberDefaultFile(std::nullopt, fingerprint, false);
    const DecodedConfiguration decoded = decodeDefaultFile(*this);
    const ConfigurationFault fault = decoded.fault;
    if (fault == ConfigurationFault::notFound) {
        printLine(QStringLiteral("Warning: Tarvo conf file not found at ") + kDefaultConfigurationPath);
        return false;
    }
    if (!decoded) {
        tellUnloadable(fault);
        return false;
    }
    adoptDecoded(*decoded.model);
    rememberDefaultFile(collectObjects(), fingerprint, true);
    return true;
}

bool TVConfiguration::readAgainIfSavedElsewhere() const
{
    if (!holdsNoChanges(collectObjects()))
        return false;
    // Taken before the read, as at the start.
    const std::optional<QByteArray> fingerprint = defaultFileFingerprint();
    {
        DefaultFileBaseline &baseline = defaultFileBaseline();
        const std::lock_guard hold(baseline.mutex);
        if (!fingerprint || fingerprint == baseline.fingerprint)
            return false;
    }
    DecodedConfiguration decoded = decodeDefaultFile(*this);
    if (!decoded)
        return false;
    printLine(QStringLiteral("Tarvo configuration saved again since it was read: reading it again"));
    adoptDecoded(*decoded.model);
    rememberDefaultFile(collectObjects(), fingerprint, true);
    pfRecorddHelper().sendLogNotificationPorts();
    return true;
}

void TVConfiguration::startedWithoutDefaultFile() const
{
    DefaultFileBaseline &baseline = defaultFileBaseline();
    const std::lock_guard hold(baseline.mutex);
    // Without a file the first quit writes one; a file that cannot be loaded
    // is replaced only by changes the person made.
    if (baseline.fingerprint)
        baseline.objects = collectObjects();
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

// This configurator's saves of the default file go one at a time, each
// built once the one before has ended: it expects the file as that one left
// it, so its own back-to-back saves, and a save asked for while another is
// under way, never find "saved since" a file it wrote itself. Only a save by
// someone else in between does.
class DefaultFileSaves {
public:
    // Runs `start` at once when no save is under way, else once the ones
    // before it have ended; `start` ends its save with ended(), once.
    void whenFree(std::function<void()> start)
    {
        {
            std::unique_lock hold(m_mutex);
            if (m_underWay) {
                m_waiting.push_back(std::move(start));
                return;
            }
            m_underWay = true;
        }
        start();
    }
    // Waits, on the caller's thread, until no save is under way or waits,
    // and takes the turn; a synchronous save runs on its caller's thread and
    // so cannot wait in line behind the answers it would block. Bounded: a
    // helper that never answers holds no quit for ever.
    void takeTurnNow()
    {
        std::unique_lock hold(m_mutex);
        m_free.wait_for(hold, std::chrono::seconds(30), [this] { return !m_underWay; });
        m_underWay = true;
    }
    void ended()
    {
        std::function<void()> next;
        {
            std::unique_lock hold(m_mutex);
            if (m_waiting.empty()) {
                m_underWay = false;
                m_free.notify_all();
                return;
            }
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        next();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_underWay = false;
    std::deque<std::function<void()>> m_waiting;
};

// Never destroyed: an answer may end a save on the connection's queue while
// the process exits.
DefaultFileSaves &defaultFileSaves()
{
    static DefaultFileSaves *saves = new DefaultFileSaves;
    return *saves;
}

// The payload of the default file for `objects`, carrying the file it
// expects to replace: the one this configurator last read or wrote, or the
// one a person agreed to replace (`replaceable`, a fingerprint). The helper
// compares it under its save lock and refuses any other as saved since.
// Also the fingerprint of the bytes the helper writes from it, which this
// configurator finds on disk once it is saved: worked out here while the
// helper writes, so that the save takes no longer for it.
static std::pair<QByteArray, std::shared_future<QByteArray>>
defaultFilePayload(const TVConfiguration &store, const QVariantList &objects,
                   const std::optional<std::optional<QByteArray>> &replaceable)
{
    const QVariantList root = store.configurationFileRoot(objects);
    if (root.isEmpty())
        return {};
    ExpectedConfigurationFile expected;
    if (replaceable) {
        expected.fingerprint = *replaceable;
    } else {
        DefaultFileBaseline &baseline = defaultFileBaseline();
        const std::lock_guard hold(baseline.mutex);
        expected.fingerprint = baseline.fingerprint;
        expected.loadable = baseline.loadable;
    }
    const QByteArray payload = configurationPayload(root, expected);
    // The helper's own unwrapping, so that the bytes are the very ones it
    // writes.
    std::shared_future<QByteArray> written = std::async(std::launch::async, [payload] {
        const std::optional<UnwrappedConfiguration> file = unwrapConfigurationPayload(payload);
        return file ? configurationBytesFingerprint(file->file) : QByteArray();
    });
    return {payload, std::move(written)};
}

// What a failed request to the helper means for a save. The helper tells a
// file saved since by its code, never by its words.
static ConfigurationSave saveNotAnswered(const XPCError &error)
{
    ConfigurationSave save;
    if (ConfigurationSaveFailure(error.serviceCode) == ConfigurationSaveFailure::savedSince) {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: not saving Tarvo configuration at ") + kDefaultConfigurationPath +
                                   QStringLiteral(": it was saved again since this Tarvo Configurator read it; "
                                                  "the changes made here are not saved over it"));
        save.result = ConfigurationSave::Result::savedSince;
        save.found = configurationFileFingerprint(sysPath(kDefaultConfigurationPath));
        return save;
    }
    save.result = ServiceRefusal::isRefusal(error) ? ConfigurationSave::Result::refused : ConfigurationSave::Result::failed;
    save.cause = error.localizedDescription();
    return save;
}

// The helper's answer: logged, and the file remembered as this
// configurator wrote it: the very file when what is there holds its bytes,
// else the bytes alone, which no file there matches (someone saved after
// it already), so that the next save is not written over theirs.
static ConfigurationSave saveAnswered(bool saved, const QVariantList &objects,
                                      const std::shared_future<QByteArray> &fingerprint)
{
    systemLog(LOG_NOTICE, (saved ? QStringLiteral("TARVO: conf saved at ")
                                 : QStringLiteral("TARVO: error saving Tarvo conf at ")) +
                              kDefaultConfigurationPath);
    if (saved) {
        const QByteArray bytes = fingerprint.valid() ? fingerprint.get() : QByteArray();
        const std::optional<QByteArray> there = configurationFileFingerprint(sysPath(kDefaultConfigurationPath));
        rememberDefaultFile(objects, there && isFingerprintOfBytes(*there, bytes) ? *there : bytes, true);
    }
    ConfigurationSave save;
    save.result = saved ? ConfigurationSave::Result::saved : ConfigurationSave::Result::failed;
    return save;
}

static ConfigurationSave saveObjectsToDefaultLocation(const TVConfiguration &store, const QVariantList &objects,
                                                      const std::optional<std::optional<QByteArray>> &replaceable)
{
    printLine(QStringLiteral("Saving Tarvo configuration to default location..."));
    defaultFileSaves().takeTurnNow();
    // The synchronous proxy answers, or fails, before the call returns; an
    // answer later than that finds the outcome still there.
    auto outcome = std::make_shared<ConfigurationSave>();
    const std::shared_ptr<PFHelperProtocol> proxy =
        synchronousHelperProxyWithErrorHandler([outcome](const XPCError &error) {
            XPCHelper::logHelperXPCError(error);
            *outcome = saveNotAnswered(error);
        });
    if (proxy) {
        const auto [payload, fingerprint] = defaultFilePayload(store, objects, replaceable);
        proxy->saveTarvoConfigurationWithConf(payload, sysPath(kDefaultConfigurationPath),
                                              [outcome, objects, fingerprint = fingerprint](bool saved) {
            *outcome = saveAnswered(saved, objects, fingerprint);
        });
    }
    const ConfigurationSave save = *outcome;
    defaultFileSaves().ended();
    return save;
}

ConfigurationSave TVConfiguration::saveToDefaultLocation() const
{
    return saveObjectsToDefaultLocation(*this, collectObjects(), std::nullopt);
}

std::optional<QByteArray> TVConfiguration::defaultFileFingerprint() const
{
    return configurationFileFingerprint(sysPath(kDefaultConfigurationPath));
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
    if (holdsNoChanges(objects)) {
        printLine(QStringLiteral("Tarvo configuration unchanged, not saving it"));
        return;
    }
    const ConfigurationSave save = saveObjectsToDefaultLocation(*this, objects, replaceable);
    // A newer file kept was the person's choice, or nobody was there to ask.
    if (save.saved() || save.result == ConfigurationSave::Result::savedSince)
        return;
    showAlert(notSavedAlert(save, QStringLiteral("The changes made in this Tarvo Configurator are lost when it quits.")));
}

void TVConfiguration::saveToDefaultLocationAsync(std::function<void(const ConfigurationSave &)> done,
                                                 const std::optional<std::optional<QByteArray>> &replaceable) const
{
    // The model as it is now; the payload once the saves before this one
    // have ended, expecting the file as they left it.
    const QVariantList objects = collectObjects();
    printLine(QStringLiteral("Saving Tarvo configuration to default location..."));
    defaultFileSaves().whenFree([store = *this, objects, replaceable, done = std::move(done)]() mutable {
        // Ended once, by the answer or the failure, whichever comes first;
        // what it remembers is in place before the next save is built.
        auto finish = std::make_shared<std::function<void(const ConfigurationSave &)>>(
            [done = std::move(done)](const ConfigurationSave &save) {
                defaultFileSaves().ended();
                if (done)
                    done(save);
            });
        const auto end = [finish](const ConfigurationSave &save) {
            if (*finish)
                std::exchange(*finish, nullptr)(save);
        };
        const std::shared_ptr<PFHelperProtocol> proxy = helperProxyWithErrorHandler([end](const XPCError &error) {
            XPCHelper::logHelperXPCError(error);
            end(saveNotAnswered(error));
        });
        if (!proxy) {
            end(ConfigurationSave{});
            return;
        }
        const auto [payload, fingerprint] = defaultFilePayload(store, objects, replaceable);
        proxy->saveTarvoConfigurationWithConf(payload, sysPath(kDefaultConfigurationPath),
                                              [end, objects, fingerprint = fingerprint](bool saved) {
            end(saveAnswered(saved, objects, fingerprint));
        });
    });
}

void TVConfiguration::exportConfiguration(const QString &path) const
{
    printLine(QStringLiteral("Saving Tarvo configuration to file at path ") + path + QStringLiteral("..."));
    QString error;
    // A place of the user's, written by the user alone: no save lock there.
    const std::optional<UnwrappedConfiguration> file =
        unwrapConfigurationPayload(configurationData(collectObjects()), &error);
    const bool saved = file && writeFileAtomically(path, file->file, &error, 0644);
    systemLog(LOG_NOTICE,
              (saved ? QStringLiteral("TARVO: conf exported to ") : QStringLiteral("TARVO: error exporting conf to ")) +
                  path);
    if (!saved)
        showAlert(alertWithText(QStringLiteral("Error exporting Tarvo configuration"),
                                QStringLiteral("Tarvo could not export its configuration to %1: %2").arg(path, error)));
}

void TVConfiguration::saveProfile(const QString &path, const QString &name, const std::optional<QString> &description,
                                  const std::optional<QString> &locationID) const
{
    printLine(QStringLiteral("Saving Tarvo profile '") + name + QStringLiteral("' to file at path ") + path +
              QStringLiteral("..."));
    // Told once, with the helper's cause when it gave one.
    const auto failed = [path, name](const QString &cause) {
        systemLog(LOG_ERR, QStringLiteral("TARVO: error saving Tarvo profile '") + name +
                               QStringLiteral("' file at path ") + path);
        DispatchQueue::main().async([path, name, cause] {
            showAlert(alertWithText(QStringLiteral("Error saving profile"),
                                    QStringLiteral("Tarvo was unable to save profile '") + name +
                                        QStringLiteral("' file at path ") + path +
                                        (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause)));
        });
    };
    const std::shared_ptr<PFHelperProtocol> proxy = helperProxyWithErrorHandler([failed](const XPCError &error) {
        XPCHelper::logHelperXPCError(error);
        failed(error.localizedDescription());
    });
    if (!proxy)
        return;
    const QByteArray payload = profileData(collectObjects(), name, description, locationID);
    proxy->saveTarvoConfigurationWithConf(payload, path, [path, failed](bool saved) {
        if (!saved) {
            failed(QString());
            return;
        }
        systemLog(LOG_NOTICE, QStringLiteral("TARVO: tarvo profile saved to ") + path);
        // The reply arrives on the connection's queue; the pane lives on
        // the main thread.
        DispatchQueue::main().async([] {
            if (auto pane = shownPane().as<TRVProfilesViewSeam>())
                pane->reloadProfiles();
        });
    });
}

TVLegacyObjects TVConfiguration::importLegacyConfiguration(const QString &path) const
{
    return readLegacyLibraryFile(path, firewallModel());
}
