/*
 * Checks the process listing, path and descriptor calls, first against a made-up /proc folder and
 * then against the running test process. The fixture redirects the calls through setProcRoot, a
 * setting shared by the whole process, and undoes it after each test so that the live tests see
 * the system's own entries. The list calls are used in two steps: a null buffer asks for the size
 * in bytes, then a buffer with some room to spare is filled and cut to the byte count returned.
 */
#include "platform/system/ProcInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// A fixture /proc: numbered folders with exe links, and other entries.
class ProcFixture : public ::testing::Test {
protected:
    // Creates the processes as 12, 3 and 7, so a sorted result cannot come from the order of
    // creation. The entries self and 123abc show that a name has to be a number as a whole to
    // count.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Linux adds " (deleted)" to the link of a program whose file was removed while running;
        // the path is expected without it.
        link(12, "/usr/libexec/tool (deleted)");
        link(3, "/bin/a");
        QDir(dir.path()).mkpath(QStringLiteral("7"));   // a process whose path cannot be read
        QDir(dir.path()).mkpath(QStringLiteral("self"));
        QFile(dir.path() + QStringLiteral("/123abc")).open(QIODevice::WriteOnly);
        setProcRoot(dir.path());
    }
    // Without this reset later tests in the same program would look into a folder that is already
    // gone.
    void TearDown() override { setProcRoot(QString()); }

    // The target need not exist, because a symbolic link can be read without being followed.
    void link(int pid, const std::string &target)
    {
        const QString folder = dir.path() + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(folder);
        ASSERT_EQ(::symlink(target.c_str(), (folder + QStringLiteral("/exe")).toLocal8Bit().constData()), 0);
    }
    static QString path(int pid, uint32_t size = PROC_PIDPATHINFO_MAXSIZE)
    {
        std::vector<char> buf(size + 1, '#');
        const int n = proc_pidpath(pid, buf.data(), size);
        return n > 0 ? QString::fromLocal8Bit(buf.data(), n) : QStringLiteral("<%1>").arg(errno == ENOMEM ? "small" : "none");
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ProcFixture, ListsNumberedEntriesInOrder)
{
    EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0), int(3 * sizeof(pid_t)));
    std::vector<pid_t> pids(8, -1);
    // The result is the number of bytes filled, 3 entries here, not the room for 8 that was
    // offered.
    EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(pids.size() * sizeof(pid_t))), int(3 * sizeof(pid_t)));
    EXPECT_EQ(std::vector<pid_t>(pids.begin(), pids.begin() + 3), (std::vector<pid_t>{3, 7, 12}));
    // A small buffer gets whole entries only.
    EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(2 * sizeof(pid_t) + 1)), int(2 * sizeof(pid_t)));
    EXPECT_EQ(proc_listpids(2, 0, nullptr, 0), -1);
    // An unreadable process folder is an error, not an empty list.
    setProcRoot(dir.path() + QStringLiteral("/missing"));
    EXPECT_EQ(proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0), -1);
}

TEST_F(ProcFixture, PathsOfProcesses)
{
    EXPECT_EQ(path(3), QStringLiteral("/bin/a"));
    EXPECT_EQ(path(12), QStringLiteral("/usr/libexec/tool"));
    // Process 7 exists but has no exe link, and 99 has no folder; both end the same way.
    EXPECT_EQ(path(7), QStringLiteral("<none>"));
    EXPECT_EQ(path(99), QStringLiteral("<none>"));
    // "/bin/a" has 6 characters and needs a seventh byte for its terminator, so size 6 is too
    // small and 7 just fits.
    EXPECT_EQ(path(3, 6), QStringLiteral("<small>"));
    EXPECT_EQ(path(3, 7), QStringLiteral("/bin/a"));
}

