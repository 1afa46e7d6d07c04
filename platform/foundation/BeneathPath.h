#pragma once
#include <QByteArray>
#include <QString>
#include <sys/types.h>

// Files inside a folder, named by a path relative to it, resolved against an
// open descriptor of the folder at the moment of use. The path may not be
// absolute, may not hold "..", and no component of it may be a symbolic link
// (the last one included), so a folder swapped for a link after a caller
// checked the path still leads nowhere outside. A privileged program uses
// these for every path it is handed inside a folder.
//
// The kernel's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS does the
// walk where it exists; elsewhere each component is opened in turn with
// O_NOFOLLOW. Failures answer -1 or false with errno set and a reason in
// *error when given.
namespace BeneathPath {

// Opens the folder itself (not following a link in its last component).
int openFolder(const QString &absolutePath, QString *error = nullptr);

// openat() of the relative path inside the folder; `flags` are open flags
// (O_NOFOLLOW and O_CLOEXEC are added), `mode` applies with O_CREAT.
int open(int folderFd, const QString &relativePath, int flags, mode_t mode = 0, QString *error = nullptr);

// The folder holding the path's last component, opened beneath folderFd,
// and that component's name: for unlinkat and renameat on the name.
int openParent(int folderFd, const QString &relativePath, QByteArray *leaf, QString *error = nullptr);

// Replaces the file's content atomically (a new file beside it, renamed over
// it). The file's folder must exist.
bool writeFile(int folderFd, const QString &relativePath, const QByteArray &contents, mode_t mode = 0644,
               QString *error = nullptr);

// Removes a file (not a folder); a file that is not there counts as removed.
bool removeFile(int folderFd, const QString &relativePath, QString *error = nullptr);

// Tests take the component-by-component walk the way an older kernel would.
void useComponentWalkForTesting(bool componentWalk);

} // namespace BeneathPath
