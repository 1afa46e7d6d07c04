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
const QString kPreviousSuffix = QStringLiteral(".tarvo-previous");
const QString kRestoringMarker = QStringLiteral(".tarvo-generation-restoring");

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

bool contains(int dir, const QString &name)
{
    struct stat st {};
    return ::fstatat(dir, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void unlinkName(int dir, const QString &name)
{
    ::unlinkat(dir, QFile::encodeName(name).constData(), 0);
}

// The target name of a kept previous file's name, or nothing.
QString previousTargetOf(const QString &kept)
{
    if (!kept.startsWith(QLatin1Char('.')) || !kept.endsWith(kPreviousSuffix))
        return {};
    return kept.mid(1, kept.size() - 1 - kPreviousSuffix.size());
}

// The names the unloaded generation added (no file stood there before it).
QStringList addedNames(int dir)
{
    const int fd = ::openat(dir, QFile::encodeName(kUnloadedRecord).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, n);
    }
    ::close(fd);
    QStringList names;
    for (const QByteArray &line : text.split('\n'))
        if (!line.isEmpty() && !line.contains('/'))
            names.append(QFile::decodeName(line));
    return names;
}

// Puts the files the unloaded generation replaced back and removes the ones
// it added. Marked first, so a restore cut short is finished, never taken
// for a generation to load.
void restoreLocked(int dir)
{
    if (!contains(dir, kRestoringMarker)) {
        const int marker = ::openat(dir, QFile::encodeName(kRestoringMarker).constData(),
                                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (marker >= 0)
            ::close(marker);
        ::fsync(dir);
    }
    for (const QString &name : hiddenFiles(dir)) {
        const QString target = previousTargetOf(name);
        if (!target.isEmpty())
            ::renameat(dir, QFile::encodeName(name).constData(), dir, QFile::encodeName(target).constData());
    }
    for (const QString &added : addedNames(dir))
        unlinkName(dir, added);
    ::fsync(dir);
    unlinkName(dir, kUnloadedRecord);
    ::fsync(dir);
    unlinkName(dir, kRestoringMarker);
    ::fsync(dir);
}

void settleLocked(int dir)
{
    if (contains(dir, kRestoringMarker))
        restoreLocked(dir);
    const QByteArray marker = QFile::encodeName(kCompleteMarker);
    if (contains(dir, kCompleteMarker)) {
        for (const QString &name : hiddenFiles(dir)) {
            const QString target = targetOf(name);
            if (!target.isEmpty())
                ::renameat(dir, QFile::encodeName(name).constData(), dir, QFile::encodeName(target).constData());
        }
        ::fsync(dir);
    }
    // A generation in place whose load is not known: its record and the
    // files it replaced stay. Staged files left beside the record are of a
    // generation that never completed, and so are the record and copies.
    bool staged = false;
    for (const QString &name : hiddenFiles(dir))
        staged = staged || !targetOf(name).isEmpty();
    const bool unloaded = !staged && contains(dir, kUnloadedRecord);
    // Whatever is left: staged files of an apply that never completed,
    // temporary files of writes that were cut short, and the marker last.
    for (const QString &name : hiddenFiles(dir)) {
        const bool kept = unloaded && (name == kUnloadedRecord || !previousTargetOf(name).isEmpty());
        if (name != kCompleteMarker && !kept)
            unlinkName(dir, name);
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

QString previousName(const QString &name)
{
    return QLatin1Char('.') + name + kPreviousSuffix;
}

void setStepHookForTesting(std::function<void(int)> hook)
{
    stepHook() = std::move(hook);
}

namespace {

void inFolder(const QString &folder, const std::function<void(int dir)> &work)
{
    const std::lock_guard<std::mutex> hold(folderLock());
    const int dir = openFolder(folder);
    if (dir < 0)
        return;
    work(dir);
    ::close(dir);
}

} // namespace

void settle(const QString &folder)
{
    inFolder(folder, settleLocked);
}

bool isUnloaded(const QString &folder)
{
    bool unloaded = false;
    inFolder(folder, [&](int dir) { unloaded = contains(dir, kUnloadedRecord); });
    return unloaded;
}

void confirmLoaded(const QString &folder)
{
    inFolder(folder, [](int dir) {
        for (const QString &name : hiddenFiles(dir))
            if (!previousTargetOf(name).isEmpty())
                unlinkName(dir, name);
        ::fsync(dir);
        unlinkName(dir, kUnloadedRecord);
        ::fsync(dir);
    });
}

void restorePrevious(const QString &folder)
{
    inFolder(folder, [](int dir) {
        if (contains(dir, kUnloadedRecord))
            restoreLocked(dir);
    });
}

bool write(const QString &folder, const std::vector<File> &files, int mode, QString *error)
{
    const std::lock_guard<std::mutex> hold(folderLock());
    const int dir = openFolder(folder);
    if (dir < 0)
        return fail(error, QStringLiteral("cannot open %1: %2").arg(folder, errnoText(errno)));
    // Leftovers of an earlier apply first: a complete one is finished, so
    // the staged names are free and the marker is gone. One whose load was
    // never confirmed gives way to the files before it, the ones taken to
    // be in force.
    settleLocked(dir);
    if (contains(dir, kUnloadedRecord))
        restoreLocked(dir);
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
    // The files the generation replaces stay beside it until its load is
    // known; the record names the ones it adds.
    QByteArray added;
    for (const auto &[name, data] : files) {
        const QByteArray target = QFile::encodeName(name);
        struct stat st {};
        if (::fstatat(dir, target.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            added += target + '\n';
            continue;
        }
        if (::linkat(dir, target.constData(), dir, QFile::encodeName(previousName(name)).constData(), 0) != 0) {
            const int failure = errno;
            settleLocked(dir);
            ::close(dir);
            return fail(error, QStringLiteral("cannot keep %1/%2 until the new one is loaded: %3")
                                   .arg(folder, name, errnoText(failure)));
        }
    }
    const int record = ::openat(dir, QFile::encodeName(kUnloadedRecord).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool recorded = record >= 0 && writeAll(record, added) && ::fsync(record) == 0;
    const int recordFailure = errno;
    if (record >= 0)
        ::close(record);
    if (!recorded) {
        settleLocked(dir);
        ::close(dir);
        return fail(error, QStringLiteral("cannot record the new files of %1: %2").arg(folder, errnoText(recordFailure)));
    }
    ::fsync(dir);
    step(&n);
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
