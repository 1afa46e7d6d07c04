// The viewer against the real pfrecordd under launchd, with pf-kernel
// logging the packets this test hands it. This program is signed as the
// viewer, so the daemon's viewer service accepts it.
#include "model/logdb/LogDatabase.h"
#include "model/logdb/LogQueries.h"
#include "logd/tests/PfrecorddInstall.h"
#include "logviewer/LogsModel.h"
#include "logviewer/TRVAddressesPortsList.h"
#include "logviewer/TRVStatisticsWindowController.h"
#include "logviewer/VisualizerModel.h"
#include "logviewer/VisualizerObj.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/ViewerContext.h"
#include "logviewer/tests/WaitUntil.h"
#include "model/logs/TRVLog.h"
#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/pf/tests/PfInjectSupport.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <sqlite3.h>
#include <unistd.h>

namespace {

class ViewerDaemon : public PlatformFixture {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "pfrecordd runs as root only; run the tests as root";
        PlatformFixture::SetUp();
        // The daemon's identity, and the tests' one this program (the
        // viewer) is signed by.
        for (const char *identity : {CODESIGN_IDENTITY, CODESIGN_TEST_IDENTITY})
            run(QStringLiteral(CODESIGN_BIN), {"--install-anchor", identity});
        root.writeFile(QStringLiteral("/etc/test/main.conf"),
                       "block in log quick proto tcp from any to any port 22\npass all no state\n");
        ASSERT_EQ(run(QStringLiteral(PFCTL_BIN), {"-e", "-f", "/etc/test/main.conf"}), 0);
        context = std::make_unique<ViewerContext>();
        // What the viewer prints (its query errors among it) is shown when a check fails.
        context->print = [this](const QString &line) { printed << line; };
        window = new TRVLogsWindowController(*context);
        context->registerWindow(QStringLiteral("logs"), window);
        window->windowDidLoad();
        window->show();
    }
    void TearDown() override
    {
        context.reset();
        PlatformFixture::TearDown();
    }
    void prepareRoot() override
    {
        installPfrecordd(root, QStringLiteral(PFRECORDD_BIN), QStringLiteral(PFRECORDD_JOB));
    }
    int run(const QString &program, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForFinished(30000);
        return p.exitCode();
    }
    // Every packet sent is blocked and logged, so the daemon stores one row each.
    bool ssh(const QString &source)
    {
        const bool sent = pftest::injectPacket({"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S", "-u", "501",
                                                source + QStringLiteral(":40000"), "198.51.100.2:22"})
                              .has_value();
        packetsSent += sent ? 1 : 0;
        return sent;
    }
    QStringList sources() const
    {
        QStringList s;
        for (const auto &log : window->logsView()->model()->logs())
            s << log->srcip;
        return s;
    }
    // Packets from the address until its row shows on top of the table.
    bool showsOnTop(const QString &source)
    {
        int tries = 0;
        return waitUntil([&] {
            if (tries++ % 50 == 0)
                ssh(source);
            return !sources().isEmpty() && sources().first() == source;
        }, 60000);
    }

    // Counts read straight from the daemon's file: "label=count", busiest first,
    // ties by label so both sides order them alike.
    QStringList sqliteCounts(const char *sql) const
    {
        QStringList counts;
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(logDatabasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db);
            sqlite3_close(db);
            return counts;
        }
        sqlite3_busy_timeout(db, 10000);   // the daemon writes meanwhile
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db);
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            counts << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))) +
                          QLatin1Char('=') + QString::number(sqlite3_column_int64(statement, 1));
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return counts;
    }
    static QStringList counts(std::vector<std::shared_ptr<VisualizerObj>> rows)
    {
        std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
            return a->value != b->value ? a->value > b->value : a->originallabel < b->originallabel;
        });
        QStringList l;
        for (const auto &r : rows)
            l << r->originallabel + QLatin1Char('=') + QString::number(r->value);
        return l;
    }

    std::unique_ptr<ViewerContext> context;
    TRVLogsWindowController *window = nullptr;
    qsizetype packetsSent = 0;
    QStringList printed;
};

} // namespace

