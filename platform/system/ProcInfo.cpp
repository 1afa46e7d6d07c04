/*
 * Answers libproc-style questions about processes from a proc directory tree: which pids exist,
 * what a process executes, and which descriptors and internet sockets it has. Everything starts
 * from procRoot(), which setProcRoot() can redirect. Listing a process's descriptors also notes
 * the inodes of its sockets, and proc_pidfdinfo() uses those notes to find a socket's family and
 * port, reading the link itself when there is no note. On failure proc_listpids() returns -1,
 * whereas the path and descriptor calls return 0.
 */
#include "ProcInfo.h"

#include "SocketLists.h"

#include <arpa/inet.h>

#include <QByteArray>
#include <QMutex>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

// Guards g_root, which is read and replaced only under this lock; callers of procRoot() get their
// own copy.
QMutex g_rootMutex;
QString g_root;

// Sets *ok to false only when the directory cannot be opened, so a caller can tell that from an
// empty list.
std::vector<pid_t> listPids(bool *ok)
{
    std::vector<pid_t> pids;
    const QByteArray root = procRoot().toLocal8Bit();
    DIR *proc = ::opendir(root.constData());
    *ok = proc != nullptr;
    if (!proc)
        return pids;
    while (const dirent *entry = ::readdir(proc)) {
        const char *name = entry->d_name;
        // Only names made of digits are processes: "123" is kept, "self" is skipped. The empty
        // name needs its own test because all_of is true for an empty range.
        if (!*name || !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pids.push_back(pid_t(std::strtol(name, nullptr, 10)));
    }
    ::closedir(proc);
    // readdir promises no order.
    std::sort(pids.begin(), pids.end());
    return pids;
}

} // namespace

void setProcRoot(const QString &root)
{
    QMutexLocker lock(&g_rootMutex);
    g_root = root;
}

QString procRoot()
{
    QMutexLocker lock(&g_rootMutex);
    return g_root.isEmpty() ? QStringLiteral("/proc") : g_root;
}

int proc_listpids(uint32_t type, uint32_t, void *buffer, int buffersize)
{
    if (type != PROC_ALL_PIDS || buffersize < 0) {
        errno = EINVAL;
        return -1;
    }
    bool ok = false;
    const std::vector<pid_t> pids = listPids(&ok);
    if (!ok)
        return -1;
    const size_t need = pids.size() * sizeof(pid_t);
    // Without a buffer the answer is the size needed now; processes may come and go before the
    // second call.
    if (!buffer)
        return int(need);
    // Only whole entries are copied. With 4-byte pids, a 10-byte buffer gets two of them and the
    // result is 8.
    const size_t n = std::min(pids.size(), size_t(buffersize) / sizeof(pid_t));
    std::memcpy(buffer, pids.data(), n * sizeof(pid_t));
    return int(n * sizeof(pid_t));
}

int proc_pidpath(int pid, void *buffer, uint32_t buffersize)
{
    if (!buffer || buffersize == 0) {
        errno = EINVAL;
        return 0;
    }
    const QByteArray link = procRoot().toLocal8Bit() + "/" + QByteArray::number(pid) + "/exe";
    // One byte more than the maximum: readlink cuts silently, so a length above the maximum is the
    // sign of a path that is too long.
    std::vector<char> path(PROC_PIDPATHINFO_MAXSIZE + 1);
    const ssize_t length = ::readlink(link.constData(), path.data(), path.size());
    // A path of more than the maximum may have been cut: not a path.
    if (length <= 0)
        return 0;
    if (size_t(length) > PROC_PIDPATHINFO_MAXSIZE) {
        errno = ENAMETOOLONG;
        return 0;
    }
    size_t n = size_t(length);
    static constexpr char kDeleted[] = " (deleted)";
    constexpr size_t kDeletedLength = sizeof kDeleted - 1;
    // Linux adds this suffix to the link when the executable's file has been removed. "/bin/x
    // (deleted)" has 16 characters, and dropping 10 leaves "/bin/x". The strict comparison keeps
    // the path from becoming empty.
    if (n > kDeletedLength && std::memcmp(path.data() + n - kDeletedLength, kDeleted, kDeletedLength) == 0)
        n -= kDeletedLength;
    // readlink writes no terminator, so room for one is required here: a 6-byte path needs a
    // buffer of 7, and the result is still 6.
    if (n + 1 > buffersize) {
        errno = ENOMEM;
        return 0;
    }
    std::memcpy(buffer, path.data(), n);
    static_cast<char *>(buffer)[n] = 0;
    return int(n);
}

