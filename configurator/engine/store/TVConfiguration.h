#pragma once
#include <QByteArray>
#include <functional>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "configurator/engine/store/ConfigurationSave.h"
#include "model/store/ConfigurationFile.h"
#include "model/store/LegacyLibrary.h"

struct ConfigurationDecodeInputs;

// The configuration store. It keeps no state: every operation works on the
// process model, so any number of instances behave alike. Files are read
// and written by the codec (model/store/); a decoded model replaces the
// process model only once it has passed every check. The configurator
// never writes the file: the privileged helper does, from a payload.
// The library in which the 1.x versions kept the user's groups and services.
inline const QString kLegacyLibraryPath = QStringLiteral("/Library/Preferences/tarvoapp.tarvolibrary.plist");

class TVConfiguration {
public:
    // Reads, checks and loads a file (a real path). None on success, else
    // the message to show; the model is unchanged on failure.
    std::optional<QString> load(const QString &path) const;
    // The start-up load of the default configuration file. A file there that
    // cannot be loaded is told in an alert (what is wrong, where it will be
    // kept aside) and left as it is.
    bool loadDefaultConfiguration() const;
    // A model that holds no changes of this configurator's takes up the
    // default file when someone else saved it since this configurator read
    // or wrote it: nothing of its own is lost, and what it applies and saves
    // next carries that save instead of undoing it in PF. A file that cannot
    // be loaded now is left to the saves, which refuse to write over it.
    // Whether the file was read again.
    bool readAgainIfSavedElsewhere() const;
    // After the start fell back to the carried configuration: a default file
    // that is there but could not be loaded is written over only by changes
    // made since (none: the quit saves nothing).
    void startedWithoutDefaultFile() const;
    // The object list of a file's root array, or none when it is damaged.
    std::optional<QVariantList> readConfigurationObjects(const QVariantList &root) const;
    // The model in collection order (on "mainOpQueue").
    QVariantList collectObjects() const;
    QByteArray configurationData(const QVariantList &objects) const;
    QByteArray profileData(const QVariantList &objects, const QString &name,
                           const std::optional<QString> &description,
                           const std::optional<QString> &locationID) const;
    // The root arrays the two payloads carry.
    QVariantList configurationFileRoot(const QVariantList &objects) const;
    QVariantList profileFileRoot(const QVariantList &objects, const QString &name,
                                 const std::optional<QString> &description,
                                 const std::optional<QString> &locationID) const;

    // Every save of the default file replaces only the file as this
    // configurator last read or wrote it (or the one a person agreed to
    // replace): the helper compares it with what it finds, under its save
    // lock; a file saved again since by someone else is not written over
    // and the save answers savedSince. This configurator's saves go one at
    // a time, each expecting the file the one before left, so none of them
    // finds its own file saved since.
    ConfigurationSave saveToDefaultLocation() const;
    // What quitting would save. A configurator saves at quit only changes
    // of its own, and never over a configuration file someone else saved
    // after this configurator read or wrote it.
    enum class QuitSave {
        nothing,          // the model is what the file held when this configurator read or wrote it
        changes,          // changes of this configurator, the file as it left it
        overNewerFile,    // changes of this configurator, and a newer file saved meanwhile
    };
    QuitSave quitSave() const;
    // What the default file holds now, as compared by quitSave and the
    // helper (configurationFileFingerprint; none: no file).
    std::optional<QByteArray> defaultFileFingerprint() const;
    // The quit's save: changes of this configurator go to the default file
    // when it is as this configurator left it, or is the one a person agreed
    // to replace (`replaceable`, a fingerprint); otherwise nothing is saved.
    // A save that fails is told in an alert.
    void saveChangesAtQuit(const std::optional<std::optional<QByteArray>> &replaceable = std::nullopt) const;
    // The same without waiting, changes or not: the configuration is
    // collected now, the helper writes it and `done` runs with what became
    // of it, on the connection's queue (or at once, for a file saved since).
    void saveToDefaultLocationAsync(std::function<void(const ConfigurationSave &)> done,
                                    const std::optional<std::optional<QByteArray>> &replaceable = std::nullopt) const;
    // An export goes wherever the user chose, a place of the user's: the
    // configurator writes it itself, with the helper's own writer. The helper
    // writes only the configuration file and profiles.
    void exportConfiguration(const QString &path) const;
    void saveProfile(const QString &path, const QString &name, const std::optional<QString> &description,
                     const std::optional<QString> &locationID) const;

    bool checkVersion(const QVariantList &objects) const;
    // The objects must hold a usable base-rule container (see hasBaseRules).
    void rebuildGraph(const QVariantList &objects) const;
    // What a decode reads from the process: its nations, the services
    // library and its preferences (kept by a file without usable ones).
    ConfigurationDecodeInputs decodeInputs() const;
    // Would a rebuild of these objects give at least one base-rule container?
    bool hasBaseRules(const QVariantList &objects) const;

    // Reads a 1.x library against the process model (readLegacyLibraryFile).
    TVLegacyObjects importLegacyConfiguration(const QString &path) const;
};

// Empties every model list a configuration fills, in the rebuild's order
// (the observed lists report it).
void emptyModelLists();

// The shared instance.
TVConfiguration &configuration();

// The configurator's services library, read by every rebuild; tests point it
// elsewhere. Empty means the bundle's resource.
QString &servicesLibraryPathOverride();
