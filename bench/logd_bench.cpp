// The logging daemon's ingest: a pflog stream of 1,000,000 records through
// the capture shim, the decoder, the bounded queue and the batched writer,
// next to a bare SQLite insert loop of the same rows; and a range query with
// and without the EPOCH index. And the daemon's kept reader over a million
// rows of thirty days, each next to the same statements on a connection of
// their own through the SQLite C API: the first request of a daemon just
// started (the Log pane's count, dates and today's rows, on a reader opened
// for it), and the log viewer's statistics and drill-down on the reader
// kept from one request to the next.
#include "model/logdb/LogQueries.h"
#include "model/logdb/LogWriter.h"
#include "platform/pf/PfLog.h"
#include "logd/tests/PflogPacketBuilder.h"
#include "model/logdb/TVSQLite.h"
#include "platform/foundation/TestRoot.h"
#include "logd/pflogger.h"
#include "StatisticsRows.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRecords = 1000000;
constexpr double kBaseEpoch = 1700000000;

// Varied records: IPv4 and IPv6; TCP, UDP and ICMP; addresses, ports,
// rules and anchors from the record number.
PflogPacket packetNumber(int i)
{
    static const char *const anchors[] = {"tarvo.inbound", "tarvo.outbound", "tarvo.hidden", "tarvo.custom"};
    static const uint8_t protocols[] = {6, 17, 1};
    PflogPacket p;
    p.ipVersion = i % 5 == 0 ? 6 : 4;
    p.protocol = protocols[i % 3];
    if (p.ipVersion == 6 && p.protocol == 1)
        p.protocol = 58;
    p.action = uint8_t(i % 2);
    p.dir = uint8_t(1 + i % 2);
    p.ruleset = anchors[i % 4];
    p.rulenr = uint32_t(i % 40);
    p.subrulenr = i % 7 == 0 ? 0xFFFFFFFFu : uint32_t(i % 13);
    p.uid = i % 3 == 0 ? 2147483647u : 501u + uint32_t(i % 4);
    if (p.ipVersion == 4) {
        p.src = QStringLiteral("10.%1.%2.%3").arg((i >> 16) & 255).arg((i >> 8) & 255).arg(i & 255).toStdString();
        p.dst = QStringLiteral("192.0.2.%1").arg(i % 250 + 1).toStdString();
    } else {
        p.src = QStringLiteral("2001:db8::%1:%2").arg((i >> 16) & 0xffff, 0, 16).arg(i & 0xffff, 0, 16).toStdString();
        p.dst = QStringLiteral("2001:db8:1::%1").arg(i % 250 + 1, 0, 16).toStdString();
    }
    p.sport = uint16_t(1024 + i % 60000);
    p.dport = uint16_t(i % 1000 + 1);
    return p;
}

// Serves the pflog stream at pflogSocketPath() of the current root, as
// pf-kernel would, without its backlog limit deciding the figure.
class StreamServer {
public:
    // `rate` records per second, or as fast as the reader takes them (0).
    explicit StreamServer(int rate) : m_rate(rate)
    {
        QDir().mkpath(QFileInfo(pflogSocketPath()).path());
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(pflogSocketPath());
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        unlink(path.constData());
        bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(m_fd, 1);
        m_thread = std::thread([this] { serve(); });
    }
    ~StreamServer()
    {
        m_thread.join();
        close(m_fd);
    }

private:
    void serve()
    {
        const int client = accept(m_fd, nullptr, nullptr);
        QByteArray chunk = pflogPcapFileHeader();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRecords; ++i) {
            // Paced: record i leaves no earlier than i / rate seconds in.
            if (m_rate > 0 && i % 500 == 0)
                std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(i) * 1000000 / m_rate));
            const PflogPacket p = packetNumber(i);
            const QByteArray ip = p.ipPacket();
            chunk += pflogPcapRecord(p.header(), ip, uint32_t(ip.size()), int64_t(kBaseEpoch) + i / 10, 0);
            if (chunk.size() > 256 * 1024 || (m_rate > 0 && i % 500 == 499) || i == kRecords - 1) {
                for (qsizetype off = 0; off < chunk.size();) {
                    const ssize_t n = write(client, chunk.constData() + off, size_t(chunk.size() - off));
                    if (n <= 0)
                        break;
                    off += n;
                }
                chunk.clear();
            }
        }
        close(client);
    }
    const int m_rate;
    int m_fd = -1;
    std::thread m_thread;
};

long peakMemoryMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Arguments: the feed's rate (0: a flood), FULL synchronous writes (1), and
// the queue's capacity (0: the default).
void BM_Ingest(benchmark::State &state)
{
    const int rate = int(state.range(0));
    const bool synchronousFull = state.range(1) != 0;
    for (auto _ : state) {
        TestRoot root;
        root.makeDir(QStringLiteral("/var/log"));
        TVSQLite().prepareTables();
        LogWriter::Options options;
        options.synchronousFull = synchronousFull;
        if (state.range(2) > 0)
            options.capacity = qsizetype(state.range(2));
        LogWriter writer(options);
        std::thread sql([&] { writer.run(); });
        pflogger capture({&writer, {}, nullptr});
        const auto start = std::chrono::steady_clock::now();
        {
            StreamServer server(rate);
            capture.captureOnce();
        }
        writer.waitUntilIdle(std::chrono::minutes(30));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.stop();
        sql.join();
        state.SetIterationTime(seconds);
        state.counters["records_per_s"] = double(writer.committed()) / seconds;
        state.counters["committed"] = double(writer.committed());
        state.counters["dropped"] = double(writer.dropped());
        state.counters["skipped"] = double(capture.skipped());
        state.counters["peak_MB"] = double(peakMemoryMB());
    }
}

// Paced feeds with the default queue: what the daemon keeps up with, and
// FULL next to NORMAL; then a flood into a queue that holds every record,
// which gives the pipeline's own rate.
BENCHMARK(BM_Ingest)
    ->Args({50000, 0, 0})
    ->Args({100000, 0, 0})
    ->Args({200000, 0, 0})
    ->Args({100000, 1, 0})
    ->Args({0, 0, kRecords})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// The same rows, already decoded, with one connection, one prepared