TEST_F(ViewerDaemon, LiveRowsExclusionsAndARangeFromTheRealDaemon)
{
    // Live packets land on top of the real-time table.
    ASSERT_TRUE(showsOnTop(QStringLiteral("192.0.2.7")));
    ASSERT_TRUE(showsOnTop(QStringLiteral("192.0.2.8")));

    // An ignored address no longer shows; the next other packet does.
    context->addExclusion(TRVExclusion{"ip", "192.0.2.9", "", "", 4});
    ASSERT_TRUE(waitUntil([&] { return !sources().isEmpty(); }));
    ASSERT_TRUE(ssh(QStringLiteral("192.0.2.9")));
    ASSERT_TRUE(showsOnTop(QStringLiteral("192.0.2.10")));
    EXPECT_FALSE(sources().contains(QStringLiteral("192.0.2.9")));

    // A custom range over the records lists exactly the daemon's rows, taken
    // once the daemon has stored every packet sent: a row stored after the
    // range was read would make the two sides differ.
    QList<QVariant> stored;
    ASSERT_TRUE(waitUntil([&] {
        stored = LogQueries(logDatabasePath(), true).queryRows(0, 1e12);
        return stored.size() >= packetsSent;
    }, 60000)) << stored.size() << " rows stored of " << packetsSent << " packets sent";
    ASSERT_FALSE(stored.isEmpty());
    double first = 1e12, last = 0;
    for (const QVariant &row : stored) {
        const double epoch = row.toMap().value("epoch").toString().toDouble();
        first = std::min(first, epoch);
        last = std::max(last, epoch);
    }
    window->selectPopup(3);
    window->logsView()->loadLogs(false, first - 1, last + 1, std::nullopt);
    QStringList expected;
    for (const QVariant &row : LogQueries(logDatabasePath(), true).queryRows(first - 1, last + 1))
        expected << row.toMap().value("srcip").toString();
    EXPECT_TRUE(waitUntil([&] { return window->logsView()->model()->rowCount() == expected.size(); }, 60000))
        << window->logsView()->model()->rowCount() << " rows shown, " << expected.size() << " in the file; printed: "
        << printed.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(sources(), expected);
}

TEST_F(ViewerDaemon, TheBlockedInboundListAndADrillDownCountWhatTheDaemonStored)
{
    // Three attempts from one address, one from another, all blocked inbound.
    for (const char *source : {"192.0.2.21", "192.0.2.21", "192.0.2.21", "192.0.2.22"})
        ASSERT_TRUE(ssh(QString::fromLatin1(source)));
    const char *bySource = "SELECT SRCIP, COUNT(*) AS C FROM LOGS WHERE ACTION='block' AND DIRECTION='in' "
                           "GROUP BY SRCIP ORDER BY C DESC, SRCIP";
    ASSERT_TRUE(waitUntil([&] { return sqliteCounts(bySource) == QStringList({"192.0.2.21=3", "192.0.2.22=1"}); },
                          60000));

    installStatisticsWindows(*context);
    auto *lists = static_cast<TRVAddressesPortsListWindowsController *>(context->listWindowFactory(
        *context, QVariantMap{{"action", "block"}, {"direction", "in"}, {"name", "blockin"}}));
    context->registerWindow(QStringLiteral("blockin"), lists);
    lists->show();
    TRVAddressesPortsListViewController *list = lists->view();
    ASSERT_TRUE(waitUntil([&] { return !list->queryPending() && !list->arrangedRows(true).empty(); }, 60000));
    EXPECT_EQ(counts(list->arrangedRows(true)), sqliteCounts(bySource));
    EXPECT_EQ(counts(list->arrangedRows(false)),
              sqliteCounts("SELECT DSTPORT, COUNT(*) AS C FROM LOGS WHERE ACTION='block' AND DIRECTION='in' "
                           "GROUP BY DSTPORT ORDER BY C DESC, DSTPORT"));

    // A live blocked packet raises its address's and its port's rows.
    const auto countOf = [&](bool addresses, const QString &label) {
        for (const auto &row : list->arrangedRows(addresses))
            if (row->originallabel == label)
                return row->value;
        return qlonglong(-1);
    };
    const qlonglong portBefore = countOf(false, QStringLiteral("22"));
    ASSERT_TRUE(ssh(QStringLiteral("192.0.2.22")));
    ASSERT_TRUE(waitUntil([&] { return countOf(true, QStringLiteral("192.0.2.22")) == 2; }, 60000));
    EXPECT_EQ(countOf(false, QStringLiteral("22")), portBefore + 1);

    // The port's drill-down lists the sources the file holds for it, once the
    // daemon has stored the packet it already announced.
    ASSERT_TRUE(waitUntil([&] { return sqliteCounts(bySource).contains(QStringLiteral("192.0.2.22=2")); }, 60000));
    list->addressTable()->clearSelection();
    list->portTable()->selectRow(0);
    list->showStatisticsPORT();
    TRVStatisticsWindowController *drillDown = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (const QString &key : context->windowKeys())
            if (key.startsWith(QLatin1String("logs_")))
                drillDown = static_cast<TRVStatisticsWindowController *>(context->window(key));
        return drillDown != nullptr;
    }, 60000));
    std::vector<std::shared_ptr<VisualizerObj>> rows;
    for (int i = 0; i < drillDown->model()->rowCount(); ++i)
        rows.push_back(drillDown->model()->row(i));
    EXPECT_EQ(counts(rows), sqliteCounts("SELECT SRCIP, COUNT(*) AS C FROM LOGS WHERE ACTION='block' AND "
                                         "DIRECTION='in' AND DSTPORT=22 GROUP BY SRCIP ORDER BY C DESC, SRCIP"));
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
