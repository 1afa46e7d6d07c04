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
#include "StatisticsRows.h"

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
        writeStatisticsRows(kRows, now);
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

// 0: both counts of the list; 1: the drill-down's.
void BM_StatisticsBare(benchmark::State &state)
{
    fixture();
    const QByteArray path = QFile::encodeName(logDatabasePath());
    size_t groups = 0;
    for (auto _ : state)
        groups = bareStatistics(path, int(state.range(0)));
    state.counters["groups"] = double(groups);
}
BENCHMARK(BM_StatisticsBare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
