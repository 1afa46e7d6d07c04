// The configurator's log reads over thirty days of rows, while another
// process holds the writer's connection. The direct reader's range queries
// over a million rows, next to a bare SQLite loop with the same open, the
// same statement with bound numbers and the twelve columns read into plain
// values. And the Log pane's first screen at 10,000, 100,000 and 1,000,000
// rows: this program is the configurator (signed as "tarvoapp.Tarvo") of a
// pfrecordd started by launchd in a private root, and each screen goes the
// way a pane opened afresh goes, from its connection and the daemon's check
// of it, through the count, the two dates and today's rows, to the painted
// table; next to the same four statements read directly through the SQLite
// C API, their texts in a plain model painted in the same table view.
// Readers of the file open "-shm" read-only, as the configurator's user (a
// member of the file's group) can only read it.
#include "model/logdb/LogDatabase.h"
#include "model/logdb/LogQueries.h"
#include "model/logdb/TVSQLite.h"
#include "platform/foundation/TestRoot.h"
#include "model/logs/TRVSQLQuery.h"
#include "PageFaults.h"
#include "StatisticsRows.h"

#ifdef TARVO_BENCH_LOGS_VIEW
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/ui/monitor/TRVLogTableModel.h"
#include "configurator/ui/monitor/TRVLogViewController.h"
#include "configurator/ui/monitor/TRVLogsViewController.h"
#include "ui/common/TRVTableView.h"
#include "RecorddRoot.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QTimer>
#endif

#include <QDateTime>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

// File names may be URIs ("file:…?readonly_shm=1"); set before SQLite is
// first used.
[[maybe_unused]] const int kUriFileNames = sqlite3_config(SQLITE_CONFIG_URI, 1);

constexpr int kRows = 1000000;
constexpr double kDays = 30;

struct Fixture {
    TestRoot root;
    // The benchmark's "now", late in the day so that today holds more
    // than the 1,000 rows an answer keeps at 100,000 rows and more.
    QDateTime now = QDate::currentDate().startOfDay().addSecs(20 * 3600);
    double midnight = double(QDate::currentDate().startOfDay().toSecsSinceEpoch());
    double newest = 0;
    double oldest = 0;
    // Rows in the file now: it grows to each size asked for, its rows
    // spread evenly over the thirty days at every size.
    int rows = 0;
#ifdef TARVO_BENCH_LOGS_VIEW
    QString daemon;
    QProcess launchd;
    bool ready = false;
#endif

    Fixture()
    {
        root.makeDir(QStringLiteral("/var/log"));
        TVSQLite().prepareTables();
        newest = double(now.toSecsSinceEpoch());
        oldest = newest - kDays * 86400;
        holdWriterInAnotherProcess();
#ifdef TARVO_BENCH_LOGS_VIEW
        startDaemon();
#endif
    }

#ifdef TARVO_BENCH_LOGS_VIEW
    ~Fixture()
    {
        launchd.terminate();
        launchd.waitForFinished(10000);
        for (const pid_t pid : processesOf(daemon))
            kill(pid, SIGTERM);
    }
#endif

    // Adds rows until the file holds `count`, the new ones spread over the
    // whole span; then the log is cut to nothing, as a daemon that has run
    // a while leaves it.
    void growTo(int count)
    {
        if (rows >= count)
            return;
        const int adding = count - rows;
        const double step = (newest - oldest) / adding;
        // The newest row is at "now" whenever the file grew.
        insertBenchLogRows(rows, adding, [&](int i) {
            return BenchLogRow{newest - (count - 1 - i) * step, i % 3 ? 501 : 2147483647,
                               "192.0.2." + std::to_string(i % 250), i % 2 ? 443 : 22};
        });
        rows = count;
    }

