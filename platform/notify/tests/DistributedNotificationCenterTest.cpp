#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PostAsUser.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserFolders.h"
#include "platform/xpc/XPCAuditToken.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <mutex>
#include <cstring>
#include <gtest/gtest.h>
#include <grp.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the main loop until the condition holds (or ten seconds pass).
bool spinUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the main loop until the condition holds or `ms` pass.
void spinUntilOrAfter(int ms, const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

int postFromChild(const QString &name, const QString &object, const QString &status)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--post"), name, object, status});
    if (!child.waitForFinished(10000))
        return -1;
    return child.exitCode();
}

// This process's user's folder, where its observers' sockets are.
QString ownFolder()
{
    return sysPath(userNotificationsFolderPath(::geteuid()));
}

struct Received {
    std::vector<DistributedNotification> items;
};

// Posts from a second process of user `uid`; its output (how many entries
// it looked at) in *out. False when the post failed.
bool postAsUser(uid_t uid, const QString &name, const QString &object, QByteArray *out = nullptr)
{
    QProcess child;
    child.setChildProcessModifier([uid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
    });
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--post"), name, object, QStringLiteral("-")});
    const bool posted = child.waitForFinished(10000) && child.exitCode() == 0;
    if (out)
        *out = child.readAllStandardOutput().trimmed();
    return posted;
}

// This process's one observer socket.
QByteArray ownSocket()
{
    const QStringList sockets = QDir(ownFolder()).entryList(QDir::System);
    return sockets.size() == 1 ? QFile::encodeName(ownFolder() + QLatin1Char('/') + sockets.front()) : QByteArray();
}

// Sends `body` `count` times to the socket at `path` from a child of user
// 65534; true when every datagram went.
bool sendAsAnotherUser(const QByteArray &path, const QByteArray &body, int count)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        int sent = 0;
        for (int i = 0; i < count; ++i)
            sent += ::sendto(fd, body.constData(), size_t(body.size()), 0, reinterpret_cast<sockaddr *>(&addr),
                             sizeof addr) == body.size();
        ::_exit(sent == count ? 0 : 3);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class NotificationCenter : public ::testing::Test {
protected:
    // Observes "tarvoIsQuitting" from every sender, with the folders above
    // this user's open to the other users who post it.
    void observeFromOtherUsers(std::vector<DistributedNotification> &got)
    {
        center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                           [&got](const DistributedNotification &n) { got.push_back(n); }, nullptr,
                           DistributedNotificationCenter::Senders::Anyone);
        clientgrouptest::openFoldersToOthers(root.path(), ownFolder());
    }

    TestRoot root;
    DistributedNotificationCenter center;
};

TEST_F(NotificationCenter, CrossProcessPostArrivesOnTheMainQueueWithUserInfoAndSender)
{
    Received got;
    bool onMain = false;
    ASSERT_NE(center.addObserver(QStringLiteral("PFStatusHasChanged"), QString(),
                                 [&](const DistributedNotification &n) {
                                     onMain = DispatchQueue::current() == &DispatchQueue::main();
                                     got.items.push_back(n);
                                 }),
              0u);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--post"), QStringLiteral("PFStatusHasChanged"), QStringLiteral("-"),
                 QStringLiteral("true")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const qint64 childPid = child.processId();
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_EQ(child.exitCode(), 0);
    ASSERT_TRUE(spinUntil([&] { return !got.items.empty(); }));
    const DistributedNotification &n = got.items.front();
    EXPECT_EQ(n.name, QStringLiteral("PFStatusHasChanged"));
    EXPECT_TRUE(n.object.isNull());
    ASSERT_TRUE(n.userInfo);
    EXPECT_EQ(n.userInfo->value(QStringLiteral("status")), QVariant(true));
    EXPECT_EQ(n.senderProcessIdentifier, childPid);
    EXPECT_EQ(n.senderUserIdentifier, getuid());
    EXPECT_TRUE(onMain);
}

