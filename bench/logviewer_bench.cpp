// The log viewer's first screen over a million log rows of thirty days: this
// program is the viewer (signed as "tarvoapp.pflogviewer") of a pfrecordd
// started by launchd in a private root. From the logs table's load to its
// model holding the first rows (the daemon's 1,000-row answer crosses XPC,
// then the rows are made), in real-time mode and for the last seven days,
// each next to the same statement through the SQLite C API on the same file,
// reading every row as text.
#include "logd/db/LogDatabase.h"
#include "protocols/PFRecorddHelperProtocol.h"
#include "platform/foundation/PropertyList.h"
#include "logd/db/TVSQLite.h"
#include "platform/foundation/TestRoot.h"
#include "platform/xpc/XPCConnection.h"
#include "logviewer/LogsModel.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/ViewerContext.h"
#include "model/TextUtilities.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <memory>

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

    Fixture()
    {
        application();
        root.makeDir(QStringLiteral("/var/log"));
        root.makeDir(QStringLiteral("/var/run"));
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
        closeLogDatabase(writer);

        root.makeDir(QStringLiteral("/usr/local/bin"));
        daemon = root.path() + QStringLiteral("/usr/local/bin/pfrecordd");
        QFile::copy(QStringLiteral(PFRECORDD_BIN), daemon);
        QFile::copy(QStringLiteral(PFRECORDD_BIN ".codesig"), daemon + QStringLiteral(".codesig"));
        root.makeDir(QStringLiteral("/Library/LaunchDaemons"));
        PropertyList::writeFile(root.path() + QStringLiteral("/Library/LaunchDaemons/pfrecordd.plist"),
                                *PropertyList::readFile(QStringLiteral(PFRECORDD_JOB)));
        QProcess anchor;
        anchor.start(QStringLiteral(CODESIGN_BIN), {QStringLiteral("--install-anchor"), QStringLiteral(CODESIGN_IDENTITY)});
        anchor.waitForFinished();
        launchd.start(QStringLiteral(LAUNCHD_BIN), {});
        // Ready once the daemon answers this program on the viewer's service.
        for (int i = 0; i < 300 && !ready; ++i) {
            auto connection = XPCConnection::create(QStringLiteral("tarvoapp.pflogviewer"), XPCConnection::Privileged);
            connection->setRemoteObjectInterface(XPCInterface::withProtocol<PFRecorddHelperProtocol>());
            connection->resume();
            connection->synchronousRemoteObjectProxyWithErrorHandler<PFRecorddHelperProtocol>([](const XPCError &) {})
                ->getVersionWithReply([&](QString) { ready = true; });
            connection->invalidate();
            if (!ready)
                QThread::msleep(100);
        }
    }
    ~Fixture()
    {
        launchd.terminate();
        launchd.waitForFinished(10000);
        const QString target = QFileInfo(daemon).canonicalFilePath();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const pid_t pid = entry.toInt(&numeric);
            if (numeric && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == target)
                kill(pid, SIGTERM);
        }
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// 0: real time (today, five rows shown); 1: the last seven days (1,000 rows).
void BM_FirstScreen(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("the daemon did not answer the viewer");
        return;
    }
    ViewerContext context;
    context.print = [](const QString &) {};
    TRVLogsViewController view(context);
    int rows = 0;
    for (auto _ : state) {
        if (state.range(0) == 0)
            view.loadLogs(true, std::nullopt, std::nullopt, 5);
        else
            view.loadLogs(false, f.now - 604800, f.now + 1, std::nullopt);
        QElapsedTimer waited;
        waited.start();
        while (view.model()->rowCount() == 0 && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        rows = view.model()->rowCount();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_FirstScreen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

} // namespace
