#pragma once
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

// The readable sources of the configurator's carried resources, turned into
// the files the configurator reads. A configuration source is a JSON
// description in model terms (the format is documented beside the sources,
// in configurator/app/resources/conf/FORMAT.md); it is built in the model and
// written through the configuration store, so the generated file is exactly
// what the store itself would save.
//
// Every function checks its whole input before it answers: on any fault it
// answers nothing and puts a readable reason into *error, naming the place
// in the source ("inbound[2].policy: ...").
namespace ConfigurationSource {

// The root array of the configuration file a source describes. A source
// with a "profile" gives a profile file (name and description carried), as
// the assistant presets are. `servicesLibraryPath` is the library the
// configurator carries: the services named by containers are taken from it.
// Leaves the process's model holding the built configuration.
// A source may extend another one (named relative to `sourceDir`).
std::optional<QVariantList> configurationFile(const QByteArray &source, const QDir &sourceDir,
                                              const QString &servicesLibraryPath, QString *error);

// The "profile" of a source as the preset list entry {"name", "descr"}.
std::optional<QVariantMap> presetEntry(const QByteArray &source, const QDir &sourceDir, QString *error);

// The port-number-to-service-name table from its text form: one
// "<port> <name>" per line, "#" starting a comment, blank lines ignored.
std::optional<QVariantMap> portNames(const QByteArray &text, QString *error);

} // namespace ConfigurationSource
