#pragma once
#include "model/store/ConfigurationFile.h"
#include "model/store/ConfigurationPayload.h"

#include <QByteArray>
#include <QString>

// A working configuration file that no configurator can load is never
// replaced in silence: the configurator tells what is wrong with it at
// start, and the helper keeps it aside, under a name that says so, at the
// save that replaces it. Both sides judge the file with the same calls
// here, so the name told at start is the name the file is kept under.

// Why the file at `path` (a real path) cannot be loaded by every user's
// configurator: notFound when nothing is there; unreadable when it is not a
// plain file everyone may read; else the first fault a load finds, none for
// a file that loads.
ConfigurationFault workingConfigurationFault(const QString &path);
// Only the first of those checks (no file, not a plain file everyone may
// read), which a load of the file cannot make for itself.
ConfigurationFault workingConfigurationAccessFault(const QString &path);

// The fault in words for a person, as the end of a sentence about the file
// ("it is empty", "it cannot be read: Permission denied").
QString configurationFaultCause(ConfigurationFault fault, const QString &path);

// Where an unloadable file at `path` is kept: beside it, named for what it
// is and for its modification time ("tarvo.conf.damaged-20261217-093500",
// "….unsupported-…"), which stays the same until the file changes. A name
// taken by another file gets "-2", "-3", … at the save.
QString keptAsidePath(const QString &path, ConfigurationFault fault);

// The helper's save of the working configuration (saveConfigurationPayload).
// A payload that says which file it expects to replace is saved only over
// that file: any other ends the save with savedSinceReason(). A file there
// that cannot be loaded, whatever it is (a link, a folder, a FIFO: never
// followed), is first moved to keptAsidePath; when that cannot be done,
// nothing is written. The file the payload says its configurator loaded or
// wrote is not judged again. True when the new file is in place; else the
// reason in *error and how it ended in *failure.
bool saveWorkingConfiguration(const QByteArray &payload, const QString &path, QString *error = nullptr,
                              ConfigurationSaveFailure *failure = nullptr);
