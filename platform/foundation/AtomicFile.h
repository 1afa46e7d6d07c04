#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Writes data to a temporary file in the target's folder, fsyncs it and
// renames it over the target. With mode >= 0 the file gets those permission
// bits before the rename (set explicitly, whatever the umask), else 0600; in
// a set-group-ID program it carries the user's own group. Answers false with
// a reason in *error on any failure, leaving the previous file untouched.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr,
                         int mode = -1);

// The same write in two steps, for a set of files that must change together:
// stage every file first, and move them into place only when all are
// written. A staged file that is never committed is removed with its object.
class StagedFile {
public:
    static std::optional<StagedFile> stage(const QString &path, const QByteArray &data, QString *error = nullptr,
                                           int mode = -1);
    StagedFile(StagedFile &&other) noexcept;
    StagedFile &operator=(StagedFile &&other) = delete;
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile();

    QString path() const { return m_path; }
    // Renames the temporary file over the target and makes the rename
    // durable.
    bool commit(QString *error = nullptr);
    // Gives the staged file a modification time later than that of the file
    // it is to replace, whatever the clock's steps, so that two files put in
    // place one after the other never carry the same time.
    void stampLaterThanTarget();

private:
    StagedFile(const QString &path, const QByteArray &temporary) : m_path(path), m_temporary(temporary) {}
    QString m_path;
    QByteArray m_temporary;   // empty once committed or moved from
};

// The same write for a file that one kind of writer replaces, one at a time
// (a configuration the helper saves for every client): from the first step
// to the rename the writer holds the lock file of the target's folder
// (saveLockPath), waited for a few seconds, so every writer of `path` must
// go through here. The lock file is the writer's own, mode 0600, never
// followed when it is a link: in a folder where nobody else can make
// entries (the helper's, root's 0755), no other user can open it, so no
// other user can hold a save back. Under the lock, the temporaries of
// `path` left by a writer killed before its rename (".<name>.XXXXXX",
// regular files of this user's) can belong to no save under way and are
// removed. `beforeReplace`, when given, runs with the lock held once the new
// file is staged; its false stops the write with the reason it gave. Each
// file put in place is later than the one it replaces
// (StagedFile::stampLaterThanTarget). Where
// the lock cannot be had (a folder that cannot be written, a lock file that
// is not the writer's), the file is written without it and nothing in the
// folder is removed.
bool replaceFileExclusively(const QString &path, const QByteArray &data, QString *error = nullptr, int mode = -1,
                            const std::function<bool(QString *error)> &beforeReplace = {});

// The lock file replaceFileExclusively holds for saves of `path`: one for
// its folder.
QString saveLockPath(const QString &path);
