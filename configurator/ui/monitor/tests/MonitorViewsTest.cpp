#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/panes/StatusPane.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/tests/StandInServices.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "configurator/ui/monitor/TRVLogTableModel.h"
#include "configurator/ui/monitor/TRVLogViewController.h"
#include "configurator/ui/monitor/TRVLogsViewController.h"
#include "configurator/ui/monitor/TRVStatusViewController.h"
#include "logd/LogNotification.h"
#include "logd/PFRecorddService.h"
#include "model/logdb/LogWriter.h"
#include "model/logdb/TVSQLite.h"
#include "model/logs/TRVLog.h"
#include "model/state/Preferences.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "protocols/PFHelperProtocol.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimeZone>
#include <netdb.h>
#include <thread>

namespace {

// The records differ in their time alone, so the tests tell rows apart by epoch. Destination port
// 22 is the value thousandNewestOfToday looks for in the table.
LogRecordInfo record(double epoch)
{
    LogRecordInfo r;
    r.epoch = epoch;
    r.uid = 501;
    r.rule = "12.tarvo.inbound.3/";
    r.action = "block";
    r.direction = "in";
    r.interface = "en0";
    r.srcip = "192.0.2.7";
    r.srcport = 51000;
    r.dstip = "198.51.100.2";
    r.dstport = 22;
    r.proto = "tcp";
    r.ipver = 4;
    return r;
}

// Rows written by the daemon's own writer into the current root.
void writeRecords(const QList<double> &epochs)
{
    // Also called on a database that already has rows: countAndRowsTellOfOneLog adds a third to
    // its first two this way.
    TVSQLite().prepareTables();
    LogWriter writer(LogWriter::Options{});
    std::thread thread([&] { writer.run(); });
    for (double epoch : epochs)
        writer.enqueue(record(epoch));
    // The queue is drained before the writer is stopped, so that the rows are in the database when
    // the caller goes on to query it.
    writer.waitUntilIdle(std::chrono::seconds(60));
    writer.stop();
    // The thread uses the local writer by reference, and a std::thread destroyed while still
    // joinable ends the program.
    thread.join();
}

// Runs the event loop while it waits, so answers queued to this thread can arrive. Gives up after
// ten seconds and returns false.
bool waitWithEvents(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 10000);
}

// Keeps the model's row order, so a comparison checks the order, newest first, along with the
// contents.
QList<double> shownEpochs(const TRVLogsViewController &view)
{
    QList<double> epochs;
    for (const auto &log : view.model()->records())
        epochs.append(log->epoch);
    return epochs;
}

// A lookup the test never answers until it ends it.
class SilentQuery : public HostNameQueryLog {
public:
    static std::shared_ptr<SilentQuery> make(const QByteArray &address, const QString &ip, const QString &kind)
    {
        return std::shared_ptr<SilentQuery>(new SilentQuery(address, ip, kind));
    }
    // Ends the lookup without a name, as for a host the resolver does not know.
    void finish() { end({}, ResolverDomain::Netdb, EAI_NONAME); }

protected:
    using HostNameQueryLog::HostNameQueryLog;
    // Starts nothing, so the lookup stays open and only the record's own time-out can make the row
    // ready for another.
    void resolve() override {}
};

// Compares the text too, so that some other tip on screen does not count.
bool bootScriptsTipShown()
{
    const TRVPopoverViewController *tip = TipService::currentTipPopover();
    return tip && tip->isVisible() && tip->text == TipService::tipText(StatusPane::kBootScriptsTipKey);
}

// The logging daemon as a user who is not an administrator meets it: its
// version, and for everything else the daemon's refusal.
std::unique_ptr<startuptest::RecorddServer> refusingDaemon()
{
    auto daemon = std::make_unique<startuptest::RecorddServer>(kRecorddMachServiceName, QStringLiteral("2.6"));
    // The filter returns the refusal's text; an empty string lets the request through, here the
    // version request alone.
    daemon->setRequestFilter([](const QString &selector) {
        return selector == QLatin1String("getVersionWithReply:")
                   ? QString()
                   : QStringLiteral("user 1002 is neither root nor an administrator");
    });
    return daemon;
}

using startuptest::releaseDaemonConnection;

// Returns once the daemon has answered every request the configurator sent
// before and the answers reached the main thread: one connection answers
// in order.
bool daemonAnsweredAll()
{
    // Shared with the replies, so one that comes after the wait has timed out still finds the flag
    // alive.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    const auto proxy = pfRecorddHelper().proxy();
    if (!proxy)
        return false;
    // The reply is passed on through the main queue, where it lines up behind answers queued
    // earlier; once the flag is set, those have run as well.
    proxy->getVersionWithReply([answered](QString) {
        DispatchQueue::main().async([answered] { *answered = true; });
    });
    return QTest::qWaitFor([&] { return answered->load(); }, 10000);
}