namespace {

// "socket:[12345]" gives 12345; anything else 0.
unsigned long long socketInode(const QByteArray &link)
{
    if (!link.startsWith("socket:[") || !link.endsWith("]"))
        return 0;
    // The prefix takes 8 characters and the bracket 1: of the 14 in "socket:[12345]", 5 remain
    // from position 8. Text that is no number converts to 0.
    return link.mid(8, link.size() - 9).toULongLong();
}

QByteArray readLink(const QByteArray &path)
{
    // A socket link with a 20-digit inode takes 29 bytes and fits; longer targets come back cut.
    char buf[256];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
    return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
}

} // namespace

// Works in two steps like proc_listpids(): a null buffer asks for the size, a real one is filled
// with whole entries in descriptor order. A result of 0 can mean failure or a process without open
// descriptors.
int proc_pidinfo(int pid, int flavor, uint64_t, void *buffer, int buffersize)
{
    if (flavor != PROC_PIDLISTFDS || buffersize < 0) {
        errno = EINVAL;
        return 0;
    }
    const QByteArray fdDir = procRoot().toLocal8Bit() + "/" + QByteArray::number(pid) + "/fd";
    DIR *dir = ::opendir(fdDir.constData());
    if (!dir)
        return 0;
    // The length asked first needs no descriptor's type.
    std::vector<proc_fdinfo> fds;
    std::vector<std::pair<int, unsigned long long>> inodes;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (!*name || !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Every descriptor starts as a vnode, and only a link that names a socket inode changes
        // that, so pipes and the like are reported as vnodes too.
        proc_fdinfo info{int32_t(std::strtol(name, nullptr, 10)), PROX_FDTYPE_VNODE};
        if (buffer) {
            char link[256];
            const ssize_t n = ::readlinkat(::dirfd(dir), name, link, sizeof link);
            // fromRawData wraps the local buffer without copying, so the array must not outlive
            // this loop pass.
            if (const unsigned long long inode = n > 0 ? socketInode(QByteArray::fromRawData(link, qsizetype(n))) : 0) {
                info.proc_fdtype = PROX_FDTYPE_SOCKET;
                inodes.emplace_back(info.proc_fd, inode);
            }
        }
        fds.push_back(info);
    }
    ::closedir(dir);
    if (!buffer)
        return int(fds.size() * sizeof(proc_fdinfo));
    // Notes all sockets found, including those whose entries will not fit the caller's buffer. The
    // vector is moved from and must not be used afterwards.
    noteDescriptorInodes(pid, std::move(inodes));
    std::sort(fds.begin(), fds.end(), [](const proc_fdinfo &a, const proc_fdinfo &b) { return a.proc_fd < b.proc_fd; });
    const size_t n = std::min(fds.size(), size_t(buffersize) / sizeof(proc_fdinfo));
    if (n)   // a process may have closed every descriptor since it was counted
        std::memcpy(buffer, fds.data(), n * sizeof(proc_fdinfo));
    return int(n * sizeof(proc_fdinfo));
}

int proc_pidfdinfo(int pid, int fd, int flavor, void *buffer, int buffersize)
{
    if (flavor != PROC_PIDFDSOCKETINFO || !buffer || buffersize < kSocketFdInfoSize) {
        errno = EINVAL;
        return 0;
    }
    unsigned long long inode = 0;
    // A noted inode saves reading the link again; a descriptor with no note is looked up directly.
    if (!notedDescriptorInode(pid, fd, &inode))
        inode = socketInode(readLink(procRoot().toLocal8Bit() + "/" + QByteArray::number(pid) + "/fd/"
                                     + QByteArray::number(fd)));
    int family = 0;
    uint16_t port = 0;
    if (!findInternetSocket(inode, &family, &port)) {
        errno = ENOENT;
        return 0;
    }
    // Only the family and local port are filled in, so clearing first makes all other fields read
    // as zero.
    std::memset(buffer, 0, size_t(kSocketFdInfoSize));
    const int32_t fam = family;
    // The port is stored in network byte order: port 80 becomes the bytes 00 50 on any host.
    const uint16_t nport = htons(port);
    std::memcpy(static_cast<char *>(buffer) + kSocketFdInfoFamily, &fam, 4);
    std::memcpy(static_cast<char *>(buffer) + kSocketFdInfoLport, &nport, 2);
    return kSocketFdInfoSize;
}

// Fails with ENOTSUP for every pid and writes to none of its output arguments, so callers need
// their own fallback.
int responsibility_get_responsible_for_pid(int, int *, uint64_t *, char *, size_t *)
{
    errno = ENOTSUP;
    return -1;
}
