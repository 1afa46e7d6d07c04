#include "ApplyGeneration.h"

#include "platform/foundation/DirectoryEntries.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace applygeneration {

namespace {

const QString kStagedSuffix = QStringLiteral(".tarvo-staged");

std::function<void(int)> &stepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

// Two applies never interleave their files.
std::mutex &folderLock()
{
    static std::mutex lock;
    return lock;
}

void step(int *n)
{
    if (stepHook())
        stepHook()(*n);
    ++*n;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The names directly in the folder that begin with ".", files only.
QStringList hiddenFiles(int dir)
{
    QStringList names;
    for (const QByteArray &entry : directoryEntries(dir)) {
        struct stat st {};
        if (entry.startsWith('.') && ::fstatat(dir, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(st.st_mode))
            names.append(QFile::decodeName(entry));
    }
    return names;
}

// The target name of a staged file's name, or nothing.
QString targetOf(const QString &staged)
{
    if (!staged.startsWith(QLatin1Char('.')) || !staged.endsWith(kStagedSuffix))
        return {};
    return staged.mid(1, staged.size() - 1 - kStagedSuffix.size());
}

bool writeAll(int fd, const QByteArray &data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void settleLocked(int dir)
{
    const QStringList hidden = hiddenFiles(dir);
    const QByteArray marker = QFile::encodeName(kCompleteMarker);
    if (hidden.contains(kCompleteMarker)) {
        for (const QString &name : hidden) {
            const QString target = targetOf(name);
            if (!target.isEmpty())
                ::renameat(dir, QFile::encodeName(name).constData(), dir, QFile::encodeName(target).constData());
        }
        ::fsync(dir);
    }
    // Whatever is left: staged files of an apply that never completed,
    // temporary files of writes that were cut short, and the marker last.
    for (const QString &name : hiddenFiles(dir)) {
        if (name != kCompleteMarker)
            ::unlinkat(dir, QFile::encodeName(name).constData(), 0);
    }
    ::unlinkat(dir, marker.constData(), 0);
    ::fsync(dir);
}

int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

QString stagedName(const QString &name)
{
    return QLatin1Char('.') + name + kStagedSuffix;
}

void setStepHookForTesting(std::function<void(int)> hook)
{
    stepHook() = std::move(hook);
}

void settle(const QString &folder)
{
    const std::lock_guard<std::mutex> hold(folderLock());
    const int dir = openFolder(folder);
    if (dir < 0)
        return;
    settleLocked(dir);
    ::close(dir);
}

bool write(const QString &folder, const std::vector<File> &files, int mode, QString *error)
{
    const std::lock_guard<std::mutex> hold(folderLock());
    const int dir = openFolder(folder);
    if (dir < 0)
        return fail(error, QStringLiteral("cannot open %1: %2").arg(folder, errnoText(errno)));
    // Leftovers of an earlier apply first: a complete one is finished, so
    // the staged names are free and the marker is gone.
    settleLocked(dir);
    int n = 0;
    for (const auto &[name, data] : files) {
        const QByteArray staged = QFile::encodeName(stagedName(name));
        const int fd = ::openat(dir, staged.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                mode_t(mode));
        const bool written = fd >= 0 && ::fchmod(fd, mode_t(mode)) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
        const int failure = errno;
        if (fd >= 0)
            ::close(fd);
        if (!written) {
            settleLocked(dir);
            ::close(dir);
            return fail(error, QStringLiteral("cannot write %1/%2: %3").arg(folder, name, errnoText(failure)));
        }
        step(&n);
    }
    ::fsync(dir);
    // From here on the new files are the folder's content.
    const int marker = ::openat(dir, QFile::encodeName(kCompleteMarker).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker < 0) {
        const int failure = errno;
        settleLocked(dir);
        ::close(dir);
        return fail(error, QStringLiteral("cannot mark the new files of %1 complete: %2").arg(folder, errnoText(failure)));
    }
    ::close(marker);
    ::fsync(dir);
    step(&n);
    for (const auto &[name, data] : files) {
        ::renameat(dir, QFile::encodeName(stagedName(name)).constData(), dir, QFile::encodeName(name).constData());
        step(&n);
    }
    ::fsync(dir);
    ::unlinkat(dir, QFile::encodeName(kCompleteMarker).constData(), 0);
    ::fsync(dir);
    step(&n);
    ::close(dir);
    return true;
}

} // namespace applygeneration