TEST_F(NotificationCenter, ObjectFilterDropsPostsWithAnotherObject)
{
    Received filtered, any;
    center.addObserver(QStringLiteral("killTarvoLauncher"), QStringLiteral("tarvoapp.Tarvo-Menulet"),
                       [&](const DistributedNotification &n) { filtered.items.push_back(n); });
    center.addObserver(QStringLiteral("killTarvoLauncher"), QString(),
                       [&](const DistributedNotification &n) { any.items.push_back(n); });
    ASSERT_EQ(postFromChild(QStringLiteral("killTarvoLauncher"), QStringLiteral("someone.else"), QStringLiteral("-")), 0);
    ASSERT_EQ(postFromChild(QStringLiteral("killTarvoLauncher"), QStringLiteral("-"), QStringLiteral("-")), 0);
    ASSERT_EQ(postFromChild(QStringLiteral("killTarvoLauncher"), QStringLiteral("tarvoapp.Tarvo-Menulet"),
                            QStringLiteral("-")),
              0);
    ASSERT_TRUE(spinUntil([&] { return any.items.size() == 3 && filtered.items.size() == 1; }));
    EXPECT_EQ(filtered.items.front().object, QStringLiteral("tarvoapp.Tarvo-Menulet"));
    EXPECT_FALSE(filtered.items.front().userInfo);
}

TEST_F(NotificationCenter, NilAndEmptyUserInfoStayApartAndRemovedObserversHearNothing)
{
    Received got, removed;
    auto queue = DispatchQueue::create(QStringLiteral("observer"));
    center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                       [&](const DistributedNotification &n) { got.items.push_back(n); }, queue.get());
    const quint64 token = center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                                             [&](const DistributedNotification &n) { removed.items.push_back(n); });
    center.removeObserver(token);
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting"), QString(), QVariantMap{}));
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    ASSERT_TRUE(spinUntil([&] {
        size_t n = 0;
        queue->sync([&] { n = got.items.size(); });
        return n == 2;
    }));
    queue->sync([&] {
        ASSERT_TRUE(got.items[0].userInfo);
        EXPECT_TRUE(got.items[0].userInfo->isEmpty());
        EXPECT_FALSE(got.items[1].userInfo);
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(removed.items.empty());
}

TEST_F(NotificationCenter, PosterIsNotHeldUpByDeadFullOrBrokenObservers)
{
    Received got;
    center.addObserver(QStringLiteral("tarvoManagedPorts"), QString(),
                       [&](const DistributedNotification &n) { got.items.push_back(n); });
    const QString folder = ownFolder();

    auto bindAt = [&](const QString &name) {
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    };
    // A socket whose process is gone, and one whose process never reads.
    ::close(bindAt(QStringLiteral("1.dead")));
    const int full = bindAt(QStringLiteral("2.full"));

    const QVariantMap ports{{QStringLiteral("ports"), QVariantList{22, 80, 443}}};
    // More posts than the never-reading socket can queue.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoManagedPorts"), QString(), ports));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/1.dead")));
    ASSERT_TRUE(spinUntil([&] { return got.items.size() == 40; }));
    EXPECT_EQ(got.items.back().userInfo->value(QStringLiteral("ports")).toList().size(), 3);
    ::close(full);
}

TEST_F(NotificationCenter, MalformedDatagramsAreDroppedAndLaterPostsStillArrive)
{
    Received got;
    center.addObserver(QString(), QString(), [&](const DistributedNotification &n) { got.items.push_back(n); });
    const QString folder = ownFolder();
    const QStringList sockets = QDir(folder).entryList(QDir::System);
    ASSERT_EQ(sockets.size(), 1);
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + sockets.front());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const QByteArray bad[] = {
        "garbage",
        PropertyList::toBinary(QVariantList{1}),
        PropertyList::toBinary(QVariantMap{{QStringLiteral("name"), 5}}),
        PropertyList::toBinary(QVariantMap{{QStringLiteral("name"), QStringLiteral("x")},
                                           {QStringLiteral("userInfo"), QStringLiteral("not a dictionary")}}),
    };
    for (const QByteArray &b : bad)
        ASSERT_GE(::sendto(fd, b.constData(), size_t(b.size()), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("reloadfileobserver")));
    ASSERT_TRUE(spinUntil([&] { return !got.items.empty(); }));
    EXPECT_EQ(got.items.size(), 1u);
    EXPECT_EQ(got.items.front().name, QStringLiteral("reloadfileobserver"));
}

