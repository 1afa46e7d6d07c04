#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// File primitives of the privileged helper for every path a client has a
// say in. Files are written with writeFileAtomically (platform/foundation);
// what the helper creates is root's, so no owner needs setting.

// The path of `name` inside `folder`, placed in the folder's real path.
// The name must be a plain file name: not empty, not "." or "..", no "/" or
// NUL, at most 255 bytes, of ASCII letters, digits, ".", "_" and "-" plus
// the characters of `alsoAllowed`. Refused (empty, reason in *error) for a
// bad name, a folder that does not exist, or a target that exists as a
// symbolic link.
QString containedPath(const QString &folder, const QString &name, QString *error = nullptr,
                      const QString &alsoAllowed = {});
// The same path whatever stands there, a link included: for whoever moves
// such a thing out of the way itself.
QString namedPath(const QString &folder, const QString &name, QString *error = nullptr,
                  const QString &alsoAllowed = {});

// Creates a folder and the folders above it, 0755 under the helper's mask;
// one that exists counts as made.
bool makeFolders(const QString &path, QString *error = nullptr);

// Takes over a file a client staged in a world-writable folder: read
// without following a link or blocking on a FIFO, at most maxBytes, a
// regular file with one link, owned by `clientUid` and writable by its
// owner only; then unlinked. A refusal is logged with the path and the
// reason, and leaves the file where it is.
std::optional<QByteArray> takeStagedFile(const QString &path, off_t maxBytes, uid_t clientUid,
                                         QString *error = nullptr);

// Writes the whole content into the file where it is (mode 0644 when it is
// created), so that a watcher of the open file sees the change. The content
// before is kept in a backup beside it ("<path>.tarvo-backup") while the
// file is written, and written back when the new write fails.
bool rewriteFileInPlace(const QString &path, const QByteArray &data, QString *error = nullptr);

// The helper's private folder for the inputs of the tools it runs,
// sysPath("/var/run/tarvoapp.pf.helper/"): a folder of the helper's user,
// mode 0700. Made at start-up, and made again whenever anything else is
// found at its path.
QString helperStagingFolder();
bool prepareStagingFolder(QString *error = nullptr);

// One input file for a tool, written into the staging folder under a fresh
// name and removed when the object goes.
class ToolInput {
public:
    static std::optional<ToolInput> write(const QByteArray &contents, QString *error = nullptr);
    ToolInput(ToolInput &&other) noexcept;
    ToolInput &operator=(ToolInput &&) = delete;
    ToolInput(const ToolInput &) = delete;
    ToolInput &operator=(const ToolInput &) = delete;
    ~ToolInput();
    QString path() const { return m_path; }

private:
    explicit ToolInput(const QString &path) : m_path(path) {}
    QString m_path;
};

// Whether the code at `path` (a program, a bundle folder or a signed plain
// file) carries a valid signature of the suite's team and, when
// `identifier` is not empty, that identifier. The reason in *error.
bool isSuiteCode(const QString &path, const QString &identifier, QString *error = nullptr);

// Takes a carried file (a script, a job list) and its detached signature
// from a client's folder into the private staging folder, where nobody else
// can change them, and verifies the copy against the suite's team and the
// identifier it was signed with. The verified bytes, or nothing (reason in
// *error).
std::optional<QByteArray> takeVerifiedCarriedFile(const QString &path, const QString &identifier,
                                                  QString *error = nullptr);
