// A service's peer is the process it checked, for every message: bytes that
// anyone else writes on the accepted socket (a process that copied or
// inherited it, a forked child, the peer itself after an exec) close the
// connection unread, also when the service accepts only after the writing.
#include "TestSupport.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "platform/xpc/XPCWire.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

class XSenderProtocol : public XPCProtocol {
public:
    virtual void noteText(const QString &text) XPC_FORWARD(noteText, text)
};

XPC_INTERFACE(XSenderProtocol, XPC_SELECTOR(noteText, "noteText:"))

namespace {

struct Notes {
    std::mutex mutex;
    QStringList texts;
    EventCounter noted;
    EventCounter closed;

    QStringList all()
    {
        std::lock_guard lock(mutex);
        return texts;
    }
};

class NoteTaker : public XSenderProtocol {
public:
    explicit NoteTaker(std::shared_ptr<Notes> notes) : m_notes(std::move(notes)) {}
    void noteText(const QString &text) override
    {
        {
            std::lock_guard lock(m_notes->mutex);
            m_notes->texts.append(text);
        }
        m_notes->noted.signal();
    }

private:
    std::shared_ptr<Notes> m_notes;
};

class NoteService : public XPCListenerDelegate {
public:
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<XSenderProtocol>());
        c->setExportedObject(std::make_shared<NoteTaker>(notes));
        c->setInvalidationHandler([notes = notes] { notes->closed.signal(); });
        {
            std::lock_guard lock(mutex);
            connections.push_back(c);
        }
        c->resume();
        return true;
    }
    ~NoteService() override
    {
        std::lock_guard lock(mutex);
        for (auto &c : connections)
            c->invalidate();
    }

    std::shared_ptr<Notes> notes = std::make_shared<Notes>();
    std::mutex mutex;
    std::vector<std::shared_ptr<XPCConnection>> connections;
};

using testhelpers::uniqueName;

QByteArray socketPath(const QString &name)
{
    return QFile::encodeName(sysPath(QStringLiteral("/var/run/xpc/") + name));
}

sockaddr_un addressOf(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    return addr;
}

int listeningSocket(const QByteArray &path)
{
    QDir().mkpath(QFileInfo(QFile::decodeName(path)).absolutePath());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = addressOf(path);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)
        return -1;
    return fd;
}

// What the library writes for noteText(text), header included, caught by a
// plain socket standing in for a service.
QByteArray noteFrame(const QString &text)
{
    const QString name = uniqueName("frame");
    const int listenFd = listeningSocket(socketPath(name));
    if (listenFd < 0)
        return {};
    auto client = XPCConnection::create(name);
    client->setRemoteObjectInterface(XPCInterface::withProtocol<XSenderProtocol>());
    client->resume();
    client->remoteObjectProxy<XSenderProtocol>()->noteText(text);
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    QByteArray body;
    if (fd >= 0)
        XPCWire::FrameReader(fd, 1 << 20).next(&body);
    client->invalidate();
    ::close(fd);
    ::close(listenFd);
    const quint32 n = quint32(body.size());
    const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(header, 4) + body;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

// The frame as a format for the shell's printf: every byte in octal.
QByteArray octal(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes)
        out += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    return out;
}

// Waits for a child; kills it when it takes too long (a service that keeps
// serving the impostor leaves it waiting).
void reap(pid_t child)
{
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child)
            return;
        ::usleep(50 * 1000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// The service as launchd starts it on demand: its listener takes the socket
// launchd passes it (already listening, perhaps with clients waiting).
struct OnDemandService {
    NoteService service;
    XPCListener listener;
    bool resumed = false;

    OnDemandService(const QString &name, int listenFd) : listener(name)
    {
        qputenv("TARVO_LAUNCHD_SOCKETS", name.toUtf8() + '=' + QByteArray::number(listenFd));
        listener.setDelegate(&service);
        resumed = listener.resume();
        qunsetenv("TARVO_LAUNCHD_SOCKETS");
    }
};

enum class Impostor { CopiedDescriptor, ForkedChild, ExecAfterAccept };

struct SenderCase {
    const char *name;
    Impostor impostor;
};

class SenderIdentity : public ::testing::TestWithParam<SenderCase> {};

// The peer connects and sends "before"; once that was served, someone who is
// not that process any more sends "after" on the same socket.
TEST_P(SenderIdentity, BytesOfAnotherProcessCloseTheConnectionUnread)
{
    TestRoot root;
    NoteService service;
    const QString name = uniqueName("sender");
    XPCListener listener(name);
    listener.setDelegate(&service);
    ASSERT_TRUE(listener.resume()) << qPrintable(listener.errorString());

    const QByteArray before = noteFrame(QStringLiteral("before"));
    const QByteArray after = noteFrame(QStringLiteral("after"));
    ASSERT_GT(before.size(), 4);
    const QByteArray printfFormat = octal(after);
    const sockaddr_un addr = addressOf(socketPath(name));
    const Impostor impostor = GetParam().impostor;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after fork() from here on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd != 3 && (::dup2(fd, 3) != 3 || ::close(fd) != 0))
            ::_exit(2);
        if (::connect(3, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || !writeAll(3, before))
            ::_exit(3);
        char byte;
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(4);
        if (impostor == Impostor::ForkedChild) {
            const pid_t grandchild = ::fork();
            if (grandchild == 0)
                ::_exit(writeAll(3, after) ? 0 : 5);
            ::waitpid(grandchild, nullptr, 0);
        } else if (impostor == Impostor::ExecAfterAccept) {
            // The shell's printf is built in: the same process writes.
            ::execl("/bin/sh", "sh", "-c", "printf \"$0\" >&3; read x <&3", printfFormat.constData(),
                    static_cast<char *>(nullptr));
            ::_exit(6);
        }
        // Waits for the service to close the connection.
        pollfd p{3, POLLIN, 0};
        ::poll(&p, 1, 10000);
        ::_exit(0);
    }
    ::close(go[0]);
    ASSERT_TRUE(service.notes->noted.waitFor(1));
    if (impostor == Impostor::CopiedDescriptor) {
        // Another process of the same user takes the peer's socket.
        const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
        const int copy = pidfd >= 0 ? int(::syscall(SYS_pidfd_getfd, pidfd, 3, 0)) : -1;
        ASSERT_GE(copy, 0) << strerror(errno);
        EXPECT_TRUE(writeAll(copy, after));
        ::close(copy);
        ::close(pidfd);
    }
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);

    EXPECT_TRUE(service.notes->closed.waitFor(1));
    reap(child);
    EXPECT_EQ(service.notes->all(), QStringList{QStringLiteral("before")});
}

