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
    if (digest && unchanged)
        it->digest = digest;
    else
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

} // namespace FileDigests
