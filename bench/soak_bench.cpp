// Soak: the applied suite under a steady packet stream for a set time. The
// platform comes up in a private root (pf-kernel, launchd with the jobs of
// the privileged helper and of pfrecordd), a configuration whose ruleset
// logs a share of the packets (soak-configuration.json) is applied through
// the helper as the configurator applies it, and this program hands
// pf-kernel packets at a fixed rate the way pf-inject does (one request per
// packet on the device). It is also
// the log viewer (signed as "tarvoapp.pflogviewer"): the viewer's own daemon
// client and live-record path, with one view that wants live records.
//
// Reported: packets sent and logged, records the daemon stored (and any
// lost against the logged count), records per second stored, push latency
// from the packet's send to the viewer's view (p50, p99, max), pushes lost,
// and the resident memory of the daemon and of this process at the start of
// the stream and at its end. Not a test, not run in CI; for example
//   bench_soak --seconds=600 --logged-rate=5000 --share=0.5
// Each logged packet carries its number in its source address (10.x.y.z),
// so a push is matched to its send time whatever was dropped on the way.
#include "logd/tests/PfrecorddInstall.h"
#include "logviewer/LiveRecord.h"
#include "logviewer/ViewerContext.h"
#include "model/logdb/LogDatabase.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestRoot.h"
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfInject.h"
#include "platform/pf/PfWire.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int seconds = 60;
    int loggedRate = 5000;   // logged packets per second
    double share = 0.5;      // of all packets sent, the logged part
};
Settings settings;

// Send times by packet number, in a ring filled before the stream so that
// this process's memory stays what the viewer's code makes of it.
constexpr size_t kRing = size_t(1) << 21;
// Push latencies counted in tenths of a millisecond up to a minute.
constexpr size_t kBuckets = 600000;

struct Timeline {
    std::vector<std::atomic<qint64>> sent = std::vector<std::atomic<qint64>>(kRing);
    std::vector<quint32> latency = std::vector<quint32>(kBuckets + 1);
    quint64 received = 0;
    quint64 late = 0;   // beyond the histogram
    double maxMs = 0;
    Clock::time_point epoch = Clock::now();

    qint64 now() const { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count(); }
    double percentileMs(double p) const
    {
        const quint64 rank = quint64(p * double(received));
        quint64 seen = 0;
        for (size_t b = 0; b <= kBuckets; ++b) {
            seen += latency[b];
            if (seen > rank)
                return double(b) / 10.0;
        }
        return double(kBuckets) / 10.0;
    }
};

// The viewer's view: on the main thread, as the logs table takes live rows.
class SoakView : public QObject, public ViewerView {
public:
    explicit SoakView(Timeline &t) : m_t(t) {}
    Kind viewKind() const override { return Kind::Logs; }
    bool needrealtime() const override { return true; }
    void takeLiveRecord(const LiveRecord &record) override
    {
        const qint64 now = m_t.now();
        const QStringList octets = record.srcip.split(QLatin1Char('.'));
        if (octets.size() != 4 || octets[0] != QLatin1String("10")) {
            ++warmUp;
            return;
        }
        const quint32 seq = octets[1].toUInt() << 16 | octets[2].toUInt() << 8 | octets[3].toUInt();
        const double ms = double(now - m_t.sent[seq % kRing].load(std::memory_order_acquire)) / 1e6;
        ++m_t.received;
        m_t.maxMs = std::max(m_t.maxMs, ms);
        const size_t bucket = size_t(ms * 10.0);
        if (bucket >= kBuckets)
            ++m_t.late;
        ++m_t.latency[std::min(bucket, kBuckets)];
    }
    quint64 warmUp = 0;

private:
    Timeline &m_t;
};

