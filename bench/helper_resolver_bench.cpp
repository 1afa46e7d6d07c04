// The bandwidth resolver's steady-state pass, as its 4-second timer runs it:
// a snapshot of 5,000 local ports read from /proc, matched against a
// 500-entry per-application table with 1,000 ports already shaped, next to
// the bare snapshot read of the same files. The pass holds the queue every
// rule change waits for, so it must stay far below its period.
#include "helper/kernel/GQRSnapshotConnections.h"
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfKernelServer.h"
#include "platform/pf/PfLog.h"
#include "platform/foundation/TestRoot.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/GQRParsePath.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/system/ProcInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

constexpr int kProcesses = 1000;
constexpr int kPortsPerProcess = 5;    // 5,000 ports
constexpr int kShapedProcesses = 200;  // 1,000 shaped ports
constexpr int kTableEntries = 500;

QString appPath(int i)
{
    return QStringLiteral("/Applications/App%1.app/Contents/MacOS/App%1").arg(i);
}

// pf-kernel on a thread of this process in a private root, a fixture /proc
// of the processes holding the ports, the table, and a first pass that
// shaped the table's ports.
class ResolverScene {
public:
    static ResolverScene &shared()
    {
        static ResolverScene scene;
        return scene;
    }
    bool ready() const { return m_ready; }
    ~ResolverScene()
    {
        server->stop();
        if (loop.joinable())
            loop.join();
        setProcRoot(QString());
    }

private:
    ResolverScene()
    {
        setLogSink([](int, const QString &, bool) {});
        root.makeDir(QStringLiteral("/dev"));
        server = std::make_unique<PfKernelServer>(kernel);
        QString error;
        if (!server->listen(pfDevicePath(), pflogSocketPath(), &error))
            return;
        loop = std::thread([this] { server->run(); });

        QDir(proc.path()).mkpath(QStringLiteral("net"));
        QByteArray tcp = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        for (int i = 0; i < kProcesses; ++i) {
            const QString base = proc.path() + QStringLiteral("/%1").arg(1000 + i);
            QDir().mkpath(base + QStringLiteral("/fd"));
            QFile::link(i < kShapedProcesses ? appPath(i) : QStringLiteral("/usr/bin/daemon%1").arg(i),
                        base + QStringLiteral("/exe"));
            QFile::link(QStringLiteral("/dev/null"), base + QStringLiteral("/fd/0"));
            for (int p = 0; p < kPortsPerProcess; ++p) {
                const int port = 10000 + i * kPortsPerProcess + p;
                const int inode = 100000 + port;
                QFile::link(QStringLiteral("socket:[%1]").arg(inode), base + QStringLiteral("/fd/%1").arg(3 + p));
                tcp += QByteArray("   0: 0100007F:") + QByteArray::number(port, 16).toUpper()
                    + " 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 " + QByteArray::number(inode)
                    + '\n';
            }
        }
        write("tcp", tcp);
        for (const char *f : {"tcp6", "udp", "udp6"})
            write(f, "  sl  local_address rem_address   st\n");
        setProcRoot(proc.path());

        QVariantMap table;
        for (int i = 0; i < kTableEntries; ++i)
            table.insert(appPath(i), QVariantMap{{QStringLiteral("in"), 1 + i % 8}, {QStringLiteral("out"), 9 + i % 8}});
        DummynetAppRules::shared().setRules(table);
        pass();
        updatePathsQueue().sync([] {});   // the insertions the pass queued
        m_ready = parsePath().knownPorts().size() == kShapedProcesses * kPortsPerProcess;
    }
    void write(const char *name, const QByteArray &content)
    {
        QFile f(proc.path() + QStringLiteral("/net/") + QLatin1String(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
    }

public:
    // One pass as the timer runs it: the snapshot read, then the match. In
    // the steady state it queues nothing, so it runs on this thread, where
    // its CPU time is measured.
    static void pass() { parsePath().parseCurrentPorts(GQRSnapshotConnections()); }

private:
    TestRoot root;
    PfKernel kernel;
    std::unique_ptr<PfKernelServer> server;
    std::thread loop;
    QTemporaryDir proc;
    bool m_ready = false;
};

bool scene(benchmark::State &state)
{
    if (ResolverScene::shared().ready())
        return true;
    state.SkipWithError("the scene could not be set up");
    return false;
}

void BM_SnapshotRead(benchmark::State &state)
{
    if (!scene(state))
        return;
    const GQRSnapshotConnections snapshot;
    for (auto _ : state)
        benchmark::DoNotOptimize(snapshot.snapshotConnectionsPORTS());
    state.counters["ports"] = double(snapshot.snapshotConnectionsPORTS().size());
}
BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond);

void BM_SteadyResolverPass(benchmark::State &state)
{
    if (!scene(state))
        return;
    for (auto _ : state)
        ResolverScene::pass();
    state.counters["known"] = double(parsePath().knownPorts().size());
}
BENCHMARK(BM_SteadyResolverPass)->Unit(benchmark::kMillisecond);

} // namespace
