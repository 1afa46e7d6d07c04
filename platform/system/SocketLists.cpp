/*
 * Parses the kernel's text tables under procRoot()/net into Socket values and serves them in two
 * ways: sysctlbyname lays them out as binary record lists, and findInternetSocket looks one up by
 * inode. Both fetch their sockets through sockets(), which uses the reading kept by this thread's
 * live snapshot, or reads the file anew when there is none. The snapshot is reached through a
 * thread_local pointer, so it needs no lock and does not serve other threads. Noted descriptor
 * inodes live in the same table and go when it goes. The boot time is read apart from all this,
 * afresh on each call.
 */
#include "SocketLists.h"

#include "ProcInfo.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/time.h>

namespace {

// The port is in host order. An IPv4 remote address sits in raddr[12..15] with zeros before it,
// and inode 0 means that none is known.
struct Socket {
    bool v6 = false;
    uint16_t lport = 0;
    uint8_t raddr[16] = {};
    int state = 0;   // Linux "st"
    quint64 inode = 0;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A hexadecimal number of at most 32 bits, wholly digits.
bool parseHex(std::string_view text, uint32_t *value)
{
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v * 16 + uint64_t(digit);
        // Tested after every digit, so v is at most 0xFFFFFFFF before the next multiplication and
        // cannot wrap in 64 bits, however long the text is.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    *value = uint32_t(v);
    return true;
}

// A decimal inode; 0 for anything else.
quint64 parseInode(std::string_view text)
{
    quint64 v = 0;
    for (const char c : text) {
        // The bound is tested before multiplying, so that v * 10 + 9 still fits. Too large a
        // number gives 0, the same answer as for a stray character.
        if (c < '0' || c > '9' || v > (std::numeric_limits<quint64>::max() - 9) / 10)
            return 0;
        v = v * 10 + quint64(c - '0');
    }
    return v;
}

// "0100007F" (IPv4) or four such words (IPv6): each word is the address
// bytes as the kernel holds them, printed as a native 32-bit number.
bool parseAddress(std::string_view hex, uint8_t *out, bool v6)
{
    const size_t words = v6 ? 4 : 1;
    if (hex.size() != words * 8)
        return false;
    for (size_t w = 0; w < words; ++w) {
        uint32_t v = 0;
        if (!parseHex(hex.substr(w * 8, 8), &v))
            return false;
        // The parsed number is stored in native byte order, which restores the address bytes: on a
        // little-endian machine "0100007F" becomes 0x0100007F and is stored as 7F 00 00 01, that
        // is 127.0.0.1.
        std::memcpy(out + w * 4, &v, 4);
    }
    return true;
}

// "address:port" split at its only colon.
bool splitEndpoint(std::string_view text, std::string_view *address, std::string_view *port)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        return false;
    *address = text.substr(0, colon);
    *port = text.substr(colon + 1);
    return true;
}

// One line of a socket file: "sl local remote st ... inode" (the inode is
// the tenth column). False for a line that is no socket.
bool parseSocketLine(std::string_view line, bool v6, Socket *s)
{
    std::string_view cols[10];
    size_t count = 0, i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        const size_t begin = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        // Columns past the tenth are counted but not kept.
        if (count < std::size(cols))
            cols[count] = line.substr(begin, i - begin);
        ++count;
    }
    if (count < 4)
        return false;
    std::string_view localAddress, localPort, remoteAddress, remotePort;
    if (!splitEndpoint(cols[1], &localAddress, &localPort) || !splitEndpoint(cols[2], &remoteAddress, &remotePort))
        return false;
    uint32_t port = 0, state = 0;
    if (!parseHex(localPort, &port) || !parseHex(cols[3], &state))
        return false;
    uint8_t raw[16] = {};
    if (!parseAddress(remoteAddress, raw, v6))
        return false;
    // *s is written only from here on, after every check has passed, so a refused line leaves it
    // unchanged.
    s->v6 = v6;
    s->inode = count > 9 ? parseInode(cols[9]) : 0;
    s->lport = uint16_t(port);
    s->state = int(state);
    if (v6)
        std::memcpy(s->raddr, raw, 16);
    else
        std::memcpy(s->raddr + 12, raw, 4);
    return true;
}

