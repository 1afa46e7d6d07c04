// The configurator's direct reader of the log database over a million rows
// of thirty days, while the daemon's writer holds its connection: the
// reader's range queries next to a bare SQLite loop with the same open, the
// same statement with bound numbers and the twelve columns read into plain
// values.
#include "LogDatabase.h"
#include "LogQueries.h"
#include "TVSQLite.h"
#include "TestRoot.h"
#include "model/logs/TRVSQLQuery.h"

#include <QDateTime>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 1000000;
constexpr double kDays = 30;

struct Fixture {
    TestRoot root;
    sqlite3 *writer = nullptr;
    double newest = 0;
    double oldest = 0;

    Fixture()
    {
        root.makeDir(QStringLiteral("/var/log"));
        TVSQLite().prepareTables();
        writer = openLogDatabase();
        newest = double(QDateTime::currentSecsSinceEpoch());
        oldest = newest - kDays * 86400;
        const double step = (newest - oldest) / kRows;
        LogStatement insert(writer, "INSERT INTO LOGS (EPOCH,UID,RULE,ACTION,DIRECTION,INTERFACE,SRCIP,SRCPORT,"
                                    "DSTIP,DSTPORT,PROTO) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
        runLogStatement(writer, "BEGIN");
        for (int i = 0; i < kRows; ++i) {
            insert.bind(1, oldest + i * step);
            insert.bind(2, int64_t(i % 3 ? 501 : 2147483647));
            insert.bind(3, std::string("12.tarvo.inbound.3/"));
            insert.bind(4, std::string(i % 4 ? "block" : "pass"));
            insert.bind(5, std::string(i % 3 ? "in" : "out"));
            insert.bind(6, std::string("en0"));
            insert.bind(7, "192.0.2." + std::to_string(i % 250));
            insert.bind(8, int64_t(49152 + i % 16000));
            insert.bind(9, std::string("198.51.100.2"));
            insert.bind(10, int64_t(i % 2 ? 443 : 22));
            insert.bind(11, std::string("tcp"));
            sqlite3_step(insert.get());
            sqlite3_reset(insert.get());
        }
        runLogStatement(writer, "COMMIT");
        // The writer's connection stays open, as the daemon keeps it.
    }
    ~Fixture() { closeLogDatabase(writer); }

    // 0 today (more than 1,000 rows), 1 the last seven days, 2 about 500
    // rows, 3 an empty range.
    std::pair<double, double> range(int64_t which) const
    {
        const double perSecond = kRows / (kDays * 86400);
        switch (which) {
        case 0:
            return {newest - 12 * 3600, newest + 1};
        case 1:
            return {newest - 604800, newest + 1};
        case 2:
            return {newest - 86400 * 10, newest - 86400 * 10 + 500 / perSecond};
        default:
            return {oldest - 1000, oldest - 10};
        }
    }
};

Fixture &fixture()
{
    static Fixture *f = new Fixture;
    return *f;
}

void BM_ReaderQuery(benchmark::State &state)
{
    Fixture &f = fixture();
    const auto [from, to] = f.range(state.range(0));
    const TRVSQLQuery reader(logDatabasePath());
    qsizetype rows = 0;
    for (auto _ : state) {
        const QVariantList answer = reader.doQuery(from, to);
        rows = answer.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
    if (state.range(0) == 0) {
        state.counters["count"] = reader.getRowsCount();
        state.counters["oldest"] = reader.getOldestRecordEpoch();
        state.counters["newest"] = reader.getNewestRecordEpoch();
    }
}
BENCHMARK(BM_ReaderQuery)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

struct PlainRow {
    qint64 id;
    double epoch;
    int uid;
    std::string rule, action, direction, interface, srcip;
    int srcport;
    std::string dstip;
    int dstport;
    std::string proto;
};

std::string text(sqlite3_stmt *stmt, int column)
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    return bytes ? std::string(bytes, size_t(sqlite3_column_bytes(stmt, column))) : std::string();
}

void BM_BareQuery(benchmark::State &state)
{
    Fixture &f = fixture();
    const auto [from, to] = f.range(state.range(0));
    const QByteArray path = QFile::encodeName(logDatabasePath());
    size_t rows = 0;
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_busy_timeout(db, TRVSQLQuery::kBusyTimeoutMs);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM LOGS WHERE EPOCH>?1 AND EPOCH<?2 ORDER BY EPOCH DESC  LIMIT 1000", -1,
                           &stmt, nullptr);
        sqlite3_bind_double(stmt, 1, from);
        sqlite3_bind_double(stmt, 2, to);
        std::vector<PlainRow> answer;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            answer.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_double(stmt, 1),
                              sqlite3_column_int(stmt, 2), text(stmt, 3), text(stmt, 4), text(stmt, 5),
                              text(stmt, 6), text(stmt, 7), sqlite3_column_int(stmt, 8), text(stmt, 9),
                              sqlite3_column_int(stmt, 10), text(stmt, 11)});
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        rows = answer.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_BareQuery)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace
