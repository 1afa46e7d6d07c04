// Ports, sockets and their processes, read from fixture /proc files and from
// this process's own sockets.
#include "helper/kernel/CVOpenPorts.h"
#include "helper/kernel/GQRConnectionProcList.h"
#include "helper/kernel/GQRSnapshotConnections.h"
#include "helper/kernel/GQRSysctlInetTool.h"
#include "KernelTestSupport.h"
#include "helper/kernel/PcbListReader.h"
#include "platform/system/ProcInfo.h"
#include "platform/system/SocketLists.h"
#include "helper/kernel/systemtools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <tuple>
#include <vector>

namespace {

constexpr const char *kTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One /proc/net line: local and remote "address:port" in the kernel's hex,
// the Linux state, the inode.
QByteArray v4(int port, const char *state, unsigned inode = 0, const char *remote = "00000000:0000")
{
    return QByteArray("   0: 0100007F:") + QByteArray::number(port, 16).rightJustified(4, '0').toUpper() + ' '
        + remote + ' ' + state + " 0 0 0 0 0 " + QByteArray::number(inode) + '\n';
}
QByteArray v6(int port, const char *state, unsigned inode = 0)
{
    return QByteArray("   0: 00000000000000000000000001000000:")
        + QByteArray::number(port, 16).rightJustified(4, '0').toUpper()
        + " 00000000000000000000000000000000:0000 " + state + " 0 0 0 0 0 " + QByteArray::number(inode) + '\n';
}
constexpr const char *kListen = "0A";
constexpr const char *kEstablished = "01";
// On a TCP line this means closed, but Linux shows the same value for a UDP socket without a peer,
// so the udp lines use it for open sockets.
constexpr const char *kClosed = "07";

// Points the /proc readers at a temporary folder, so that the tests decide which sockets and
// processes exist. The proc root, the log sink and the sysctl hook are process-wide, not members:
// set for one test, they would reach into the next unless TearDown resets them.
class PortsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("net"));
        setProcRoot(dir.path());
        for (const char *f : {"tcp", "tcp6", "udp", "udp6"})
            write(f, "");
        {
            // Emptied under the lock and before the sink goes in, so loggedLine() sees only lines
            // of the current test.
            std::lock_guard lock(g_captureMutex);
            g_captured.clear();
        }
        setLogSink(&captureSink);
    }
    void TearDown() override
    {
        setLogSink(nullptr);
        // The hook may hold references to locals of the test body, which are gone by now, so it is
        // removed before anything can call it again.
        PcbListReader::setSysctl(nullptr);
        setProcRoot(QString());
    }

    void write(const char *file, const QByteArray &lines)
    {
        QFile f(dir.path() + QStringLiteral("/net/") + QLatin1String(file));
        // Opening for writing truncates, so a second write() replaces the list instead of adding
        // to it. A failed ASSERT leaves only this function; the test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kTitles) + lines);
    }
    // A process of the fixture: its executable and its socket descriptors.
    void process(int pid, const QString &exe, const QList<unsigned> &socketInodes)
    {
        const QString base = dir.path() + QStringLiteral("/%1").arg(pid);
        QDir().mkpath(base + QStringLiteral("/fd"));
        // A link may point to a path that does not exist, so the named programs need not be
        // installed; its text is what counts.
        QFile::link(exe, base + QStringLiteral("/exe"));
        QFile::link(QStringLiteral("/dev/null"), base + QStringLiteral("/fd/0"));
        // Sockets are numbered from 3 in the order given: {606, 603} become descriptors 3 and 4.
        // Descriptor 0 is no socket and has to be passed over.
        int fd = 3;
        for (const unsigned inode : socketInodes)
            QFile::link(QStringLiteral("socket:[%1]").arg(inode), base + QStringLiteral("/fd/%1").arg(fd++));
    }
    static bool loggedLine(const QString &text)
    {
        std::lock_guard lock(g_captureMutex);
        return std::any_of(g_captured.begin(), g_captured.end(),
                           [&](const CapturedLine &l) { return !l.printed && l.text == text; });
    }

    QTemporaryDir dir;
    CVOpenPorts ports;
    GQRSnapshotConnections snapshot;
};

using Protocols = PortProtocols;
constexpr Protocols kTcp{true, false};
constexpr Protocols kUdp{false, true};
constexpr Protocols kBoth{true, true};

