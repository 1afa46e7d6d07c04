// The helper's kernel layer against pf-kernel: clearing foreign dummynet
// rules next to one plain walk of the same rules, and reading the state
// table into records next to the two raw device calls.
#include "helper/kernel/GQRPFUtility.h"
#include "helper/kernel/PFStatesReader.h"
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfKernelServer.h"
#include "platform/pf/PfLog.h"
#include "platform/pf/PfWire.h"
#include "platform/foundation/TestRoot.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Times the helper's rule clearing and state reading against a pf-kernel in the same process, each
// beside a floor that does less work on data of the same size. Rules and states go straight into
// the PfKernel object while no server thread runs. resume() then starts the thread that serves
// that object to the timed calls, so filling has to come first. The two own pids and the foreign
// one decide which rules a clear must leave and which it must remove.
constexpr int32_t kOwnA = 100, kOwnB = 101, kForeign = 999;

// pf-kernel served on a thread of this process, in a private root.
struct Kernel {
    TestRoot root;
    PfKernel kernel;
    std::unique_ptr<PfKernelServer> server;
    std::thread loop;

    Kernel()
    {
        root.makeDir(QStringLiteral("/dev"));
        server = std::make_unique<PfKernelServer>(kernel);
        QString error;
        server->listen(pfDevicePath(), pflogSocketPath(), &error);
    }
    // The thread uses server and kernel, so it must be joined before the members go; destroying a
    // thread still joinable would also end the process.
    ~Kernel() { pause(); }
    // Call it only when no loop is running, since assigning to a joinable std::thread terminates
    // the process.
    void resume() { loop = std::thread([this] { server->run(); }); }
    void pause()
    {
        if (loop.joinable()) {
            server->stop();
            loop.join();
        }
    }

    // Straight into the kernel, in the name of `pid`; the loop must be paused.
    void insert(int32_t pid, const char *anchor, uint16_t port)
    {
        int error = 0;
        pfioc_pooladdr pp;
        std::memset(&pp, 0, sizeof pp);
        std::strncpy(pp.anchor, anchor, sizeof pp.anchor - 1);
        QByteArray rec(reinterpret_cast<const char *>(&pp), sizeof pp);
        // The owner travels as the first field of the request's caller, not in the rule, so one
        // process can insert rules under several pids.
        kernel.request({pid, 0}, DIOCBEGINADDRS, rec, nullptr, &error);
        pfioc_rule pr;
        std::memset(&pr, 0, sizeof pr);
        std::strncpy(pr.anchor, anchor, sizeof pr.anchor - 1);
        pr.rule.action = PF_DUMMYNET;
        pr.rule.dst.port_op = PF_OP_EQ;
        pr.rule.dst.port[0] = htons(port);
        pr.rule.dnpipe = 1;
        std::strncpy(pr.rule.label, "pipe 1 bench", sizeof pr.rule.label - 1);
        QByteArray r(reinterpret_cast<const char *>(&pr), sizeof pr);
        kernel.request({pid, 0}, DIOCINSERTRULE, r, nullptr, &error);
    }

    // 1,000 rules of `other` among 1,000 of the helper, interleaved.
    void fillAnchor(int32_t other)
    {
        // Odd rounds insert for kOwnA and even ones for kOwnB, each followed by a rule of `other`:
        // round 0 gives ports 1000 and 3000, round 1 gives 1001 and 3001. The ranges end at 1999
        // and 3999, so no port repeats.
        for (int i = 0; i < 1000; ++i) {
            insert(i % 2 ? kOwnA : kOwnB, "tarvo.bw", uint16_t(1000 + i));
            insert(other, "tarvo.bw", uint16_t(3000 + i));
        }
    }
};

