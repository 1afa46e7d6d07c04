#pragma once
#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <functional>

// The payload that carries a configuration file to the privileged helper:
// a keyed archive of [{"tarvoConfiguration": [file dictionary]}]. The helper
// takes the inner array and writes it as the file. Both sides live here so
// that the configurator's tests save through the very code the helper runs.

// The payload around the root array of a configuration file.
QByteArray configurationPayload(const QVariantList &fileRootArray);

// The helper's side: unwraps the payload and writes the inner array as an
// XML property list at `path`, atomically and one save at a time, removing
// what a save killed before its rename left (replaceFileExclusively). Logs
// the helper's lines ("error 87" for a payload that is no array, "error 84"
// for a first element that is no dictionary, "error 81" for a missing or
// non-array "tarvoConfiguration"). True when the file was written; else the
// reason, in words for the user, in *error. `beforeReplace` runs as
// replaceFileExclusively's.
bool saveConfigurationPayload(const QByteArray &payload, const QString &path, QString *error = nullptr,
                              const std::function<bool(QString *error)> &beforeReplace = {});
