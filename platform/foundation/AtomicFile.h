#pragma once
#include <QByteArray>
#include <QString>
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

private:
    StagedFile(const QString &path, const QByteArray &temporary) : m_path(path), m_temporary(temporary) {}
    QString m_path;
    QByteArray m_temporary;   // empty once committed or moved from
};
