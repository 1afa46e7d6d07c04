// What one user's notification sockets cost the others. User 65534 keeps
// sockets in its notifications folder that never read, one of them under a
// fresh name every 20 ms, and keeps asking launchd to post its session's
// end; beside that, root posts to an observer of user 65533's (a post and
// its arrival), and user 65533 asks launchd for its jobs. Each with 50 such
// sockets beside the same with none (the asking alone), and with nobody
// asking at all; launchd's memory growth is a counter of each run.
#include "platform/launchd/LaunchdClient.h"
#include "platform/launchd/LaunchdProtocol.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserFolders.h"
#include "platform/xpc/XPCConnection.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kStallingUser = 65534;
constexpr uid_t kOtherUser = 65533;

QString self;   // this program, run again as the users

void becomeUser(uid_t uid)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(2);
}

QProcess *startAs(uid_t uid, const QStringList &arguments)
{
    auto *child = new QProcess;
    child->setChildProcessModifier([uid] { becomeUser(uid); });
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(self, arguments);
    child->waitForStarted();
    return child;
}

void stop(QProcess *child)
{
    if (!child)
        return;
    child->kill();
    child->waitForFinished(5000);
    delete child;
}

int bindSocket(const QByteArray &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(path.constData(), 0666);
    return fd;
}

std::shared_ptr<LaunchdControlProtocol> launchdProxy(std::shared_ptr<XPCConnection> &keep)
{
    keep = XPCConnection::create(LaunchdControlProtocol::serviceName());
    keep->setRemoteObjectInterface(XPCInterface::withProtocol<LaunchdControlProtocol>());
    keep->resume();
    return keep->synchronousRemoteObjectProxyWithErrorHandler<LaunchdControlProtocol>([](const XPCError &) {});
}

// "--stall N": the stalling user's sockets, and its requests to launchd.
int stallAsUser(int sockets)
{
    const QByteArray folder = QFile::encodeName(sysPath(userNotificationsFolderPath(::geteuid())));
    const QByteArray prefix = folder + '/' + QByteArray::number(::getpid()) + ".silent";
    std::vector<int> fds;
    quint64 fresh = 0;
    auto bindFresh = [&] { return bindSocket(prefix + QByteArray::number(fresh++)); };
    for (int i = 0; i < sockets; ++i)
        fds.push_back(bindFresh());
    for (int t = 0; t < 2; ++t) {
        std::thread([] {
            std::shared_ptr<XPCConnection> keep;
            auto launchd = launchdProxy(keep);
            for (;;)
                launchd->userSessionDidResignActive(uint32_t(::geteuid()), [](QString) {});
        }).detach();
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (size_t next = 0;; next = fds.empty() ? 0 : (next + 1) % fds.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fds.empty())
            continue;
        // The oldest goes, a new name comes.
        ::close(fds[next]);
        ::unlink((prefix + QByteArray::number(fresh - fds.size())).constData());
        fds[next] = bindFresh();
    }
}

// "--query": one request to launchd for every line read; writes how long
// each took, in nanoseconds.
int queryAsUser()
{
    std::shared_ptr<XPCConnection> keep;
    auto launchd = launchdProxy(keep);
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto started = std::chrono::steady_clock::now();
        bool answered = false;
        launchd->listJobsWithReply([&](QVariantList) { answered = true; });
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
        std::printf("%lld\n", answered ? static_cast<long long>(took.count()) : -1LL);
        std::fflush(stdout);
    }
    return 0;
}