// statement and transactions of the writer's batch size.
void BM_BareInsertLoop(benchmark::State &state)
{
    std::vector<LogRecordInfo> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        const PflogPacket p = packetNumber(i);
        const QByteArray bytes = p.bytes();
        DecodedPflog d;
        const char *reason = nullptr;
        decodePflogPacket(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()),
                          int64_t(kBaseEpoch) + i / 10, &d, &reason);
        records.push_back(d.record);
    }
    for (auto _ : state) {
        TestRoot root;
        root.makeDir(QStringLiteral("/var/log"));
        TVSQLite().prepareTables();
        sqlite3 *db = openLogDatabase();
        runLogStatement(db, "PRAGMA synchronous = NORMAL");
        const auto start = std::chrono::steady_clock::now();
        {
            LogStatement insert(db, "INSERT INTO LOGS (EPOCH,UID,RULE,ACTION,DIRECTION,INTERFACE,SRCIP,SRCPORT,"
                                    "DSTIP,DSTPORT,PROTO) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
            for (size_t i = 0; i < records.size(); ++i) {
                if (i % 500 == 0)
                    runLogStatement(db, "BEGIN");
                const LogRecordInfo &r = records[i];
                insert.bind(1, r.epoch);
                insert.bind(2, int64_t(r.uid));
                insert.bind(3, r.rule);
                insert.bind(4, r.action);
                insert.bind(5, r.direction);
                insert.bind(6, r.interface);
                insert.bind(7, r.srcip);
                insert.bind(8, int64_t(r.srcport));
                insert.bind(9, r.dstip);
                insert.bind(10, int64_t(r.dstport));
                insert.bind(11, r.proto);
                sqlite3_step(insert.get());
                sqlite3_reset(insert.get());
                if (i % 500 == 499 || i + 1 == records.size())
                    runLogStatement(db, "COMMIT");
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["records_per_s"] = double(records.size()) / seconds;

        // A one-hour range in the middle of the table, with and without the index.
        const LogQueries queries;
        const double from = kBaseEpoch + 50000, to = from + 3600;
        auto timed = [&] {
            const auto t0 = std::chrono::steady_clock::now();
            const qsizetype n = queries.queryRows(from, to).size();
            benchmark::DoNotOptimize(n);
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        };
        state.counters["range_query_indexed_ms"] = timed();
        runLogStatement(db, "DROP INDEX LOGS_EPOCH");
        state.counters["range_query_unindexed_ms"] = timed();
        closeLogDatabase(db);
    }
}
BENCHMARK(BM_BareInsertLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// A million rows over thirty days up to now.
struct ReaderFixture {
    TestRoot root;
    double now = double(QDateTime::currentSecsSinceEpoch());
    double today = double(QDate::currentDate().startOfDay().toSecsSinceEpoch());

    ReaderFixture()
    {
        root.makeDir(QStringLiteral("/var/log"));
        writeStatisticsRows(kRecords, now);
    }
};

ReaderFixture &readerFixture()
{
    static ReaderFixture fixture;
    return fixture;
}

// The count and the rows read by `screen` (the Log pane's four requests),
// which each iteration runs.
template <class Screen>
void firstRequests(benchmark::State &state, Screen screen)
{
    const ReaderFixture &f = readerFixture();
    std::pair<qint64, size_t> read{};
    for (auto _ : state)
        read = screen(f);
    state.counters["count"] = double(read.first);
    state.counters["rows"] = double(read.second);
}

// The Log pane's four requests to a daemon just started: its kept reader
// is opened by the first of them.
void BM_ReaderFirstRequest(benchmark::State &state)
{
    firstRequests(state, [](const ReaderFixture &f) {
        const LogQueries queries(std::make_shared<LogReadConnection>());
        const qint64 count = queries.countRows();
        benchmark::DoNotOptimize(queries.oldestEpoch());
        benchmark::DoNotOptimize(queries.newestEpoch());
        return std::pair{count, size_t(queries.readRows(f.today, f.now + 1).size())};
    });
}
BENCHMARK(BM_ReaderFirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same four statements on a connection opened for them, every column
// of today's rows read.
void BM_BareFirstRequest(benchmark::State &state)
{
    firstRequests(state, [](const ReaderFixture &f) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(logDatabasePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        const auto none = [](sqlite3_stmt *) {};
        qint64 count = 0;
        double epoch = 0;
        bareSteps(db, "SELECT count(*) FROM LOGS", none, [&](sqlite3_stmt *s) { count = sqlite3_column_int64(s, 0); });
        bareSteps(db, "SELECT EPOCH FROM LOGS ORDER BY EPOCH ASC LIMIT 1", none,
                  [&](sqlite3_stmt *s) { epoch = sqlite3_column_double(s, 0); });
        bareSteps(db, "SELECT EPOCH FROM LOGS ORDER BY EPOCH DESC LIMIT 1", none,
                  [&](sqlite3_stmt *s) { epoch += sqlite3_column_double(s, 0); });
        benchmark::DoNotOptimize(epoch);
        std::vector<std::string> texts;
        const size_t rows = bareSteps(
            db, "SELECT * FROM LOGS WHERE EPOCH>?1 AND EPOCH<?2 ORDER BY EPOCH DESC  LIMIT 1000",
            [&](sqlite3_stmt *s) {
                sqlite3_bind_double(s, 1, f.today);
                sqlite3_bind_double(s, 2, f.now + 1);
            },
            [&](sqlite3_stmt *s) {
                for (int c = 0; c < 12; ++c) {
                    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
                    texts.emplace_back(bytes ? bytes : "");
                }
            });
        sqlite3_close(db);
        return std::pair{count, rows};
    });
}
BENCHMARK(BM_BareFirstRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

// 0: the statistics list's two grouped counts (blocked inbound, since
// boot); 1: the drill-down of the busiest port. On the reader the daemon
// keeps, opened once.
void BM_ReaderStatistics(benchmark::State &state)
{
    readerFixture();
    LogQueries queries(std::make_shared<LogReadConnection>());
    queries.setMaxGroups(10000);
    qsizetype groups = 0;
    for (auto _ : state) {
        if (state.range(0) == 0)
            groups = queries.countByColumn(0, QStringLiteral("block"), QStringLiteral("in"), QStringLiteral("SRCIP"))
                         .size()
                + queries.countByColumn(0, QStringLiteral("block"), QStringLiteral("in"), QStringLiteral("DSTPORT"))
                      .size();
        else
            groups = queries.countAddressesForPort(0, kBusiestPort, QStringLiteral("block"), QStringLiteral("in"))
                         .rows.size();
    }
    state.counters["groups"] = double(groups);
}
BENCHMARK(BM_ReaderStatistics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same statements on a connection opened for them, each group read.
void BM_BareStatistics(benchmark::State &state)
{
    readerFixture();
    const QByteArray path = QFile::encodeName(logDatabasePath());
    size_t groups = 0;
    for (auto _ : state)
        groups = bareStatistics(path, int(state.range(0)));
    state.counters["groups"] = double(groups);
}
BENCHMARK(BM_BareStatistics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