TEST(ProcInfo, ThisProcessIsListedWithItsExecutable)
{
    const int need = proc_listpids(PROC_ALL_PIDS, 0, nullptr, 0);
    ASSERT_GT(need, 0);
    // Processes may start between the two calls; 64 spare entries make room for them.
    std::vector<pid_t> pids(size_t(need) / sizeof(pid_t) + 64);
    const int got = proc_listpids(PROC_ALL_PIDS, 0, pids.data(), int(pids.size() * sizeof(pid_t)));
    pids.resize(size_t(got) / sizeof(pid_t));
    EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
    char buf[PROC_PIDPATHINFO_MAXSIZE];
    const int n = proc_pidpath(getpid(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    char self[PROC_PIDPATHINFO_MAXSIZE];
    // readlink adds no terminator, so the comparison uses the returned length.
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self);
    EXPECT_EQ(std::string(buf, size_t(n)), std::string(self, size_t(len)));
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

TEST(ProcInfo, SocketDescriptorsOfThisProcessNameTheirFamilyAndPort)
{
    const int v4 = ::socket(AF_INET, SOCK_STREAM, 0), v6 = ::socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(v4, 0);
    ASSERT_GE(v6, 0);
    // The port stays 0, so the kernel picks a free one at bind; getsockname then writes it back
    // into the struct in network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(v4, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(v4, 1), 0);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(v6, reinterpret_cast<sockaddr *>(&b), sizeof b), 0);
    socklen_t len = sizeof a;
    ::getsockname(v4, reinterpret_cast<sockaddr *>(&a), &len);
    len = sizeof b;
    ::getsockname(v6, reinterpret_cast<sockaddr *>(&b), &len);

    const int need = proc_pidinfo(getpid(), PROC_PIDLISTFDS, 0, nullptr, 0);
    ASSERT_GT(need, 0);
    // Eight spare entries, in case more descriptors are open at the second call.
    std::vector<proc_fdinfo> fds(size_t(need) / sizeof(proc_fdinfo) + 8);
    const int got = proc_pidinfo(getpid(), PROC_PIDLISTFDS, 0, fds.data(), int(fds.size() * sizeof(proc_fdinfo)));
    fds.resize(size_t(got) / sizeof(proc_fdinfo));
    auto typeOf = [&](int fd) {
        for (const proc_fdinfo &f : fds)
            if (f.proc_fd == fd)
                return int(f.proc_fdtype);
        return -1;
    };
    EXPECT_EQ(typeOf(v4), int(PROX_FDTYPE_SOCKET));
    EXPECT_EQ(typeOf(v6), int(PROX_FDTYPE_SOCKET));
    EXPECT_EQ(typeOf(0) == int(PROX_FDTYPE_SOCKET), false);

    // Reads the fields by offset with memcpy, as the byte buffer promises no alignment. The buffer
    // starts zeroed, so a call that fills nothing leaves family and port at 0.
    auto info = [](int fd, int32_t *family, uint16_t *port) {
        std::vector<char> buf(static_cast<size_t>(kSocketFdInfoSize));
        const int n = proc_pidfdinfo(getpid(), fd, PROC_PIDFDSOCKETINFO, buf.data(), int(buf.size()));
        std::memcpy(family, buf.data() + kSocketFdInfoFamily, 4);
        std::memcpy(port, buf.data() + kSocketFdInfoLport, 2);
        return n;
    };
    int32_t family = 0;
    uint16_t port = 0;
    ASSERT_EQ(info(v4, &family, &port), kSocketFdInfoSize);
    EXPECT_EQ(family, 2);
    // Both sides are in network byte order, so neither is converted.
    EXPECT_EQ(port, a.sin_port);
    ASSERT_EQ(info(v6, &family, &port), kSocketFdInfoSize);
    // An AF_INET6 socket is reported with the macOS number 30, not the 10 that Linux uses; AF_INET
    // is 2 on both.
    EXPECT_EQ(family, 30);
    EXPECT_EQ(port, b.sin6_port);
    EXPECT_EQ(info(0, &family, &port), 0);
    // Room for less than a whole record yields 0, not a part of the record.
    char small[16];
    EXPECT_EQ(proc_pidfdinfo(getpid(), v4, PROC_PIDFDSOCKETINFO, small, sizeof small), 0);

    int who = 0;
    EXPECT_NE(responsibility_get_responsible_for_pid(getpid(), &who, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(errno, ENOTSUP);
    ::close(v4);
    ::close(v6);
}