// The sockets of one of /proc/net/{tcp,udp,tcp6,udp6}, in file order; the
// first line holds the column titles.
std::vector<Socket> readSockets(const char *file)
{
    std::vector<Socket> out;
    QFile f(procRoot() + QStringLiteral("/net/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray text = f.readAll();
    const std::string_view all(text.constData(), size_t(text.size()));
    const bool v6 = std::strchr(file, '6') != nullptr;
    out.reserve(size_t(std::count(all.begin(), all.end(), '\n')));
    size_t begin = all.find('\n');
    // ++begin steps over the newline found before, which also skips the title line. A final
    // newline leaves begin at the end of the text and stops the loop; a last line without one is
    // still parsed, and its npos then ends the loop.
    while (begin != std::string_view::npos && ++begin < all.size()) {
        const size_t end = all.find('\n', begin);
        Socket s;
        if (parseSocketLine(all.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin), v6, &s))
            out.push_back(s);
        begin = end;
    }
    return out;
}

// The values index both kSocketFileNames and Table::files, so the order here and in the names must
// stay the same. kSocketFiles is the count.
enum SocketFile { Tcp, Tcp6, Udp, Udp6, kSocketFiles };
constexpr const char *kSocketFileNames[kSocketFiles] = {"tcp", "tcp6", "udp", "udp6"};

// The reading of the live snapshot on this thread, if any.
thread_local SocketTableSnapshot::Table *t_table = nullptr;

} // namespace

// An unset optional means "not read yet", as opposed to "read and empty", so a file that could not
// be opened is not tried again during the snapshot. The listedPid of -1 stands for no listing
// noted yet.
struct SocketTableSnapshot::Table {
    std::optional<std::vector<Socket>> files[kSocketFiles];
    std::optional<QHash<quint64, std::pair<int, uint16_t>>> byInode;   // family, local port
    int listedPid = -1;
    std::vector<std::pair<int, unsigned long long>> listedFdInodes;   // by descriptor
};

namespace {

// The sockets of one file: the live snapshot's reading of it (read when
// first needed), or else a reading made now into `scratch`.
const std::vector<Socket> &sockets(SocketFile file, std::vector<Socket> &scratch)
{
    // The result refers either into the table or to `scratch`. A caller holding two lists at once
    // therefore needs a scratch vector for each, as buildList has.
    if (SocketTableSnapshot::Table *table = t_table) {
        std::optional<std::vector<Socket>> &kept = table->files[file];
        if (!kept)
            kept = readSockets(kSocketFileNames[file]);
        return *kept;
    }
    scratch = readSockets(kSocketFileNames[file]);
    return scratch;
}

template <typename T>
void put(char *at, size_t offset, T value)
{
    // Copied bytewise because `at` points into the caller's untyped buffer, whose alignment is
    // unknown. T decides how many bytes are written, hence the explicit types at the calls.
    std::memcpy(at + offset, &value, sizeof value);
}

// The length of the list of the TCP or UDP sockets; the list itself goes
// to `out` when it has room for it.
size_t buildList(bool tcp, bool layout64, char *out, size_t room)
{
    using namespace pcblist;
    std::vector<Socket> scratch4, scratch6;
    const std::vector<Socket> &v4 = sockets(tcp ? Tcp : Udp, scratch4);
    const std::vector<Socket> &v6 = sockets(tcp ? Tcp6 : Udp6, scratch6);
    const size_t count = v4.size() + v6.size();
    // Header, records and closing record: no sockets give 48 bytes, two give 24 + 2 * 512 + 24 =
    // 1072.
    const size_t length = kHeaderSize + count * kRecordSize + kHeaderSize;
    // Nothing is written unless the whole list fits; the caller compares the returned length with
    // its room to tell the cases apart.
    if (!out || room < length)
        return length;
    std::memset(out, 0, length);
    char *at = out;
    put<uint32_t>(at, 0, uint32_t(kHeaderSize));
    put<uint32_t>(at, 4, uint32_t(count));
    at += kHeaderSize;
    for (const std::vector<Socket> *part : {&v4, &v6}) {
        for (const Socket &s : *part) {
            put<uint32_t>(at, 0, uint32_t(kRecordSize));
            const uint8_t vflag = s.v6 ? INP_IPV6 : INP_IPV4;
            if (!layout64) {
                put<uint16_t>(at, kLport, htons(s.lport));
                if (tcp)
                    put<uint32_t>(at, kTcpState, uint32_t(pcblistTcpState(s.state)));
            } else if (tcp) {
                put<uint16_t>(at, kTcp64Lport, htons(s.lport));
                put<uint8_t>(at, kTcp64Vflag, vflag);
                std::memcpy(at + kTcp64Faddr, s.raddr, 16);
                put<uint32_t>(at, kTcp64Protocol, 6u);
                put<uint32_t>(at, kTcp64State, uint32_t(pcblistTcpState(s.state)));
            } else {
                put<uint16_t>(at, kUdp64Lport, htons(s.lport));
                put<uint8_t>(at, kUdp64Vflag, vflag);
            }
            at += kRecordSize;
        }
    }
    // After the loop `at` stands on the closing record, which carries only its own length.
    put<uint32_t>(at, 0, uint32_t(kHeaderSize));
    return length;
}

} // namespace

