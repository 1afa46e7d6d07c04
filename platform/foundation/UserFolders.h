#pragma once
// The folders every user of a root has, each in a folder of root's that no
// other user may write: the records of the user's running applications, the
// user's temporary folder (where the suite's private temporary folders
// live), and the user's home in the root for a user whose home lies outside
// it. None of them can be made or held in advance by another user. launchd
// makes them for the user on the first request, as root; the user makes
// them only where launchd cannot be asked and the user may write their
// parent (a private test root).
#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

// System paths (not mapped into the root).
// "/var/run/applications/<uid>": the user's records of running applications.
QString userRecordsFolderPath(uid_t uid);
// "/var/folders/<uid>": the user's temporary folder.
QString userTemporaryFolderPath(uid_t uid);
// "/var/run/notifications/<uid>": the sockets of the user's notification
// observers (root's own is made by root, open for others to post to).
QString userNotificationsFolderPath(uid_t uid);
// "/Users/<name>": the home in the root of the user of that name.
QString userHomeInRootPath(const QString &name);

// How a process asks launchd for its user's folders: answers an empty text
// once launchd made them, else why not. Installed by launchd's client; a
// process without it makes its folders itself.
void setUserFoldersRequest(std::function<QString()> request);

// The folder at `path` (one of the above for this process's user, mapped
// into the root) when it is a folder of this user's, never a link; made
// when missing and given back when someone else holds it, by launchd where
// it can be asked, else by this process when the name is free. Nothing,
// with the reason in *error, when it cannot be had: a folder another user
// holds is never used.
std::optional<QString> userFolder(const QString &path, QString *error = nullptr);

// The shared folder at `path` (a real path) that holds every user's folders
// of a kind, opened (never through a link) after it was made this process's
// with mode 0755, made first when missing: earlier versions left some open
// to all. -1 with the reason in *error.
int openSharedFolder(const QString &path, QString *error);

// The folder `name` of user `uid` in the shared folder `parentPath` (a real
// path), as root makes it: the shared folder as openSharedFolder keeps it, so
// that no user can make a folder there in another's name; the user's folder
// owned by `uid` with `mode`. Whatever else holds its
// name (another user's folder, a link, a file) is moved aside first as
// "<name>.taken-<random>", never followed. The folder opened (never through
// a link), or -1 with the reason in *error.
int openFolderOfUser(const QString &parentPath, const QString &name, uid_t uid, mode_t mode, QString *error);