TEST_F(NotificationCenter, PlantedLinksAndForeignSocketsReceiveNothing)
{
    Received got;
    center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                       [&](const DistributedNotification &n) { got.items.push_back(n); });
    // Only root and launchd make folders in the shared one; a user's own
    // is the user's alone, root's open for every user to post to.
    const QString folder = ownFolder();
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(sysPath(QStringLiteral("/var/run/notifications"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, ::geteuid() == 0 ? 0755u : 0700u);

    auto bindAt = [&](const QString &path) {
        const QByteArray raw = QFile::encodeName(path);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, raw.constData(), size_t(raw.size()));
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        return fd;
    };
    // A socket outside the folder (standing for a root-only one), reached
    // through a link planted under an observer-like name.
    const QString own = QString::number(::getpid());
    const int target = bindAt(root.path() + QStringLiteral("/private.sock"));
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/private.sock"), folder + QLatin1Char('/') + own + QStringLiteral(".link")));
    // A live socket named for this process but owned by another user.
    const int foreign = bindAt(folder + QLatin1Char('/') + own + QStringLiteral(".foreign"));
    const bool chowned = ::chown(QFile::encodeName(folder + QLatin1Char('/') + own + QStringLiteral(".foreign")).constData(),
                                 65534, 65534) == 0 && ::getuid() != 65534;

    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    ASSERT_TRUE(spinUntil([&] { return got.items.size() == 1; }));
    char byte;
    EXPECT_LT(::recv(target, &byte, 1, MSG_DONTWAIT), 0);
    if (chowned) {
        EXPECT_LT(::recv(foreign, &byte, 1, MSG_DONTWAIT), 0);
    }
    ::close(target);
    ::close(foreign);
}

TEST_F(NotificationCenter, TheSendersIdentityIsBoundWhenTheNotificationArrives)
{
    Received got;
    center.addObserver(QStringLiteral("addAddressToTarvoBlackList"), QString(),
                       [&](const DistributedNotification &n) { got.items.push_back(n); });
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--post-then-exec"), QStringLiteral("addAddressToTarvoBlackList"),
                 QStringLiteral("/bin/sleep")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(spinUntil([&] { return !got.items.empty(); }));
    const auto token = XPCAuditToken::fromData(got.items.front().senderAuditToken);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->processIdentifier(), pid_t(child.processId()));
    EXPECT_TRUE(auditTokenIsCurrent(*token));
    // The sender becomes another program: the same pid and start time.
    child.write("go\n");
    ASSERT_TRUE(child.waitForBytesWritten(10000));
    const QString exe = QStringLiteral("/proc/%1/exe").arg(child.processId());
    const QString sleep = QFileInfo(QStringLiteral("/bin/sleep")).canonicalFilePath();
    ASSERT_TRUE(spinUntil([&] { return QFileInfo(exe).symLinkTarget() == sleep; }));
    EXPECT_FALSE(auditTokenIsCurrent(*token));
    EXPECT_TRUE(executablePathForAuditToken(*token).isEmpty());
    child.kill();
    child.waitForFinished(10000);
}

TEST_F(NotificationCenter, AFloodFromAUserStaysBoundedAndALegitimatePostGetsThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as another user";
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    std::atomic<int> flooded{0};
    auto queue = DispatchQueue::create(QStringLiteral("behind"));
    queue->suspend();   // an observer that is busy elsewhere
    center.addObserver(QStringLiteral("tarvoManagedPorts"), QString(),
                       [&](const DistributedNotification &) { ++flooded; }, queue.get(),
                       DistributedNotificationCenter::Senders::Anyone);
    Received legit;
    center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                       [&](const DistributedNotification &n) { legit.items.push_back(n); });
    const QByteArray path = ownSocket();
    ASSERT_FALSE(path.isEmpty());
    const QByteArray body =
        PropertyList::toBinary(QVariantMap{{QStringLiteral("name"), QStringLiteral("tarvoManagedPorts")}});
    ASSERT_TRUE(sendAsAnotherUser(path, body, 20000));
    // Root's post arrives behind the flood.
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    ASSERT_TRUE(spinUntil([&] { return legit.items.size() == 1; }));
    queue->resume();
    queue->sync([] {});
    EXPECT_GT(flooded.load(), 0);
    EXPECT_LE(flooded.load(), DistributedNotificationCenter::kMaxPendingDeliveries);
}

TEST_F(NotificationCenter, ObserversBelieveOnlyTheSendersTheyTakeFrom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as another user";
    using Senders = DistributedNotificationCenter::Senders;
    struct Observer {
        Senders senders;
        QStringList got;
    };
    std::vector<Observer> observers{{Senders::Suite, {}}, {Senders::Root, {}}, {Senders::Anyone, {}}};
    for (Observer &o : observers)
        center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                           [&o](const DistributedNotification &n) { o.got << n.object; }, nullptr, o.senders);
    {
        notifytest::PostAsUser stranger(65534, QStringLiteral("tarvoIsQuitting"), QStringLiteral("stranger"));
        ASSERT_TRUE(stranger.sent()) << stranger.problem();
        // Root's post follows the stranger's into each socket, so once it is
        // here the stranger's has been taken or dropped.
        ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting"), QStringLiteral("root")));
        ASSERT_TRUE(spinUntil([&] { return observers[1].got.contains(QStringLiteral("root")); }));
        ASSERT_TRUE(spinUntil([&] { return observers[2].got.size() == 2; }));
    }
    EXPECT_EQ(observers[0].got, QStringList{QStringLiteral("root")});
    EXPECT_EQ(observers[1].got, QStringList{QStringLiteral("root")});
    EXPECT_EQ(observers[2].got, (QStringList{QStringLiteral("stranger"), QStringLiteral("root")}));

    // The check itself, for senders a root observer sees.
    const auto from = [](uid_t uid, const QByteArray &token) {
        DistributedNotification n{QStringLiteral("tarvoIsQuitting"), {}, std::nullopt, ::getpid(), uid, token};
        return n;
    };
    const QByteArray own = auditTokenForProcess(::getpid())->data();
    EXPECT_TRUE(DistributedNotificationCenter::believes(Senders::Suite, from(0, own)));
    EXPECT_FALSE(DistributedNotificationCenter::believes(Senders::Suite, from(65534, own)));
    EXPECT_FALSE(DistributedNotificationCenter::believes(Senders::Root, from(65534, own)));
    EXPECT_TRUE(DistributedNotificationCenter::believes(Senders::Anyone, from(65534, QByteArray())));
}

