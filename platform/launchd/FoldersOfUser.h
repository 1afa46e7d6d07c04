#pragma once
// launchd's side of the folders every user has (platform/foundation/UserFolders.h).
#include <QString>
#include <optional>
#include <sys/types.h>

// The folders that hold every user's folders, made on the first request and
// kept launchd's (root's) with mode 0755, so that no user can make a folder
// there in another's name: at its start launchd takes back those an earlier
// version left open to all.
void prepareSharedUserFolders();

// Makes the folders of user `uid` (their home in the root only when `name`
// is given), each owned by that user with mode 0700. Whatever holds one of
// their names and is not that user's folder (another user's, a link, a file)
// is moved aside first; no link is followed. Empty once all are there, else
// why not.
QString makeFoldersOfUser(uid_t uid, const std::optional<QString> &name);