void BM_ClearForeignRules(benchmark::State &state)
{
    GQRPFUtility util;
    for (auto _ : state) {
        state.PauseTiming();
        // A clear uses up the foreign rules, so each round needs a newly filled kernel, built with
        // the clock stopped.
        auto k = std::make_unique<Kernel>();
        k->fillAnchor(kForeign);
        k->resume();
        state.ResumeTiming();
        if (util.clearDummynetRuleset(kOwnA, kOwnB) != 0)
            state.SkipWithError("clear failed");
        state.PauseTiming();
        // Checked while the server thread still runs, since the check has to reach the kernel too;
        // k.reset() comes after it.
        if (util.checktwopidinanchor(kOwnA, kOwnB, QStringLiteral("tarvo.bw")) != 0)
            state.SkipWithError("a foreign rule survived");
        k.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ClearForeignRules)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: one walk over the same 2,000 rules, deleting nothing.
void BM_PlainWalkOf2000Rules(benchmark::State &state)
{
    Kernel k;
    // With kOwnA as `other`, the two own pids hold all the rules, so the walk is expected to
    // return 0.
    k.fillAnchor(kOwnA);
    k.resume();
    GQRPFUtility util;
    for (auto _ : state)
        if (util.checktwopidinanchor(kOwnA, kOwnB, QStringLiteral("tarvo.bw")) != 0)
            state.SkipWithError("walk failed");
}
BENCHMARK(BM_PlainWalkOf2000Rules)->Unit(benchmark::kMillisecond)->Iterations(5);

// 100,000 states made by packets through a keep-state pass rule.
void fillStates(Kernel &k)
{
    PfLoadRequest load;
    PfRulesetLoad main;
    PfRule pass;
    pass.kind = PfRule::Pass;
    pass.flagsAny = true;
    main.rules.push_back(pass);
    load.rulesets.push_back(main);
    QByteArray record = pfEncode(load);
    int error = 0;
    k.kernel.request({kOwnA, 0}, PFPRIV_LOAD, record, nullptr, &error);
    QByteArray none;
    k.kernel.request({kOwnA, 0}, DIOCSTART, none, nullptr, &error);
    PfPacket p;
    p.ifname = QStringLiteral("en0");
    p.direction = PF_OUT;
    p.tcpFlags = TH_SYN;
    parsePfIp(QStringLiteral("10.0.0.2"), &p.src);
    p.af = p.src.af;
    for (int i = 0; i < 100000; ++i) {
        parsePfIp(QStringLiteral("10.1.%1.%2").arg(i / 50000).arg(1 + (i % 50000) / 250), &p.dst);
        p.sport = uint16_t(1024 + (i % 250));
        p.dport = 443;
        k.kernel.inject(p);
    }
}

void BM_ReadStates100k(benchmark::State &state)
{
    Kernel k;
    fillStates(k);
    k.resume();
    PFStatesReader reader;
    qsizetype n = 0;
    for (auto _ : state)
        n = reader.getStates().size();
    if (n != 100000)
        state.SkipWithError("not every state was read");
    state.counters["states"] = double(n);
}
BENCHMARK(BM_ReadStates100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the size request and the read alone.
void BM_RawStateCalls100k(benchmark::State &state)
{
    Kernel k;
    fillStates(k);
    k.resume();
    std::vector<pfsync_state> buf(110000);
    for (auto _ : state) {
        const int fd = pfdev_open(O_RDONLY);
        pfioc_states ps{};
        // A zero ps_len makes this the size request; the answer is then overwritten by the
        // capacity of a buffer allocated before the timing, with room for 10,000 states more than
        // were made.
        pfdev_ioctl(fd, DIOCGETSTATES, &ps);
        ps.ps_len = uint32_t(buf.size() * sizeof(pfsync_state));
        ps.ps_buf = buf.data();
        pfdev_ioctl(fd, DIOCGETSTATES, &ps);
        pfdev_close(fd);
        benchmark::DoNotOptimize(ps.ps_len);
    }
}
BENCHMARK(BM_RawStateCalls100k)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
