// What a hostile local user can hold of a service: connections, buffered
// bytes, and a service's time by not reading its answers.
#include "TestServer.h"
#include "TestSupport.h"
#include "platform/xpc/XPCPoller.h"
#include "platform/xpc/XPCWire.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"

#include <QFile>
#include <QUuid>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers every request from one queue shared by all connections, the way a
// daemon answers from its main thread.
class SharedQueueService : public XTestServiceProtocol {
public:
    explicit SharedQueueService(std::shared_ptr<DispatchQueue> queue) : m_queue(std::move(queue)) {}
    void dataOfSize(qlonglong size, std::function<void(QByteArray)> r) override
    {
        m_queue->async([size, r] { r(QByteArray(qsizetype(size), 'x')); });
    }
    void echoString(const QString &v, std::function<void(QString)> r) override
    {
        m_queue->async([v, r] { r(v); });
    }

private:
    std::shared_ptr<DispatchQueue> m_queue;
};

class SharedQueueServer : public XPCListenerDelegate {
public:
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
        c->setExportedObject(std::make_shared<SharedQueueService>(queue));
        c->resume();
        return true;
    }
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::create(QStringLiteral("test.shared"));
};

// Holds the decision on every connection of one user until released, as a
// service's check that reads a large client program whole would, and counts
// how many of them it holds at once.
class HeldCheckServer : public SharedQueueServer {
public:
    explicit HeldCheckServer(uid_t user) : m_user(user) {}
    bool shouldAcceptNewConnection(XPCListener &listener, const std::shared_ptr<XPCConnection> &c) override
    {
        if (c->auditToken().effectiveUserIdentifier() == m_user) {
            std::unique_lock lock(m_mutex);
            m_most = std::max(m_most, ++m_holding);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
            --m_holding;
            ++m_decided;
            m_changed.notify_all();
        }
        return SharedQueueServer::shouldAcceptNewConnection(listener, c);
    }
    // Bounded against a hang only.
    bool waitUntil(const std::function<bool()> &condition)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(120), condition);
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int holding() const { return m_holding; }   // with the lock held (waitUntil)
    int most() const { return m_most; }
    int decided() const { return m_decided; }

private:
    const uid_t m_user;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    int m_holding = 0;
    int m_most = 0;
    int m_decided = 0;
};

class ServiceLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = QStringLiteral("test.limits.") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        listener = std::make_unique<XPCListener>(name);
        listener->setDelegate(&server);
        ASSERT_TRUE(listener->resume());
        // Other users reach the service's socket, as they do in a system root.
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    }
    void TearDown() override { listener.reset(); }

    int rawConnect() const
    {
        const QByteArray path = QFile::encodeName(sysPath("/var/run/xpc/" + name));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // A request from this process's own client, answered. A service held up
    // never answers; one merely slowed by a loaded machine answers late, so
    // the wait is generous.
    bool serviceAnswers()
    {
        auto client = XPCConnection::create(name);
        client->setRemoteObjectInterface(XPCInterface::withProtocol<XTestServiceProtocol>());
        client->resume();
        EventCounter answered;
        client->remoteObjectProxyWithErrorHandler<XTestServiceProtocol>([](const XPCError &) {})
            ->echoString(QStringLiteral("root"), [&](QString s) {
                if (s == QStringLiteral("root"))
                    answered.signal();
            });
        const bool ok = answered.waitFor(1, std::chrono::seconds(120));
        client->invalidate();
        return ok;
    }

    // Runs f in a child process of another user; answers its exit status.
    // The child tells the parent through `ready` (a pipe) when to look, and
    // waits for a byte on `go` before it exits.
    template <class F>
    int asUser(uid_t uid, F f, const std::function<void()> &whileHeld)
    {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            if (::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(90);
            const int status = f();
            char c = 1;
            [[maybe_unused]] ssize_t w = ::write(ready[1], &c, 1);
            [[maybe_unused]] ssize_t r = ::read(go[0], &c, 1);
            ::_exit(status);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char c;
        if (::read(ready[0], &c, 1) == 1)
            whileHeld();
        ::close(go[1]);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TestRoot root;
    QString name;
    SharedQueueServer server;
    std::unique_ptr<XPCListener> listener;
};

// Waits (bounded) for the socket to be readable; answers whether it was.
bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

TEST_F(ServiceLimits, AClientThatNeverReadsHoldsUpNobodyAndIsDropped)
{
    const int greedy = rawConnect();
    ASSERT_GE(greedy, 0);
    // Two large answers, asked for and never read: the first waits whole in
    // the service, the second takes the waiting bytes past the limit (a few
    // megabytes spare for what the socket itself holds). Just enough bytes:
    // every answer made is work the other client's request waits behind on
    // the shared queue, which a loaded machine stretches past its wait.
    const qint64 first = XPCConnection::kMaxMessageSize - (4 << 20);
    const qint64 second = XPCConnection::kMaxQueuedOutput - first + (4 << 20);
    int id = 0;
    for (const qint64 size : {first, second})
        ASSERT_TRUE(XPCWire::writeFrame(greedy, XPCWire::encodeMessage({{"sel", "dataOfSize:reply:"},
                                                                        {"id", ++id},
                                                                        {"tags", "q"},
                                                                        {"args", QVariantList{size}}})));
    // Another client's request, answered from the same queue, gets through.
    EXPECT_TRUE(serviceAnswers());
    // The service hangs up on the greedy peer (which still has not read).
    pollfd p{greedy, POLLRDHUP, 0};
    EXPECT_EQ(::poll(&p, 1, 120000), 1);
    EXPECT_TRUE(p.revents & (POLLRDHUP | POLLHUP));
    ::close(greedy);
}

TEST(XPCPeerSlots, ConnectionAndByteCapsPerUserAndRootIsNeverLimited)
{
    const uid_t user = 4242;
    std::vector<std::shared_ptr<XPCPeerSlot>> held;
    QString why;
    for (int i = 0; i < XPCPeerSlot::kMaxConnectionsPerUser; ++i) {
        held.push_back(XPCPeerSlot::admit(user, &why));
        ASSERT_TRUE(held.back());
    }
    EXPECT_FALSE(XPCPeerSlot::admit(user, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(XPCPeerSlot::admit(user + 1, &why));   // another user has a share of its own
    auto rootSlot = XPCPeerSlot::admit(0, &why);
    ASSERT_TRUE(rootSlot);
    held.pop_back();
    EXPECT_TRUE(XPCPeerSlot::admit(user, &why));

    // Bytes: the user's connections share one allowance; a slot gone gives
    // its bytes back.
    EXPECT_TRUE(held[0]->reserve(XPCPeerSlot::kMaxBytesPerUser - 10));
    EXPECT_FALSE(held[1]->reserve(11));
    EXPECT_TRUE(held[1]->reserve(10));
    held.erase(held.begin());
    EXPECT_TRUE(held[1]->reserve(1024));
    EXPECT_TRUE(rootSlot->reserve(4 * XPCPeerSlot::kMaxBytesPerUser));
}

TEST_F(ServiceLimits, AnotherUsersConnectionsAndBytesAreCappedWhileRootStillConnects)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Connections: one more than the cap; the last is told it was refused.
    const int status = asUser(
        65534,
        [&] {
            std::vector<int> fds;
            for (int i = 0; i < XPCPeerSlot::kMaxConnectionsPerUser; ++i) {
                fds.push_back(rawConnect());
                if (fds.back() < 0)
                    return 2;
            }
            const int extra = rawConnect();
            if (extra < 0 || !readable(extra, 10000))
                return 3;
            XPCWire::FrameReader reader(extra, 1 << 20);
            QByteArray body;
            if (reader.next(&body) != XPCWire::FrameReader::Result::Frame)
                return 4;
            const auto refusal = XPCWire::decodeMessage(body);
            return refusal && refusal->value("refused").toBool() ? 0 : 5;
        },
        [&] { EXPECT_TRUE(serviceAnswers()); });
    EXPECT_EQ(status, 0);

    // Bytes: messages announced and not sent whole hold their size; the
    // connection that would pass the user's allowance is dropped.
    const int announced = asUser(
        65533,
        [&] {
            const int parts = int(XPCPeerSlot::kMaxBytesPerUser / XPCConnection::kMaxMessageSize);
            std::vector<int> fds;
            for (int i = 0; i <= parts; ++i) {
                const int fd = rawConnect();
                const quint32 n = quint32(XPCConnection::kMaxMessageSize);
                const char head[5] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n), 'b'};
                if (fd < 0 || ::send(fd, head, sizeof head, MSG_NOSIGNAL) != ssize_t(sizeof head))
                    return 2;
                fds.push_back(fd);
            }
            // The service reads the connections' heads in whatever order
            // they become readable, so any one of them may be the one that
            // passes the allowance: exactly one is closed, the rest wait.
            std::vector<pollfd> polls;
            for (const int fd : fds)
                polls.push_back({fd, POLLIN, 0});
            if (::poll(polls.data(), polls.size(), 10000) <= 0)
                return 3;
            int closed = 0;
            for (const pollfd &p : polls) {
                char c;
                if ((p.revents & (POLLIN | POLLHUP)) && ::read(p.fd, &c, 1) != 0)
                    return 4;   // readable but not closed: something was sent
                closed += (p.revents & (POLLIN | POLLHUP)) ? 1 : 0;
            }
            return closed == 1 ? 0 : 5;
        },
        [&] { EXPECT_TRUE(serviceAnswers()); });
    EXPECT_EQ(announced, 0);
}

// One user's connections wait for their checks one at a time, each behind
// the one before: however long a check of theirs takes, another user's
// connection is decided at once.
TEST_F(ServiceLimits, OneUsersSlowChecksHoldUpOnlyThatUsersOwnConnections)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    HeldCheckServer held(65534);
    listener->setDelegate(&held);
    constexpr int kFlood = 8;
    const int status = asUser(
        65534,
        [&] {
            // Left open until the child ends.
            for (int i = 0; i < kFlood; ++i)
                if (rawConnect() < 0)
                    return 2;
            return 0;
        },
        [&] {
            EXPECT_TRUE(held.waitUntil([&] { return held.holding() == 1; }));
            EXPECT_TRUE(serviceAnswers());
            held.release();
            EXPECT_TRUE(held.waitUntil([&] { return held.decided() == kFlood; }));
        });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(held.most(), 1);
    // The delegate goes before the listener would.
    listener.reset();
}

} // namespace