TEST_F(PortsFixture, ListsAndSnapshotFollowTheirFilters)
{
    // 22 listens over both families; 60000 listens above the registered
    // range; 50123 is an outgoing connection; 631 is TCP and UDP; UDP on
    // 60000 and on 0 (unbound); a closed TCP socket on 8080.
    write("tcp", v4(22, kListen) + v4(60000, kListen) + v4(50123, kEstablished, 0, "22D8B85D:01BB")
                     + v4(631, kListen) + v4(8080, kClosed));
    write("tcp6", v6(22, kListen));
    write("udp", v4(631, kClosed) + v4(60000, kClosed) + v4(0, kClosed));
    write("udp6", v6(5353, kClosed));

    // 50123 is missing for being established and 8080 for being closed; 60000 comes back only in
    // the list of all TCP ports. The UDP list drops 60000 and the unbound 0, and the last list is
    // the TCP one followed by the UDP one.
    EXPECT_EQ(ports.checkopenports(), QList<int>({22, 631, 22}));
    EXPECT_EQ(ports.checkopenportsAllTCP(), QList<int>({22, 60000, 631, 22}));
    EXPECT_EQ(ports.checkopenportsAllUDP(), QList<int>({631, 5353}));
    EXPECT_EQ(ports.checkopenportsAllPorts(), QList<int>({22, 60000, 631, 22, 631, 5353}));

    // The snapshot filters nothing: established, closed, high and unbound ports are all in it, and
    // a port used by both protocols carries both flags.
    const QMap<int, Protocols> expected{{22, kTcp},    {60000, kBoth}, {50123, kTcp}, {631, kBoth},
                                        {8080, kTcp},  {0, kUdp},      {5353, kUdp}};
    EXPECT_EQ(snapshot.snapshotConnectionsPORTS(), expected);
    EXPECT_EQ(expected[631].ipProtocols(), QList<int>({6, 17}));
    EXPECT_EQ(expected[0].ipProtocols(), QList<int>({17}));

    // The answers are 0 for a port in use and 1 for one that is not; a list that cannot be read
    // gives 3, as a later test shows.
    const GQRSysctlInetTool inUse;
    EXPECT_EQ(inUse.isExpired(50123), 0);   // established, remote set
    EXPECT_EQ(inUse.isExpired(5353), 0);    // any UDP socket
    EXPECT_EQ(inUse.isExpired(22), 1);      // a listener is not a connection
    EXPECT_EQ(inUse.isExpired(9), 1);
}

TEST_F(PortsFixture, ListsWithoutSocketsAreEmptyAndTheSnapshotSaysSo)
{
    EXPECT_TRUE(ports.checkopenportsAllPorts().isEmpty());
    {
        std::lock_guard lock(g_captureMutex);
        EXPECT_TRUE(g_captured.empty());
    }
    EXPECT_TRUE(snapshot.snapshotConnectionsPORTS().isEmpty());
    EXPECT_TRUE(loggedLine(QStringLiteral("Did not get enough data (48 bytes)\n")));
    // A short TCP list still lets the UDP list be read.
    write("udp", v4(53, kClosed));
    EXPECT_EQ(snapshot.snapshotConnectionsPORTS(), (QMap<int, Protocols>{{53, kUdp}}));
    EXPECT_EQ(GQRSysctlInetTool().isExpired(53), 0);
}

TEST_F(PortsFixture, AListThatGrowsBetweenLengthAndReadIsReadAgain)
{
    write("tcp", v4(22, kListen));
    // The list doubles after each length request, beyond the buffer's
    // headroom: the read fails with ENOMEM and the reader starts over.
    int lengthRequests = 0;
    const int growFor = 2;
    // A null oldp marks a request for the length only. The real call runs first and the file grows
    // after it, so the length handed back is already too small when the read comes.
    PcbListReader::setSysctl([&](const char *name, void *oldp, size_t *oldlenp) {
        const int rc = ::sysctlbyname(name, oldp, oldlenp, nullptr, 0);
        if (!oldp && ++lengthRequests <= growFor) {
            QByteArray lines;
            // The file goes from 1 socket to 5 and then to 9. The third length request leaves it
            // alone, so that read fits and finds 1 + 4 * 2 = 9 ports.
            for (int i = 0; i < 4 * lengthRequests; ++i)
                lines += v4(1000 + i, kListen);
            write("tcp", v4(22, kListen) + lines);
        }
        return rc;
    });
    const QList<int> found = ports.checkopenports();
    EXPECT_EQ(lengthRequests, growFor + 1);
    ASSERT_EQ(found.size(), 1 + 4 * growFor);
    EXPECT_EQ(found.first(), 22);

    // A list that never stops growing gives up after three tries: nothing,
    // and for the UDP list a line naming it.
    lengthRequests = 0;
    PcbListReader::setSysctl([&](const char *, void *oldp, size_t *oldlenp) {
        if (!oldp) {
            *oldlenp = 1000 + size_t(++lengthRequests);
            return 0;
        }
        *oldlenp *= 2;
        errno = ENOMEM;
        return -1;
    });
    EXPECT_TRUE(ports.checkopenportsAllUDP().isEmpty());
    EXPECT_EQ(lengthRequests, 3);
    EXPECT_TRUE(loggedLine(QStringLiteral("sysctl: net.inet.udp.pcblist")));
    EXPECT_EQ(GQRSysctlInetTool().isExpired(22), 3);
    EXPECT_TRUE(loggedLine(QStringLiteral("sysctlbyname(net.inet.tcp.pcblist64 ..) failed -1 \n")));
}