// Answers the two status requests at once: PF is enabled, and the boot job's text is jobReply. The
// default "-\n" makes the page say loaded and an empty string not loaded, which is how
// statusLinesAndTip switches between the two.
class PFOnlyHelper : public PFHelperProtocol {
public:
    void pfIsEnabledWithReply(BoolReply reply) override { reply(true); }
    void launchdItemStatusWithItem(QString, TextReply reply) override { reply(jobReply); }
    QString jobReply = QStringLiteral("-\n");
};

} // namespace

class MonitorViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestRoot> root;
    // Declared after root and so destroyed before it, since the daemon's database lies in the
    // root.
    std::unique_ptr<LogNotification> daemon;
    QDateTime now;
    double N = 0;   // now in seconds
    double S = 0;   // the start of today

private slots:
    void init()
    {
        root = std::make_unique<TestRoot>();
        root->makeDir(QStringLiteral("/var/log"));
        // Noon puts the start of the day 43200 seconds back, as Helsinki changes no clocks on this
        // date. Rows up to 1500 seconds old therefore all belong to today.
        now = QDateTime(QDate(2024, 3, 15), QTime(12, 0), Qt::LocalTime);
        N = double(now.toSecsSinceEpoch());
        S = double(QDate(2024, 3, 15).startOfDay().toSecsSinceEpoch());
        // Reads the member at each call, so the presets count back from the fixed noon and not
        // from the real time.
        LogsViewQuery::clock() = [this] { return now; };
        // No daemon unless a test starts one.
        setRecorddProxySource([](RecorddErrorHandler) { return std::shared_ptr<PFRecorddHelperProtocol>(); });
    }
    // The daemon's own services in this process, over the root's database:
    // the views reach its configurator service as they reach pfrecordd.
    void startDaemon()
    {
        daemon = std::make_unique<LogNotification>(LogNotification::Options{logDatabasePath()});
        // The peer is this test process itself, so the check is replaced by one that accepts it,
        // before the listeners start and the first connection can arrive.
        for (const LogServiceInfo &info : kLogServices)
            daemon->service(info.kind).setPeerCheck([](const XPCConnection &) { return true; });
        daemon->startListeners();
        // An empty source takes the place of the one from init that gave no proxy, so the views
        // now connect to the listeners.
        setRecorddProxySource({});
    }
    void cleanup()
    {
        LogsViewQuery::clock() = [] { return QDateTime::currentDateTime(); };
        // The connection goes before the daemon it leads to, and the root goes last because the
        // database lies in it.
        releaseDaemonConnection();
        daemon.reset();
        setRecorddProxySource({});
        setHelperProxySource({});
        // A failed check returns from its test at once, so statusLinesAndTip may not have reached
        // its own clear.
        shownPane().clear();
        root.reset();
    }

    void presetsAndCustomRange()
    {
        // The rows sit on the edges of the ranges. A is ten seconds old, B is midnight exactly, C
        // is one second inside seven days and D is exactly seven days, 604800 seconds, old; the
        // fifth lies 100 seconds in the future. The lower end is left out of a range, so today
        // gives A alone and seven days gives A, B and C but not D.
        const double A = N - 10, B = S, C = N - 604799, D = N - 604800;
        writeRecords({A, B, C, D, N + 100});
        startDaemon();
        TRVLogsViewController view;
        // Set up before the load so that the first answer is counted; from here each answered
        // query raises the count by one.
        QSignalSpy replaced(&view, &TRVLogsViewController::rowsReplaced);
        view.viewDidLoad();
        QVERIFY(waitWithEvents([&] { return replaced.count() == 1; }));
        QCOMPARE(shownEpochs(view), (QList<double>{A}));   // a row at midnight is not "today"
        QCOMPARE(view.datePickerTo->dateTime(), now);
        QCOMPARE(double(view.datePickerFrom->dateTime().toSecsSinceEpoch()), S);
        // isHidden tells of an explicit hide, so it works although the view is never shown;
        // isVisible would be false for each of its controls.
        QVERIFY(view.queryBtn->isHidden());

        view.selectPopup(LogsViewQuery::LastSevenDays);
        QVERIFY(waitWithEvents([&] { return replaced.count() == 2; }));
        QCOMPARE(shownEpochs(view), (QList<double>{A, B, C}));

        // Custom: the controls show, the rows stay until the button.
        view.selectPopup(LogsViewQuery::Custom);
        QVERIFY(!view.queryBtn->isHidden() && !view.datePickerFrom->isHidden() && !view.labelTo->isHidden());
        // Had the choice of Custom sent a query, its answer would be here after this wait, so the
        // unchanged count below means that none was sent.
        QVERIFY(daemonAnsweredAll());
        QCOMPARE(replaced.count(), 2);
        QCOMPARE(shownEpochs(view), (QList<double>{A, B, C}));
        // One second before D, because the lower end itself is left out. The upper end is still
        // now, which keeps the future row away.
        view.datePickerFrom->setDateTime(QDateTime::fromSecsSinceEpoch(qint64(D - 1)));
        view.queryBtn->click();
        QVERIFY(waitWithEvents([&] { return replaced.count() == 3; }));
        QCOMPARE(shownEpochs(view), (QList<double>{A, B, C, D}));
        // With both ends equal the range holds nothing, and the answer still replaces the rows,
        // with none.
        view.datePickerFrom->setDateTime(view.datePickerTo->dateTime());
        view.queryBtn->click();
        QVERIFY(waitWithEvents([&] { return replaced.count() == 4; }));
        QVERIFY(shownEpochs(view).isEmpty());

        view.selectPopup(LogsViewQuery::Today);
        QVERIFY(view.queryBtn->isHidden());
        QVERIFY(waitWithEvents([&] { return replaced.count() == 5; }));
        QCOMPARE(shownEpochs(view), (QList<double>{A}));
    }

    void thousandNewestOfToday()
    {
        QList<double> epochs;
        for (int i = 1; i <= 1500; ++i)
            epochs.append(N - i);
        writeRecords(epochs);
        startDaemon();
        TRVLogsViewController view;
        view.viewDidLoad();
        // Of the rows N - 1 to N - 1500 the view takes the newest thousand, so the last one shown
        // is N - 1000.
        QVERIFY(waitWithEvents([&] { return view.model()->rowCount() == 1000; }));
        QCOMPARE(view.model()->records().first()->epoch, N - 1);
        QCOMPARE(view.model()->records().last()->epoch, N - 1000);
        QCOMPARE(view.model()->data(view.model()->index(0, TRVLogTableModel::DestinationPort), Qt::DisplayRole),
                 QVariant(QStringLiteral("22")));
    }

    void readsOffTheMainThreadAndKeepsOnlyTheNewest()
    {
        const double A = N - 10, B = S, C = N - 604799;
        writeRecords({A, B, C});
        startDaemon();
        TRVLogsViewController view;
        QSignalSpy replaced(&view, &TRVLogsViewController::rowsReplaced);
        view.viewDidLoad();
        QVERIFY(waitWithEvents([&] { return replaced.count() == 1; }));

        // The daemon's reads wait; both requests reach it meanwhile.
        daemon->viewerQueryQueue().suspend();
        view.selectPopup(LogsViewQuery::Today);
        // The later choice is the one with three rows. Today would show A alone again, which could
        // not be told from the rows already there.
        view.selectPopup(LogsViewQuery::LastSevenDays);
        // The window goes on: its own events run, the old rows stay.
        bool ticked = false;
        QTimer::singleShot(0, &view, [&] { ticked = true; });
        QVERIFY(waitWithEvents([&] { return ticked; }));
        // Still the rows of the first load, since neither waiting choice has been answered.
        QCOMPARE(shownEpochs(view), (QList<double>{A}));
        daemon->viewerQueryQueue().resume();
        QVERIFY(waitWithEvents([&] { return replaced.count() == 2; }));
        QCOMPARE(shownEpochs(view), (QList<double>{A, B, C}));
        // The older choice, answered first, never arrives.
        QVERIFY(daemonAnsweredAll());
        // Checked once the daemon has nothing left to send; an accepted answer to the older choice
        // would have made it 3.
        QCOMPARE(replaced.count(), 2);
    }

    void doubleClicksLookUpOncePerTimeOut()
    {
        writeRecords({N - 10});
        startDaemon();
        // Lives outside the view's block, so the lookups can still be ended after the view is
        // gone.
        QList<std::shared_ptr<SilentQuery>> made;
        {
            TRVLogsViewController view;
            // A copy, so the short time-out and the counting factory stay out of the environment
            // the view came with.
            auto environment = std::make_shared<TRVLog::Environment>(*view.query().logEnvironment());
            environment->lookupTimeout = std::chrono::milliseconds(50);
            environment->lookupFactory = [&](const QByteArray &a, const QString &ip, const QString &kind) {
                made.append(SilentQuery::make(a, ip, kind));
                return made.last();
            };
            view.query().setLogEnvironment(environment);
            view.viewDidLoad();
            QVERIFY(waitWithEvents([&] { return view.model()->rowCount() == 1; }));
            view.tableView->selectRow(0);
            view.doubleClickTableView();
            view.doubleClickTableView();
            // The first double click looks up both addresses; the second finds the record already
            // marked and adds nothing.
            QCOMPARE(made.size(), 2);   // source and destination, once
            const auto record = view.model()->records().first();
            // The time-out takes the mark off although no lookup has answered, so the next double
            // click makes two more, four in all.
            QVERIFY(waitWithEvents([&] { return !record->hasBeenReversed; }));
            view.doubleClickTableView();
            QCOMPARE(made.size(), 4);
        }
        // The silent lookups are ended only now, so their end comes with no view left to receive
        // it.
        for (const auto &q : made)
            q->finish();
    }

    // The count and the rows come from one daemon and tell of one log: the
    // Update button asks for both; a daemon that refuses, or none at all,
    // leaves neither a number nor rows, and the alert says why.
    void countAndRowsTellOfOneLog()
    {
        writeRecords({N - 30, N - 20});
        startDaemon();
        TRVLogViewController pane;
        pane.resize(900, 600);
        pane.show();
        pane.viewDidLoad();
        // Waits for a moment when the count and the rows both match, whichever of them arrives
        // first.
        auto shows = [&](const QString &count, int rows) {
            return waitWithEvents([&] {
                return pane.field_rowcount->text() == count && pane.logsView()->model()->rowCount() == rows;
            });
        };
        QVERIFY(shows(QStringLiteral("2 rows"), 2));
        QCOMPARE(pane.field_alert->text(), QString());

        // Added to the same database while the daemon serves it; the click on Update brings it
        // into both the count and the rows.
        writeRecords({N - 10});
        QTest::mouseClick(pane.btn_update, Qt::LeftButton);
        QVERIFY(shows(QStringLiteral("3 rows"), 3));
        QCOMPARE(shownEpochs(*pane.logsView()).first(), N - 10);

        // The old connection and daemon go first, so the next request reaches the refusing one,
        // which takes the service name.
        releaseDaemonConnection();
        daemon.reset();
        auto refusing = refusingDaemon();
        QVERIFY(refusing->started());
        const struct {
            const char *what;
            QString alert;
        } unanswered[] = {
            {"refused", QStringLiteral("Only an administrator can read the PF log")},
            {"no daemon", LogDatabasePane::kDaemonWarning},
        };
        // The order of the cases matters: the first meets the refusing daemon and removes it at
        // the end of its pass, so the second finds none. In the second pass that removal has
        // nothing left to do.
        for (const auto &c : unanswered) {
            QTest::mouseClick(pane.btn_update, Qt::LeftButton);
            // Without an answer the field is empty, not "0 rows"; a null QString compares equal to
            // an empty text.
            QVERIFY2(shows(QString(), 0), c.what);
            QVERIFY2(waitWithEvents([&] { return pane.field_alert->text() == c.alert; }), c.what);
            QVERIFY2(pane.field_oldestlog->text().isEmpty() && pane.field_newestlog->text().isEmpty(), c.what);
            releaseDaemonConnection();
            refusing.reset();
        }
    }

    void purgeFieldFollowsTheSettings()
    {
        userDefaults().setObject(QStringLiteral("DoNotShowTipWhenEnablingPurgeLog"), true);
        // Set before the pane is loaded, because loading is what copies the settings into the
        // controls.
        logPurgeRows() = false;
        logPurgeTime() = 3;
        logPurgeUnit() = 1;
        TRVLogViewController pane;
        pane.viewDidLoad();
        QCOMPARE(pane.field_number->text(), QStringLiteral("3"));
        QCOMPARE(pane.popup_time->currentIndex(), 1);
        QVERIFY(pane.field_number->isEnabled() && pane.popup_time->isEnabled());

        // Typing is checked as it goes.
        pane.field_number->selectAll();
        // The keys replace the selected text one at a time. "3" and "36" are in range and are
        // stored as they come; "367" is above 366, so the last key is refused and both the field
        // and the setting stay at 36.
        QTest::keyClicks(pane.field_number, QStringLiteral("367"));
        QCOMPARE(pane.field_number->text(), QStringLiteral("36"));
        QCOMPARE(logPurgeTime(), 36);
        // Erasing leaves the setting alone and shows it again on leaving.
        pane.field_number->selectAll();
        QTest::keyClick(pane.field_number, Qt::Key_Backspace);
        QCOMPARE(pane.field_number->text(), QString());
        QCOMPARE(logPurgeTime(), 36);
        // Emitted by hand, since the pane is not shown and its field has no focus to lose.
        emit pane.field_number->editingFinished();
        QCOMPARE(pane.field_number->text(), QStringLiteral("36"));

        // With logPurgeRows true the number and the unit are locked; the second click takes back
        // both the setting and the lock.
        pane.btn_deleteRows->click();
        QVERIFY(logPurgeRows());
        QVERIFY(!pane.field_number->isEnabled() && !pane.popup_time->isEnabled());
        pane.btn_deleteRows->click();
        QVERIFY(!logPurgeRows());
        QVERIFY(pane.field_number->isEnabled() && pane.popup_time->isEnabled());
        pane.selectTimePopup(0);
        QCOMPARE(logPurgeUnit(), 0);

    }

    void statusLinesAndTip()
    {
        auto helper = std::make_shared<PFOnlyHelper>();
        setHelperProxySource([helper](HelperErrorHandler) { return helper; });
        userDefaults().removeObject(StatusPane::kBootScriptsTipKey);
        // Empty files are enough here, since the page goes by whether they are there.
        for (const QString &path : {StatusPane::bootJobPlistPath(), StatusPane::bootScriptPath()}) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        {
            // Made, then shown, as the window makes its panes.
            auto pane = std::make_shared<TRVStatusViewController>();
            pane->viewDidLoad();
            pane->show();
            QVERIFY(waitWithEvents([&] { return pane->label_pfstatus->text() == QLatin1String("macOS PF packet filter is enabled"); }));
            QVERIFY(waitWithEvents([&] { return pane->label_bootscriptstatus->text() == QLatin1String("PF startup launchd job loaded"); }));
            QCOMPARE(pane->label_bootscriptinstalled->text(), QStringLiteral("PF startup scripts installed"));
            QVERIFY(pane->bootScriptsAreInstalled);
            // Installed: only the removal can act.
            QVERIFY(!pane->btn_installBootScripts->isEnabled() && pane->btn_uninstallBootScripts->isEnabled());
            QCOMPARE(pane->led_bootscriptinstalled->property("good"), QVariant(true));
            QCOMPARE(pane->label_pfrecordd->text(), QStringLiteral("PF logger daemon is not running"));
            QVERIFY(!bootScriptsTipShown());
            // The helper's PF reports reach the shown pane.
            shownPane().set(pane);
            // The helper goes on saying that PF is enabled, so the disabled line can come only
            // from this report.
            refreshPFStatusViews(false);
            QVERIFY(waitWithEvents([&] { return pane->label_pfstatus->text() == QLatin1String("macOS PF packet filter is disabled"); }));
            QCOMPARE(pane->led_pfstatus->property("good"), QVariant(false));
            shownPane().clear();
        }
        QFile::remove(StatusPane::bootScriptPath());
        // The script is gone and the plist stays, and from now on the helper's empty reply stands
        // for a job that is not loaded.
        helper->jobReply = QString();
        TRVStatusViewController pane;
        pane.viewDidLoad();
        // The tip waits for its pane to show.
        QTest::qWait(50);
        // viewDidLoad has already asked for the tip, so without the wait for its pane it could
        // have come up in these 50 milliseconds.
        QVERIFY(!bootScriptsTipShown());
        pane.show();
        // Needs no wait, because viewDidLoad reads the files on the spot.
        QCOMPARE(pane.label_bootscriptinstalled->text(), QStringLiteral("Shell script not installed. "));
        QVERIFY(!pane.bootScriptsAreInstalled);
        // Half installed: both can act; nothing installed: only the install.
        QVERIFY(pane.btn_installBootScripts->isEnabled() && pane.btn_uninstallBootScripts->isEnabled());
        QFile::remove(StatusPane::bootJobPlistPath());
        // Rereads the files alone; the page does not notice the removal by itself.
        pane.refreshBootScriptsInstalled();
        QVERIFY(pane.btn_installBootScripts->isEnabled() && !pane.btn_uninstallBootScripts->isEnabled());
        QVERIFY(waitWithEvents([&] { return pane.label_bootscriptstatus->text() == QLatin1String("PF startup launchd job not loaded"); }));
        QVERIFY(waitWithEvents([] { return bootScriptsTipShown(); }));
    }
};

TARVO_TEST_PROGRAM(MonitorViewsTest)
{
    // A fixed time zone, and user defaults in a private home.
    qputenv("TZ", "Europe/Helsinki");
    // Declared before the application and the test, so the directory is removed after both are
    // gone. HOME is set before either of them is made.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    MonitorViewsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MonitorViewsTest.moc"