SocketTableSnapshot::SocketTableSnapshot()
{
    // A nested snapshot leaves m_table null, so its destructor does nothing. The outermost one
    // owns the table and must outlive the nested ones, and it must be destroyed on the thread that
    // made it, because t_table is per thread.
    if (!t_table)
        t_table = m_table = new Table;
}

SocketTableSnapshot::~SocketTableSnapshot()
{
    if (m_table) {
        t_table = nullptr;
        delete m_table;
    }
}

bool findInternetSocket(unsigned long long inode, int *family, uint16_t *lport)
{
    // Zero marks sockets without a known inode, and several can share it, so it never counts as a
    // match.
    if (!inode)
        return false;
    // The first holder of an inode wins, in this order of the files.
    static constexpr SocketFile kOrder[] = {Tcp, Udp, Tcp6, Udp6};
    std::vector<Socket> scratch;
    if (SocketTableSnapshot::Table *table = t_table) {
        // The index is built at the first lookup, which reads all four files; later lookups are a
        // single hash search. The contains() test keeps the first holder, since insert() would
        // replace it.
        if (!table->byInode) {
            table->byInode.emplace();
            for (const SocketFile file : kOrder)
                for (const Socket &s : sockets(file, scratch))
                    if (s.inode && !table->byInode->contains(s.inode))
                        table->byInode->insert(s.inode, {s.v6 ? 30 : 2, s.lport});
        }
        const auto it = table->byInode->constFind(inode);
        if (it == table->byInode->constEnd())
            return false;
        *family = it->first;
        *lport = it->second;
        return true;
    }
    // Without a snapshot the files are read one by one, and a match spares reading the rest.
    for (const SocketFile file : kOrder) {
        for (const Socket &s : sockets(file, scratch)) {
            if (s.inode == inode) {
                *family = s.v6 ? 30 : 2;
                *lport = s.lport;
                return true;
            }
        }
    }
    return false;
}

void noteDescriptorInodes(int pid, std::vector<std::pair<int, unsigned long long>> fdInodes)
{
    if (SocketTableSnapshot::Table *table = t_table) {
        table->listedPid = pid;
        table->listedFdInodes = std::move(fdInodes);
        // Sorted by descriptor for the binary search in notedDescriptorInode. Each listing
        // replaces the one before, whichever process it was for.
        std::sort(table->listedFdInodes.begin(), table->listedFdInodes.end());
    }
}