TEST_F(PortsFixture, OwnersAreFoundInProcessListOrder)
{
    write("tcp", v4(8080, kListen, 501) + v4(22, kListen, 502) + v4(8080, kListen, 503));
    write("udp6", v6(5353, kClosed, 504) + v6(0, kClosed, 505));
    process(100, QStringLiteral("/usr/sbin/webd"), {501, 999 /* no Internet socket */});
    process(200, QStringLiteral("/usr/sbin/sshd"), {502, 503});
    process(300, QStringLiteral("/usr/bin/mdns"), {504, 505});

    const GQRConnectionProcList owners;
    EXPECT_EQ(owners.getPidd(8080), 100);   // the first holder in list order
    EXPECT_EQ(owners.getPidd(22), 200);
    EXPECT_EQ(owners.getPidd(5353), 300);
    EXPECT_EQ(owners.getPidd(9), 0);
    EXPECT_EQ(owners.getPid(22), 200);
    // Port 9 has no owner and is left out, not mapped to 0 as getPidd() would answer, and the
    // second 8080 adds nothing.
    EXPECT_EQ(owners.getPidds({8080, 22, 9, 8080}), (QMap<int, pid_t>{{8080, 100}, {22, 200}}));
    // The last holder wins; port 0 is left out.
    EXPECT_EQ(owners.get(), (QMap<int, QString>{{8080, QStringLiteral("/usr/sbin/sshd")},
                                                 {22, QStringLiteral("/usr/sbin/sshd")},
                                                 {5353, QStringLiteral("/usr/bin/mdns")}}));

    const systemtools tools;
    EXPECT_EQ(tools.infoprocess(300), QStringLiteral("/usr/bin/mdns"));
    EXPECT_EQ(tools.infoprocess(4242), QStringLiteral("/"));
    // At most 4095 bytes, never half a character.
    EXPECT_EQ(tools.copynsstring(QStringLiteral("pfctl")), QByteArray("pfctl"));
    // 4094 letters and a two-byte é make 4096 bytes, one too many. Cutting at 4095 would leave
    // half of the é, so the whole character goes.
    const QByteArray cut = tools.copynsstring(QString(4094, QLatin1Char('a')) + QStringLiteral("é"));
    EXPECT_EQ(cut.size(), 4094);
}