    // The daemon's connection, open in a child for as long as this program
    // runs: a reader in the same process would share the writer's
    // read-write mapping of "-shm".
    static void holdWriterInAnotherProcess()
    {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0)
            std::abort();
        if (fork() == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(hold[1]);
            sqlite3 *daemon = openLogDatabase();
            runLogStatement(daemon, "SELECT count(*) FROM LOGS");
            char c = 1;
            [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
            [[maybe_unused]] ssize_t r = read(hold[0], &c, 1);   // until this program ends
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        char c;
        if (read(ready[0], &c, 1) != 1)
            std::abort();
        close(ready[0]);
    }

#ifdef TARVO_BENCH_LOGS_VIEW
    // The daemon as an installed root holds it, launchd's job and all; ready
    // once it answers this program on the configurator's service.
    void startDaemon()
    {
        daemon = installRecordd(root);
        // Started again a second after it ends, for the screens after a start.
        const QString job = root.path() + QStringLiteral("/Library/LaunchDaemons/pfrecordd.plist");
        QVariantMap spec = PropertyList::readFile(job)->toMap();
        spec.insert(QStringLiteral("ThrottleInterval"), 1);
        PropertyList::writeFile(job, spec);
        launchd.start(QStringLiteral(LAUNCHD_BIN), {});
        ready = waitForRecordd(kRecorddMachServiceName);
    }

    // Ends the daemon and waits until launchd has started it again and it
    // has had a second to start its services; this program does not ask it
    // anything meanwhile, so the pane's screen that follows is its first.
    bool restartDaemon()
    {
        const std::vector<pid_t> old = processesOf(daemon);
        for (const pid_t pid : old)
            kill(pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            const std::vector<pid_t> now = processesOf(daemon);
            if (!now.empty() && std::find(old.begin(), old.end(), now.front()) == old.end()) {
                QThread::msleep(1000);
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }
#endif

    // The reader's file name: "-shm" read-only.
    static QString readOnlyShm() { return QStringLiteral("file:") + logDatabasePath() + QStringLiteral("?readonly_shm=1"); }

    // 0 today (more than 1,000 rows), 1 the last seven days, 2 about 500
    // rows, 3 an empty range. Bounds are exclusive, as the view's are.
    std::pair<double, double> range(int64_t which) const
    {
        const double perSecond = rows / (kDays * 86400);
        switch (which) {
        case 0:
            return {midnight, newest};
        case 1:
            return {newest - 604800, newest};
        case 2:
            return {newest - 86400 * 10, newest - 86400 * 10 + 500 / perSecond};
        default:
            return {oldest - 1000, oldest - 10};
        }
    }
};

Fixture &fixture()
{
    // Ended at exit, which ends the daemon and launchd too.
    static Fixture f;
    return f;
}

void BM_ReaderQuery(benchmark::State &state)
{
    Fixture &f = fixture();
    f.growTo(kRows);
    const auto [from, to] = f.range(state.range(0));
    const TRVSQLQuery reader(Fixture::readOnlyShm());
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto answer = reader.doQuery(from, to);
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

// The reader's open and statement with the C API alone; each row goes to
// the callback.
template <class OnRow>
void bareQuery(const QByteArray &path, double from, double to, OnRow onRow)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
    sqlite3_busy_timeout(db, TRVSQLQuery::kBusyTimeoutMs);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM LOGS WHERE EPOCH>?1 AND EPOCH<?2 ORDER BY EPOCH DESC  LIMIT 1000", -1,
                       &stmt, nullptr);
    sqlite3_bind_double(stmt, 1, from);
    sqlite3_bind_double(stmt, 2, to);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        onRow(stmt);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void BM_BareQuery(benchmark::State &state)
{
    Fixture &f = fixture();
    f.growTo(kRows);
    const auto [from, to] = f.range(state.range(0));
    const QByteArray path = QFile::encodeName(Fixture::readOnlyShm());
    size_t rows = 0;
    for (auto _ : state) {
        std::vector<PlainRow> answer;
        bareQuery(path, from, to, [&answer](sqlite3_stmt *stmt) {
            answer.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_double(stmt, 1),
                              sqlite3_column_int(stmt, 2), text(stmt, 3), text(stmt, 4), text(stmt, 5),
                              text(stmt, 6), text(stmt, 7), sqlite3_column_int(stmt, 8), text(stmt, 9),
                              sqlite3_column_int(stmt, 10), text(stmt, 11)});
        });
        rows = answer.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

#ifdef TARVO_BENCH_LOGS_VIEW
QApplication &application()
{
    static int argc = 1;
    static char name[] = "bench_logreader";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// Runs the main thread's events until `done` holds or 30 s have passed,
// sleeping while it waits as the configurator's own loop does: a loop that
// spun would take the CPU from the daemon it waits for.
template <class Done>
void runUntil(Done done)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(30000);
    while (!done() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

constexpr QSize kScreen(1100, 700);

// Counts the paints of a table's rows, so that the report shows both sides
// painting as often.
class PaintCount : public QObject {
public:
    explicit PaintCount(QAbstractItemView &table) { table.viewport()->installEventFilter(this); }
    double perIteration(const benchmark::State &state) const { return double(m_paints) / double(state.iterations()); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        m_paints += event->type() == QEvent::Paint;
        return false;
    }

private:
    int m_paints = 0;
};

// The Log pane at its size, opened once against the benchmark's daemon.
struct PaneOnScreen {
    TRVLogViewController pane;
    TRVLogsViewController &view = *pane.logsView();
    bool replaced = false;
    const std::array<QLabel *, 3> fields = {pane.field_rowcount, pane.field_oldestlog, pane.field_newestlog};

    explicit PaneOnScreen(const Fixture &f)
    {
        const QDateTime now = f.now;
        LogsViewQuery::clock() = [now] { return now; };
        setRecorddProxySource({});
        pane.resize(kScreen);
        pane.show();
        QObject::connect(&view, &TRVLogsViewController::rowsReplaced, [this] { replaced = true; });
        // The pane as it opens, once: from here on "Update" asks the same.
        pane.viewDidLoad();
        runUntil([this] { return shown(); });
    }
    // The count, both dates and the rows.
    bool shown() const
    {
        for (QLabel *field : fields)
            if (field->text().isEmpty())
                return false;
        return replaced;
    }
    // Forgets what is shown, so that the next screen is all new.
    void clear()
    {
        pfRecorddHelper().resetConnection();
        for (QLabel *field : fields)
            field->clear();
        replaced = false;
    }
    // "Update", until the screen is painted; false (said in `state`) when it
    // is not whole within the wait.
    bool update(benchmark::State &state)
    {
        pane.clickUpdate();
        runUntil([this] { return shown(); });
        if (!shown()) {
            const std::string why = "no first screen: " + pane.field_alert->text().toStdString();
            state.SkipWithError(why.c_str());
            return false;
        }
        const QPixmap screen = view.tableView->grab();
        benchmark::DoNotOptimize(screen.cacheKey());
        return true;
    }
    void checkCount(benchmark::State &state, const Fixture &f) const
    {
        state.counters["rows"] = view.model()->rowCount();
        if (pane.field_rowcount->text() != QString::number(f.rows) + QStringLiteral(" rows"))
            state.SkipWithError("the pane did not show the database's count");
    }
};

// The fixture grown to the state's rows, its daemon answering; nullptr
// (said in `state`) when it does not.
Fixture *answeringDaemon(benchmark::State &state)
{
    Fixture &f = fixture();
    application();
    if (!f.ready) {
        state.SkipWithError("the daemon did not answer the configurator");
        return nullptr;
    }
    f.growTo(int(state.range(0)));
    return &f;
}

// Each iteration opens the pane afresh as far as the daemon can tell: a new
// connection, which the daemon checks before it serves it, then the
// database's count and dates and today's rows, until all four are shown
// and the table painted.
void BM_FirstScreen(benchmark::State &state)
{
    Fixture *const daemon = answeringDaemon(state);
    if (!daemon)
        return;
    Fixture &f = *daemon;
    PaneOnScreen screen(f);
    const std::vector<pid_t> daemons = processesOf(f.daemon);
    const PaintCount paints(*screen.view.tableView);
    const double daemonBefore = processesCpuMs(daemons);
    const PageFaultCounter faults;
    for (auto _ : state) {
        screen.clear();
        if (!screen.update(state))
            break;
    }
    faults.report(state);
    state.counters["paints"] = paints.perIteration(state);
    // The daemon's share of each screen, beside this program's CPU time.
    state.counters["daemon_cpu_ms"] = (processesCpuMs(daemons) - daemonBefore) / double(state.iterations());
    screen.checkCount(state, f);
}

// The first screen of a pane opened right after the daemon started again:
// the daemon has checked this program in an earlier life, never in this one.
void BM_FirstScreenAfterStart(benchmark::State &state)
{
    Fixture *const daemon = answeringDaemon(state);
    if (!daemon)
        return;
    Fixture &f = *daemon;
    PaneOnScreen screen(f);
    double daemonMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        screen.clear();
        if (!f.restartDaemon()) {
            state.SkipWithError("launchd did not start the daemon again");
            break;
        }
        // The new daemon's CPU time from here on is its first request's.
        const std::vector<pid_t> daemons = processesOf(f.daemon);
        const double before = processesCpuMs(daemons);
        state.ResumeTiming();
        if (!screen.update(state))
            break;
        daemonMs += processesCpuMs(daemons) - before;
    }
    state.counters["daemon_cpu_ms"] = daemonMs / double(state.iterations());
    screen.checkCount(state, f);
}

// Texts only: each column as it was read, no records, no images.
class PlainTextModel : public QAbstractTableModel {
public:
    void setRows(std::vector<std::array<QString, 12>> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 12; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return m_rows[size_t(index.row())][size_t(index.column())];
    }

private:
    std::vector<std::array<QString, 12>> m_rows;
};

// The same four statements on one connection of this program, today's rows
// read as texts into a plain model painted in the pane's table.
void BM_FirstScreenBare(benchmark::State &state)
{
    Fixture &f = fixture();
    application();
    f.growTo(int(state.range(0)));
    // The same widget the pane shows, at the size it has there.
    TRVLogViewController sizing;
    sizing.resize(kScreen);
    sizing.show();
    QCoreApplication::processEvents();
    TRVTableView table;
    PlainTextModel model;
    table.setModel(&model);
    table.resize(sizing.logsView()->tableView->size());
    table.show();
    const QByteArray path = QFile::encodeName(Fixture::readOnlyShm());
    const LogsViewQuery::Bounds today = LogsViewQuery::today(f.now);
    const PaintCount paints(table);
    qint64 count = 0;
    const PageFaultCounter faults;
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
        sqlite3_busy_timeout(db, TRVSQLQuery::kBusyTimeoutMs);
        double first = 0, last = 0;
        const auto none = [](sqlite3_stmt *) {};
        bareSteps(db, "SELECT count(*) FROM LOGS", none, [&count](sqlite3_stmt *s) { count = sqlite3_column_int64(s, 0); });
        bareSteps(db, "SELECT EPOCH FROM LOGS ORDER BY EPOCH ASC LIMIT 1", none,
                  [&first](sqlite3_stmt *s) { first = sqlite3_column_double(s, 0); });
        bareSteps(db, "SELECT EPOCH FROM LOGS ORDER BY EPOCH DESC LIMIT 1", none,
                  [&last](sqlite3_stmt *s) { last = sqlite3_column_double(s, 0); });
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(last);
        std::vector<std::array<QString, 12>> rows;
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM LOGS WHERE EPOCH>?1 AND EPOCH<?2 ORDER BY EPOCH DESC  LIMIT 1000", -1,
                           &stmt, nullptr);
        sqlite3_bind_double(stmt, 1, today.from);
        sqlite3_bind_double(stmt, 2, today.to);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::array<QString, 12> &row = rows.emplace_back();
            for (int c = 0; c < 12; ++c)
                row[size_t(c)] = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                                   sqlite3_column_bytes(stmt, c));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        model.setRows(std::move(rows));
        // The table's own repaint, which the pane gets while its answers
        // come through the event loop.
        QCoreApplication::processEvents();
        const QPixmap screen = table.grab();
        benchmark::DoNotOptimize(screen.cacheKey());
    }
    faults.report(state);
    state.counters["rows"] = model.rowCount();
    state.counters["paints"] = paints.perIteration(state);
    if (count != f.rows)
        state.SkipWithError("the count is not the database's");
}

#endif

// In this order: the file only grows, and each size's pair runs one after
// the other, before the reader's queries over the largest.
[[maybe_unused]] const bool kRegistered = [] {
#ifdef TARVO_BENCH_LOGS_VIEW
    for (const int rows : {10000, 100000, kRows}) {
        benchmark::RegisterBenchmark("BM_FirstScreen", BM_FirstScreen)
            ->Arg(rows)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark("BM_FirstScreenBare", BM_FirstScreenBare)
            ->Arg(rows)->Unit(benchmark::kMillisecond)->UseRealTime();
        // Each iteration waits for a start of the daemon, untimed.
        benchmark::RegisterBenchmark("BM_FirstScreenAfterStart", BM_FirstScreenAfterStart)
            ->Arg(rows)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
#endif
    for (auto *function : {BM_ReaderQuery, BM_BareQuery})
        benchmark::RegisterBenchmark(function == BM_ReaderQuery ? "BM_ReaderQuery" : "BM_BareQuery", function)
            ->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
