// The state watcher against the real helper under launchd: states made in
// pf-kernel by pf-inject are listed with their columns, and the kills reach
// PF. This program is signed as the watcher, so the helper's state-watcher
// service serves it.
#include "helper/testing/HelperFixture.h"

#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "statewatcher/TRVPFStatesViewController.h"
#include "statewatcher/WatcherContext.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace statewatcher;

namespace {

// Adds a watcher context to the helper fixture, plus tools that reach PF without going through the
// controller. pfctl and pf-inject run as child processes with TARVO_ROOT set to the fixture's
// root, so a test can make states from outside and compare the controller's table with PF's own
// count.
class WatcherHelperTest : public helpertest::BlessedHelperFixture {
protected:
    void SetUp() override
    {
        BlessedHelperFixture::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it has to be asked for
        // here before anything is built on the fixture.
        if (HasFatalFailure())
            return;
        defaults = std::make_unique<UserDefaults>(QStringLiteral("tarvoapp.PF-State-Watcher.e2e"));
        WatcherContext::Options options;
        options.defaults = defaults.get();
        options.bundlePath = root.path() + QStringLiteral("/Applications/Tarvo.app/Contents/Resources/PF State Watcher.app");
        context = std::make_unique<WatcherContext>(options);
        context->setPrinter([lines = lines](const QString &line) {
            std::lock_guard lock(lines->mutex);
            lines->text << line;
        });
    }
    void TearDown() override
    {
        // The controller was built on the context, so it goes first. After an early failure the
        // pointer is still null and delete does nothing.
        delete controller;
        context.reset();
        BlessedHelperFixture::TearDown();
    }

    // Runs pfctl to its end and returns what it printed. Failures are recorded with EXPECT, as
    // ASSERT can't be used in a function that returns a value.
    QString pfctl(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TARVO_PFCTL), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        return QString::fromUtf8(p.readAll());
    }
    // Answers false when the tool can't start, runs past 30 seconds or exits non-zero; the caller
    // asserts on it, since the later counts depend on each state.
    bool inject(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(PF_INJECT_BIN), args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    }
    // PF's own count of its states, as "pfctl -si" reports it.
    int pfStates()
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("current entries\\s+(\\d+)")).match(pfctl({QStringLiteral("-si")}));
        // Without a match the answer is -1, which equals no expected count; "current entries 4"
        // gives 4.
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    // Gives the first match in model order, or nullptr. The pointer is held by the model's row, so
    // look it up again after a refresh rather than keep it.
    const TRVState *rowTo(const QString &remote, int port)
    {
        for (const StatePtr &row : controller->model()->rows())
            if (row->ip == remote && row->remoteportint == port)
                return row.get();
        return nullptr;
    }
    bool waitForRows(const std::function<bool()> &condition)
    {
        return testhelpers::waitUntil(condition, 30000);
    }
    // Finds the row by pointer, not by content, so the state must come from the model's current
    // rows; otherwise nothing is selected.
    void select(const TRVState *row)
    {
        for (int i = 0; i < controller->model()->rowCount(); ++i)
            if (controller->model()->row(i) == row)
                controller->tableview()->selectRow(i);
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<WatcherContext> context;
    TRVPFStatesViewController *controller = nullptr;
    struct Lines {
        std::mutex mutex;
        QStringList text;
    };
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
};

