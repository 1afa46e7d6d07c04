// The configurator's direct reader of the log database over a million rows
// of thirty days, while the daemon's writer holds its connection in another
// process: the reader's range queries next to a bare SQLite loop with the
// same open, the same statement with bound numbers and the twelve columns
// read into plain values; and the logs view's first screen, from choosing
// "Today" to the painted rows (the rows the daemon's service answers, read
// from the file in this process, without the socket between), next to the
// bare loop feeding a plain model of texts into the same table view. Readers open "-shm" read-only, as the
// configurator's user (a member of the file's group) can only read it.
#include "model/logdb/LogDatabase.h"
#include "model/logdb/LogQueries.h"
#include "model/logdb/TVSQLite.h"
#include "platform/foundation/TestRoot.h"
#include "model/logs/TRVSQLQuery.h"

#ifdef TARVO_BENCH_LOGS_VIEW
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/ui/monitor/TRVLogTableModel.h"
#include "configurator/ui/monitor/TRVLogsViewController.h"
#include "ui/common/TRVTableView.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QPixmap>
#endif

#include <QDateTime>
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
    // than the 1,000 rows an answer keeps; the newest row is at it.
    QDateTime now = QDate::currentDate().startOfDay().addSecs(20 * 3600);
    double midnight = double(QDate::currentDate().startOfDay().toSecsSinceEpoch());
    double newest = 0;
    double oldest = 0;

    Fixture()
    {
        root.makeDir(QStringLiteral("/var/log"));
        TVSQLite().prepareTables();
        sqlite3 *writer = openLogDatabase();
        newest = double(now.toSecsSinceEpoch());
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
        closeLogDatabase(writer);
        holdWriterInAnotherProcess();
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

    // The reader's file name: "-shm" read-only.
    static QString readOnlyShm() { return QStringLiteral("file:") + logDatabasePath() + QStringLiteral("?readonly_shm=1"); }

    // 0 today (more than 1,000 rows), 1 the last seven days, 2 about 500
    // rows, 3 an empty range. Bounds are exclusive, as the view's are.
    std::pair<double, double> range(int64_t which) const
    {
        const double perSecond = kRows / (kDays * 86400);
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
    static Fixture *f = new Fixture;
    return *f;
}

void BM_ReaderQuery(benchmark::State &state)
{
    Fixture &f = fixture();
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
BENCHMARK(BM_BareQuery)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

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

// Runs the main thread's events until the flag is set.
void runUntil(const bool &flag)
{
    while (!flag)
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

// The daemon's row query as its service answers it, over the reader's file.
class FileDaemon : public PFRecorddHelperProtocol {
public:
    void doQueryFromEpochFrom(double from, double to, RowsReply reply) override
    {
        reply(m_queries.queryRows(from, to));
    }

private:
    LogQueries m_queries{Fixture::readOnlyShm(), true};
};

void BM_FirstScreen(benchmark::State &state)
{
    application();
    const QDateTime now = fixture().now;
    LogsViewQuery::clock() = [now] { return now; };
    auto daemon = std::make_shared<FileDaemon>();
    setRecorddProxySource([daemon](RecorddErrorHandler) { return daemon; });
    TRVLogsViewController view;
    view.resize(kScreen);
    view.show();
    bool replaced = false;
    QObject::connect(&view, &TRVLogsViewController::rowsReplaced, [&replaced] { replaced = true; });
    int rows = 0;
    const PaintCount paints(*view.tableView);
    for (auto _ : state) {
        replaced = false;
        view.selectPopup(LogsViewQuery::Today);
        runUntil(replaced);
        const QPixmap screen = view.tableView->grab();
        benchmark::DoNotOptimize(screen.cacheKey());
        rows = view.model()->rowCount();
    }
    state.counters["rows"] = rows;
    state.counters["paints"] = paints.perIteration(state);
    setRecorddProxySource({});
}
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_FirstScreenBare(benchmark::State &state)
{
    application();
    Fixture &f = fixture();
    // The same widget the view shows, at the size it has there.
    TRVLogsViewController sizing;
    sizing.resize(kScreen);
    sizing.show();
    QCoreApplication::processEvents();
    TRVTableView table;
    PlainTextModel model;
    table.setModel(&model);
    table.resize(sizing.tableView->size());
    table.show();
    const QByteArray path = QFile::encodeName(Fixture::readOnlyShm());
    const PaintCount paints(table);
    for (auto _ : state) {
        std::vector<std::array<QString, 12>> rows;
        bareQuery(path, f.midnight, f.newest, [&rows](sqlite3_stmt *stmt) {
            std::array<QString, 12> &row = rows.emplace_back();
            for (int c = 0; c < 12; ++c)
                row[size_t(c)] = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                                   sqlite3_column_bytes(stmt, c));
        });
        model.setRows(std::move(rows));
        // The table's own repaint, which the view gets while its answer
        // comes through the event loop.
        QCoreApplication::processEvents();
        const QPixmap screen = table.grab();
        benchmark::DoNotOptimize(screen.cacheKey());
    }
    state.counters["rows"] = model.rowCount();
    state.counters["paints"] = paints.perIteration(state);
}
BENCHMARK(BM_FirstScreenBare)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace
