#include "SocketLists.h"

#include "ProcInfo.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>

namespace {

struct Socket {
    bool v6 = false;
    uint16_t lport = 0;
    uint8_t raddr[16] = {};
    int state = 0;   // Linux "st"
    quint64 inode = 0;
};

// "0100007F" (IPv4) or four such words (IPv6): each word is the address
// bytes as the kernel holds them, printed as a native 32-bit number.
bool parseAddress(const QByteArray &hex, uint8_t *out, bool v6)
{
    const int words = v6 ? 4 : 1;
    if (hex.size() != words * 8)
        return false;
    for (int w = 0; w < words; ++w) {
        bool ok = false;
        const uint32_t v = hex.mid(w * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(out + w * 4, &v, 4);
    }
    return true;
}

QList<Socket> readSockets(const char *file, bool v6)
{
    QList<Socket> out;
    QFile f(procRoot() + QStringLiteral("/net/") + QLatin1String(file));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    f.readLine();   // column titles
    while (!f.atEnd()) {
        const QList<QByteArray> cols = f.readLine().simplified().split(' ');
        if (cols.size() < 4)
            continue;
        const quint64 inode = cols.size() > 9 ? cols[9].toULongLong() : 0;
        const QList<QByteArray> local = cols[1].split(':'), remote = cols[2].split(':');
        if (local.size() != 2 || remote.size() != 2)
            continue;
        Socket s;
        s.v6 = v6;
        s.inode = inode;
        bool portOk = false, stateOk = false;
        s.lport = uint16_t(local[1].toUInt(&portOk, 16));
        s.state = int(cols[3].toUInt(&stateOk, 16));
        if (!portOk || !stateOk)
            continue;
        uint8_t raw[16] = {};
        if (!parseAddress(remote[0], raw, v6))
            continue;
        if (v6)
            std::memcpy(s.raddr, raw, 16);
        else
            std::memcpy(s.raddr + 12, raw, 4);
        out.append(s);
    }
    return out;
}

template <typename T>
void put(QByteArray &rec, size_t offset, T value)
{
    std::memcpy(rec.data() + offset, &value, sizeof value);
}

QByteArray buildList(bool tcp, bool layout64)
{
    using namespace pcblist;
    QList<Socket> sockets = readSockets(tcp ? "tcp" : "udp", false);
    sockets += readSockets(tcp ? "tcp6" : "udp6", true);

    QByteArray list(qsizetype(kHeaderSize), '\0');
    put<uint32_t>(list, 0, uint32_t(kHeaderSize));
    put<uint32_t>(list, 4, uint32_t(sockets.size()));
    for (const Socket &s : sockets) {
        QByteArray rec(qsizetype(kRecordSize), '\0');
        put<uint32_t>(rec, 0, uint32_t(kRecordSize));
        const uint8_t vflag = s.v6 ? INP_IPV6 : INP_IPV4;
        if (!layout64) {
            put<uint16_t>(rec, kLport, htons(s.lport));
            if (tcp)
                put<uint32_t>(rec, kTcpState, uint32_t(pcblistTcpState(s.state)));
        } else if (tcp) {
            put<uint16_t>(rec, kTcp64Lport, htons(s.lport));
            put<uint8_t>(rec, kTcp64Vflag, vflag);
            std::memcpy(rec.data() + kTcp64Faddr, s.raddr, 16);
            put<uint32_t>(rec, kTcp64Protocol, 6u);
            put<uint32_t>(rec, kTcp64State, uint32_t(pcblistTcpState(s.state)));
        } else {
            put<uint16_t>(rec, kUdp64Lport, htons(s.lport));
            put<uint8_t>(rec, kUdp64Vflag, vflag);
        }
        list += rec;
    }
    QByteArray closing(qsizetype(kHeaderSize), '\0');
    put<uint32_t>(closing, 0, uint32_t(kHeaderSize));
    list += closing;
    return list;
}

thread_local SocketTableSnapshot *t_snapshot = nullptr;

} // namespace

struct SocketTableSnapshot::Table {
    QHash<quint64, std::pair<int, uint16_t>> byInode;   // family, local port
};

SocketTableSnapshot::SocketTableSnapshot() : m_outer(t_snapshot)
{
    t_snapshot = this;
}

SocketTableSnapshot::~SocketTableSnapshot()
{
    t_snapshot = m_outer;
    delete m_table;
}

bool findInternetSocket(unsigned long long inode, int *family, uint16_t *lport)
{
    if (!inode)
        return false;
    if (SocketTableSnapshot *snapshot = t_snapshot) {
        if (!snapshot->m_table) {
            snapshot->m_table = new SocketTableSnapshot::Table;
            // The first holder of an inode wins, as in the search below.
            for (const char *file : {"tcp", "udp", "tcp6", "udp6"}) {
                const bool v6 = std::strchr(file, '6') != nullptr;
                for (const Socket &s : readSockets(file, v6))
                    if (s.inode && !snapshot->m_table->byInode.contains(s.inode))
                        snapshot->m_table->byInode.insert(s.inode, {v6 ? 30 : 2, s.lport});
            }
        }
        const auto it = snapshot->m_table->byInode.constFind(inode);
        if (it == snapshot->m_table->byInode.constEnd())
            return false;
        *family = it->first;
        *lport = it->second;
        return true;
    }
    for (const char *file : {"tcp", "udp", "tcp6", "udp6"}) {
        const bool v6 = std::strchr(file, '6') != nullptr;
        for (const Socket &s : readSockets(file, v6)) {
            if (s.inode == inode) {
                *family = v6 ? 30 : 2;
                *lport = s.lport;
                return true;
            }
        }
    }
    return false;
}

int pcblistTcpState(int linuxState)
{
    // Index: Linux state 1..11; value: the home platform's number.
    static constexpr int kMap[] = {-1, 4, 2, 3, 6, 9, 10, 0, 5, 8, 1, 7};
    return linuxState > 0 && linuxState < int(std::size(kMap)) ? kMap[linuxState] : 0;
}

int sysctlbyname(const char *name, void *oldp, size_t *oldlenp, const void *newp, size_t newlen)
{
    if (newp || newlen) {
        errno = EPERM;
        return -1;
    }
    struct Kind {
        const char *name;
        bool tcp, layout64;
    };
    static constexpr Kind kinds[] = {{"net.inet.tcp.pcblist", true, false},
                                     {"net.inet.udp.pcblist", false, false},
                                     {"net.inet.tcp.pcblist64", true, true},
                                     {"net.inet.udp.pcblist64", false, true}};
    for (const Kind &k : kinds) {
        if (!name || std::strcmp(name, k.name) != 0)
            continue;
        if (!oldlenp) {
            errno = EINVAL;
            return -1;
        }
        const QByteArray list = buildList(k.tcp, k.layout64);
        if (!oldp) {
            *oldlenp = size_t(list.size());
            return 0;
        }
        if (*oldlenp < size_t(list.size())) {
            *oldlenp = size_t(list.size());
            errno = ENOMEM;
            return -1;
        }
        std::memcpy(oldp, list.constData(), size_t(list.size()));
        *oldlenp = size_t(list.size());
        return 0;
    }
    errno = ENOENT;
    return -1;
}
