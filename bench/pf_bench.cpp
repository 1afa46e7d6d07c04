// PF stand-in: loading big tables, and evaluating packets against a large
// ruleset.
#include "model/RulesetRenderer.h"
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfKernelServer.h"
#include "platform/pf/PfLog.h"
#include "platform/pf/PfParser.h"
#include "platform/foundation/TestRoot.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <random>
#include <thread>

namespace {

// Tables holding `total` blocks in all, split over 30 tables as the nation
// lists are, under the table-entries limit the ruleset would render for them.
QString tablesText(int total)
{
    std::mt19937 rng(7);
    QString text = QStringLiteral("set limit table-entries %1\n").arg(tableEntriesLimit(total));
    const int perTable = total / 30;
    for (int t = 0; t < 30; ++t) {
        text += QStringLiteral("table <_Country_%1> {").arg(t);
        for (int i = 0; i < perTable; ++i) {
            const uint32_t a = rng();
            text += QStringLiteral(" %1.%2.%3.0/%4").arg((a >> 24) % 223 + 1).arg((a >> 16) & 255).arg((a >> 8) & 255).arg(
                i % 3 == 0 ? 22 : 24);
        }
        text += QStringLiteral(" } persist\n");
    }
    return text;
}

// The entries of all PF's tables, as the helper asks for them before a load.
qint64 heldTableEntries(PfKernel &kernel)
{
    QByteArray record = pfEncode(quint8(PfTableOp::Entries), QString(), QString(), std::vector<PfIp>());
    int error = 0;
    quint64 held = 0;
    if (kernel.request({1, 0}, PFPRIV_TABLES, record, nullptr, &error) != 0 || !pfDecode(record, held))
        return -1;
    return qint64(held);
}

void BM_LoadTables300k(benchmark::State &state)
{
    const QString text = tablesText(300000);
    PfKernel kernel;
    for (auto _ : state) {
        // Each load after the first replaces tables PF still holds while it
        // runs: the limit gets the room the helper gives it for them.
        state.PauseTiming();
        const qint64 held = heldTableEntries(kernel);
        if (held < 0) {
            state.ResumeTiming();
            state.SkipWithError("cannot count the tables' entries");
            break;
        }
        const QString withRoom = withRoomForTablesInUse(text, held);
        state.ResumeTiming();
        PfParser parser;
        PfLoadRequest load;
        if (!parser.parseText(withRoom, QStringLiteral("tarvo.tables"), QString(), &load)) {
            state.SkipWithError("parse failed");
            break;
        }
        QByteArray record = pfEncode(load);
        int error = 0;
        if (kernel.request({1, 0}, PFPRIV_LOAD, record, nullptr, &error) != 0) {
            state.SkipWithError("load failed");
            break;
        }
    }
    state.counters["entries"] = 300000;
}
BENCHMARK(BM_LoadTables300k)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 1000-rule ruleset; the packets find their quick rule among the first 100
// (argument 1), or every rule is looked at and none matches (argument 0).
void BM_Evaluate(benchmark::State &state)
{
    const bool quickEarly = state.range(0) == 1;
    QString text = QStringLiteral("table <blocked> { 203.0.113.0/24 198.51.100.0/24 } persist\n"
                                  "block in quick from <blocked>\n");
    for (int i = 1; i < 1000; ++i) {
        if (quickEarly && i < 100)
            text += QStringLiteral("pass in quick proto tcp from any to 10.0.%1.0/24 port %2 flags any no state\n")
                        .arg(i)
                        .arg(1000 + i);
        else
            text += QStringLiteral("block in proto tcp from 198.18.%1.0/24 to any port %2\n").arg(i % 250).arg(i);
    }
    PfParser parser;
    PfLoadRequest load;
    parser.parseText(text, QStringLiteral("bench"), QString(), &load);
    PfKernel kernel;
    kernel.setInterfaceAddresses({});
    QByteArray record = pfEncode(load);
    int error = 0;
    kernel.request({1, 0}, PFPRIV_LOAD, record, nullptr, &error);
    QByteArray none;
    kernel.request({1, 0}, DIOCSTART, none, nullptr, &error);

    std::vector<PfPacket> packets(1000);
    for (int i = 0; i < 1000; ++i) {
        PfPacket &p = packets[size_t(i)];
        p.ifname = QStringLiteral("en0");
        p.direction = PF_IN;
        p.proto = 6;
        p.tcpFlags = TH_SYN;
        const int rule = 1 + i % 99;
        parsePfIp(QStringLiteral("192.0.2.%1").arg(1 + i % 200), &p.src);
        parsePfIp(QStringLiteral("10.0.%1.5").arg(rule), &p.dst);
        p.af = PF_AF_INET;
        p.sport = uint16_t(40000 + i);
        p.dport = uint16_t(1000 + rule);
    }
    size_t n = 0, passed = 0;
    for (auto _ : state) {
        passed += kernel.inject(packets[n % packets.size()]).pass;
        ++n;
    }
    benchmark::DoNotOptimize(passed);
    state.SetItemsProcessed(int64_t(n));
}
BENCHMARK(BM_Evaluate)->Arg(1)->Arg(0)->Iterations(1000000);

// The same packets handed over one at a time through the device socket, as
// pf-inject does: the cost of the request round trip.
void BM_InjectThroughDevice(benchmark::State &state)
{
    TestRoot root;
    root.makeDir(QStringLiteral("/dev"));
    PfKernel kernel;
    PfKernelServer server(kernel);
    QString error;
    if (!server.listen(pfDevicePath(), pflogSocketPath(), &error)) {
        state.SkipWithError("listen failed");
        return;
    }
    std::thread loop([&] { server.run(); });
    const int fd = pfdev_open(O_RDWR);
    PfParser parser;
    PfLoadRequest load;
    parser.parseText(QStringLiteral("pass in quick proto tcp to any port 22 flags any no state\nblock in all"),
                     QStringLiteral("bench"), QString(), &load);
    pfdevRequest(fd, PFPRIV_LOAD, pfEncode(load), nullptr);
    pfdev_ioctl(fd, DIOCSTART, nullptr);
    PfPacket p;
    p.ifname = QStringLiteral("en0");
    p.tcpFlags = TH_SYN;
    parsePfIp(QStringLiteral("192.0.2.1"), &p.src);
    parsePfIp(QStringLiteral("10.0.0.1"), &p.dst);
    p.sport = 40000;
    p.dport = 22;
    const QByteArray request = pfEncode(p);
    QByteArray reply;
    for (auto _ : state)
        pfdevRequest(fd, PFPRIV_INJECT, request, &reply);
    state.SetItemsProcessed(int64_t(state.iterations()));
    pfdev_close(fd);
    server.stop();
    loop.join();
}
BENCHMARK(BM_InjectThroughDevice)->Iterations(100000);

} // namespace