// The check as a user that is not root makes it, run by the test after it
// in a process of that user, with the client group in the root's group file.
TEST(SenderCheck, AsAUserThatIsNotRoot)
{
    if (qEnvironmentVariableIsEmpty("TARVO_NOTIFY_AS_USER") || ::geteuid() == 0)
        GTEST_SKIP() << "run by SenderCheck.OfThisUsersProgramsByAUserThatIsNotRoot";
    using Senders = DistributedNotificationCenter::Senders;
    const gid_t clients = *ClientGroup::identifier();
    const auto from = [](uid_t uid, pid_t pid, gid_t group) {
        const auto token = auditTokenForProcess(pid);
        DistributedNotification n{QStringLiteral("tarvoIsQuitting"), {}, std::nullopt, pid, uid,
                                  token ? token->data() : QByteArray()};
        n.senderGroupIdentifier = group;
        return n;
    };
    // A program of this user that is not the suite's, which it may look at,
    // even when the kernel named the client group.
    EXPECT_FALSE(DistributedNotificationCenter::believes(Senders::Suite, from(::getuid(), ::getpid(), clients)));
    // One whose program the kernel hides, as it hides the suite's hardened
    // programs, and as a set-group-ID observer sees every plain program of
    // its user: believed only on the kernel's word that it held the group.
    const pid_t hidden = ::fork();
    if (hidden == 0) {
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(spinUntil([&] { return ::access(QByteArray("/proc/" + QByteArray::number(hidden) + "/exe").constData(), F_OK) != 0; }));
    const struct {
        uid_t uid;
        gid_t group;
        bool believed;
    } cases[] = {
        {::getuid(), ::getgid(), false},
        {::getuid(), clients, true},
        {::getuid() + 1, clients, false},
        {0, ::getgid(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "uid " << c.uid << " group " << c.group);
        EXPECT_EQ(DistributedNotificationCenter::believes(Senders::Suite, from(c.uid, hidden, c.group)), c.believed);
    }
    ::kill(hidden, SIGKILL);
    ::waitpid(hidden, nullptr, 0);
    // Gone before it could be identified.
    EXPECT_FALSE(DistributedNotificationCenter::believes(Senders::Suite, from(::getuid(), hidden, clients)));
}

TEST(SenderCheck, OfThisUsersProgramsByAUserThatIsNotRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    TestRoot root;
    ASSERT_NE(clientgrouptest::giveRootClientGroup(root.path()), 0u);
    clientgrouptest::openFoldersToOthers(root.path(), root.path() + QStringLiteral("/etc"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TARVO_NOTIFY_AS_USER"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
    });
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SenderCheck.AsAUserThatIsNotRoot")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

// The group an observer sees is the one the kernel vouches for: a plain
// program's own, and a set-group-ID program's effective one, which it names
// when it posts.
TEST_F(NotificationCenter, TheSendersGroupIsTheKernelsWord)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as another user";
    std::vector<DistributedNotification> got;
    observeFromOtherUsers(got);
    const struct {
        gid_t effective;
        gid_t seen;
    } cases[] = {{65534, 65534}, {4242, 4242}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.effective);
        QProcess child;
        const gid_t effective = c.effective;
        child.setChildProcessModifier([effective] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, effective, effective) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
        });
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--post"), QStringLiteral("tarvoIsQuitting"), QStringLiteral("-"), QStringLiteral("-")});
        ASSERT_TRUE(child.waitForFinished(10000));
        ASSERT_EQ(child.exitCode(), 0);
        ASSERT_TRUE(spinUntil([&] { return !got.empty(); }));
        EXPECT_EQ(got.front().senderUserIdentifier, 65534u);
        EXPECT_EQ(got.front().senderGroupIdentifier, c.seen);
        got.clear();
    }
}

QStringList capturedLog;
std::mutex capturedLogMutex;
void captureLog(int, const QString &message, bool)
{
    std::lock_guard lock(capturedLogMutex);
    capturedLog.append(message);
}
// Captures the log from here on, and nothing said before.
void startCapture()
{
    {
        std::lock_guard lock(capturedLogMutex);
        capturedLog.clear();
    }
    setLogSink(captureLog);
}
bool logged(const QString &text)
{
    std::lock_guard lock(capturedLogMutex);
    return !capturedLog.filter(text).isEmpty();
}

int logLines(const QString &text)
{
    std::lock_guard lock(capturedLogMutex);
    return int(capturedLog.filter(text).size());
}

// The first observer may come before the folder (or while something is in
// its way): it says so and listens as soon as it can. The platform's start
// leaves the folder as every user needs it, whatever was there before.
TEST_F(NotificationCenter, AnObserverListensOnceTheFolderIsThereAndTheStartMakesItForEveryone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to root";
    const QString folder = sysPath(QStringLiteral("/var/run/notifications"));
    const QByteArray raw = QFile::encodeName(folder);
    const QByteArray roots = QFile::encodeName(folder + QStringLiteral("/0"));
    root.writeFile(QStringLiteral("/var/run/notifications"), "in the way");
    startCapture();
    std::vector<DistributedNotification> got;
    EXPECT_NE(center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                                 [&](const DistributedNotification &n) { got.push_back(n); }),
              0u);
    EXPECT_TRUE(logged(QStringLiteral("not listening yet")));
    EXPECT_FALSE(DistributedNotificationCenter::prepareFolder().isEmpty());   // not a folder

    ASSERT_TRUE(QFile::remove(folder));
    // A folder an older build left open to all, where a user made root's
    // folder's name first.
    ASSERT_EQ(::mkdir(raw.constData(), 01777), 0);
    ASSERT_EQ(::chown(raw.constData(), 65534, 65534), 0);
    ASSERT_EQ(::mkdir(roots.constData(), 0777), 0);
    ASSERT_EQ(::chown(roots.constData(), 65534, 65534), 0);
    EXPECT_EQ(DistributedNotificationCenter::prepareFolder(), QString());
    struct stat st;
    for (const QByteArray &path : {raw, roots}) {
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    EXPECT_TRUE(logged(QStringLiteral("moved aside")));
    EXPECT_TRUE(spinUntil([] { return logged(QStringLiteral("notifications: listening at")); }));
    setLogSink(nullptr);
    ASSERT_EQ(postFromChild(QStringLiteral("tarvoIsQuitting"), QStringLiteral("-"), QStringLiteral("-")), 0);
    EXPECT_TRUE(spinUntil([&] { return got.size() == 1; }));

    // A link put at the name is never followed.
    const QString elsewhere = root.makeDir(QStringLiteral("/elsewhere"));
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    EXPECT_FALSE(DistributedNotificationCenter::prepareFolder().isEmpty());
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/0")));
}

