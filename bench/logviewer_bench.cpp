// The log viewer's first screen over a million log rows of thirty days: this
// program is the viewer (signed as "tarvoapp.pflogviewer") of a pfrecordd
// started by launchd in a private root. From the logs table's load to its
// model holding the first rows (the daemon's 1,000-row answer crosses XPC,
// then the rows are made), in real-time mode and for the last seven days,
// each next to the same statement through the SQLite C API on the same file,
// reading every row as text. And the statistics of blocked inbound traffic
// since boot (both grouped counts over XPC, then both models filled and
// sorted) and one drill-down of the busiest port, next to the same GROUP BY
// statements read to their last group.
#include "model/logdb/LogDatabase.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "platform/foundation/PropertyList.h"
#include "model/logdb/TVSQLite.h"
#include "platform/foundation/TestRoot.h"
#include "platform/xpc/XPCConnection.h"
#include "logviewer/LogsModel.h"
#include "logviewer/PFLVHelper.h"
#include "logviewer/TRVAddressesPortsList.h"
#include "logviewer/VisualizerObj.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/ViewerContext.h"
#include "model/TextUtilities.h"
#include "RecorddRoot.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 1000000;
constexpr double kDays = 30;

QApplication &application()
{
    static int argc = 1;
    static char name[] = "bench_logviewer";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

struct Fixture {
    TestRoot root;
    double now = double(QDateTime::currentSecsSinceEpoch());
    QString daemon;
    QProcess launchd;
    bool ready = false;
    // The write-ahead log's size once the fixture is written.
    qint64 walBytes = 0;

    Fixture()
    {
        application();
        root.makeDir(QStringLiteral("/var/log"));
        TVSQLite().prepareTables();
        sqlite3 *writer = openLogDatabase();
        const double oldest = now - kDays * 86400;
        const double step = (now - oldest) / kRows;
        {
            LogStatement insert(writer, "INSERT INTO LOGS (EPOCH,UID,RULE,ACTION,DIRECTION,INTERFACE,SRCIP,SRCPORT,"
                                        "DSTIP,DSTPORT,PROTO) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)");
            runLogStatement(writer, "BEGIN");
            for (int i = 0; i < kRows; ++i) {
                insert.bind(1, oldest + i * step);
                insert.bind(2, int64_t(i % 3 ? 501 : 4294967294LL));
                insert.bind(3, std::string("12.tarvo.inbound.3/"));
                insert.bind(4, std::string(i % 4 ? "block" : "pass"));
                insert.bind(5, std::string(i % 3 ? "in" : "out"));
                insert.bind(6, std::string("en0"));
                insert.bind(7, "192.0." + std::to_string(i / 250 % 16) + "." + std::to_string(i % 250));
                insert.bind(8, int64_t(49152 + i % 16000));
                insert.bind(9, std::string("198.51.100.2"));
                insert.bind(10, int64_t(i % 300 + 1));
                insert.bind(11, std::string("tcp"));
                sqlite3_step(insert.get());
                sqlite3_reset(insert.get());
            }
        }
        runLogStatement(writer, "COMMIT");
        // The rows go into the database file itself and the log is cut to
        // nothing, as a daemon that has run a while leaves it: a log of the
        // whole fill would be read again by every open on both sides, and
        // the first screen would measure the fixture.
        runLogStatement(writer, "PRAGMA wal_checkpoint(TRUNCATE)");
        closeLogDatabase(writer);
        walBytes = QFileInfo(logDatabasePath() + QStringLiteral("-wal")).size();

        daemon = installRecordd(root);
        launchd.start(QStringLiteral(LAUNCHD_BIN), {});
        // Ready once the daemon answers this program on the viewer's service.
        ready = waitForRecordd(QStringLiteral("tarvoapp.pflogviewer"));
    }
    ~Fixture()
    {
        launchd.terminate();
        launchd.waitForFinished(10000);
        for (const pid_t pid : daemonProcesses())
            kill(pid, SIGTERM);
    }

    // The processes running this root's copy of the daemon.
    std::vector<pid_t> daemonProcesses() const { return processesOf(daemon); }
};

// Runs the main thread's events until `done` holds or 30 s have passed.
// It sleeps while it waits, as the viewer's own event loop does: a loop
// that spun would take the CPU from the daemon it waits for whenever both
// run on one CPU.
void waitFor(const std::function<bool()> &done)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(30000);
    while (!done() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// One round trip on the viewer's connection, so that the daemon knows the
// viewer before the clock starts: the first request of a connection waits
// for the daemon's check of the peer, which a viewer pays once per start.
bool connect(ViewerContext &context)
{
    bool answered = false;
    const std::shared_ptr<XPCConnection> connection = context.helper().connection();
    if (!connection)
        return false;
    connection->synchronousRemoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>([](const XPCError &) {})
        ->getVersionWithReply([&](QString) { answered = true; });
    return answered;
}

// 0: real time (today, five rows shown); 1: the last seven days (1,000 rows);
// 2: as 1, from a viewer started afresh, whose first request waits for the
// daemon to check it.
void BM_FirstScreen(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("the daemon did not answer the viewer");
        return;
    }
    const bool fresh = state.range(0) == 2;
    auto context = std::make_unique<ViewerContext>();
    context->print = [](const QString &) {};
    auto view = std::make_unique<TRVLogsViewController>(*context);
    if (!fresh && !connect(*context)) {
        state.SkipWithError("the daemon did not answer the viewer's connection");
        return;
    }
    int rows = 0;
    const std::vector<pid_t> daemons = f.daemonProcesses();
    auto daemonCpu = [&daemons] {
        double ms = 0;
        for (const pid_t pid : daemons)
            ms += processCpuMs(pid);
        return ms;
    };
    const double daemonBefore = daemonCpu();
    for (auto _ : state) {
        if (fresh) {
            view.reset();
            context = std::make_unique<ViewerContext>();
            context->print = [](const QString &) {};
            view = std::make_unique<TRVLogsViewController>(*context);
        }
        if (state.range(0) == 0)
            view->loadLogs(true, std::nullopt, std::nullopt, 5);
        else
            view->loadLogs(false, f.now - 604800, f.now + 1, std::nullopt);
        waitFor([&view] { return view->model()->rowCount() > 0; });
        rows = view->model()->rowCount();
    }
    state.counters["rows"] = rows;
    state.counters["wal_bytes"] = double(f.walBytes);
    // The daemon's share of each screen (its query, its answer), beside
    // this program's CPU time.
    state.counters["daemon_cpu_ms"] = (daemonCpu() - daemonBefore) / double(state.iterations());
}
BENCHMARK(BM_FirstScreen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_FirstScreenBare(benchmark::State &state)
{
    Fixture &f = fixture();
    const double from = state.range(0) == 0 ? startOfTodayEpoch() : f.now - 604800;
    const QByteArray path = QFile::encodeName(logDatabasePath());
    size_t rows = 0;
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM LOGS WHERE EPOCH>?1 AND EPOCH<?2 ORDER BY EPOCH DESC  LIMIT 1000", -1,
                           &stmt, nullptr);
        sqlite3_bind_double(stmt, 1, from);
        sqlite3_bind_double(stmt, 2, f.now + 1);
        std::vector<std::string> texts;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            for (int c = 0; c < 12; ++c) {
                const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                texts.emplace_back(bytes ? bytes : "");
            }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        rows = texts.size() / 12;
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FirstScreenBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Statistics(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("the daemon did not answer the viewer");
        return;
    }
    ViewerContext context;
    context.print = [](const QString &) {};
    TRVAddressesPortsListViewController list(context, {{"action", "block"}, {"direction", "in"}, {"name", "blockin"}});
    for (auto _ : state) {
        list.viewDidLoad();
        waitFor([&list] { return !list.queryPending(); });
    }
    state.counters["addresses"] = double(list.arrangedRows(true).size());
    state.counters["ports"] = double(list.arrangedRows(false).size());
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond)->UseRealTime();

// The busiest blocked inbound port of the fixture (every third record is
// outbound, a quarter passed; ports cycle over 300).
constexpr qint64 kBusiestPort = 2;

void BM_DrillDown(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("the daemon did not answer the viewer");
        return;
    }
    ViewerContext context;
    context.print = [](const QString &) {};
    qsizetype rows = 0;
    for (auto _ : state) {
        bool done = false;
        auto proxy = context.helper().connection()->remoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>(
            [&](const XPCError &) { done = true; });
        QVariantMap info;
        proxy->getIPfromPORTcontWithEpoch(0, kBusiestPort, QStringLiteral("block"), QStringLiteral("in"),
                                          [&](QVariantList first, QVariantList second) {
                                              QMetaObject::invokeMethod(qApp, [&, first, second] {
                                                  info = buildDrillDownInfo(context, first, second, "2", "block",
                                                                            "in", "port");
                                                  done = true;
                                              });
                                          });
        waitFor([&done] { return done; });
        rows = info.value("arrayforcontroller").toList().size();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_DrillDown)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t bareGroups(sqlite3 *db, const char *sql, bool withPort)
{
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_double(stmt, 1, 0);
    sqlite3_bind_text(stmt, 2, "in", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, "block", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 4, 10000);
    if (withPort)
        sqlite3_bind_int64(stmt, 5, kBusiestPort);
    size_t groups = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
        benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 1));
        ++groups;
    }
    sqlite3_finalize(stmt);
    return groups;
}

// 0: both counts of the list; 1: the drill-down's.
void BM_StatisticsBare(benchmark::State &state)
{
    fixture();
    const QByteArray path = QFile::encodeName(logDatabasePath());
    size_t groups = 0;
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        if (state.range(0) == 0)
            groups = bareGroups(db, "SELECT SRCIP, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND "
                                    "ACTION=?3 GROUP BY SRCIP ORDER BY C DESC LIMIT ?4", false) +
                     bareGroups(db, "SELECT DSTPORT, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND "
                                    "ACTION=?3 GROUP BY DSTPORT ORDER BY C DESC LIMIT ?4", false);
        else
            groups = bareGroups(db, "SELECT SRCIP, count(*) AS C FROM LOGS WHERE EPOCH>?1 AND DIRECTION=?2 AND "
                                    "ACTION=?3 AND DSTPORT=?5 GROUP BY SRCIP ORDER BY C DESC LIMIT ?4", true);
        sqlite3_close(db);
    }
    state.counters["groups"] = double(groups);
}
BENCHMARK(BM_StatisticsBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
