#pragma once
// Folders of one user in the user's temporary folder (UserFolders.h), which
// the system makes for that user in a folder no other user may write: no
// other user can make or hold them first, and a folder someone else made in
// their place is refused, never used.
#include <QString>
#include <optional>
#include <sys/types.h>

// "/var/folders/<uid>/<prefix>" (a system path, not mapped into the root).
QString privateTempFolderPath(const QString &prefix, uid_t uid);

// The folder of this process's user, mapped into the root: made 0700 when
// missing, its mode put back to 0700 when it is the user's; nothing (the
// reason in *error) when it is a link, not a folder, or someone else's.
std::optional<QString> privateTempFolder(const QString &prefix, QString *error = nullptr);

// Where a client stages a file for the helper to take over:
// "/var/folders/<uid>/tarvo-staging/<name>" (a system path).
QString stagingFilePath(const QString &name, uid_t uid);
// Makes (or checks) this user's staging folder before a file is staged.
bool prepareStagingFolderOfUser(QString *error = nullptr);
