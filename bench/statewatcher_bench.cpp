// The state watcher's fetch chain over a million states: the first fill,
// a steady cycle, a cycle with a tenth of the states replaced, each with
// the longest main-thread step seen meanwhile; a bare loop reading the same
// reply (the flat table the watcher gets) into plain structs as the floor;
// and 200,000 states through XPC from an in-process service, request to
// filled table.
#include "bench/PageFaults.h"
#include "helper/kernel/PFStatesReader.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"
#include "platform/xpc/XPCConnection.h"
#include "platform/xpc/XPCListener.h"
#include "platform/xpc/XPCRecordTable.h"
#include "protocols/PFHelperProtocol.h"
#include "statewatcher/TRVPFStatesViewController.h"
#include "statewatcher/WatcherContext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

using namespace statewatcher;

namespace {

// The application lives in main, so that it ends before the queues and
// other statics it uses are destroyed at exit.
QApplication &application()
{
    return *static_cast<QApplication *>(QCoreApplication::instance());
}

int stateCount(int fallback)
{
    const int n = qEnvironmentVariableIntValue("STATEWATCHER_BENCH_STATES");
    return n > 0 ? n : fallback;
}

// Records as the helper makes them, texts that repeat shared as a decoded
// property list shares its uniqued strings.
QVariantMap makeReply(int count, quint32 firstHash)
{
    const QString tcp = QStringLiteral("tcp"), udp = QStringLiteral("udp"), icmp = QStringLiteral("icmp");
    const QString no = QStringLiteral("no"), out = QStringLiteral("-> "), in = QStringLiteral("<- ");
    const QString est = QStringLiteral("ESTABLISHED"), multiple = QStringLiteral("MULTIPLE"), empty;
    const QString en0 = QStringLiteral("en0"), zero = QStringLiteral("0"), local = QStringLiteral("192.168.1.20");
    QVariantMap reply;
    for (int i = 0; i < count; ++i) {
        PFStateRecord r;
        const int kind = i % 10;
        r.proto = kind < 7 ? tcp : (kind < 9 ? udp : icmp);
        r.ifname = en0;
        r.nat = no;
        r.localstring = local;
        r.localport = QString::number(1024 + i % 60000);
        r.firstdirection = i % 3 ? out : in;
        r.gatewaystring = local;
        r.gatewayport = r.localport;
        r.seconddirection = r.firstdirection;
        r.remotestring = QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255);
        r.remoteport = QString::number(kind == 8 ? 53 : 443);
        r.srcstate = r.proto == tcp ? est : (r.proto == udp ? multiple : empty);
        r.dststate = r.srcstate;
        r.flowhash = QString::number(firstHash + quint32(i));
        r.creation = QString::number(i % 7200);
        r.packetsin = zero;
        r.packetsout = zero;
        r.bytesin = QString::number(quint64(i) * 37 % 4000000000ULL);
        r.bytesout = QString::number(quint64(i) * 11 % 90000000ULL);
        r.fourgigabytesin = i % 1000 == 0 ? QStringLiteral("1") : zero;
        r.fourgigabytesout = zero;
        reply.insert(r.flowhash, r.toMap());
    }
    return reply;
}

// The next cycle's reply: every counter moved a little.
QVariantMap moved(QVariantMap reply)
{
    for (auto it = reply.begin(); it != reply.end(); ++it) {
        QVariantMap r = it->toMap();
        r[QStringLiteral("bytesin")] = QString::number(r.value(QStringLiteral("bytesin")).toString().toULongLong() + 1500);
        it.value() = r;
    }
    return reply;
}

// A tenth of the states gone (every tenth key), as many new ones in their place.
QVariantMap replaced(const QVariantMap &reply, int count)
{
    QVariantMap next;
    int i = 0;
    for (auto it = reply.cbegin(); it != reply.cend(); ++it, ++i)
        if (i % 10 != 0)
            next.insert(it.key(), it.value());
    next.insert(makeReply(count / 10, 3000000000U));
    return next;
}