// Another user's folder stuffed with entries and observers that never
// read: root's posts look at a bounded part of it and log no line per
// entry, and the posts of a third user do not go near it.
TEST_F(NotificationCenter, WhatAUserPutsInItsFolderSlowsNobodyElsesPosts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as other users";
    std::vector<DistributedNotification> got;
    observeFromOtherUsers(got);
    const QString theirs = sysPath(userNotificationsFolderPath(65534));
    const QByteArray theirsRaw = QFile::encodeName(theirs);
    ASSERT_EQ(::mkdir(theirsRaw.constData(), 0700), 0);
    const int dir = ::open(theirsRaw.constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // Sockets named like observers that never read, then plain entries.
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) {
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(dir) + '/' + QByteArray::number(::getpid()) + ".silent" + QByteArray::number(i);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int small = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        silent.push_back(fd);
    }
    const int kEntries = 20000;
    for (int i = 0; i < kEntries; ++i) {
        const int fd = ::openat(dir, QByteArray("junk" + QByteArray::number(i)).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(::fchown(dir, 65534, 65534), 0);
    ::close(dir);

    startCapture();
    const qint64 started = QDeadlineTimer::current().deadline();
    const int posts = 5;
    const quint64 before = center.entriesVisited();
    for (int i = 0; i < posts; ++i)
        ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    const quint64 visited = center.entriesVisited() - before;
    ASSERT_TRUE(spinUntil([&] { return got.size() == size_t(posts); }));
    const qint64 seconds = (QDeadlineTimer::current().deadline() - started) / 1000;
    setLogSink(nullptr);
    // Root's folder and theirs, each looked at no further than the bound.
    EXPECT_LE(visited, quint64(posts) * 2 * DistributedNotificationCenter::kMaxEntriesPerUser);
    EXPECT_LE(logLines(QStringLiteral("not reading")), 1 + seconds);

    // A third user's post reaches root's observer, and looks at root's
    // folder alone.
    QByteArray out;
    ASSERT_TRUE(postAsUser(65533, QStringLiteral("tarvoIsQuitting"), QStringLiteral("-"), &out));
    ASSERT_TRUE(out.startsWith("visited ")) << out.constData();
    EXPECT_LE(out.mid(8).toULongLong(), DistributedNotificationCenter::kMaxEntriesPerUser);
    ASSERT_TRUE(spinUntil([&] { return got.size() == size_t(posts) + 1; }));
    EXPECT_EQ(got.back().senderUserIdentifier, 65533u);
    for (int fd : silent)
        ::close(fd);
}

// A socket bound at `path`, open to every poster, whose queue is then
// filled until it takes no more.
int fullSocketAt(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return -1;
    ::chmod(path.constData(), 0666);
    const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    while (::send(filler, "filler", 6, 0) == 6) {
    }
    ::close(filler);
    return fd;
}

// The names of the notifications waiting at `fd`, read now.
QStringList namesAt(int fd)
{
    QStringList names;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
        const auto value = PropertyList::parse(QByteArray(buffer, int(n)));
        if (value)
            names << value->toMap().value(QStringLiteral("name")).toString();
    }
    return names;
}

// A post never waits for an observer: what a full one cannot take yet is
// held for it and arrives once it reads. An observer that never reads
// costs its own user alone: its user is remembered once, whatever names
// its sockets take, and that user's observers that read still hear root.
TEST_F(NotificationCenter, AFullObserverIsServedLaterAndOneThatNeverReadsIsRememberedByItsUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post to another user's folder";
    std::vector<DistributedNotification> got;
    observeFromOtherUsers(got);
    const QString theirs = sysPath(userNotificationsFolderPath(65534));
    ASSERT_EQ(::mkdir(QFile::encodeName(theirs).constData(), 0700), 0);
    const auto socketPath = [&](const QString &name) {
        return QFile::encodeName(theirs + QStringLiteral("/%1.%2").arg(::getpid()).arg(name));
    };
    const int busy = fullSocketAt(socketPath(QStringLiteral("busy")));
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);

    // The post is back before the busy observer read anything; once it
    // reads, the notification follows.
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    QStringList heard;
    ASSERT_TRUE(spinUntil([&] {
        heard += namesAt(busy);
        return heard.contains(QStringLiteral("tarvoIsQuitting"));
    }));
    EXPECT_EQ(center.stalledUsers(), 0u);

    // Sockets that never read, each under a fresh name.
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(fullSocketAt(socketPath(QStringLiteral("silent%1").arg(i))));
        ASSERT_GE(silent.back(), 0);
        ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    }
    ASSERT_TRUE(spinUntil([&] { return center.stalledUsers() == 1; }));
    // An observer of that user's that reads still hears root; so does root's.
    const int reader = fullSocketAt(socketPath(QStringLiteral("reader")));
    ASSERT_GE(reader, 0);
    (void)namesAt(reader);
    got.clear();
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    heard.clear();
    ASSERT_TRUE(spinUntil([&] {
        heard += namesAt(reader);
        return heard.contains(QStringLiteral("tarvoIsQuitting")) && !got.empty();
    }));
    EXPECT_EQ(center.stalledUsers(), 1u);
    // Those that were full and read again (programs busy for a while) hear
    // the next post while their user is still remembered.
    for (int fd : silent)
        (void)namesAt(fd);
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    std::vector<bool> told(silent.size());
    EXPECT_TRUE(spinUntil([&] {
        for (size_t i = 0; i < silent.size(); ++i)
            told[i] = told[i] || namesAt(silent[i]).contains(QStringLiteral("tarvoIsQuitting"));
        return std::all_of(told.begin(), told.end(), [](bool t) { return t; });
    })) << std::count(told.begin(), told.end(), false) << " of " << silent.size() << " did not hear it";
    EXPECT_EQ(center.stalledUsers(), 1u);
    ::close(reader);
    for (int fd : silent)
        ::close(fd);
    ::close(busy);
}

