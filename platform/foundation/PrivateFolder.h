#pragma once
// Folders only their user may write, made inside folders others can write
// too (the shared temporary folder, the shared records of running
// programs). A fixed name there can be taken first by any other user; a
// folder of the user's own, mode 0700, cannot be written by anyone else, and
// anything someone else put in its place is refused, never used.
//
// What they make carries the user's own (real) group: a set-group-ID program
// makes files with its borrowed group, which every user running it holds.
#include <QString>
#include <optional>
#include <sys/types.h>

// The folder at `path` (a real path, not mapped into the root), made 0700
// when missing and its mode put back to 0700 and its group to the user's
// when it is this user's; nothing (the reason in *error) when it is a link,
// not a folder, or someone else's.
std::optional<QString> privateFolder(const QString &path, QString *error = nullptr);

// This user's private runtime folder: XDG_RUNTIME_DIR when it names a folder
// of this user's that nobody else may enter, else "tarvo-runtime" in the
// user's temporary folder (UserFolders.h), made as above.
std::optional<QString> userRuntimeFolder(QString *error = nullptr);

// Gives the file or folder open at `fd`, when it is this user's, the user's
// own (real) group if it has another (the effective group of the
// set-group-ID program that made it). Answers false only when that change
// failed.
bool keepUsersGroup(int fd);

// An exclusive lock on the file at `path` in a folder of this user's: the
// file is made 0600 with the user's group when missing, and a link or a file
// of someone else's at its name is replaced. The lock is waited for at most
// `waitMs` milliseconds, so that nobody holding it can stall its taker; it is
// let go when the object goes.
class PrivateFileLock {
public:
    PrivateFileLock(const QString &path, int waitMs);
    ~PrivateFileLock();
    PrivateFileLock(const PrivateFileLock &) = delete;
    PrivateFileLock &operator=(const PrivateFileLock &) = delete;

    bool held() const { return m_held; }
    // Not held because another process holds it (not for want of the file).
    bool heldByAnother() const { return m_heldByAnother; }
    // Why it is not held.
    QString error() const { return m_error; }
    // The process that holds the lock on the file at `path` as the kernel
    // says, if one does and the kernel says which.
    static std::optional<pid_t> holder(const QString &path);

private:
    int m_fd = -1;
    bool m_held = false;
    bool m_heldByAnother = false;
    QString m_error;
};