// The longest gap between two turns of the main thread's event loop while
// a cycle runs: the longest main-thread step.
class MainThreadWatch {
public:
    MainThreadWatch()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    qint64 stop()
    {
        tick();
        m_timer.stop();
        return m_longest;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// CPU time of the whole process and of the calling thread, in ms.
double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// The CPU time the other threads (the chain's queues) spent meanwhile: on a
// loaded machine a steadier measure than the wall time.
class OffMainCpu {
public:
    OffMainCpu() : m_process(cpuMs(RUSAGE_SELF)), m_main(cpuMs(RUSAGE_THREAD)) {}
    double elapsed() const { return (cpuMs(RUSAGE_SELF) - m_process) - (cpuMs(RUSAGE_THREAD) - m_main); }

private:
    double m_process, m_main;
};

double peakMemoryMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

bool runUntil(const std::function<bool()> &done, int ms = 600000)
{
    QElapsedTimer t;
    t.start();
    // Waits for events rather than spinning, so that the main thread takes
    // no CPU from the chain's queues; a timer wakes it to look again.
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Watcher {
    WatcherContext context;
    TRVPFStatesViewController controller{context, {}};
    Watcher()
    {
        context.setPrinter([](const QString &) {});
        controller.resize(1200, 700);
        controller.show();
    }
    // One reply through the chain's receive step; answers the longest main-thread step.
    qint64 cycle(XPCRecordTable reply)
    {
        MainThreadWatch watch;
        const int target = controller.finishedCycles() + 1;
        const OffMainCpu cpu;
        const double main = cpuMs(RUSAGE_THREAD);
        const long faultsBefore = minorPageFaults();
        watch.start();
        controller.receiveStates(std::move(reply));
        runUntil([&] { return controller.finishedCycles() >= target; });
        offMainMs += cpu.elapsed();
        mainMs += cpuMs(RUSAGE_THREAD) - main;
        faults += double(minorPageFaults() - faultsBefore);
        return watch.stop();
    }
    void reset() { offMainMs = mainMs = faults = 0; }
    double offMainMs = 0;
    double mainMs = 0;   // the main thread's CPU time: the apply steps and the waiting loop
    double faults = 0;   // minor page faults of the whole process during the cycles
};

// A cycle's CPU time on every thread, beside the part off the main thread,
// and its page faults.
void cycleCounters(benchmark::State &state, double offMainMs, double mainMs, double faults)
{
    const double n = double(state.iterations());
    state.counters["off_main_cpu_ms"] = offMainMs / n;
    state.counters["main_cpu_ms"] = mainMs / n;
    state.counters["cycle_cpu_ms"] = (offMainMs + mainMs) / n;
    state.counters["faults"] = faults / n;
}

void BM_FirstCycle(benchmark::State &state)
{
    application();
    const int n = stateCount(1000000);
    const XPCRecordTable reply = XPCRecordTable::fromMap(makeReply(n, 1));
    qint64 longest = 0;
    double offMain = 0, main = 0, faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto watcher = std::make_unique<Watcher>();
        // A reply arrives once, moved along: its copy is no part of the cycle.
        XPCRecordTable copy = reply;
        state.ResumeTiming();
        longest = std::max(longest, watcher->cycle(std::move(copy)));
        benchmark::DoNotOptimize(watcher->controller.model()->rowCount());
        state.PauseTiming();
        offMain += watcher->offMainMs;
        main += watcher->mainMs;
        faults += watcher->faults;
        watcher.reset();
        state.ResumeTiming();
    }
    cycleCounters(state, offMain, main, faults);
    state.counters["states"] = n;
    state.counters["longest_main_step_ms"] = double(longest);
    state.counters["peak_MiB"] = peakMemoryMiB();
}

void BM_SteadyCycle(benchmark::State &state)
{
    application();
    const int n = stateCount(1000000);
    const QVariantMap firstMap = makeReply(n, 1);
    const XPCRecordTable first = XPCRecordTable::fromMap(firstMap);
    const XPCRecordTable second = XPCRecordTable::fromMap(moved(firstMap));
    Watcher watcher;
    // The first fill, then one cycle over it: from then on each cycle
    // writes into the storage the one before last let go, as every later
    // cycle of a running watcher does.
    watcher.cycle(first);
    watcher.cycle(second);
    watcher.reset();
    qint64 longest = 0;
    bool flip = true;
    for (auto _ : state) {
        state.PauseTiming();
        XPCRecordTable copy = flip ? first : second;
        state.ResumeTiming();
        longest = std::max(longest, watcher.cycle(std::move(copy)));
        flip = !flip;
    }
    cycleCounters(state, watcher.offMainMs, watcher.mainMs, watcher.faults);
    state.counters["states"] = n;
    state.counters["longest_main_step_ms"] = double(longest);
    state.counters["peak_MiB"] = peakMemoryMiB();
}

void BM_TenthReplaced(benchmark::State &state)
{
    application();
    const int n = stateCount(1000000);
    const QVariantMap firstMap = makeReply(n, 1);
    const XPCRecordTable first = XPCRecordTable::fromMap(firstMap);
    const XPCRecordTable next = XPCRecordTable::fromMap(replaced(firstMap, n));
    qint64 longest = 0;
    double offMain = 0, main = 0, faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto watcher = std::make_unique<Watcher>();
        watcher->cycle(first);
        watcher->reset();
        XPCRecordTable copy = next;
        state.ResumeTiming();
        longest = std::max(longest, watcher->cycle(std::move(copy)));
        state.PauseTiming();
        offMain += watcher->offMainMs;
        main += watcher->mainMs;
        faults += watcher->faults;
        watcher.reset();
        state.ResumeTiming();
    }
    cycleCounters(state, offMain, main, faults);
    state.counters["states"] = n;
    state.counters["longest_main_step_ms"] = double(longest);
    state.counters["peak_MiB"] = peakMemoryMiB();
}

// The floor of a steady cycle: the same two replies in turn, each the flat
// table the watcher gets, walked as plainly as it can be. Each key is
// matched with the last reply's by the same merge of two ordered lists, and
// a lasting state's counters, states and creation are read into a plain
// struct: numbers, and pointers to the state texts. The structs of the last
// walk are written over, as the watcher reuses its storage.
void BM_BareLoop(benchmark::State &state)
{
    const int n = stateCount(1000000);
    const QVariantMap firstMap = makeReply(n, 1);
    const XPCRecordTable replies[] = {XPCRecordTable::fromMap(firstMap), XPCRecordTable::fromMap(moved(firstMap))};
    struct Plain {
        qsizetype record = 0;   // in the reply
        quint64 bytesin = 0, bytesout = 0, fourgigabytesin = 0, fourgigabytesout = 0;
        qint64 creation = 0;
        const QString *srcstate = nullptr, *dststate = nullptr;
    };
    static const char *const keys[] = {"bytesin", "bytesout", "fourgigabytesin", "fourgigabytesout",
                                       "srcstate", "dststate", "creation"};
    const auto number = [](const QString &text) {
        quint64 value = 0;
        for (const QChar c : text)
            value = value * 10 + quint64(c.unicode() - u'0');
        return value;
    };
    std::vector<Plain> rows(static_cast<size_t>(n)), spare(static_cast<size_t>(n));
    for (size_t r = 0; r < rows.size(); ++r)
        rows[r].record = qsizetype(r);
    int turn = 1;
    for (auto _ : state) {
        const XPCRecordTable &last = replies[1 - turn];
        const XPCRecordTable &reply = replies[turn];
        int field[std::size(keys)];
        for (size_t k = 0; k < std::size(keys); ++k)
            field[k] = reply.fieldIndex(QLatin1String(keys[k]));
        size_t count = 0;
        auto old = rows.cbegin();
        for (qsizetype r = 0; r < reply.size(); ++r) {
            const QString &key = reply.key(r);
            while (old != rows.cend() && last.key(old->record) < key)
                ++old;
            if (old == rows.cend() || last.key(old->record) != key)
                continue;   // a new state: none in a steady cycle
            ++old;
            Plain &p = spare[count++];
            p.record = r;
            p.bytesin = number(reply.text(r, field[0]));
            p.bytesout = number(reply.text(r, field[1]));
            p.fourgigabytesin = number(reply.text(r, field[2]));
            p.fourgigabytesout = number(reply.text(r, field[3]));
            p.srcstate = &reply.text(r, field[4]);
            p.dststate = &reply.text(r, field[5]);
            p.creation = qint64(number(reply.text(r, field[6])));
        }
        spare.resize(count);
        benchmark::DoNotOptimize(spare.data());
        rows.swap(spare);
        spare.resize(size_t(n));
        turn = 1 - turn;
    }
    state.counters["states"] = n;
}

// Decoding the reply as it arrives: into a map of maps (as every reply
// but the states one is), and straight into a table (the states reply).
void BM_DecodeToMaps(benchmark::State &state)
{
    const int n = stateCount(1000000);
    const QByteArray body = PropertyList::toBinary(makeReply(n, 1));
    for (auto _ : state) {
        std::optional<QVariant> reply = PropertyList::parse(body);
        benchmark::DoNotOptimize(reply->toMap().size());
        state.PauseTiming();
        reply.reset();
        state.ResumeTiming();
    }
    state.counters["states"] = n;
    state.counters["bytes"] = double(body.size());
}

void BM_DecodeToTable(benchmark::State &state)
{
    const int n = stateCount(1000000);
    const QByteArray body = PropertyList::toBinary(makeReply(n, 1));
    for (auto _ : state) {
        PropertyList::BinaryObjects objects;
        objects.open(body);
        std::optional<XPCRecordTable> table = XPCRecordTable::read(objects, objects.top());
        benchmark::DoNotOptimize(table->size());
        state.PauseTiming();
        table.reset();
        state.ResumeTiming();
    }
    state.counters["states"] = n;
}

// The in-process service of the XPC case.
class TableService : public PFHelperProtocol {
public:
    explicit TableService(const QVariantMap *table) : m_table(table) {}
    void getPFStatesWithReply(DictionaryReply reply) override { reply(*m_table); }

private:
    const QVariantMap *m_table;
};

class TableListener : public XPCListenerDelegate {
public:
    explicit TableListener(const QVariantMap *table) : m_table(table) {}
    ~TableListener() override
    {
        for (auto &c : m_connections)
            c->invalidate();
    }
    bool shouldAcceptNewConnection(XPCListener &, const std::shared_ptr<XPCConnection> &c) override
    {
        c->setExportedInterface(XPCInterface::withProtocol<PFHelperProtocol>());
        c->setExportedObject(std::make_shared<TableService>(m_table));
        c->setRemoteObjectInterface(XPCInterface::withProtocol<PFAgentProtocol>());
        m_connections.push_back(c);
        c->resume();
        return true;
    }

private:
    const QVariantMap *m_table;
    std::vector<std::shared_ptr<XPCConnection>> m_connections;
};

void BM_ThroughXPC(benchmark::State &state)
{
    application();
    TestRoot root;
    const int n = stateCount(1000000) / 5;
    const QVariantMap table = makeReply(n, 1);
    const QString name = QStringLiteral("bench.statewatcher.%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    TableListener delegate(&table);
    XPCListener listener(name);
    listener.setDelegate(&delegate);
    if (!listener.resume()) {
        state.SkipWithError("the service cannot listen");
        return;
    }
    qint64 longest = 0;
    for (auto _ : state) {
        WatcherContext::Options options;
        options.serviceName = name;
        options.replyTimeout = std::chrono::milliseconds(600000);
        auto context = std::make_unique<WatcherContext>(options);
        context->setPrinter([](const QString &) {});
        auto controller = std::make_unique<TRVPFStatesViewController>(*context, QVariantMap());
        controller->frequency = 1000;
        controller->show();
        MainThreadWatch watch;
        watch.start();
        controller->viewDidLoad();
        if (!runUntil([&] { return controller->finishedCycles() >= 1; }))
            state.SkipWithError("no cycle finished");
        longest = std::max(longest, watch.stop());
        benchmark::DoNotOptimize(controller->model()->rowCount());
        state.PauseTiming();
        controller.reset();
        context.reset();
        state.ResumeTiming();
    }
    state.counters["states"] = n;
    state.counters["longest_main_step_ms"] = double(longest);
}

} // namespace

BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstCycle)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SteadyCycle)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_TenthReplaced)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeToMaps)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DecodeToTable)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ThroughXPC)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