// The folder removed under a running observer (by root, or a cleaner of
// temporary folders): the observer binds again in a folder made as at the
// platform's start, and root's posts reach it again.
TEST_F(NotificationCenter, AnObserverWhoseFolderWasRemovedHearsRootAgain)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's folder is made by root";
    std::vector<DistributedNotification> got;
    center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                       [&](const DistributedNotification &n) { got.push_back(n); });
    ASSERT_FALSE(ownSocket().isEmpty());
    const QString shared = sysPath(QStringLiteral("/var/run/notifications"));
    startCapture();
    ASSERT_TRUE(QDir(shared).removeRecursively());
    // Posted again and again, as the suite's programs post: the first ones
    // find nobody.
    QDeadlineTimer deadline(10000);
    while (got.empty() && !deadline.hasExpired()) {
        ASSERT_EQ(postFromChild(QStringLiteral("tarvoIsQuitting"), QStringLiteral("-"), QStringLiteral("-")), 0);
        spinUntilOrAfter(250, [&] { return !got.empty(); });
    }
    setLogSink(nullptr);
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(logged(QStringLiteral("is gone; listening at")));
    struct stat st;
    for (const QString &path : {shared, ownFolder()}) {
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
}

// What a user hands its own programs (addresses to block) reaches that
// user's observers alone, root's too; what else root posts reaches every user.
TEST_F(NotificationCenter, HandOffsReachOnlyThePostersOwnUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as other users";
    const QString handoff = QStringLiteral("addAddressToTarvoBlackList");
    QStringList rootGot;
    for (const QString &name : {handoff, QStringLiteral("tarvoIsQuitting")})
        center.addObserver(name, QString(), [&](const DistributedNotification &n) { rootGot << n.name + QLatin1Char(' ') + QString::number(n.senderUserIdentifier); },
                           nullptr, DistributedNotificationCenter::Senders::Anyone);
    clientgrouptest::openFoldersToOthers(root.path(), ownFolder());
    // An observer socket of user 65534's, in that user's folder.
    const QString theirs = sysPath(userNotificationsFolderPath(65534));
    ASSERT_EQ(::mkdir(QFile::encodeName(theirs).constData(), 0700), 0);
    const QByteArray socketPath = QFile::encodeName(theirs + QStringLiteral("/%1.theirs").arg(::getpid()));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const int theirSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(theirSocket, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::chmod(socketPath.constData(), 0666);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    const auto theyGot = [&] {
        QStringList names;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(theirSocket, buffer, sizeof buffer, 0)) > 0) {
            const auto value = PropertyList::parse(QByteArray(buffer, int(n)));
            names << (value ? value->toMap().value(QStringLiteral("name")).toString() : QStringLiteral("?"));
        }
        return names;
    };
    const auto postAs = [](uid_t uid, const QString &name) { return postAsUser(uid, name, QStringLiteral("-")); };

    // A third user's hand-off reaches nobody else; its next post, behind
    // it in every socket, shows the hand-off would have arrived by then.
    ASSERT_TRUE(postAs(65533, handoff));
    ASSERT_TRUE(postAs(65533, QStringLiteral("tarvoIsQuitting")));
    ASSERT_TRUE(spinUntil([&] { return !rootGot.isEmpty(); }));
    EXPECT_EQ(rootGot, QStringList{QStringLiteral("tarvoIsQuitting 65533")});
    EXPECT_EQ(theyGot(), QStringList());
    // The user's own hand-off reaches its own observers.
    ASSERT_TRUE(postAs(65534, handoff));
    EXPECT_EQ(theyGot(), QStringList{handoff});
    // Root's hand-off reaches root's own observers alone; what else root
    // says, everyone.
    rootGot.clear();
    ASSERT_TRUE(center.postNotificationName(handoff));
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    ASSERT_TRUE(spinUntil([&] { return rootGot.size() == 2; }));
    EXPECT_EQ(rootGot, (QStringList{handoff + QStringLiteral(" 0"), QStringLiteral("tarvoIsQuitting 0")}));
    EXPECT_EQ(theyGot(), QStringList{QStringLiteral("tarvoIsQuitting")});
    ::close(theirSocket);
}

