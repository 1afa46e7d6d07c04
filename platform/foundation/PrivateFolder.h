#pragma once
// Folders only their user may write, made inside folders others can write
// too (the shared temporary folder, the shared records of running
// programs). A fixed name there can be taken first by any other user; a
// folder of the user's own, mode 0700, cannot be written by anyone else, and
// anything someone else put in its place is refused, never used.
#include <QString>
#include <optional>

// The folder at `path` (a real path, not mapped into the root), made 0700
// when missing and its mode put back to 0700 when it is this user's; nothing
// (the reason in *error) when it is a link, not a folder, or someone else's.
std::optional<QString> privateFolder(const QString &path, QString *error = nullptr);

// This user's private runtime folder: XDG_RUNTIME_DIR when it names a folder
// of this user's that nobody else may enter, else the folder
// "/tmp/tarvo-runtime-<uid>" under the root, made as above.
std::optional<QString> userRuntimeFolder(QString *error = nullptr);
