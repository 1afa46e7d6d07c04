#pragma once
// What the sibling products' services share: the files those products stage
// in the world-writable "/tmp" for the helper to load as root, and the
// per-application pipe tables they send.
// A staged file is taken over only when the requesting product's user owns
// it (takeStagedFile); a pipes file only when every line is a pipe or queue
// configuration dnctl takes. The helper loads its own private copy, so
// nobody can swap the file between the check and the load.
#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <sys/types.h>

namespace siblings {

inline const QString kCorvelPipes = QStringLiteral("/tmp/.corvel.tmp.dummynet.pipes");
inline const QString kDorskPipes = QStringLiteral("/tmp/.dorsk.tmp.dummynet.pipes");
inline const QString kDorskAnchor = QStringLiteral("/tmp/.dorsk.tmp.dummynet.anchor");
constexpr off_t kMaxPipesBytes = 1024 * 1024;
constexpr off_t kMaxRulesetBytes = 16 * 1024 * 1024;

// Why a pipes file is refused: a line that is not blank and not one
// "pipe N config …" or "queue N config …" command in dnctl's form, or text
// that is not UTF-8. Empty when every line is one (an empty file is).
QString pipesFileProblem(const QByteArray &data);

// Takes over the pipes file at `stagedPath` (a system path) for the client
// of uid `owner` and has dnctl load the private copy. Nothing is loaded,
// and a line says why, when there is no client, the file is refused, or its
// content is. Answers whether dnctl ran.
bool loadStagedPipes(const QString &stagedPath, std::optional<uid_t> owner);

// Why a per-application table is refused: anything but text keys mapped to
// dictionaries whose keys are "in" or "out" and whose values are signed
// 32-bit integers. Empty when it is such a table (an empty one is).
QString appPipeTableProblem(const QVariantMap &table);

// The table as one log line: {"key" = {in = 1; out = 2;}; …}.
QString appPipeTableText(const QVariantMap &table);

// On updatePathsQueue: the table becomes the resolver's whole
// per-application table, the rules of every known port go, and the ports of
// the last snapshot are matched against it (their insertions queued).
void replaceAppPipeTable(const QVariantMap &table);

} // namespace siblings
