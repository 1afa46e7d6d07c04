#include "KeptAside.h"
#include "ErrorText.h"

#include <QDateTime>
#include <QFile>
#include <QList>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Moves `from` to `to` unless something is at `to` (errno EEXIST then).
bool moveWithoutOverwriting(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system without RENAME_NOREPLACE: the name is claimed by an
    // exclusive create, which fails for a name already held, and the plain
    // rename then replaces our own empty placeholder (a folder can replace
    // only an empty folder, anything else only a non-folder).
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.constData(), 0700) != 0)
            return false;
    } else {
        const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    const int saved = errno;
    if (S_ISDIR(st.st_mode))
        ::rmdir(to.constData());
    else
        ::unlink(to.constData());
    errno = saved;
    return false;
}

bool isThere(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

} // namespace

std::optional<QString> keepFileAside(const QString &path, const QString &aside, QString *error,
                                     std::initializer_list<const char *> companions)
{
    const QByteArray from = QFile::encodeName(path);
    QString kept;
    for (int attempt = 1; attempt <= 100 && kept.isEmpty(); ++attempt) {
        const QString name = attempt == 1 ? aside : aside + QStringLiteral("-%1").arg(attempt);
        if (moveWithoutOverwriting(from, QFile::encodeName(name)))
            kept = name;
        else if (errno != EEXIST && errno != ENOTEMPTY) {
            setError(error, QStringLiteral("cannot move %1 aside to %2: %3").arg(path, name, errnoText()));
            return std::nullopt;
        }
    }
    if (kept.isEmpty()) {
        setError(error, QStringLiteral("cannot move %1 aside: every name after %2 is taken").arg(path, aside));
        return std::nullopt;
    }
    const QByteArray to = QFile::encodeName(kept);
    QList<const char *> moved;
    for (const char *companion : companions) {
        if (!isThere(from + companion))
            continue;
        if (moveWithoutOverwriting(from + companion, to + companion)) {
            moved.append(companion);
            continue;
        }
        // Left behind, a companion would be taken for the new file's own: put
        // back what went, so that the caller finds everything where it was.
        QString why = QStringLiteral("cannot move %1 aside to %2: %3")
                          .arg(path + QLatin1String(companion), kept + QLatin1String(companion), errnoText());
        moved.prepend(nullptr);   // the file itself, put back last
        for (auto it = moved.crbegin(); it != moved.crend(); ++it) {
            const QByteArray suffix = *it ? QByteArray(*it) : QByteArray();
            if (!moveWithoutOverwriting(to + suffix, from + suffix))
                why += QStringLiteral("; %1 stays at %2: %3")
                           .arg(path + QString::fromLocal8Bit(suffix), kept + QString::fromLocal8Bit(suffix),
                                errnoText());
        }
        setError(error, why);
        return std::nullopt;
    }
    return kept;
}

std::optional<QString> keepDamagedFileAside(const QString &path, QString *error,
                                            std::initializer_list<const char *> companions)
{
    return keepFileAside(path,
                         path + QStringLiteral(".damaged-")
                             + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                         error, companions);
}
