#pragma once
// pfctl runs as root and reads every file a ruleset names: table entries
// with "file", other rulesets with "include" and "load anchor … from". The
// helper lets a ruleset name only files of the suite's own folders, so a
// client can neither make root read a file it could not read itself nor
// have a line of it quoted back in pfctl's answer.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace rulesetpaths {

// The folders whose files a ruleset may name (system paths, with "/").
const QStringList &allowedFolders();

// Whether a system path named in a ruleset lies in one of the allowed
// folders: absolute, and beneath one of them both by its text and, where it
// exists, with every link in it followed.
bool isAllowedPath(const QString &path);

// A ruleset's text as pfctl would read it; nothing when there is no such
// file. `path` is a system path.
using RulesetSource = std::function<std::optional<QString>(const QString &path)>;

// The first file the ruleset at `path` names outside the allowed folders,
// following "include" and "load anchor" into the rulesets they name; empty
// when there is none. The answer reads "<file>:<line>: <path> is not a file
// of the suite's folders" and never holds a word of a file's content
// besides the path.
// `alsoAllowed`, when given, lets through one more path it names.
QString outsidePathProblem(const QString &path, const RulesetSource &source,
                           const std::function<bool(const QString &path)> &alsoAllowed = {});

// Reads a ruleset from disk (mapped into the system root), at most 16 MB.
std::optional<QString> rulesetOnDisk(const QString &path);

} // namespace rulesetpaths