qint64 residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// launchd in a private root the two users can reach, with their folders.
class Platform {
public:
    Platform()
    {
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        m_root.makeDir(QStringLiteral("/tmp"));
        m_launchd.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launchd.start(QStringLiteral(LAUNCHD_BIN), {});
        m_launchd.waitForStarted();
        for (int i = 0; i < 300 && !answers(); ++i)
            QThread::msleep(50);
        for (uid_t uid : {kStallingUser, kOtherUser}) {
            const QByteArray folder = QFile::encodeName(sysPath(userNotificationsFolderPath(uid)));
            ::mkdir(folder.constData(), 0700);
            [[maybe_unused]] int rc = ::chown(folder.constData(), uid, uid);
        }
        // Root's observer in the other user's folder, read here.
        m_observer = bindSocket(QFile::encodeName(sysPath(userNotificationsFolderPath(kOtherUser))) + '/'
                                + QByteArray::number(::getpid()) + ".observer");
        timeval wait{5, 0};
        ::setsockopt(m_observer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        m_query = startAs(kOtherUser, {QStringLiteral("--query")});
    }
    ~Platform()
    {
        stop(m_query);
        m_launchd.terminate();
        if (!m_launchd.waitForFinished(15000))
            m_launchd.kill();
        m_launchd.waitForFinished();
        ::close(m_observer);
    }
    bool ready() const { return m_observer >= 0 && answers(); }
    qint64 launchdKilobytes() const { return residentKilobytes(m_launchd.processId()); }

    // Root's post of `object`, until the observer has it: nanoseconds.
    qint64 postAndHear(const QString &object)
    {
        const auto started = std::chrono::steady_clock::now();
        m_center.postNotificationName(QStringLiteral("benchRootPost"), object);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_observer, buffer, sizeof buffer, 0);
            if (n < 0)
                return -1;
            const auto value = PropertyList::parse(QByteArray::fromRawData(buffer, int(n)));
            if (value && value->toMap().value(QStringLiteral("object")).toString() == object)
                break;
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    }

    // The other user's request to launchd: nanoseconds, as it measured.
    qint64 query()
    {
        m_query->write("q\n");
        while (!m_query->canReadLine())
            if (!m_query->waitForReadyRead(10000))
                return -1;
        return m_query->readLine().trimmed().toLongLong();
    }

private:
    static bool answers()
    {
        std::shared_ptr<XPCConnection> keep;
        bool answered = false;
        launchdProxy(keep)->listJobsWithReply([&](QVariantList) { answered = true; });
        keep->invalidate();
        return answered;
    }

    TestRoot m_root;
    QProcess m_launchd;
    DistributedNotificationCenter m_center;
    int m_observer = -1;
    QProcess *m_query = nullptr;
};

std::unique_ptr<Platform> shared;   // for every run; ended before the program ends

Platform &platform()
{
    if (!shared)
        shared = std::make_unique<Platform>();
    return *shared;
}

// The stalling user while the object lives: nothing when `asking` is false.
class Stalling {
public:
    Stalling(int sockets, bool asking)
    {
        if (!asking)
            return;
        m_child = startAs(kStallingUser, {QStringLiteral("--stall"), QString::number(sockets)});
        m_child->waitForReadyRead(10000);
        // Long enough for every poster to have met the sockets that do not
        // read and remembered their user.
        QThread::msleep(2 * DistributedNotificationCenter::kLateDeliveryWait + 500);
    }
    ~Stalling() { stop(m_child); }

private:
    QProcess *m_child = nullptr;
};

template <class Measure>
void run(benchmark::State &state, Measure measure)
{
    Platform &p = platform();
    if (!p.ready()) {
        state.SkipWithError("launchd did not start");
        return;
    }
    const qint64 before = p.launchdKilobytes();
    Stalling stalling(int(state.range(0)), state.range(1) != 0);
    std::vector<double> micros;
    for (auto _ : state) {
        const qint64 took = measure(p, micros.size());
        if (took < 0) {
            state.SkipWithError("no answer");
            return;
        }
        state.SetIterationTime(double(took) / 1e9);
        micros.push_back(double(took) / 1e3);
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["launchd_rss_growth_kb"] = double(p.launchdKilobytes() - before);
}

void BM_RootPostHeardByAnotherUser(benchmark::State &state)
{
    static quint64 posts = 0;   // every post of every run names itself
    run(state, [](Platform &p, size_t) { return p.postAndHear(QString::number(++posts)); });
}

void BM_AnotherUsersLaunchdQuery(benchmark::State &state)
{
    run(state, [](Platform &p, size_t) { return p.query(); });
}

// {stalled sockets, whether the stalling user asks launchd}
BENCHMARK(BM_RootPostHeardByAnotherUser)->Args({0, 0})->Args({0, 1})->Args({50, 1})->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_AnotherUsersLaunchdQuery)->Args({0, 0})->Args({0, 1})->Args({50, 1})->UseManualTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    self = QCoreApplication::applicationFilePath();
    if (argc == 3 && std::strcmp(argv[1], "--stall") == 0)
        return stallAsUser(std::atoi(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "--query") == 0)
        return queryAsUser();
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root, to run as two other users\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return 0;
}
