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
//
// The files a generation replaces are kept beside it (".<name>.tarvo-previous",
// with the record ".tarvo-generation-unloaded" naming the files it adds)
// until its load is known: a load that succeeds drops them, one that fails
// puts them back, so the files on disk are the rules in force. A helper
// killed before it knew finds the record at its next start and loads the
// files in place, or puts the previous ones back when they do not load.
#include <QByteArray>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

namespace applygeneration {

inline const QString kCompleteMarker = QStringLiteral(".tarvo-generation-complete");
inline const QString kUnloadedRecord = QStringLiteral(".tarvo-generation-unloaded");
QString stagedName(const QString &name);
QString previousName(const QString &name);

// Brings a folder to one generation: a complete staged set is moved into
// place, and every other staged or temporary file (a name beginning with
// ".") is removed. `folder` is a real path.
void settle(const QString &folder);

// One file of a generation: its plain name in the folder and its content.
using File = std::pair<QString, QByteArray>;

// Writes the files as one generation into `folder` (a real path), each
// with `mode`, keeping the files it replaces until confirmLoaded or
// restorePrevious. False with the reason in *error when a file could not be
// staged: then the folder holds what it held before.
bool write(const QString &folder, const std::vector<File> &files, int mode, QString *error = nullptr);

// Whether the generation in place waits for its load to be known.
bool isUnloaded(const QString &folder);
// Its load succeeded: the files it replaced go.
void confirmLoaded(const QString &folder);
// Its load failed: the files it replaced are put back and the ones it
// added removed. Nothing when no generation waits.
void restorePrevious(const QString &folder);

// Called after each step that changes the folder (each staged file, the
// record with the kept files, the marker, each rename, the marker's removal), numbered from 0; tests stop
// the process there.
void setStepHookForTesting(std::function<void(int step)> hook);

} // namespace applygeneration
