#include "ProcInfo.h"
#include "SocketLists.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char *kTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

class SocketListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("net"));
        setProcRoot(dir.path());
        for (const char *f : {"tcp", "tcp6", "udp", "udp6"})
            write(f, "");
    }
    void TearDown() override { setProcRoot(QString()); }

    void write(const char *file, const QByteArray &lines)
    {
        QFile f(dir.path() + QStringLiteral("/net/") + QLatin1String(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kTitles) + lines);
    }

    static QByteArray list(const char *name)
    {
        size_t len = 0;
        EXPECT_EQ(sysctlbyname(name, nullptr, &len, nullptr, 0), 0);
        QByteArray buf(qsizetype(len), '\0');
        EXPECT_EQ(sysctlbyname(name, buf.data(), &len, nullptr, 0), 0);
        buf.resize(qsizetype(len));
        return buf;
    }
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
    write("udp6", "   0: 00000000000000000000000001000000:14E9 B80D0120000000000000000001000000:0035 07 0 0 0 0 0 0 0 103\n");

    const QByteArray t32 = list("net.inet.tcp.pcblist");
    ASSERT_EQ(t32.size(), qsizetype(24 + 3 * 512 + 24));
    EXPECT_EQ(at<uint32_t>(t32, 0, 0), 512u);
    EXPECT_EQ(ntohs(at<uint16_t>(t32, 0, pcblist::kLport)), 22);
    EXPECT_EQ(at<uint32_t>(t32, 0, pcblist::kTcpState), 1u);
    EXPECT_EQ(ntohs(at<uint16_t>(t32, 1, pcblist::kLport)), 50000);
    EXPECT_EQ(at<uint32_t>(t32, 1, pcblist::kTcpState), 4u);
    EXPECT_EQ(ntohs(at<uint16_t>(t32, 2, pcblist::kLport)), 22);
    EXPECT_EQ(at<uint32_t>(t32, 3, 0), 24u);   // the closing record

    const QByteArray t64 = list("net.inet.tcp.pcblist64");
    EXPECT_EQ(at<uint8_t>(t64, 1, pcblist::kTcp64Vflag), pcblist::INP_IPV4);
    EXPECT_EQ(at<uint8_t>(t64, 2, pcblist::kTcp64Vflag), pcblist::INP_IPV6);
    EXPECT_EQ(at<uint32_t>(t64, 1, pcblist::kTcp64Protocol), 6u);
    EXPECT_EQ(at<uint32_t>(t64, 1, pcblist::kTcp64State), 4u);
    EXPECT_EQ(ntohs(at<uint16_t>(t64, 1, pcblist::kTcp64Lport)), 50000);
    in_addr remote;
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
    const int expected[][2] = {{0x07, 0}, {0x0A, 1}, {0x02, 2}, {0x03, 3}, {0x01, 4}, {0x08, 5},
                               {0x04, 6}, {0x0B, 7}, {0x09, 8}, {0x05, 9}, {0x06, 10}};
    QByteArray lines;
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
    EXPECT_LT(list("net.inet.tcp.pcblist").size(), 497);
    write("udp", "   0: 00000000:0044 00000000:0000 07 0 0 0 0 0 0 0 1\n");
    size_t len = 0;
    ASSERT_EQ(sysctlbyname("net.inet.udp.pcblist", nullptr, &len, nullptr, 0), 0);
    EXPECT_GT(len, 496u);
    // The list grew after the length was asked: the read fails and tells.
    write("udp", "   0: 00000000:0044 00000000:0000 07 0 0 0 0 0 0 0 1\n"
                 "   1: 00000000:0045 00000000:0000 07 0 0 0 0 0 0 0 2\n");
    QByteArray buf(qsizetype(len), '\0');
    size_t have = len;
    EXPECT_EQ(sysctlbyname("net.inet.udp.pcblist", buf.data(), &have, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(have, len + 512);
    EXPECT_EQ(sysctlbyname("net.inet.raw.pcblist", nullptr, &len, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(SocketListsLive, AListenerOfThisProcessIsListed)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t alen = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &alen);
    size_t len = 0;
    ASSERT_EQ(sysctlbyname("net.inet.tcp.pcblist64", nullptr, &len, nullptr, 0), 0);
    QByteArray buf(qsizetype(len + len / 4), '\0');
    len = size_t(buf.size());
    ASSERT_EQ(sysctlbyname("net.inet.tcp.pcblist64", buf.data(), &len, nullptr, 0), 0);
    bool found = false;
    for (size_t off = pcblist::kHeaderSize; off + pcblist::kRecordSize <= len; off += pcblist::kRecordSize) {
        uint16_t port;
        uint32_t state;
        std::memcpy(&port, buf.constData() + off + pcblist::kTcp64Lport, 2);
        std::memcpy(&state, buf.constData() + off + pcblist::kTcp64State, 4);
        found = found || (port == a.sin_port && state == 1);
    }
    EXPECT_TRUE(found);
    ::close(fd);
}