// Four states are made and then killed by three routes, with the count going 4, 3, 2, 0. After
// each kill the table is waited for, then PF is asked directly, so a state that vanished only from
// the table would be noticed.
TEST_F(WatcherHelperTest, ListsRefreshesAndKillsTheHelpersStates)
{
    root.writeFile(QStringLiteral("/etc/tarvo/pf.conf"), "pass all keep state\n");
    // The rule must be loaded before the injections: its "keep state" is what makes PF create a
    // state for a passed packet.
    pfctl({QStringLiteral("-e"), QStringLiteral("-f"), QStringLiteral("/etc/tarvo/pf.conf")});
    // Two clients share one remote address and port, so killing a single state can be told from
    // killing by remote.
    ASSERT_TRUE(inject({QStringLiteral("-d"), QStringLiteral("out"), QStringLiteral("192.0.2.10:40000"),
                        QStringLiteral("198.51.100.1:443")}));
    ASSERT_TRUE(inject({QStringLiteral("-d"), QStringLiteral("out"), QStringLiteral("192.0.2.11:40001"),
                        QStringLiteral("198.51.100.1:443")}));
    ASSERT_TRUE(inject({QStringLiteral("-d"), QStringLiteral("out"), QStringLiteral("-p"), QStringLiteral("udp"),
                        QStringLiteral("192.0.2.12:40002"), QStringLiteral("198.51.100.2:53")}));
    ASSERT_TRUE(inject({QStringLiteral("-d"), QStringLiteral("out"), QStringLiteral("[2001:db8::2]:50001"),
                        QStringLiteral("[2001:db8::9]:80")}));

    controller = new TRVPFStatesViewController(*context, {});
    controller->frequency = 0.2;
    controller->viewDidLoad();
    ASSERT_TRUE(waitForRows([&] { return controller->model()->rowCount() == 4; }))
        << controller->statusText().toStdString() << " " << lines->text.join(QLatin1Char('\n')).toStdString()
        << helperLog().join(QLatin1Char('\n')).toStdString();

    const TRVState *tcp = rowTo(QStringLiteral("198.51.100.1"), 443);
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->proto, QStringLiteral("tcp"));
    EXPECT_TRUE(tcp->localstring == QLatin1String("192.0.2.10") || tcp->localstring == QLatin1String("192.0.2.11"));
    EXPECT_TRUE(tcp->outbound);
    EXPECT_FALSE(tcp->flowhash.isEmpty());
    // Row 0 can be any of the four, as all were injected outbound.
    EXPECT_EQ(controller->model()->data(controller->model()->index(0, columnDirection), Qt::DisplayRole).toString(),
              QStringLiteral("\u2192"));
    const TRVState *udp = rowTo(QStringLiteral("198.51.100.2"), 53);
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->proto, QStringLiteral("udp"));
    EXPECT_EQ(udp->localportint, 40002);
    EXPECT_NE(udp->statusCode, 99);
    ASSERT_NE(rowTo(QStringLiteral("2001:db8::9"), 80), nullptr);
    EXPECT_EQ(pfStates(), 4);

    // One selected state, killed by its flow hash: gone from PF, then from the table.
    const QString killedLocal = tcp->localstring;
    select(tcp);
    controller->killSelectedStates();
    ASSERT_TRUE(waitForRows([&] { return controller->model()->rowCount() == 3; }));
    EXPECT_EQ(pfStates(), 3);
    const TRVState *survivor = rowTo(QStringLiteral("198.51.100.1"), 443);
    ASSERT_NE(survivor, nullptr);
    EXPECT_NE(survivor->localstring, killedLocal);

    // Every state of one remote address.
    const TRVState *other = rowTo(QStringLiteral("198.51.100.1"), 443);
    ASSERT_NE(other, nullptr);
    controller->tableview()->clearSelection();
    select(other);
    controller->updateKillTargetItem();
    controller->killStatesOfTargets();
    // One state to that address was left, so three rows become two: the UDP and the IPv6 one.
    ASSERT_TRUE(waitForRows([&] { return controller->model()->rowCount() == 2; }));
    EXPECT_EQ(pfStates(), 2);
    EXPECT_EQ(rowTo(QStringLiteral("198.51.100.1"), 443), nullptr);

    // All of them, both families.
    controller->killAllStates();
    ASSERT_TRUE(waitForRows([&] { return controller->model()->rowCount() == 0; }));
    EXPECT_EQ(pfStates(), 0);
    EXPECT_TRUE(controller->statusText().isEmpty());
}

} // namespace

// Widgets need one application for the whole program.
int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is constructed, so this has to be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
