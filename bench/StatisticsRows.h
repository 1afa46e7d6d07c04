#pragma once
// The benchmarks' log rows, written straight into the log database; a
// million-row log of thirty days for the benchmarks of the log viewer's
// statistics, and their grouped counts through the SQLite C API alone, for
// the daemon's and the viewer's benchmarks.
#include "model/logdb/LogDatabase.h"
#include "model/logdb/TVSQLite.h"

#include <benchmark/benchmark.h>
#include <string>

// The busiest blocked inbound port of these rows (every third record is
// outbound, a quarter passed; ports cycle over 300).
inline constexpr qint64 kBusiestPort = 2;

// Row i's fields that differ from one benchmark's log to another's.
struct BenchLogRow {
    double epoch;
    int64_t uid;
    std::string srcip;
    int64_t dstport;
};

// Inserts rows first .. first + count - 1, each with `row(i)`'s fields and
// the rest alike (a quarter passed, every third outbound, source ports
// cycling over 16,000), into the log database of the current root in one
// transaction; then checkpoints them into the file and cuts the log to
// nothing, as a daemon that has run a while leaves it: a log of the whole
// fill would be read again by every open, and the figures would measure the
// fixture.
template <class Row>
void insertBenchLogRows(int first, int count, Row row)
{
    sqlite3 *writer = openLogDatabase();
    {
        LogStatement insert(writer, "INSERT INTO LOGS (EPOCH,UID,RULE,ACTION,DIRECTION,INTERFACE,SRCIP,SRCPORT,"
                                    "DSTIP,DSTPORT,PROTO) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
        runLogStatement(writer, "BEGIN");
        for (int i = first; i < first + count; ++i) {
            const BenchLogRow r = row(i);
            insert.bind(1, r.epoch);
            insert.bind(2, r.uid);
            insert.bind(3, std::string("12.tarvo.inbound.3/"));
            insert.bind(4, std::string(i % 4 ? "block" : "pass"));
            insert.bind(5, std::string(i % 3 ? "in" : "out"));
            insert.bind(6, std::string("en0"));
            insert.bind(7, r.srcip);
            insert.bind(8, int64_t(49152 + i % 16000));
            insert.bind(9, std::string("198.51.100.2"));
            insert.bind(10, r.dstport);
            insert.bind(11, std::string("tcp"));
            sqlite3_step(insert.get());
            sqlite3_reset(insert.get());
        }
        runLogStatement(writer, "COMMIT");
    }
    runLogStatement(writer, "PRAGMA wal_checkpoint(TRUNCATE)");
    closeLogDatabase(writer);
}

// `rows` rows spread evenly over the thirty days before `now`, from sixteen
// hundred sources to three hundred ports.
inline void writeStatisticsRows(int rows, double now)
{
    TVSQLite().prepareTables();
    const double oldest = now - 30 * 86400;
    const double step = (now - oldest) / rows;
    insertBenchLogRows(0, rows, [&](int i) {
        return BenchLogRow{oldest + i * step, i % 3 ? 501 : 4294967294LL,
                           "192.0." + std::to_string(i / 250 % 16) + "." + std::to_string(i % 250), i % 300 + 1};
    });
}

// Prepares `sql` on `db`, binds what `bind` binds, and hands each row the
// statement steps to `read`; answers the rows read.
template <class Bind, class Read>
size_t bareSteps(sqlite3 *db, const char *sql, Bind bind, Read read)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    bind(stmt);
    size_t rows = 0;
    for (; sqlite3_step(stmt) == SQLITE_ROW; ++rows)
        read(stmt);
    sqlite3_finalize(stmt);
    return rows;
}

// Steps one grouped count of blocked inbound rows since 0 to its last group.
inline size_t bareGroups(sqlite3 *db, const char *sql, bool withPort)
{
    return bareSteps(
        db, sql,
        [withPort](sqlite3_stmt *stmt) {
            sqlite3_bind_double(stmt, 1, 0);
            sqlite3_bind_text(stmt, 2, "in", -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 3, "block", -1, SQLITE_STATIC);
            sqlite3_bind_int64(stmt, 4, 10000);
            if (withPort)
                sqlite3_bind_int64(stmt, 5, kBusiestPort);
        },
        [](sqlite3_stmt *stmt) {
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
            benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 1));
        });
}

// The statistics list's two counts (0) or the drill-down's of the busiest
// port (1), on a connection of their own: the groups read.
inline size_t bareStatistics(const QByteArray &path, int which)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    size_t groups = 0;
    if (which == 0)
        groups = bareGroups(db, "SELECT SRCIP, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND "
                                "ACTION=?3 GROUP BY SRCIP ORDER BY C DESC LIMIT ?4", false) +
                 bareGroups(db, "SELECT DSTPORT, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND "
                                "ACTION=?3 GROUP BY DSTPORT ORDER BY C DESC LIMIT ?4", false);
    else
        groups = bareGroups(db, "SELECT SRCIP, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND "
                                "ACTION=?3 AND DSTPORT=?5 GROUP BY SRCIP ORDER BY C DESC LIMIT ?4", true);
    sqlite3_close(db);
    return groups;
}
