#pragma once
// The kernel's socket lists as the home platform hands them out through
// sysctlbyname ("net.inet.tcp.pcblist", "net.inet.udp.pcblist" and their
// "64" forms), built from /proc/net/{tcp,tcp6,udp,udp6} under procRoot().
//
// A list: a 24-byte header, one 512-byte record per socket (each begins with
// its own 32-bit length), a closing 24-byte record. Only the fields below
// are filled; everything else is zero.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pcblist {
inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kRecordSize = 512;
// 32-bit lists.
inline constexpr size_t kLport = 22;          // u16, network order
inline constexpr size_t kTcpState = 244;      // u32
// 64-bit TCP list.
inline constexpr size_t kTcp64Lport = 22;
inline constexpr size_t kTcp64Vflag = 96;     // u8: 0x1 IPv4, 0x2 IPv6
inline constexpr size_t kTcp64Faddr = 100;    // 16 bytes, IPv4 in the last four
inline constexpr size_t kTcp64Protocol = 176; // u32
inline constexpr size_t kTcp64State = 292;    // u32
// 64-bit UDP list.
inline constexpr size_t kUdp64Lport = 18;
inline constexpr size_t kUdp64Vflag = 92;

inline constexpr uint8_t INP_IPV4 = 0x1;
inline constexpr uint8_t INP_IPV6 = 0x2;

static_assert(kTcp64Faddr + 12 == 112);
static_assert(kTcpState + 4 <= kRecordSize && kTcp64State + 4 <= kRecordSize);
static_assert(kTcp64Faddr + 16 <= kTcp64Protocol);
// A list holding one socket is longer than 496 bytes.
static_assert(kHeaderSize + kRecordSize + kHeaderSize > 496);
} // namespace pcblist

// Also "kern.boottime": a struct timeval of the boot from the "btime" line
// of procRoot()'s stat file (ENOENT when it cannot be read).
// Answers 0, or -1 with errno: ENOENT for another name, ENOMEM when the
// buffer is smaller than the list (*oldlenp then holds the length needed),
// EPERM for a write. Without oldp, *oldlenp receives the length needed.
int sysctlbyname(const char *name, void *oldp, size_t *oldlenp, const void *newp, size_t newlen);

// The family (2, or 30 for IPv6) and local port (host order) of the
// Internet socket with that inode, from the same files.
bool findInternetSocket(unsigned long long inode, int *family, uint16_t *lport);

// While one lives, findInternetSocket and sysctlbyname on this thread answer
// from a single reading of each file, taken when first needed: a walk over
// every descriptor of every process then reads the socket tables once
// instead of once per descriptor, and a pass that takes the socket lists
// and then looks for their owners reads them once in all. A snapshot made
// while another lives on the thread shares its reading. Sockets opened
// after a file was read are not found.
class SocketTableSnapshot {
public:
    SocketTableSnapshot();
    ~SocketTableSnapshot();
    SocketTableSnapshot(const SocketTableSnapshot &) = delete;
    SocketTableSnapshot &operator=(const SocketTableSnapshot &) = delete;

    struct Table;

private:
    Table *m_table = nullptr;   // only the outermost snapshot holds the reading
};

// While a snapshot lives on this thread, the socket inodes behind the
// descriptors of the process listed last: the descriptor listing notes them,
// and the question about one of those descriptors that follows takes its
// inode from there instead of reading the link again. Without a snapshot
// nothing is noted and nothing is found.
void noteDescriptorInodes(int pid, std::vector<std::pair<int, unsigned long long>> fdInodes);
bool notedDescriptorInode(int pid, int fd, unsigned long long *inode);

// Linux TCP state (the "st" column) to the home platform's number.
int pcblistTcpState(int linuxState);