bool notedDescriptorInode(int pid, int fd, unsigned long long *inode)
{
    const SocketTableSnapshot::Table *table = t_table;
    if (!table || table->listedPid != pid)
        return false;
    const auto &noted = table->listedFdInodes;
    // Paired with inode 0, the search lands on the first entry whose descriptor is not below fd.
    // With 3 and 5 noted, asking for 4 lands on 5, so the descriptor must still be compared.
    const auto it = std::lower_bound(noted.begin(), noted.end(), std::pair<int, unsigned long long>(fd, 0));
    if (it == noted.end() || it->first != fd)
        return false;
    *inode = it->second;
    return true;
}

int pcblistTcpState(int linuxState)
{
    // Index: Linux state 1..11; value: the home platform's number.
    static constexpr int kMap[] = {-1, 4, 2, 3, 6, 9, 10, 0, 5, 8, 1, 7};
    // For example 1 (established) becomes 4 and 10 (listening) becomes 1. States outside 1..11
    // give 0, so the -1 at index 0 is never returned.
    return linuxState > 0 && linuxState < int(std::size(kMap)) ? kMap[linuxState] : 0;
}

namespace {

// "kern.boottime": a timeval of the boot, from the "btime" line of /proc/stat
// (whole seconds; the microseconds stay 0).
int bootTimeValue(void *oldp, size_t *oldlenp)
{
    if (!oldlenp) {
        errno = EINVAL;
        return -1;
    }
    const size_t length = sizeof(struct timeval);
    if (!oldp) {
        *oldlenp = length;
        return 0;
    }
    // The size is settled before the file is opened, so a length query succeeds even where the
    // stat file cannot be read.
    if (*oldlenp < length) {
        *oldlenp = length;
        errno = ENOMEM;
        return -1;
    }
    QFile stat(procRoot() + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        errno = ENOENT;
        return -1;
    }
    const QList<QByteArray> lines = stat.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        const qlonglong seconds = line.mid(6).trimmed().toLongLong(&ok);
        // A malformed or negative time ends the search and is reported as ENOENT, like a missing
        // line.
        if (!ok || seconds < 0)
            break;
        struct timeval value {};
        value.tv_sec = static_cast<time_t>(seconds);
        std::memcpy(oldp, &value, length);
        *oldlenp = length;
        return 0;
    }
    errno = ENOENT;
    return -1;
}

} // namespace

int sysctlbyname(const char *name, void *oldp, size_t *oldlenp, const void *newp, size_t newlen)
{
    if (newp || newlen) {
        errno = EPERM;
        return -1;
    }
    if (name && std::strcmp(name, "kern.boottime") == 0)
        return bootTimeValue(oldp, oldlenp);
    struct Kind {
        const char *name;
        bool tcp, layout64;
    };
    static constexpr Kind kinds[] = {{"net.inet.tcp.pcblist", true, false},
                                     {"net.inet.udp.pcblist", false, false},
                                     {"net.inet.tcp.pcblist64", true, true},
                                     {"net.inet.udp.pcblist64", false, true}};
    for (const Kind &k : kinds) {
        // A null name matches no entry and ends in ENOENT.
        if (!name || std::strcmp(name, k.name) != 0)
            continue;
        if (!oldlenp) {
            errno = EINVAL;
            return -1;
        }
        const size_t length = buildList(k.tcp, k.layout64, static_cast<char *>(oldp), oldp ? *oldlenp : 0);
        // Must be worked out before *oldlenp is overwritten with the needed length. Sockets opened
        // between a length query and the fetch can make the second call fail with ENOMEM; under
        // one snapshot both calls see the same length.
        const bool fits = !oldp || *oldlenp >= length;
        *oldlenp = length;
        if (!fits) {
            errno = ENOMEM;
            return -1;
        }
        return 0;
    }
    errno = ENOENT;
    return -1;
}
