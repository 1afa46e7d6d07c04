// Knocks on the loopback: what reaches a listener, how many descriptors a
// knock holds, which port a value out of range knocks.
#include "KnockTestSupport.h"
#include "knocker/Knock.h"

#include <QDir>
#include <QElapsedTimer>

using knocktest::Listener;

namespace {

// Counts the entries Linux lists for this process. The total includes whatever the test program
// already holds, so only the difference between two calls means anything.
int openDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

const QString kLoopback = QStringLiteral("127.0.0.1");

} // namespace

TEST(KnockSender, EachAttemptIsOneConnectionWithoutData)
{
    // The listeners are opened before the baseline is taken, so their own descriptors do not show
    // up in the differences below.
    Listener listeners[3];
    const int times[3] = {3, 1, 9};
    const int before = openDescriptors();
    int mostOpen = 0;
    int sockets = 0;
    // The second hook runs for each socket while that socket is open, which makes it the place to
    // measure how many are held at once.
    const Knock knock(Knock::Seams{{}, [&](int) {
                                       ++sockets;
                                       mostOpen = std::max(mostOpen, openDescriptors() - before);
                                   }});
    for (int i = 0; i < 3; ++i) {
        const KnockResult result = knock.knock(kLoopback, listeners[i].port(), times[i]);
        EXPECT_EQ(result.reachedWire, times[i]);
        EXPECT_EQ(result.failedLocally, 0);
        EXPECT_TRUE(result.firstError.isEmpty());
    }
    // 3 + 1 + 9 attempts make 13 sockets. A peak of 1 means each is closed before the next is
    // opened, so a high count cannot use up descriptors.
    EXPECT_EQ(sockets, 13);
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(openDescriptors(), before);
    for (int i = 0; i < 3; ++i) {
        int bytes = 0;
        // The connections have been waiting in the listener's queue, which has room for 32 and
        // gets 9 at most here. acceptAll also reports a failure for a connection its peer has not
        // closed.
        EXPECT_EQ(listeners[i].acceptAll(&bytes), times[i]) << i;
        EXPECT_EQ(bytes, 0) << i;
    }
}

TEST(KnockSender, NothingToKnockOpensNoSocket)
{
    Listener listener;
    // A count of 0 or below asks for nothing, so nothing fails. A host that is not plain IPv4 text
    // fails every attempt asked for: "::1" with 2 gives 2 failures. The trailing blank in the last
    // row shows that the host is not trimmed.
    const struct {
        const char *host;
        int times;
        int failed;
    } cases[] = {{"127.0.0.1", 0, 0}, {"127.0.0.1", -3, 0}, {"::1", 2, 2}, {"localhost", 1, 1}, {"127.0.0.1 ", 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " x" + std::to_string(c.times));
        int sockets = 0;
        const KnockResult result = Knock(Knock::Seams{{}, [&](int) { ++sockets; }})
                                       .knock(QString::fromLatin1(c.host), listener.port(), c.times);
        EXPECT_EQ(sockets, 0);
        EXPECT_EQ(result.reachedWire, 0);
        EXPECT_EQ(result.failedLocally, c.failed);
        EXPECT_EQ(result.firstError.isEmpty(), c.failed == 0);
    }
    int bytes = 0;
    EXPECT_EQ(listener.acceptAll(&bytes), 0);
}

// Only the low 16 bits of the port are knocked on.
TEST(KnockSender, PortsOutOfRangeKnockTheirLow16Bits)
{
    Listener listener;
    const int p = listener.port();
    // With 16 bits kept, 65536 + p and -65536 + p both come out as p, and -1 becomes 65535.
    const std::pair<int, int> cases[] = {{65536 + p, p}, {-1, 65535}, {-65536 + p, p}, {0, 0}, {65535, 65535}};
    for (const auto &[given, knocked] : cases) {
        // A port read from the address lies between 0 and 65535, so -1 surviving to the comparison
        // would mean that the hook never ran.
        int seen = -1;
        const Knock knock(Knock::Seams{[&](const sockaddr_in &address) {
                                           EXPECT_EQ(address.sin_family, AF_INET);
                                           EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
                                           seen = ntohs(address.sin_port);
                                       },
                                       {}});
        // Only the first case really connects, twice; the others pass 0, which still shows the
        // address to the hook but sends nothing to ports such as 65535. That is why the listener
        // must find exactly 2 connections at the end.
        knock.knock(kLoopback, given, given == 65536 + p ? 2 : 0);
        EXPECT_EQ(seen, knocked) << given;
    }
    int bytes = 0;
    EXPECT_EQ(listener.acceptAll(&bytes), 2);
}

// A refused request has been on the wire: it counts, and it ends at once.
TEST(KnockSender, ARefusedKnockCountsAndEndsAtOnce)
{
    const int port = knocktest::closedPort();
    QElapsedTimer timer;
    timer.start();
    // Nobody listens on the port, so the loopback answers each request with a refusal instead of
    // leaving it to time out.
    const KnockResult result = Knock().knock(kLoopback, port, 4);
    EXPECT_LT(timer.elapsed(), 1000); // four waits of half a second would be 2000
    EXPECT_EQ(result.reachedWire, 4);
    EXPECT_EQ(result.failedLocally, 0);
}
