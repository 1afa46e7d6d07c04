// The viewer against the real pfrecordd under launchd, with pf-kernel
// logging the packets this test hands it. This program is signed as the
// viewer, so the daemon's viewer service accepts it.
#include "logd/db/LogDatabase.h"
#include "logd/db/LogQueries.h"
#include "logd/tests/PfrecorddInstall.h"
#include "logviewer/LogsModel.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/ViewerContext.h"
#include "logviewer/tests/WaitUntil.h"
#include "model/logs/TRVLog.h"
#include "platform/launchd/testing/PlatformFixture.h"
#include "platform/pf/tests/PfInjectSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <unistd.h>

namespace {

class ViewerDaemon : public PlatformFixture {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "pfrecordd runs as root only; run the tests as root";
        PlatformFixture::SetUp();
        run(QStringLiteral(CODESIGN_BIN), {"--install-anchor", CODESIGN_IDENTITY});
        root.writeFile(QStringLiteral("/etc/test/main.conf"),
                       "block in log quick proto tcp from any to any port 22\npass all no state\n");
        ASSERT_EQ(run(QStringLiteral(PFCTL_BIN), {"-e", "-f", "/etc/test/main.conf"}), 0);
        context = std::make_unique<ViewerContext>();
        context->print = [](const QString &) {};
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
    static bool ssh(const QString &source)
    {
        return pftest::injectPacket({"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S", "-u", "501",
                                     source + QStringLiteral(":40000"), "198.51.100.2:22"})
            .has_value();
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

    std::unique_ptr<ViewerContext> context;
    TRVLogsWindowController *window = nullptr;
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

    // A custom range over the records lists exactly the daemon's rows.
    const QList<QVariant> stored = LogQueries(logDatabasePath(), true).queryRows(0, 1e12);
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
    ASSERT_TRUE(waitUntil([&] { return window->logsView()->model()->rowCount() == expected.size(); }, 60000));
    EXPECT_EQ(sources(), expected);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
