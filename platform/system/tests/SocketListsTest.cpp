/*
 * Checks the socket lists that sysctlbyname builds from the text tables under /proc/net. Fixture
 * tests write such tables into a temporary folder, redirect the calls there with setProcRoot, and
 * read the binary lists back at fixed offsets. A list is a 24-byte header, one 512-byte record per
 * socket and a 24-byte closing record, so its size gives the socket count. Further tests cover
 * lines that are no sockets, buffers that are too short, a snapshot that keeps lists and inode
 * lookups on one reading, and the boot time. The live tests leave the folder alone and look for
 * real sockets of this process.
 */
#include "platform/system/ProcInfo.h"
#include "platform/system/SocketLists.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <tuple>
#include <vector>

namespace {

// Stands at the top of every table the fixture writes, as in the kernel's files, so a table
// without sockets is still not an empty file.
constexpr const char *kTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

class SocketListsTest : public ::testing::Test {
protected:
    // Gives all four tables a title line and no sockets, so a test writes only the tables it cares
    // about.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("net"));
        setProcRoot(dir.path());
        for (const char *f : {"tcp", "tcp6", "udp", "udp6"})
            write(f, "");
    }
    void TearDown() override { setProcRoot(QString()); }

    // Replaces the whole table; earlier lines do not survive a second call. The file is closed on
    // return, so its content is on disk before a list is asked for.
    void write(const char *file, const QByteArray &lines)
    {
        QFile f(dir.path() + QStringLiteral("/net/") + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kTitles) + lines);
    }

    // Asks for the length, reads into a buffer of that size and cuts it to what was filled. It
    // uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
    static QByteArray list(const char *name)
    {
        size_t len = 0;
        EXPECT_EQ(sysctlbyname(name, nullptr, &len, nullptr, 0), 0);
        QByteArray buf(qsizetype(len), '\0');
        EXPECT_EQ(sysctlbyname(name, buf.data(), &len, nullptr, 0), 0);
        buf.resize(qsizetype(len));
        return buf;
    }
    // Copies the field out because a byte buffer promises no alignment. The index after the last
    // socket reaches the closing record: with 3 sockets, record 3 begins at 24 + 3 * 512 = 1560.
    // Nothing checks the range, so the list must be long enough.
    template <typename T>
    static T at(const QByteArray &l, size_t record, size_t offset)
    {
        T v;
        std::memcpy(&v, l.constData() + pcblist::kHeaderSize + record * pcblist::kRecordSize + offset, sizeof v);
        return v;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(SocketListsTest, RecordsCarryTheFieldsAtTheirOffsets)
{
    // A listener on 22 (IPv4), a connection from 50000 to 93.184.216.34:443,
    // and a listener on 22 over IPv6.
    write("tcp", "   0: 00000000:0016 00000000:0000 0A 0 0 0 0 0 0 0 100\n"
                 "   1: 0201A8C0:C350 22D8B85D:01BB 01 0 0 0 0 0 0 0 101\n");
    write("tcp6", "   0: 00000000000000000000000000000000:0016 00000000000000000000000000000000:0000 0A 0 0 0 0 0 0 0 102\n");
    // IPv6 addresses are four such words, each with its bytes reversed: the first is ::1 and the
    // second 2001:db8::1. Port 14E9 is 5353.
    write("udp6", "   0: 00000000000000000000000001000000:14E9 B80D0120000000000000000001000000:0035 07 0 0 0 0 0 0 0 103\n");

    const QByteArray t32 = list("net.inet.tcp.pcblist");
    // One list covers both the IPv4 and the IPv6 table: 24 + 1536 + 24 = 1584 bytes for three
    // sockets.
    ASSERT_EQ(t32.size(), qsizetype(24 + 3 * 512 + 24));
    // Each record starts with its own length, which is how the 24-byte closing record can be told
    // from a socket.
    EXPECT_EQ(at<uint32_t>(t32, 0, 0), 512u);
    EXPECT_EQ(ntohs(at<uint16_t>(t32, 0, pcblist::kLport)), 22);
    // The numbers in the list are not those in the table: listening is 0A there and 1 here,
    // established is 01 there and 4 here.
    EXPECT_EQ(at<uint32_t>(t32, 0, pcblist::kTcpState), 1u);
    EXPECT_EQ(ntohs(at<uint16_t>(t32, 1, pcblist::kLport)), 50000);
    EXPECT_EQ(at<uint32_t>(t32, 1, pcblist::kTcpState), 4u);
    // The IPv6 table follows the IPv4 one, so its listener comes third.
    EXPECT_EQ(ntohs(at<uint16_t>(t32, 2, pcblist::kLport)), 22);
    EXPECT_EQ(at<uint32_t>(t32, 3, 0), 24u);   // the closing record

    const QByteArray t64 = list("net.inet.tcp.pcblist64");
    // Records 0 and 2 are both listeners on port 22; this flag tells the two address families
    // apart.
    EXPECT_EQ(at<uint8_t>(t64, 1, pcblist::kTcp64Vflag), pcblist::INP_IPV4);
    EXPECT_EQ(at<uint8_t>(t64, 2, pcblist::kTcp64Vflag), pcblist::INP_IPV6);
    EXPECT_EQ(at<uint32_t>(t64, 1, pcblist::kTcp64Protocol), 6u);
    EXPECT_EQ(at<uint32_t>(t64, 1, pcblist::kTcp64State), 4u);
    EXPECT_EQ(ntohs(at<uint16_t>(t64, 1, pcblist::kTcp64Lport)), 50000);
    in_addr remote;
    // Skips the header and record 0, then goes 112 bytes into record 1, where the remote address
    // lies in the network byte order that inet_ntoa expects.
    std::memcpy(&remote, t64.constData() + 24 + 512 + 112, 4);
    EXPECT_STREQ(inet_ntoa(remote), "93.184.216.34");

    const QByteArray u64 = list("net.inet.udp.pcblist64");
    ASSERT_EQ(u64.size(), qsizetype(24 + 512 + 24));
    EXPECT_EQ(ntohs(at<uint16_t>(u64, 0, pcblist::kUdp64Lport)), 5353);
    EXPECT_EQ(at<uint8_t>(u64, 0, pcblist::kUdp64Vflag), pcblist::INP_IPV6);
    EXPECT_EQ(ntohs(at<uint16_t>(list("net.inet.udp.pcblist"), 0, pcblist::kLport)), 5353);
}

TEST_F(SocketListsTest, LinuxTcpStatesMapToTheHomeNumbers)
{
    // Each pair is the state in the Linux table and the number expected in the list. Even a closed
    // socket, 0x07, gets a record, with state 0.
    const int expected[][2] = {{0x07, 0}, {0x0A, 1}, {0x02, 2}, {0x03, 3}, {0x01, 4}, {0x08, 5},
                               {0x04, 6}, {0x0B, 7}, {0x09, 8}, {0x05, 9}, {0x06, 10}};
    QByteArray lines;
    // Writes one line per pair in the same order, so record i belongs to pair i. The state is
    // brought to the table's form of two capital digits: 10 becomes "a", then "0a", then "0A".
    for (const auto &e : expected)
        lines += QByteArray("   0: 0100007F:1F90 0100007F:0050 ") + QByteArray::number(e[0], 16).rightJustified(2, '0').toUpper()
            + " 0 0 0 0 0 0 0 1\n";
    write("tcp", lines);
    const QByteArray l = list("net.inet.tcp.pcblist64");
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(at<uint32_t>(l, i, pcblist::kTcp64State), uint32_t(expected[i][1])) << expected[i][0];
}

TEST_F(SocketListsTest, EmptyListsShortBuffersAndOtherNames)
{
    // Header and closing record alone make 48 bytes, and a single socket already makes 560, so the
    // limit separates an empty list from one with sockets.
    EXPECT_LT(list("net.inet.tcp.pcblist").size(), 497);
    write("udp", "   0: 00000000:0044 00000000:0000 07 0 0 0 0 0 0 0 1\n");
    size_t len = 0;
    ASSERT_EQ(sysctlbyname("net.inet.udp.pcblist", nullptr, &len, nullptr, 0), 0);
    EXPECT_GT(len, 496u);
    // The list grew after the length was asked: the read fails and tells.
    write("udp", "   0: 00000000:0044 00000000:0000 07 0 0 0 0 0 0 0 1\n"
                 "   1: 00000000:0045 00000000:0000 07 0 0 0 0 0 0 0 2\n");
    QByteArray buf(qsizetype(len), '\0');
    // A copy, since the failing call overwrites it with the size now needed: 560 bytes for one
    // socket become 1072 for two.
    size_t have = len;
    EXPECT_EQ(sysctlbyname("net.inet.udp.pcblist", buf.data(), &have, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(have, len + 512);
    EXPECT_EQ(sysctlbyname("net.inet.raw.pcblist", nullptr, &len, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SocketListsTest, LinesThatAreNoSocketAreLeftOut)
{
    // Each line and the local port it lists (0: none).
    const struct {
        QByteArray line;
        int port;
    } cases[] = {
        {"   0: 00000000:0044 00000000:0000 07 0 0 0 0 0 0 0 1\n", 0x44},
        {"\t1:\t00000000:0045   00000000:0000\t07 0 0 0 0 0 0 0 2\r\n", 0x45},   // other blanks between columns
        {"   2: 00000000:0046 00000000:0000 07\n", 0x46},                            // no inode column
        {"\n", 0},
        {"   3: 00000000:0047 00000000:0000\n", 0},                                  // no state
        {"   4: 00000000:00:48 00000000:0000 07 0 0 0 0 0 0 0 3\n", 0},              // two colons
        {"   5: 00000000:0049 000000:0000 07 0 0 0 0 0 0 0 4\n", 0},                 // short address
        {"   6: 00000000:004A 0000000G:0000 07 0 0 0 0 0 0 0 5\n", 0},               // no hex address
        {"   7: 00000000:PORT 00000000:0000 07 0 0 0 0 0 0 0 6\n", 0},
        {"   8: 00000000:004B 00000000:0000 07 0 0 0 0 0 0 0 7", 0x4B},             // last line, no newline
    };
    QByteArray lines;
    QList<int> expected;
    // All lines go into one table, so a line that is left out must not disturb the ones after it.
    // The case without a newline works only as the last one.
    for (const auto &c : cases) {
        lines += c.line;
        if (c.port)
            expected.append(c.port);
    }
    write("udp", lines);
    const QByteArray l = list("net.inet.udp.pcblist64");
    QList<int> listed;
    // The strict comparison leaves the closing record out. With 4 sockets the list has 2096 bytes:
    // the fourth record ends at 2072 and is read, a fifth would end at 2584 and stops the loop.
    for (size_t i = 0; pcblist::kHeaderSize + (i + 1) * pcblist::kRecordSize < size_t(l.size()); ++i)
        listed.append(ntohs(at<uint16_t>(l, i, pcblist::kUdp64Lport)));
    EXPECT_EQ(listed, expected);
}

TEST_F(SocketListsTest, ASnapshotAnswersListsAndInodesFromOneReading)
{
    // The inode is the tenth column of a line: two pairs of titles share one value each in the
    // kernel's format, so five values stand between the state and the inode.
    write("tcp", "   0: 00000000:0016 00000000:0000 0A 0 0 0 0 0 100\n");
    write("udp", "   0: 00000000:0035 00000000:0000 07 0 0 0 0 0 100\n");   // the same inode: TCP's wins
    write("udp6", "   0: 00000000000000000000000000000000:14E9 00000000000000000000000000000000:0000 07 0 0 0 0 0 102\n");
    // Gives family and port, or {0, 0} when no socket has the inode, so a miss can be compared
    // like a hit. The port comes in host byte order, unlike in the lists.
    const auto socketOf = [](unsigned long long inode) {
        int family = 0;
        uint16_t port = 0;
        return findInternetSocket(inode, &family, &port) ? std::pair{family, int(port)} : std::pair{0, 0};
    };
    const qsizetype oneSocket = qsizetype(24 + 512 + 24);
    {
        const SocketTableSnapshot snapshot;
        EXPECT_EQ(list("net.inet.tcp.pcblist64").size(), oneSocket);
        // Changes the table under the living snapshot; socket 101 is now on disk but must stay
        // unseen.
        write("tcp", "   0: 00000000:0016 00000000:0000 0A 0 0 0 0 0 100\n"
                     "   1: 00000000:0050 00000000:0000 0A 0 0 0 0 0 101\n");
        // Read once: the list, the inodes and a snapshot made meanwhile all
        // keep to the first reading.
        EXPECT_EQ(list("net.inet.tcp.pcblist64").size(), oneSocket);
        EXPECT_EQ(socketOf(100), std::pair(2, 22));
        EXPECT_EQ(socketOf(101), std::pair(0, 0));
        // A snapshot made inside another one shares the outer reading and does not start a new
        // one.
        const SocketTableSnapshot inner;
        EXPECT_EQ(socketOf(101), std::pair(0, 0));
        EXPECT_EQ(list("net.inet.tcp.pcblist").size(), oneSocket);
        EXPECT_EQ(socketOf(102), std::pair(30, 5353));
    }
    // With the snapshots gone the table is read afresh, and both sockets appear.
    EXPECT_EQ(list("net.inet.tcp.pcblist64").size(), qsizetype(24 + 2 * 512 + 24));
    // Compares each lookup without and with a snapshot. Inode 103 is in no table, so a miss is
    // covered as well.
    for (const unsigned long long inode : {100ull, 101ull, 102ull, 103ull}) {
        const auto unshared = socketOf(inode);
        const SocketTableSnapshot snapshot;
        EXPECT_EQ(socketOf(inode), unshared) << inode;
    }
    // The loop above shows only that both ways agree; these lines fix the answers. Inode 100 gives
    // TCP port 22, not the UDP port 53 that shares it.
    EXPECT_EQ(socketOf(100), std::pair(2, 22));
    EXPECT_EQ(socketOf(101), std::pair(2, 80));
    EXPECT_EQ(socketOf(103), std::pair(0, 0));
}

TEST(SocketListsLive, AListenerOfThisProcessIsListed)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Port 0 lets the kernel choose, so the test cannot collide with a port in use; getsockname
    // then fills in the choice.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t alen = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen);
    // Other test processes open and close sockets meanwhile: the list can
    // outgrow the room its length asked for, so ask again until it fits.
    QByteArray buf;
    size_t len = 0;
    int read = -1;
    for (int attempt = 0; attempt < 50 && read != 0; ++attempt) {
        ASSERT_EQ(sysctlbyname("net.inet.tcp.pcblist64", nullptr, &len, nullptr, 0), 0);
        // Doubles the length asked for, then passes the whole room in len; a successful read sets
        // len to the bytes filled.
        buf = QByteArray(qsizetype(len * 2), '\0');
        len = size_t(buf.size());
        read = sysctlbyname("net.inet.tcp.pcblist64", buf.data(), &len, nullptr, 0);
        // Only a list that outgrew the buffer is worth another try; any other error ends the test.
        ASSERT_TRUE(read == 0 || errno == ENOMEM);
    }
    ASSERT_EQ(read, 0);
    bool found = false;
    // Walks whole records only. The closing record is shorter than 512 bytes, so it fails the
    // bound and ends the walk.
    for (size_t off = pcblist::kHeaderSize; off + pcblist::kRecordSize <= len; off += pcblist::kRecordSize) {
        uint16_t port;
        uint32_t state;
        std::memcpy(&port, buf.constData() + off + pcblist::kTcp64Lport, 2);
        std::memcpy(&state, buf.constData() + off + pcblist::kTcp64State, 4);
        // The port is compared in network byte order on both sides, and 1 is the listening state.
        found = found || (port == a.sin_port && state == 1);
    }
    EXPECT_TRUE(found);
    ::close(fd);
}

TEST(SocketListsLive, EverySocketOfALongFileIsListed)
{
    // The kernel hands /proc/net files out a page at a time: hundreds of
    // sockets reach past the first page of each file.
    std::vector<int> fds;
    // Kept apart because a TCP and a UDP socket may have the same port number.
    QSet<int> tcpPorts, udpPorts;
    for (int i = 0; i < 500; ++i) {
        const bool tcp = i % 2 == 0;
        const int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // A TCP socket that is only bound does not show in /proc/net/tcp, so it has to listen; a
        // UDP socket shows once bound.
        ASSERT_TRUE(!tcp || ::listen(fd, 1) == 0);
        socklen_t alen = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen);
        (tcp ? tcpPorts : udpPorts).insert(ntohs(a.sin_port));
    }
    for (const auto &[name, wanted, lportOffset] : {std::tuple{"net.inet.tcp.pcblist64", tcpPorts, pcblist::kTcp64Lport},
                                                     std::tuple{"net.inet.udp.pcblist64", udpPorts, pcblist::kUdp64Lport}}) {
        size_t len = 0;
        ASSERT_EQ(sysctlbyname(name, nullptr, &len, nullptr, 0), 0);
        // A quarter more room than asked for, as other processes may open sockets between the two
        // calls.
        QByteArray buf(qsizetype(len + len / 4), '\0');
        len = size_t(buf.size());
        ASSERT_EQ(sysctlbyname(name, buf.data(), &len, nullptr, 0), 0);
        QSet<int> listed;
        for (size_t off = pcblist::kHeaderSize; off + pcblist::kRecordSize <= len; off += pcblist::kRecordSize) {
            uint16_t port;
            std::memcpy(&port, buf.constData() + off + lportOffset, 2);
            listed.insert(ntohs(port));
        }
        // Only asks that no port of this test is absent; sockets of other processes may be listed
        // too.
        EXPECT_TRUE(listed.contains(wanted)) << name << ": " << (wanted - listed).size() << " of " << wanted.size()
                                             << " missing";
    }
    for (const int fd : fds)
        ::close(fd);
}

TEST_F(SocketListsTest, BootTimeComesFromTheStatFile)
{
    // One usable file, one without a btime line, and one whose btime is no number.
    const struct {
        QByteArray stat;
        int result;
        long seconds;
    } cases[] = {
        {"cpu  1 2 3\nbtime 1765782000\nprocesses 12\n", 0, 1765782000},
        {"cpu  1 2 3\nprocesses 12\n", -1, 0},
        {"btime soon\n", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stat.toStdString());
        QFile f(dir.path() + QStringLiteral("/stat"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.stat);
        f.close();
        // Starts zeroed, so the failing cases also show that the caller's struct is left
        // untouched.
        struct timeval value {};
        size_t len = sizeof value;
        EXPECT_EQ(sysctlbyname("kern.boottime", &value, &len, nullptr, 0), c.result);
        EXPECT_EQ(value.tv_sec, c.seconds);
        EXPECT_EQ(value.tv_usec, 0);
    }
    // A short buffer is told the size.
    size_t len = 4;
    char small[4];
    EXPECT_EQ(sysctlbyname("kern.boottime", small, &len, nullptr, 0), -1);
    EXPECT_EQ(len, sizeof(struct timeval));
}
