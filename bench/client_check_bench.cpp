// A request from root to the helper's configurator service, made by a client
// program of the configurator's size (96 MiB), alone and while another user
// floods the same service with connections from the installed (set-group-ID)
// copy of that program. The service is the helper's own (TRVPFHelper in this
// process), so every connection is checked as the helper checks it: the
// kernel's record, then the signature of the running program. Reported: the
// request's time quiet and flooded (medians, wall time of the client from
// its start to the answer), their ratio and difference, the flood's
// connections during the measured requests, and this process's CPU time per
// flood connection. Needs root (the flood runs as uid 65534). For example
//   bench_client_check --benchmark_min_time=1x
#include "helper/services/TRVPFHelper.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "platform/codesign/SecBase.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"
#include "platform/xpc/tests/ProbeRun.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <ctime>
#include <thread>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kProgramSize = 96LL * 1024 * 1024;
constexpr int kFlooders = 8;
constexpr int kQuietRequests = 5;

using Clock = std::chrono::steady_clock;

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The probe grown to the configurator's size and signed as it, once as root
// runs it and once installed set-group-ID to the client group.
struct Clients {
    QString program;
    QString grouped;
    QString error;

    explicit Clients(const TestRoot &root)
    {
        SigningIdentity::Options options;
        options.teamIdentifier = QStringLiteral(TARVO_TEAM_IDENTIFIER);
        const auto identity = SigningIdentity::create(options, &error);
        if (!identity || !TrustStore::addAnchor(identity->anchor(), &error))
            return;
        const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
        program = root.makeDir(QStringLiteral("/Applications/bin")) + QStringLiteral("/xpc-probe");
        QFile file(program);
        if (!QFile::copy(QStringLiteral(TARVO_XPC_PROBE), program) || !file.open(QIODevice::Append)) {
            error = QStringLiteral("cannot copy the probe");
            return;
        }
        const QByteArray block(1 << 20, '\0');
        while (file.size() < kProgramSize)
            file.write(block);
        file.close();
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        SigningIdentity::SignOptions sign;
        sign.identifier = QStringLiteral("tarvoapp.Tarvo");
        sign.flags = kSecCodeSignatureRuntime;
        sign.entitlements = QVariantMap();
        if (!identity->signCode(program, sign, &error))
            return;
        grouped = root.path() + QStringLiteral("/clients/xpc-probe");
        if (clients == 0 || !clientgrouptest::copyClientProgram(program, grouped, clients)) {
            error = QStringLiteral("cannot install the grouped copy");
            return;
        }
        clientgrouptest::openFoldersToOthers(root.path(), root.path() + QStringLiteral("/clients"));
        clientgrouptest::openFoldersToOthers(root.path(), sysPath(QStringLiteral("/var/run/xpc")));
    }
};

QStringList versionRequest(const QString &service)
{
    return {QStringLiteral("--reply"), QStringLiteral("--timeout"), QStringLiteral("120"), service,
            QStringLiteral("getVersionWithReply:")};
}

QProcessEnvironment clientEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "QT_PLUGIN_PATH"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Milliseconds from the client's start to its answer; negative when it got none.
double timedRequest(const QString &program, const QString &service)
{
    const auto start = Clock::now();
    const ProbeRun run = runProbeProgram(program, versionRequest(service), {}, clientEnvironment());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return run.outcome() == QStringLiteral("reply") ? ms : -1;
}

// kFlooders loops of uid 65534, each running the grouped program to ask the
// service's version, again and again until stopped; each run adds a line to
// `counter`.
class Flood {
public:
    Flood(const QString &program, const QString &service, const QString &counter) : m_counter(counter)
    {
        QFile(counter).open(QIODevice::WriteOnly);
        ::chown(QFile::encodeName(counter).constData(), 65534, 65534);
        QString loop;
        for (const QString &a : versionRequest(service))
            loop += QLatin1Char(' ') + a;
        const QByteArray script = QStringLiteral("for i in $(seq %1); do (while :; do '%2'%3 >/dev/null 2>&1; "
                                                 "echo >> '%4'; done) & done; wait")
                                      .arg(kFlooders)
                                      .arg(program, loop, counter)
                                      .toLocal8Bit();
        QByteArrayList envBytes;
        for (const QString &e : clientEnvironment().toStringList())
            envBytes.append(e.toLocal8Bit());
        std::vector<char *> envp;
        for (QByteArray &e : envBytes)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const char *argv[] = {"/bin/sh", "-c", script.constData(), nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(125);
            ::execve(argv[0], const_cast<char **>(argv), envp.data());
            ::_exit(127);
        }
        if (m_pid > 0)
            ::setpgid(m_pid, m_pid);
    }
    ~Flood() { stop(); }
    bool started() const { return m_pid > 0; }
    qint64 runs() const
    {
        QFile file(m_counter);
        return file.open(QIODevice::ReadOnly) ? file.size() : 0;
    }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    QString m_counter;
    pid_t m_pid = -1;
};

void BM_RootRequestWhileAnotherUserFloods(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root to act as another user");
        return;
    }
    TestRoot root;
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const Clients clients(root);
    if (!clients.error.isEmpty()) {
        state.SkipWithError(qPrintable(clients.error));
        return;
    }
    auto service = std::make_shared<TRVPFHelper>();
    if (!service->start()) {
        state.SkipWithError("cannot serve");
        return;
    }
    const QString name = service->machServiceName();

    // The first request reads the program; the quiet ones after it are the
    // request's own time.
    std::vector<double> quiet;
    for (int i = 0; i <= kQuietRequests; ++i) {
        const double ms = timedRequest(clients.program, name);
        if (ms < 0) {
            state.SkipWithError("the quiet request was not answered");
            return;
        }
        if (i > 0)
            quiet.push_back(ms);
    }

    Flood flood(clients.grouped, name, root.path() + QStringLiteral("/clients/flood-runs"));
    if (!flood.started()) {
        state.SkipWithError("cannot start the flood");
        return;
    }
    // The flood under way: each flooder's connections have come and gone.
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (flood.runs() < kFlooders && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const qint64 runsBefore = flood.runs();
    const double cpuBefore = processCpuMs();
    std::vector<double> flooded;
    for (auto _ : state) {
        const double ms = timedRequest(clients.program, name);
        if (ms < 0) {
            state.SkipWithError("the flooded request was not answered");
            break;
        }
        flooded.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    const qint64 runs = flood.runs() - runsBefore;
    const double cpu = processCpuMs() - cpuBefore;
    flood.stop();

    const double quietMs = median(quiet);
    const double floodedMs = median(flooded);
    state.counters["quiet_ms"] = quietMs;
    state.counters["flooded_ms"] = floodedMs;
    state.counters["flooded_to_quiet"] = quietMs > 0 ? floodedMs / quietMs : 0;
    state.counters["added_ms"] = floodedMs - quietMs;
    state.counters["flood_connections"] = double(runs);
    // The service's work and the measured requests' starts: the flood runs
    // in processes of its own.
    state.counters["cpu_ms_per_flood_connection"] = runs > 0 ? cpu / double(runs) : 0;
}

} // namespace

BENCHMARK(BM_RootRequestWhileAnotherUserFloods)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