// Junk from another user costs root's log a line a second at most.
TEST_F(NotificationCenter, JunkFromAnotherUserCostsTheLogALineASecond)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    std::vector<DistributedNotification> got;
    center.addObserver(QStringLiteral("tarvoIsQuitting"), QString(),
                       [&](const DistributedNotification &n) { got.push_back(n); });
    clientgrouptest::openFoldersToOthers(root.path(), ownFolder());
    const QByteArray path = ownSocket();
    ASSERT_FALSE(path.isEmpty());
    startCapture();
    const qint64 started = QDeadlineTimer::current().deadline();
    ASSERT_TRUE(sendAsAnotherUser(path, "junk", 20000));
    // Root's post arrives behind the junk: by then all of it was read.
    ASSERT_TRUE(center.postNotificationName(QStringLiteral("tarvoIsQuitting")));
    ASSERT_TRUE(spinUntil([&] { return got.size() == 1; }));
    const qint64 seconds = (QDeadlineTimer::current().deadline() - started) / 1000;
    setLogSink(nullptr);
    const int lines = logLines(QStringLiteral("malformed"));
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 1 + seconds);
}

TEST_F(NotificationCenter, OversizedPostIsRefused)
{
    const QVariantMap huge{{QStringLiteral("addresses"),
                            QVariantList{QString(DistributedNotificationCenter::kMaxNotificationSize, QLatin1Char('a'))}}};
    EXPECT_FALSE(center.postNotificationName(QStringLiteral("addAddressToTarvoBlackList"), QString(), huge));
}

} // namespace