INSTANTIATE_TEST_SUITE_P(Impostors, SenderIdentity,
                         ::testing::Values(SenderCase{"CopiedDescriptor", Impostor::CopiedDescriptor},
                                           SenderCase{"ForkedChild", Impostor::ForkedChild},
                                           SenderCase{"ExecAfterAccept", Impostor::ExecAfterAccept}),
                         [](const auto &info) { return std::string(info.param.name); });

// launchd holds the socket until the service starts: the client connects and
// sends, forks a child that sends too, and then execs (here: a shell that
// waits). The service accepts only after all of that, and takes the token
// of the exec'd process; the child's request is still not its.
TEST(SenderIdentityOnDemand, ForkedChildOfAConnectorIsRefusedWhenTheServiceStartsLater)
{
    TestRoot root;
    const QString name = uniqueName("ondemand");
    const int listenFd = listeningSocket(socketPath(name));
    ASSERT_GE(listenFd, 0);
    const QByteArray before = noteFrame(QStringLiteral("before"));
    const QByteArray after = noteFrame(QStringLiteral("after"));
    const sockaddr_un addr = addressOf(socketPath(name));
    int execed[2];
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A client of the library, which sends its credentials itself.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd != 3 && (::dup2(fd, 3) != 3 || ::close(fd) != 0))
            ::_exit(2);
        if (!passCredentials(3) || ::connect(3, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0
            || !writeAll(3, before))
            ::_exit(3);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            ::_exit(writeAll(3, after) ? 0 : 5);
        ::waitpid(grandchild, nullptr, 0);
        ::execl("/bin/sh", "sh", "-c", "read x <&3", static_cast<char *>(nullptr));
        ::_exit(6);
    }
    ::close(execed[1]);
    char byte;
    ASSERT_EQ(::read(execed[0], &byte, 1), 0);   // the pipe closes at the exec
    ::close(execed[0]);

    // The service starts now, with the socket launchd passes it.
    OnDemandService started(name, listenFd);
    ASSERT_TRUE(started.resumed) << qPrintable(started.listener.errorString());

    EXPECT_TRUE(started.service.notes->closed.waitFor(1));
    reap(child);
    EXPECT_EQ(started.service.notes->all(), QStringList{QStringLiteral("before")});
    started.listener.invalidate();
}


// The peer starts its program again (an exec of the same file) once its
// first request was served: the process, its pid and its program file are
// the same, but it is another start of the program than the one the
// service checked, and what it sends after is refused.
TEST(SenderIdentityOnDemand, ThePeerStartingItsProgramAgainIsRefused)
{
    TestRoot root;
    const QString name = uniqueName("again");
    const int listenFd = listeningSocket(socketPath(name));
    ASSERT_GE(listenFd, 0);
    const QByteArray before = noteFrame(QStringLiteral("before"));
    const QByteArray after = noteFrame(QStringLiteral("after"));
    const QByteArray beforeOctal = octal(before), afterOctal = octal(after);
    const sockaddr_un addr = addressOf(socketPath(name));
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after fork() from here on. The shell
        // sends "before", says so, waits, then runs itself again, and that
        // start sends "after" and waits for the service to close.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || !passCredentials(fd) || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
            ::_exit(2);
        // Moved above 3..5 first, so that placing one cannot close another.
        const int socketFd = ::fcntl(fd, F_DUPFD, 10), readyFd = ::fcntl(ready[1], F_DUPFD, 10),
                  goFd = ::fcntl(go[0], F_DUPFD, 10);
        if (::dup2(socketFd, 3) != 3 || ::dup2(readyFd, 4) != 4 || ::dup2(goFd, 5) != 5)
            ::_exit(3);
        ::execl("/bin/sh", "sh", "-c",
                "printf \"$0\" >&3; echo >&4; exec 4>&-; read x <&5; "
                "exec /bin/sh -c 'printf \"$0\" >&3; read x <&3' \"$1\"",
                beforeOctal.constData(), afterOctal.constData(), static_cast<char *>(nullptr));
        ::_exit(4);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);   // "before" is on its way, from the first start
    ::close(ready[0]);

    // The service starts now and checks the shell that runs.
    OnDemandService started(name, listenFd);
    ASSERT_TRUE(started.resumed) << qPrintable(started.listener.errorString());
    ASSERT_TRUE(started.service.notes->noted.waitFor(1));

    ASSERT_EQ(::write(go[1], "\n", 1), 1);   // a line for the shell's read
    ::close(go[1]);
    EXPECT_TRUE(started.service.notes->closed.waitFor(1));
    reap(child);
    EXPECT_EQ(started.service.notes->all(), QStringList{QStringLiteral("before")});
    started.listener.invalidate();
}

} // namespace