TEST_F(PortsFixture, OwnersLookedUpInTheSnapshotsReadingAreTheSame)
{
    // 8080 is held by 100 and 200; 200 holds its sockets out of order and
    // 300 only a socket no file lists; 400 has no descriptor folder.
    write("tcp", v4(8080, kListen, 601) + v4(22, kListen, 602) + v4(8080, kListen, 603) + v4(443, kListen, 604));
    // 443 has two sockets, and nobody holds the IPv4 one, inode 604. Its owner can be found only
    // through this one, which 200 holds.
    write("tcp6", v6(443, kListen, 605));
    write("udp", v4(53, kClosed, 606));
    write("udp6", v6(5353, kClosed, 607));
    process(100, QStringLiteral("/usr/sbin/webd"), {601, 607});
    process(200, QStringLiteral("/usr/sbin/sshd"), {606, 603, 602, 605});
    process(300, QStringLiteral("/usr/bin/idle"), {999});
    QDir(dir.path()).mkpath(QStringLiteral("400"));
    QFile::link(QStringLiteral("/usr/bin/nofd"), dir.path() + QStringLiteral("/400/exe"));

    const GQRConnectionProcList owners;
    const struct {
        QList<int> ports;
        QMap<int, pid_t> owners;
    } cases[] = {
        {{8080, 22, 443, 53, 5353, 9}, {{8080, 100}, {22, 200}, {443, 200}, {53, 200}, {5353, 100}}},
        {{443}, {{443, 200}}},
        {{22, 22}, {{22, 200}}},
        {{9, 0}, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(owners.getPidds(c.ports), c.owners) << c.ports.size();
        // The lookup is made once before this object exists and once while it lives; both must
        // agree. It has to be a named local, as a temporary would be gone before the second
        // lookup.
        const SocketTableSnapshot sockets;
        // Five distinct ports: 8080, 22, 443, 53 and 5353. The call also reads the socket lists,
        // so the lookup after it can draw on that reading.
        ASSERT_EQ(snapshot.snapshotConnectionsPORTS().size(), 5);
        EXPECT_EQ(owners.getPidds(c.ports), c.owners) << c.ports.size();
    }

    const SocketTableSnapshot sockets;
    // With 100 turned away, 8080 falls to its next holder, while 5353 has no other and drops out.
    EXPECT_EQ(owners.getPidds({8080, 5353}, [](pid_t pid) { return pid != 100; }), (QMap<int, pid_t>{{8080, 200}}));
    // A descriptor of another process than the one listed last is read
    // afresh, not taken from that listing.
    std::vector<proc_fdinfo> fds(8);
    // Makes 100 the process listed last; the reads of 200 below are then the ones that listing
    // cannot answer.
    ASSERT_GT(proc_pidinfo(100, PROC_PIDLISTFDS, 0, fds.data(), int(fds.size() * sizeof(proc_fdinfo))), 0);
    std::vector<char> info(kSocketFdInfoSize);
    for (const auto &[pid, fd, port] : {std::tuple{100, 3, 8080}, {200, 3, 53}, {200, 4, 8080}, {100, 4, 5353}}) {
        ASSERT_EQ(proc_pidfdinfo(pid, fd, PROC_PIDFDSOCKETINFO, info.data(), kSocketFdInfoSize), kSocketFdInfoSize);
        uint16_t found = 0;
        std::memcpy(&found, info.data() + kSocketFdInfoLport, sizeof found);
        EXPECT_EQ(ntohs(found), port) << pid << ' ' << fd;
    }
    // Descriptor 3 of 300 is socket 999, which no list holds, so there is nothing to report and
    // the size is 0.
    EXPECT_EQ(proc_pidfdinfo(300, 3, PROC_PIDFDSOCKETINFO, info.data(), kSocketFdInfoSize), 0);
}

// A socket of this process on the loopback address, on a port below the
// ephemeral range, so that no outgoing connection of another process shares
// its number.
class SocketOfThisProcess {
public:
    SocketOfThisProcess(int family, int type)
    {
        fd = ::socket(family, type, 0);
        // Starts between 20000 and 29999 and tries at most 200 ports, so 30198 is the highest.
        // Type and family shift the start: with pid 1000 on Linux, IPv4 TCP begins at 27103, IPv6
        // TCP at 27111 and IPv4 UDP at 27204.
        for (int candidate = 20000 + (::getpid() * 7 + type * 101 + family) % 10000, tries = 0; fd >= 0 && tries < 200;
             ++candidate, ++tries) {
            sockaddr_storage address{};
            socklen_t length = 0;
            if (family == AF_INET) {
                auto *a = reinterpret_cast<sockaddr_in *>(&address);
                a->sin_family = AF_INET;
                a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a->sin_port = htons(uint16_t(candidate));
                length = sizeof *a;
            } else {
                auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
                a->sin6_family = AF_INET6;
                a->sin6_addr = in6addr_loopback;
                a->sin6_port = htons(uint16_t(candidate));
                length = sizeof *a;
            }
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0
                && (type != SOCK_STREAM || ::listen(fd, 1) == 0)) {
                port = candidate;
                return;
            }
        }
    }
    ~SocketOfThisProcess()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    int port = 0;
};

TEST(PortsLive, SocketsOfThisProcessAreFoundWithItsPidAndExecutable)
{
    const SocketOfThisProcess tcp4(AF_INET, SOCK_STREAM), tcp6(AF_INET6, SOCK_STREAM), udp4(AF_INET, SOCK_DGRAM);
    ASSERT_NE(tcp4.port, 0);
    ASSERT_NE(udp4.port, 0);
    // IPv4 is required above, but a machine without IPv6 skips the test instead of failing.
    if (tcp6.fd < 0 || tcp6.port == 0)
        GTEST_SKIP() << "no IPv6 loopback here";

    const QList<int> tcp = CVOpenPorts().checkopenports();
    EXPECT_TRUE(tcp.contains(tcp4.port));
    EXPECT_TRUE(tcp.contains(tcp6.port));
    const auto snapshot = GQRSnapshotConnections().snapshotConnectionsPORTS();
    EXPECT_TRUE(snapshot.value(tcp4.port).tcp);
    EXPECT_TRUE(snapshot.value(udp4.port).udp);

    const GQRConnectionProcList owners;
    const auto found = owners.getPidds({tcp4.port, tcp6.port, udp4.port});
    for (const int port : {tcp4.port, tcp6.port, udp4.port})
        EXPECT_EQ(found.value(port), ::getpid()) << port;
    // readlink() adds no terminator; the zeroed array and the spare byte supply it.
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(systemtools().infoprocess(::getpid()), QString::fromUtf8(exe));
}

} // namespace