qint64 residentKiB(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Rows of the log table, of the soak's stream only (source 10.x.y.z) or all.
qint64 countRows(bool streamOnly)
{
    sqlite3 *db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(logDatabasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 30000);   // the daemon writes meanwhile
        sqlite3_stmt *st = nullptr;
        const char *sql = streamOnly ? "SELECT count(*) FROM LOGS WHERE SRCIP LIKE '10.%'" : "SELECT count(*) FROM LOGS";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

int run(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Runs the event loop (the viewer's main thread) until `done` or the time is up.
template <class Done>
bool runLoopUntil(Done done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || Clock::now() > end)
            loop.quit();
    });
    check.start();
    if (!done())
        loop.exec();
    return done();
}

PfPacket packetFrom(const char *source, const char *destination)
{
    PfPacket p;
    QString error;
    pfParsePacketArgs({"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S", "-u", "501", source, destination}, &p, &error);
    return p;
}

// Hands pf-kernel packets at the set rate from a few threads, each with its
// own connection to the device (one connection waits for each verdict, which
// on a busy machine holds one thread below the rate). Packet n is logged when
// it crosses a whole share; a logged packet's number is the count of logged
// packets before it.
class Stream {
public:
    static constexpr int kThreads = 4;

    explicit Stream(Timeline &t) : m_t(t) {}
    ~Stream() { stop(); }

    void start()
    {
        m_start = Clock::now();
        for (int i = 0; i < kThreads; ++i)
            m_threads.emplace_back([this] { feed(); });
    }
    void stop()
    {
        m_stopping = true;
        for (std::thread &t : m_threads)
            if (t.joinable())
                t.join();
        m_threads.clear();
    }
    bool failed() const { return m_failed; }

    std::atomic<quint64> sent{0};
    std::atomic<quint64> logged{0};
    std::atomic<quint64> unexpected{0};   // a verdict other than the ruleset's

private:
    void feed()
    {
        const int fd = pfdev_open(O_RDWR);
        if (fd < 0) {
            m_failed = true;
            return;
        }
        PfPacket toLog = packetFrom("10.0.0.0:1024", "198.51.100.2:22");
        PfPacket toPass = packetFrom("172.16.0.0:1024", "198.51.100.2:80");
        const double rate = double(settings.loggedRate) / settings.share;
        QByteArray out;
        while (!m_stopping) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
            quint64 n = m_next.load();
            if (n >= quint64(elapsed * rate)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            if (!m_next.compare_exchange_weak(n, n + 1))
                continue;
            const quint64 before = quint64(double(n) * settings.share);
            const bool log = quint64(double(n + 1) * settings.share) > before;
            PfPacket &p = log ? toLog : toPass;
            const quint64 seq = log ? before : n;
            p.src.bytes[1] = uchar(seq >> 16);
            p.src.bytes[2] = uchar(seq >> 8);
            p.src.bytes[3] = uchar(seq);
            p.sport = uint16_t(1024 + seq % 60000);
            if (log)
                m_t.sent[seq % kRing].store(m_t.now(), std::memory_order_release);
            PfInjectResult result;
            if (!pfdevRequest(fd, PFPRIV_INJECT, pfEncode(p), &out) || !pfDecode(out, result)) {
                m_failed = true;
                m_stopping = true;
                break;
            }
            ++sent;
            if (result.logged != log || !result.pass)
                ++unexpected;
            if (result.logged)
                ++logged;
        }
        pfdev_close(fd);
    }

    Timeline &m_t;
    Clock::time_point m_start;
    std::vector<std::thread> m_threads;
    std::atomic<quint64> m_next{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_failed{false};
};

// Samples the rows stored and both programs' memory every ten seconds, off the
// viewer's thread: a rate that sags or memory that keeps growing shows in
// the samples, not in the totals.
class Sampler {
public:
    struct Sample {
        double at;
        qint64 rows;
        qint64 daemonKiB;
        qint64 viewerKiB;
    };
    explicit Sampler(pid_t daemon) : m_daemon(daemon) {}
    ~Sampler() { stop(); }
    void start()
    {
        m_thread = std::thread([this] {
            auto next = Clock::now();
            while (!m_stopping) {
                const qint64 rows = countRows(true);
                const Sample s{std::chrono::duration<double>(Clock::now() - m_start).count(), rows,
                               residentKiB(m_daemon), residentKiB(getpid())};
                {
                    std::lock_guard lock(m_mutex);
                    m_samples.push_back(s);
                }
                next += std::chrono::seconds(10);
                while (!m_stopping && Clock::now() < next)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    void stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // The slowest and fastest 10-second intervals up to `until`, rows per second.
    std::pair<double, double> slowestAndFastest(double until)
    {
        std::lock_guard lock(m_mutex);
        double lo = 1e18, hi = 0;
        for (size_t i = 1; i < m_samples.size() && m_samples[i].at <= until; ++i) {
            const double r = double(m_samples[i].rows - m_samples[i - 1].rows) / (m_samples[i].at - m_samples[i - 1].at);
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        return {lo == 1e18 ? 0 : lo, hi};
    }
    // The sample nearest to `at`.
    Sample nearest(double at)
    {
        std::lock_guard lock(m_mutex);
        Sample found{0, 0, -1, -1};
        double best = 1e18;
        for (const Sample &s : m_samples)
            if (std::abs(s.at - at) < best) {
                best = std::abs(s.at - at);
                found = s;
            }
        return found;
    }

private:
    const pid_t m_daemon;
    Clock::time_point m_start = Clock::now();
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::vector<Sample> m_samples;
};

// The helper where a blessing puts it, with its job (as scripts/demo lays
// it out: a blessing asks an administrator's password), and the system's
// tools it runs at their paths in the root; before the platform starts.
bool installHelper(const TestRoot &root)
{
    const QString helper = root.makeDir(QStringLiteral("/Library/PrivilegedHelperTools")) + QStringLiteral("/tarvoapp.pf.helper");
    if (!QFile::copy(QStringLiteral(HELPER_BIN), helper)
        || !QFile::copy(QStringLiteral(HELPER_BIN ".codesig"), helper + QStringLiteral(".codesig")))
        return false;
    std::optional<QVariant> job = PropertyList::readFile(QStringLiteral(HELPER_JOB));
    if (!job)
        return false;
    QVariantMap map = job->toMap();
    map.insert(QStringLiteral("Program"), QStringLiteral("/Library/PrivilegedHelperTools/tarvoapp.pf.helper"));
    root.makeDir(QStringLiteral("/Library/LaunchDaemons"));
    if (!PropertyList::writeFile(root.path() + QStringLiteral("/Library/LaunchDaemons/tarvoapp.pf.helper.plist"), map))
        return false;
    for (const auto &[path, built] : {std::pair{"/sbin/pfctl", PFCTL_BIN}, {"/usr/sbin/dnctl", DNCTL_BIN},
                                      {"/bin/launchctl", LAUNCHCTL_BIN}, {"/usr/bin/dscacheutil", DSCACHEUTIL_BIN},
                                      {"/usr/bin/killall", KILLALL_BIN}}) {
        const QString target = root.path() + QString::fromLatin1(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::link(QString::fromLatin1(built), target))
            return false;
    }
    return true;
}

void BM_Soak(benchmark::State &state)
{
    for (auto _ : state) {
        TestRoot root;
        for (const char *dir : {"/var/log", "/var/run", "/etc/soak"})
            root.makeDir(QString::fromLatin1(dir));
        installPfrecordd(root, QStringLiteral(PFRECORDD_BIN), QStringLiteral(PFRECORDD_JOB));
        if (!installHelper(root)) {
            state.SkipWithError("could not lay out the helper");
            break;
        }
        // The build's identity, the tools' one that tarvo-mkconf (signed as
        // the configurator) is signed by and the tests' one this program (the
        // viewer) is signed by; only this root trusts the latter two.
        for (const char *identity : {CODESIGN_IDENTITY, CODESIGN_TOOLS_IDENTITY, CODESIGN_TEST_IDENTITY})
            run(QStringLiteral(CODESIGN_BIN), {QStringLiteral("--install-anchor"), QString::fromLatin1(identity)});
        qputenv("TARVO_LOG_FILE", (root.path() + QStringLiteral("/var/log/system.log")).toLocal8Bit());
        qputenv("TARVO_BUILD_DIR", TARVO_BUILD_DIR);
        QString output;
        if (run(QStringLiteral(TARVO_SCRIPTS_DIR "/platform-up"), {root.path()}, &output) != 0) {
            state.SkipWithError(("platform-up: " + output).toStdString().c_str());
            break;
        }
        const auto down = qScopeGuard([&] { run(QStringLiteral(TARVO_SCRIPTS_DIR "/platform-down"), {root.path()}); });
        // The configuration goes to the helper as the configurator applies
        // it; the helper writes the PF files and loads them. Its two rules in
        // front pass and log SSH and pass the web unlogged, both without
        // states: a stream of minutes would otherwise fill the state table.
        const QString configuration = root.path() + QStringLiteral("/etc/soak/soak.conf");
        const QString library = QStringLiteral(SERVICES_LIBRARY);
        if (run(QStringLiteral(MKCONF_BIN), {"conf", "--library", library, SOAK_CONFIGURATION, configuration}, &output)
                != 0
            || run(QStringLiteral(MKCONF_BIN), {"apply", "--library", library, configuration}, &output) != 0) {
            state.SkipWithError(("the apply through the helper failed: " + output).toStdString().c_str());
            break;
        }

        auto timeline = std::make_unique<Timeline>();
        ViewerContext context;
        context.print = [](const QString &line) { std::fprintf(stderr, "viewer: %s\n", qPrintable(line)); };
        SoakView view(*timeline);
        context.registerView(QStringLiteral("soak"), &view, &view);
        context.updateRealTimeSending();

        // Warm-up packets (from 192.0.2.1) until the view gets one: the
        // daemon then captures and pushes.
        const PfPacket warm = packetFrom("192.0.2.1:40000", "198.51.100.2:22");
        const int fd = pfdev_open(O_RDWR);
        QByteArray out;
        const bool warmed = runLoopUntil(
            [&] {
                if (view.warmUp == 0)
                    pfdevRequest(fd, PFPRIV_INJECT, pfEncode(warm), &out);
                return view.warmUp > 0;
            },
            std::chrono::seconds(60));
        pfdev_close(fd);
        if (!warmed) {
            state.SkipWithError("no live record reached the viewer");
            break;
        }
        const pid_t daemon = pfrecorddPid(root.path());
        const qint64 daemonStart = residentKiB(daemon);
        const qint64 viewerStart = residentKiB(getpid());

        Stream stream(*timeline);
        Sampler sampler(daemon);
        const auto begin = Clock::now();
        sampler.start();
        stream.start();
        runLoopUntil([&] { return stream.failed(); }, std::chrono::seconds(settings.seconds));
        stream.stop();
        const double streamSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
        const qint64 daemonEnd = residentKiB(daemon);
        const qint64 viewerEnd = residentKiB(getpid());

        // Then until every logged packet is stored and pushed, or nothing
        // has moved for half a minute.
        const quint64 logged = stream.logged;
        qint64 rows = countRows(true);
        auto lastMove = Clock::now();
        auto lastRows = rows;
        auto lastReceived = timeline->received;
        runLoopUntil(
            [&] {
                if (Clock::now() - lastMove > std::chrono::seconds(30))
                    return true;
                rows = countRows(true);
                if (rows != lastRows || timeline->received != lastReceived) {
                    lastRows = rows;
                    lastReceived = timeline->received;
                    lastMove = Clock::now();
                }
                return quint64(rows) >= logged && timeline->received >= logged;
            },
            std::chrono::minutes(10));
        const double drainSeconds = std::chrono::duration<double>(Clock::now() - begin).count() - streamSeconds;
        sampler.stop();
        const auto [slowest, fastest] = sampler.slowestAndFastest(streamSeconds);
        const Sampler::Sample half = sampler.nearest(streamSeconds / 2);
        const qint64 daemonHalf = half.daemonKiB;
        const qint64 viewerHalf = half.viewerKiB;

        state.counters["seconds"] = streamSeconds;
        state.counters["sent"] = double(stream.sent);
        state.counters["logged"] = double(logged);
        state.counters["unexpected"] = double(stream.unexpected);
        state.counters["stored"] = double(rows);
        state.counters["lost"] = double(qint64(logged) - rows);
        state.counters["stored_per_s"] = double(rows) / (streamSeconds + drainSeconds);
        state.counters["slowest10s_per_s"] = slowest;
        state.counters["fastest10s_per_s"] = fastest;
        state.counters["drain_s"] = drainSeconds;
        state.counters["pushed"] = double(timeline->received);
        state.counters["push_lost"] = double(qint64(logged) - qint64(timeline->received));
        state.counters["p50_ms"] = timeline->percentileMs(0.50);
        state.counters["p99_ms"] = timeline->percentileMs(0.99);
        state.counters["max_ms"] = timeline->maxMs;
        state.counters["daemon_rss_start_MiB"] = double(daemonStart) / 1024;
        state.counters["daemon_rss_half_MiB"] = double(daemonHalf) / 1024;
        state.counters["daemon_rss_end_MiB"] = double(daemonEnd) / 1024;
        state.counters["viewer_rss_start_MiB"] = double(viewerStart) / 1024;
        state.counters["viewer_rss_half_MiB"] = double(viewerHalf) / 1024;
        state.counters["viewer_rss_end_MiB"] = double(viewerEnd) / 1024;
        // The counters above round; the counts in full for the record.
        std::printf("soak: %.0f s at %d logged/s (share %.2f): sent %llu, logged %llu, stored %lld, lost %lld, "
                    "pushed %llu, push lost %lld, unexpected verdicts %llu, %.0f stored/s (10 s intervals %.0f..%.0f), "
                    "drained in %.1f s, push p50 %.1f ms p99 %.1f ms max %.1f ms, daemon RSS %.1f -> %.1f (half-way) -> %.1f MiB, "
                    "viewer RSS %.1f -> %.1f (half-way) -> %.1f MiB\n",
                    streamSeconds, settings.loggedRate, settings.share, (unsigned long long)stream.sent.load(),
                    (unsigned long long)logged, (long long)rows, (long long)(qint64(logged) - rows),
                    (unsigned long long)timeline->received, (long long)(qint64(logged) - qint64(timeline->received)),
                    (unsigned long long)stream.unexpected.load(), double(rows) / (streamSeconds + drainSeconds), slowest,
                    fastest, drainSeconds, timeline->percentileMs(0.50), timeline->percentileMs(0.99), timeline->maxMs,
                    double(daemonStart) / 1024, double(daemonHalf) / 1024, double(daemonEnd) / 1024, double(viewerStart) / 1024,
                    double(viewerHalf) / 1024, double(viewerEnd) / 1024);
        context.removeView(QStringLiteral("soak"));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The viewer's code draws nothing here, but its tables are made with a
    // GUI application present.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        const QString value = a.section(QLatin1Char('='), 1);
        if (a.startsWith(QLatin1String("--seconds=")))
            settings.seconds = value.toInt();
        else if (a.startsWith(QLatin1String("--logged-rate=")))
            settings.loggedRate = value.toInt();
        else if (a.startsWith(QLatin1String("--share=")))
            settings.share = value.toDouble();
        else {
            std::fprintf(stderr, "usage: %s [--seconds=N] [--logged-rate=N] [--share=0..1] [benchmark flags]\n", argv[0]);
            return 64;
        }
    }
    if (settings.seconds <= 0 || settings.loggedRate <= 0 || settings.share <= 0 || settings.share > 1) {
        std::fprintf(stderr, "%s: seconds and rate must be positive, share in (0, 1]\n", argv[0]);
        return 64;
    }
    benchmark::RegisterBenchmark("Soak", BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
