#include "FileDigests.h"

#include "CodeSignCrypto.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace FileDigests {

namespace {

// A FUSE file system's server, which may be any user's, answers for its
// files' times and owner.
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
// Enough for every program, library and sealed file of the suite's clients.
constexpr size_t kRemembered = 512;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Identity &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
            && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
            && changed.tv_nsec == o.changed.tv_nsec;
    }
};

Identity identityOf(const struct stat &st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool onlyRootChanges(int fd, const struct stat &st)
{
    struct statfs fs {};
    return S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)) && ::fstatfs(fd, &fs) == 0
        && fs.f_type != kFuseMagic;
}

struct Entry {
    Identity identity;
    std::optional<QByteArray> digest;   // unset while a thread reads the file
    quint64 lastUse = 0;
};

struct Memory {
    std::mutex mutex;
    std::condition_variable settled;
    std::vector<Entry> entries;
    quint64 clock = 0;
    int store = -1;   // where digests outlive the process; -1: nowhere

    std::vector<Entry>::iterator find(const Identity &identity)
    {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const Entry &e) { return e.identity == identity; });
    }
    // Room for one more: the least recently used digest goes.
    void makeRoom()
    {
        if (entries.size() < kRemembered)
            return;
        auto oldest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->digest && (oldest == entries.end() || it->lastUse < oldest->lastUse))
                oldest = it;
        if (oldest != entries.end())
            entries.erase(oldest);
    }
};

Memory &memory()
{
    static auto *m = new Memory;   // used by threads that may outlive static objects
    return *m;
}

std::atomic<quint64> g_filesRead{0};

// One line a digest: the identity's seven numbers, then the digest in hex.
QByteArray storedLine(const Entry &e)
{
    const Identity &i = e.identity;
    return QByteArray::number(qulonglong(i.device)) + ' ' + QByteArray::number(qulonglong(i.inode)) + ' '
        + QByteArray::number(qlonglong(i.size)) + ' ' + QByteArray::number(qlonglong(i.modified.tv_sec)) + ' '
        + QByteArray::number(qlonglong(i.modified.tv_nsec)) + ' ' + QByteArray::number(qlonglong(i.changed.tv_sec))
        + ' ' + QByteArray::number(qlonglong(i.changed.tv_nsec)) + ' ' + e.digest->toHex() + '\n';
}

std::optional<Entry> parseStoredLine(const QByteArray &line)
{
    const QList<QByteArray> f = line.split(' ');
    if (f.size() != 8)
        return std::nullopt;
    bool ok[7] = {};
    Entry e;
    e.identity.device = dev_t(f[0].toULongLong(&ok[0]));
    e.identity.inode = ino_t(f[1].toULongLong(&ok[1]));
    e.identity.size = off_t(f[2].toLongLong(&ok[2]));
    e.identity.modified = {time_t(f[3].toLongLong(&ok[3])), long(f[4].toLongLong(&ok[4]))};
    e.identity.changed = {time_t(f[5].toLongLong(&ok[5])), long(f[6].toLongLong(&ok[6]))};
    const QByteArray digest = QByteArray::fromHex(f[7]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || digest.size() != 32
        || digest.toHex() != f[7])
        return std::nullopt;
    e.digest = digest;
    return e;
}

std::optional<QByteArray> readWhole(int fd)
{
    ++g_filesRead;
    return CodeSignCrypto::sha256OfDescriptor(fd);
}

} // namespace

std::optional<QByteArray> ofDescriptor(int fd)
{
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return std::nullopt;
    if (!onlyRootChanges(fd, before))
        return readWhole(fd);
    const Identity identity = identityOf(before);
    Memory &m = memory();
    std::unique_lock lock(m.mutex);
    for (auto it = m.find(identity); it != m.entries.end(); it = m.find(identity)) {
        if (it->digest) {
            it->lastUse = ++m.clock;
            return it->digest;
        }
        m.settled.wait(lock);
    }
    m.makeRoom();
    m.entries.push_back({identity, std::nullopt, ++m.clock});
    lock.unlock();

    const std::optional<QByteArray> digest = readWhole(fd);
    // Kept only when the file was the same from before the read to after it.
    struct stat after {};
    const bool unchanged = ::fstat(fd, &after) == 0 && identityOf(after) == identity && onlyRootChanges(fd, after);
    lock.lock();
    // Only the thread that reads an entry's file removes that entry.
    const auto it = m.find(identity);
    if (digest && unchanged) {
        it->digest = digest;
        if (m.store >= 0) {
            // One short appended write: a reader never meets half a line
            // but at the end, which it drops.
            const QByteArray line = storedLine(*it);
            [[maybe_unused]] const ssize_t written = ::write(m.store, line.constData(), size_t(line.size()));
        }
    } else
        m.entries.erase(it);
    m.settled.notify_all();
    return digest;
}

std::optional<QByteArray> ofFile(const QString &path)
{
    // A link is never followed: the hash of its target would vouch for a
    // path whose target its owner may change afterwards.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<QByteArray> digest;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        digest = ofDescriptor(fd);
    ::close(fd);
    return digest;
}

quint64 filesRead()
{
    return g_filesRead;
}

void rememberIn(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat st {};
    constexpr off_t kLimit = off_t(kRemembered) * 256;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077)
        || st.st_size > kLimit) {
        ::close(fd);
        return;
    }
    QByteArray all(qsizetype(st.st_size), '\0');
    const bool read = st.st_size == 0 || ::pread(fd, all.data(), size_t(all.size()), 0) == ssize_t(all.size());
    std::vector<Entry> found;
    if (read)
        for (const QByteArray &line : all.split('\n'))
            if (std::optional<Entry> e = parseStoredLine(line))
                found.push_back(*e);
    // Full, or not what this writes: start afresh.
    if (!read || found.size() >= kRemembered) {
        found.clear();
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return;
        }
    }
    Memory &m = memory();
    std::lock_guard lock(m.mutex);
    if (m.store >= 0)
        ::close(m.store);
    m.store = fd;
    for (Entry &e : found)
        if (m.find(e.identity) == m.entries.end()) {
            m.makeRoom();
            m.entries.push_back(std::move(e));
        }
}

} // namespace FileDigests
