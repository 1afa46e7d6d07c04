#pragma once
// The PF files of one apply change together: a boot, or the helper's next
// start, never finds some files of the new apply beside files of the old
// one, whatever moment the helper was killed at.
//
// Every file is first written whole beside its target as
// ".<name>.tarvo-staged"; then the marker ".tarvo-generation-complete" is
// created, and from that moment the staged set counts as the folder's
// content; then the files are renamed into place and the marker goes.
// Whoever finds the marker (the helper at start, the boot script) finishes
// the renames; whoever finds staged files without it removes them.
#include <QByteArray>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

namespace applygeneration {

inline const QString kCompleteMarker = QStringLiteral(".tarvo-generation-complete");
QString stagedName(const QString &name);

// Brings a folder to one generation: a complete staged set is moved into
// place, and every other staged or temporary file (a name beginning with
// ".") is removed. `folder` is a real path.
void settle(const QString &folder);

// One file of a generation: its plain name in the folder and its content.
using File = std::pair<QString, QByteArray>;

// Writes the files as one generation into `folder` (a real path), each
// with `mode`. False with the reason in *error when a file could not be
// staged: then the folder holds what it held before.
bool write(const QString &folder, const std::vector<File> &files, int mode, QString *error = nullptr);

// Called after each step that changes the folder (each staged file, the
// marker, each rename, the marker's removal), numbered from 0; tests stop
// the process there.
void setStepHookForTesting(std::function<void(int step)> hook);

} // namespace applygeneration
