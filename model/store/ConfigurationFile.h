#pragma once
#include <QString>
#include <QVariantList>
#include <optional>

// A configuration file is an XML property list whose root array holds one
// dictionary with "TarvoConfiguration" (a keyed archive of the per-object
// dictionaries), "TarvoVersion", "TarvoClassName", "creationDate",
// "createdBy" and, for a profile, "profileName", "profileDescription" and
// "locationID". This part reads and writes that shell; turning the objects
// into a model is ConfigurationCodec's.

// The working configuration, as the suite names it (map it with sysPath()).
inline const QString kDefaultConfigurationPath =
    QStringLiteral("/Library/Application Support/Tarvo/Configuration/tarvo.conf");

// What makes a configuration file unusable, in the order a load finds it.
enum class ConfigurationFault {
    none,
    notFound,           // no file at the path
    unreadable,         // not a plain file everyone may read
    notPropertyList,    // no property list with an array at its root
    damaged,            // the shell, its object archive or an object is not what a configuration holds
    unsupportedVersion, // written before builds were stamped into the preferences
    noBaseRules,        // no usable base-rule container: nothing to render a ruleset from
};

// The message the configurator shows for a fault of the file at `path`.
QString configurationFaultMessage(ConfigurationFault fault, const QString &path);

// The object list of a file's root array, or none when it is damaged.
std::optional<QVariantList> configurationObjects(const QVariantList &root);

// A file read down to its object list.
struct ConfigurationObjects {
    QVariantList objects; // the per-object dictionaries, in file order
    ConfigurationFault fault = ConfigurationFault::none;
    explicit operator bool() const { return fault == ConfigurationFault::none; }
};
ConfigurationObjects readConfigurationFile(const QString &path);

// The root array of a file holding `objects`, stamped with the version of
// the application that writes it, the time and the user. Empty, with the
// reason in *error, when the objects cannot be archived.
QVariantList configurationFileRoot(const QVariantList &objects, const QString &version, QString *error = nullptr);
// The same with a profile's keys.
QVariantList profileFileRoot(const QVariantList &objects, const QString &version, const QString &name,
                             const std::optional<QString> &description, const std::optional<QString> &locationID,
                             QString *error = nullptr);
