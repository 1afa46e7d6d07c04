#pragma once
#include "model/state/FirewallModel.h"
#include "model/store/ConfigurationFile.h"

#include <QList>
#include <QVariantList>
#include <memory>

// A configuration's objects as a model value and back. Decoding builds a
// new FirewallModel and touches no other; the caller decides whether it
// replaces anything.

// What a decode takes besides the file.
struct ConfigurationDecodeInputs {
    // The country table that stored nation references name.
    QList<std::shared_ptr<TRVNation>> nations;
    // The services library every configuration starts from.
    QList<std::shared_ptr<TRVService>> libraryServices;
    // The preferences a file without a usable preferences entry keeps.
    FirewallPreferences preferences;
    // What the decoded model's lists ask of the program (a followed list
    // file is watched as it is read); none for a model nobody runs.
    ModelEffects effects;
};

// A decoded model, or the fault that stopped the decode.
struct DecodedConfiguration {
    std::unique_ptr<FirewallModel> model;
    ConfigurationFault fault = ConfigurationFault::none;
    explicit operator bool() const { return model != nullptr; }
};

// The class an object of the file is stored as ("tarvoClassName"), or the
// empty text when it names none.
QString storedClassName(const QVariant &object);

// The preferences a decode sets from the objects: every preferences entry
// in turn over `preferences`; one that cannot be read is left out, with a
// line printed.
FirewallPreferences decodePreferences(const QVariantList &objects, FirewallPreferences preferences);

// Whether the preferences entry names the build that wrote the file (it
// prints which, or a warning about a file of the earliest builds).
bool configurationVersionIsSupported(const QVariantList &objects);
// Whether at least one base-rule container of the objects can be read.
bool configurationHasBaseRules(const QVariantList &objects);

// Checks the objects as a load does (version, then base rules) and builds
// the model of those that pass.
DecodedConfiguration decodeConfiguration(const QVariantList &objects, const ConfigurationDecodeInputs &inputs);
// Reads the file at `path` (a real path) and decodes it.
DecodedConfiguration decodeConfigurationFile(const QString &path, const ConfigurationDecodeInputs &inputs);
// Builds the objects into `model`, emptied first and given the inputs'
// effects, without the checks: each
// kind in the order the references between them need, the preferences
// before the rules that read them. Objects that cannot be read are left
// out with a line in the system log.
void buildConfiguration(const QVariantList &objects, const ConfigurationDecodeInputs &inputs, FirewallModel &model);

// The objects a file stores for the model, in their stored order: the
// preferences (stamped with `build`, the writing program's build number),
// the custom groups and services, then lists, containers, pipes, hidden
// services and host records.
QVariantList encodeConfiguration(const FirewallModel &model, const QString &build);
