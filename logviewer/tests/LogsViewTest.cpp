// The logs window and table against the daemon's services in this process.
#include "ViewerFixture.h"

#include "logviewer/LiveRecord.h"
#include "logviewer/LogsModel.h"
#include "logviewer/PFLVHelper.h"
#include "logviewer/TRVExclusionsViewController.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/TRVStartup.h"
#include "model/TextUtilities.h"
#include "model/logdb/LogDatabase.h"
#include "model/logdb/LogQueries.h"
#include "model/logdb/TVSQLite.h"
#include "model/logs/TRVLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PostAsUser.h"
#include "platform/system/TRVSystemUser.h"
#include "platform/system/Workspace.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/tests/RowClicks.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTableWidget>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <bit>
#include <cstdio>
#include <cstdlib>

namespace {

// Makes the dictionary form of a record in the test itself, so that it can be handed to the helper
// or to liveRecordToRow without a daemon sending it.
QVariantMap pushed(double epoch, const QString &src = QStringLiteral("192.0.2.7"))
{
    return logRecordDictionary(logRecord(epoch, src.toStdString()));
}

// Opens the real logs window on the context and daemon services that ViewerServices sets up.
// Answers and pushes arrive through the event loop, so tests act, wait with waitUntil for the
// state they expect, and then compare.
class LogsView : public ViewerServices {
protected:
    // The logs window as start-up opens it.
    TRVLogsWindowController *openLogsWindow()
    {
        // The window is registered under "logs", the key under which the start-up tests find it,
        // before windowDidLoad runs. Tests that close the window look for this key to be gone.
        auto *window = new TRVLogsWindowController(*context);
        context->registerWindow(QStringLiteral("logs"), window);
        window->windowDidLoad();
        window->show();
        return window;
    }
    // Reads one text field of each record straight from the model, newest first in these tests.
    // The proxy is passed over, so a sort or filter in the table does not change the result.
    static QStringList column(const TRVLogsViewController *view, QString TRVLog::*field)
    {
        QStringList values;
        for (const auto &log : view->model()->logs())
            values << (*log).*field;
        return values;
    }
    // Returns the epochs as doubles rather than as shown text, so order and value can be compared
    // exactly.
    static QList<double> epochs(const TRVLogsViewController *view)
    {
        QList<double> values;
        for (const auto &log : view->model()->logs())
            values << log->epoch;
        return values;
    }
    // Rows are counted in the proxy, that is, as the table shows them. The old selection is
    // cleared first, so afterwards just the given rows are selected, each over its full width.
    void select(TRVLogsViewController *view, std::initializer_list<int> rows)
    {
        view->table()->clearSelection();
        for (int row : rows)
            view->table()->selectionModel()->select(view->proxy()->index(row, 0),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

} // namespace

TEST(LiveRecords, RowsOfPushedRecords)
{
    // A fixed zone one hour ahead of UTC without summer time keeps the expected dates the same on
    // each machine: 1700000000 is 22:13:20 UTC and reads 23:13:20 here. The C library takes up the
    // change at tzset.
    setenv("TZ", "CET-1", 1);
    tzset();
    QVariantMap whole = logRecordDictionary(logRecord(1700000000));
    // As a signed 32-bit number this is 4294967294 - 4294967296 = -2, the text the row must carry.
    whole["UID"] = qlonglong(4294967294LL);
    // PF's "no local user": as the database's rows give it, no text.
    QVariantMap noUser = logRecordDictionary(logRecord(1700000000.125));
    noUser["UID"] = qlonglong(2147483647LL);
    // An eighth of a second has an exact binary form, so the expected text "1700000000.125"
    // involves no rounding.
    QVariantMap fractional = logRecordDictionary(logRecord(1700000000.125));
    QVariantMap missing = whole;
    missing.remove("RULE");
    QVariantMap other = whole;
    // PROTO is normally a text such as "tcp". A number in its place tests that the kind of the
    // value is checked, not just its presence.
    other["PROTO"] = qlonglong(6);
    const struct {
        const char *what;
        QVariantMap record;
        QVariantMap expected;
    } cases[] = {
        {"whole epoch", whole,
         {{"epoch", "1700000000.0"}, {"date", "2023/11/14 23:13:20"}, {"uid", "-2"},
          {"rule", "12.tarvo.inbound.3/"}, {"action", "block"}, {"direction", "in"}, {"interface", "en0"},
          {"srcip", "192.0.2.7"}, {"srcport", "51000"}, {"dstip", "198.51.100.2"}, {"dstport", "22"}, {"proto", "tcp"}}},
        {"fractional epoch", fractional,
         {{"epoch", "1700000000.125"}, {"date", "2023/11/14 23:13:20"}, {"uid", "501"},
          {"rule", "12.tarvo.inbound.3/"}, {"action", "block"}, {"direction", "in"}, {"interface", "en0"},
          {"srcip", "192.0.2.7"}, {"srcport", "51000"}, {"dstip", "198.51.100.2"}, {"dstport", "22"}, {"proto", "tcp"}}},
        {"no local user", noUser,
         {{"epoch", "1700000000.125"}, {"date", "2023/11/14 23:13:20"}, {"uid", ""},
          {"rule", "12.tarvo.inbound.3/"}, {"action", "block"}, {"direction", "in"}, {"interface", "en0"},
          {"srcip", "192.0.2.7"}, {"srcport", "51000"}, {"dstip", "198.51.100.2"}, {"dstport", "22"}, {"proto", "tcp"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole maps are compared, so a key too many in the row fails as well as a wrong or
        // missing one.
        EXPECT_EQ(liveRecordToRow(c.record), c.expected);
    }
    // A text missing or of another kind is left out of the row.
    EXPECT_FALSE(liveRecordToRow(missing).contains("rule"));
    EXPECT_FALSE(liveRecordToRow(other).contains("proto"));
    // One bad field does not cost the row its other fields.
    EXPECT_EQ(liveRecordToRow(other).value("rule"), "12.tarvo.inbound.3/");

    // The text must read back as the same double, including values such as 0.1 and 0.3 that have
    // no exact binary form, and one as small as 1e-7.
    for (double epoch : {0.0, 1.0, 1700000000.0, 1700000000.1, 1765785599.999999, 0.3, 1e-7})
        EXPECT_EQ(epochText(epoch).toDouble(), epoch) << epochText(epoch).toStdString();
    // A whole number of seconds keeps its ".0", as in the row expected for the whole epoch above.
    EXPECT_EQ(epochText(1700000000.0), "1700000000.0");
    // The zone belongs to the process and would otherwise shift the dates of the tests that
    // follow.
    unsetenv("TZ");
    tzset();
}

TEST(LiveRecords, OnlyWholeRecordsOfTheirKindsAreTaken)
{
    // The starting point must itself be accepted. If it were not, each broken variant below would
    // be refused for the wrong reason.
    const QVariantMap good = logRecordDictionary(logRecord(1700000000.5));
    ASSERT_TRUE(liveRecordFields(good));
    EXPECT_EQ(liveRecordFields(good)->dstport, 22);
    // Each case spoils one key of a good record. Kinds are strict: EPOCH must be a double, so even
    // the integer 1700000000 is refused. Numbers must fit their field: 4294967296, 65536 and 256
    // are each one above the largest value allowed.
    const struct {
        const char *key;
        QVariant value;   // invalid: the key is missing
    } broken[] = {
        {"EPOCH", QVariant()},         {"EPOCH", QStringLiteral("1700000000")}, {"EPOCH", qlonglong(1700000000)},
        {"UID", qlonglong(-1)},        {"UID", qlonglong(4294967296LL)},        {"SRCPORT", qlonglong(65536)},
        {"DSTPORT", QStringLiteral("22")}, {"IPVER", qlonglong(256)},           {"SRCIP", qlonglong(1)},
        {"DIRECTION", QVariant()},     {"PROTO", QVariantList()},
    };
    for (const auto &b : broken) {
        SCOPED_TRACE(b.key);
        // A fresh copy for each case, so that the damage of one does not carry over to the next.
        QVariantMap record = good;
        if (b.value.isValid())
            record[b.key] = b.value;
        else
            record.remove(b.key);
        EXPECT_FALSE(liveRecordFields(record));
    }
    // The other side of the limits: the largest user number, port and version that still fit are
    // accepted, so the range checks include their upper ends.
    QVariantMap widest = good;
    widest["UID"] = qlonglong(4294967295LL);
    widest["SRCPORT"] = qlonglong(65535);
    widest["IPVER"] = qlonglong(255);
    EXPECT_TRUE(liveRecordFields(widest));
}

TEST(LogsMode, PopupItems)
{
    // The first three items each carry a preset number equal to their index. The fourth has none,
    // because its range comes from the two date pickers, as RangesAndOverlappingReloads shows with
    // selectPopup(3).
    EXPECT_EQ(modeForIndex(0), (LogsMode{"PF Realtime Log", true, 0}));
    EXPECT_EQ(modeForIndex(1), (LogsMode{"PF Log", true, 1}));
    EXPECT_EQ(modeForIndex(2), (LogsMode{"PF Log", true, 2}));
    EXPECT_EQ(modeForIndex(3), (LogsMode{"PF Log", false, std::nullopt}));
}

TEST(LaunchGate, OnlyTarvoStartsTheViewer)
{
    // Each case starts the built program as a process of its own, with a scratch root and home, so
    // neither a daemon on this machine nor the user's settings take part.
    TestRoot root;
    QTemporaryDir home;
    // The argument must be exactly one and match in case: "tarvo" with a second argument is
    // refused, and so is "Tarvo". A refusal ends with status 0, a missing daemon with 1.
    const struct {
        QStringList arguments;
        int status;
        const char *said;
    } cases[] = {
        {{}, 0, "cannot start PF Log Viewer manually, please use Tarvo app"},
        {{"tarvo", "x"}, 0, "cannot start PF Log Viewer manually, please use Tarvo app"},
        {{"Tarvo"}, 0, "cannot start PF Log Viewer manually, please use Tarvo app"},
        // Started, but no daemon runs in this root: the warning, then status 1.
        {{"tarvo"}, 1, "Warning: Can't start PF Log Viewer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARVO_ROOT", root.path());
        env.insert("HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The alert's words are looked for on standard error below, so the log has to go there.
        env.insert("TARVO_LOG_STDERR", "1");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(LOGVIEWER_EXECUTABLE), c.arguments);
        ASSERT_TRUE(p.waitForFinished(60000));
        // Checked before the code, because an exit code means nothing for a process that crashed.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status);
        const QByteArray out = p.readAllStandardOutput();
        const QByteArray err = p.readAllStandardError();
        // run() prints this line before it acts on the refused argument, so it is expected in the
        // refused cases too.
        EXPECT_TRUE(out.startsWith("Starting PF Log Viewer...\n")) << out.toStdString();
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
        // Holds in both directions: the connection notice must be there with status 1 and must be
        // absent with status 0, where the program ends before it looks for the daemon.
        EXPECT_EQ(err.contains("PF Log Viewer is unable to connect to pfrecordd."), c.status == 1);
    }
}

TEST_F(LogsView, DaemonDownClosesTheWindowThenWarnsAndEnds)
{
    // Replaces the fixture's context by one that asks for a service name under which nothing
    // answers.
    context = makeContext(QStringLiteral("tarvoapp.pflogviewer.absent"));
    TRVAlert shown;
    QStringList windowsWhenWarned;
    const AlertPresenter before = alertPresenter();
    alertPresenter() = [&](TRVAlert &alert) {
        shown = alert;
        // Taken at the moment of the warning: looking at the windows after the wait could not tell
        // whether they closed before the alert or after it.
        windowsWhenWarned = context->windowKeys();
        return 0;
    };
    int status = -1;
    TRVStartup startup;
    // Start-up ends the program through this hook. Storing the status instead keeps the test
    // process running, and -1 marks that the hook has not been called.
    startup.exitApplication = [&](int s) { status = s; };
    startup.start(*context);
    // The window is there as soon as start returns. The failure is noticed later, when the event
    // loop runs, and closes the window then.
    EXPECT_TRUE(context->window("logs"));
    ASSERT_TRUE(waitUntil([&] { return status != -1; }));
    alertPresenter() = before;
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(windowsWhenWarned.isEmpty());
    EXPECT_EQ(shown.message, "Warning: Can't start PF Log Viewer");
    EXPECT_EQ(shown.iconName, "tarvo");
    const QStringList lines = shown.informativeText.split('\n');
    // The lines are checked by position below, so their number comes first: with fewer than 15,
    // index 14 would lie outside the list.
    ASSERT_EQ(lines.size(), 15);
    EXPECT_EQ(lines[0], "PF Log Viewer is unable to connect to pfrecordd. This usually happens when pfrecordd is not "
                        "running or not up to date.");
    EXPECT_EQ(lines[7], "- Click 'Install Boot Scripts'  ");
    EXPECT_EQ(lines[13], "Error:");
    EXPECT_TRUE(lines[14].contains("tarvoapp.pflogviewer.absent")) << lines[14].toStdString();
    // The setting belongs to the application object, which the later tests of this process share.
    qApp->setQuitOnLastWindowClosed(true);

    // A user who is not an administrator reads what they can do, and no
    // connection error meant for a developer.
    const QString plain = daemonUnreachableAlert(QStringLiteral("Couldn't communicate with a helper application."),
                                                 false)
                              .informativeText;
    EXPECT_TRUE(plain.contains("Only an administrator of this computer can install or update it. Ask one to open "
                               "Tarvo"))
        << plain.toStdString();
    // Neither the connection's own words, passed in above, nor the installing steps may reach this
    // reader.
    for (const char *developers : {"Error:", "communicate", "To install Tarvo Boot Scripts:"})
        EXPECT_FALSE(plain.contains(developers)) << developers;
}

TEST_F(LogsView, StartUpAsksTheDaemonOnceAndShowsTodaysNewestRows)
{
    std::vector<LogRecordInfo> records;
    for (int i = 0; i < 8; ++i)
        records.push_back(logRecord(secondsAgo(60 - i), "192.0.2." + std::to_string(10 + i)));
    records.push_back(logRecord(startOfTodayEpoch() - 3600, "192.0.2.99"));   // yesterday
    write(records);

    TRVStartup startup;
    // Stays -1 unless start-up tries to end the program; the last lines of the test rely on that.
    int status = -1;
    startup.exitApplication = [&](int s) { status = s; };
    startup.start(*context);
    auto *window = static_cast<TRVLogsWindowController *>(context->window("logs"));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "PF Realtime Log");
    // Its start width is more than the test screen has: it starts within it, frame included.
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->frameGeometry()));
    EXPECT_TRUE(window->pickerFrom()->isHidden() && window->queryButton()->isHidden());
    EXPECT_EQ(window->pickerFrom()->dateTime().toSecsSinceEpoch(), qint64(startOfTodayEpoch()));
    TRVLogsViewController *view = window->logsView();
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 5; }));
    EXPECT_EQ(column(view, &TRVLog::srcip),
              QStringList({"192.0.2.17", "192.0.2.16", "192.0.2.15", "192.0.2.14", "192.0.2.13"}));
    // The version line comes with an answer of the daemon. Pending events are run before the lines
    // are counted, so that a second request's line would be seen too.
    ASSERT_TRUE(waitUntil([&] { return printed().count() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(printed().filter("Runtime pfrecordd version: ").size(), 1);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(pushOn());
}

TEST_F(LogsView, LiveRowsArriveInOrderAndTheTableKeepsTheNewestThousand)
{
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    // The daemon must be sending live records before the first one is handed to it, or the early
    // ones could be missed.
    ASSERT_TRUE(waitUntil([] { return pushOn(); }));
    const double base = secondsAgo(0);
    // Sent oldest first, one millisecond apart, and exactly as many as the table holds.
    for (int i = 0; i < 1000; ++i)
        services->sendDistributedNotificationLog(logRecord(base + i * 0.001));
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 1000; })) << view->model()->rowCount();
    // Newest first: row 0 holds the record sent as i = 999 and row 999 the one sent as i = 0. The
    // check repeats the sender's sum, so the doubles must agree exactly.
    const QList<double> seen = epochs(view);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], base + (999 - i) * 0.001) << "row " << i;

    // The 1001st drops the oldest.
    view->insertLiveRow(liveRecordToRow(pushed(base + 5)));
    // The count stays at 1000. The record at base has left, so the last row is now the one at base
    // + 0.001.
    EXPECT_EQ(view->model()->rowCount(), 1000);
    EXPECT_EQ(epochs(view).first(), base + 5);
    EXPECT_EQ(epochs(view).last(), base + 0.001);
}

// A record without a local user (PF's 2147483647) and one of the home
// platform's nobody (4294967294, stored as -2) read the same in the User
// column whether they came live or from the database.
TEST_F(LogsView, TheUserColumnReadsAlikeForLiveAndStoredRows)
{
    const double t = secondsAgo(60);
    LogRecordInfo noUser = logRecord(t, "192.0.2.1");
    noUser.uid = 2147483647u;
    LogRecordInfo nobody = logRecord(t + 1, "192.0.2.2");
    nobody.uid = 4294967294u;
    LogRecordInfo account = logRecord(t + 2, "192.0.2.3");
    account.uid = 0;
    write({noUser, nobody, account});
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    // Waits for both the stored rows and the push. The live records are sent after that, so they
    // land above the stored ones and the pairs below come out in a known order.
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 3 && pushOn(); }));
    // The same records, pushed as they are logged.
    for (const LogRecordInfo &record : {noUser, nobody, account})
        services->sendDistributedNotificationLog(record);
    // Three stored rows and three live ones: a live record is added even when a stored row with
    // the same content is already shown.
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 6; }));
    QHash<QString, QStringList> users;   // by address: the live row's, then the stored row's
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QString address = view->model()->index(row, LogsModel::Source).data().toString();
        users[address] << view->model()->index(row, LogsModel::User).data().toString();
    }
    // User 0's name is asked of the system instead of being written here, so the test does not
    // depend on what the account is called.
    const QString root = GetuserFromUID::getuser(0);
    EXPECT_EQ(users.value("192.0.2.1"), QStringList({"", ""}));
    EXPECT_EQ(users.value("192.0.2.2"), QStringList({"nobody", "nobody"}));
    EXPECT_EQ(users.value("192.0.2.3"), QStringList({root, root}));
}

// A user the daemon does not serve (one who is not an administrator) reads
// why in the window's status, in words, and again for each period chosen.
TEST_F(LogsView, AReadRefusedToAUserWhoIsNotAnAdministratorIsToldInWords)
{
    RefusingDaemon daemon;
    ASSERT_TRUE(daemon.started);
    context = makeContext(daemon.name);
    TRVLogsWindowController *window = openLogsWindow();
    // The key presses below are meant for a window that is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString refused = QStringLiteral("Only an administrator can read the PF log");
    ASSERT_TRUE(waitUntil([&] { return !window->statusText().isEmpty(); }));
    EXPECT_EQ(window->statusText(), refused);
    for (const int period : {1, 2}) {
        SCOPED_TRACE(period);
        // Empties the line first. Otherwise the text of the previous refusal would end the wait
        // before the new answer had come.
        window->showStatus(QString());
        window->popup()->setFocus();
        // The Down key moves the list from item 0 to 1 and in the second round to 2, so the period
        // is chosen the way a user at the keyboard does it.
        QTest::keyClick(window->popup(), Qt::Key_Down);
        ASSERT_EQ(window->popup()->currentIndex(), period);
        ASSERT_TRUE(waitUntil([&] { return !window->statusText().isEmpty(); }));
        EXPECT_EQ(window->statusText(), refused);
    }
    EXPECT_EQ(window->logsView()->model()->rowCount(), 0);
}

TEST_F(LogsView, MalformedPushesAreDroppedAndCounted)
{
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    QVariantMap noPort = pushed(secondsAgo(2));
    noPort.remove("DSTPORT");
    // The digits are right but the value is a text. The record must be dropped for its kind, not
    // converted.
    QVariantMap textUid = pushed(secondsAgo(2));
    textUid["UID"] = "501";
    context->helper().realTimeLogWithInfo(noPort);
    context->helper().realTimeLogWithInfo(textUid);
    // The good record is handed over last, so its row appearing shows that the two before it did
    // not stop the flow.
    context->helper().realTimeLogWithInfo(pushed(secondsAgo(1), "198.51.100.9"));
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 1; }));
    EXPECT_EQ(column(view, &TRVLog::srcip), QStringList{"198.51.100.9"});
    EXPECT_EQ(context->helper().malformedRecords(), 2);
}

TEST_F(LogsView, RangesAndOverlappingReloads)
{
    const double now = secondsAgo(0);
    // Four ages, chosen so that each range below takes in a known part of them: 3 days falls
    // within the last seven, 8 days just outside, and 20 and 21 days lie together further back.
    write({logRecord(now - 3 * 86400, "192.0.2.3"), logRecord(now - 8 * 86400, "192.0.2.8"),
           logRecord(now - 20 * 86400, "192.0.2.20"), logRecord(now - 21 * 86400, "192.0.2.21")});
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    // The last seven days show excluded addresses too.
    context->addExclusion(TRVExclusion{"ip", "192.0.2.3", "", "", 4});
    window->popup()->setCurrentIndex(2);
    window->selectPopup(2);
    EXPECT_EQ(window->windowTitle(), "PF Log");
    EXPECT_FALSE(view->needrealtime());
    // The one record within seven days is also the one just put on the ignore list, so its row
    // shows that the list is not applied here.
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 1; }));
    EXPECT_EQ(column(view, &TRVLog::srcip), QStringList{"192.0.2.3"});
    EXPECT_TRUE(printed().last().startsWith("query from "));

    // Two loads in a row: only the second one's answer fills the table.
    view->loadLogs(false, now - 22 * 86400, now - 19 * 86400, std::nullopt);
    // This range holds the record of 8 days ago alone, the one before it those of 20 and 21 days.
    // Rows of the earlier load would therefore be recognised by their addresses.
    view->loadLogs(false, now - 9 * 86400, now - 7 * 86400, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() >= 1; }));
    // Give the first answer every chance to arrive as well.
    view->loadLogs(false, now - 9 * 86400, now - 7 * 86400, std::nullopt);
    // A condition that stays false makes this a plain wait of 300 ms with the event loop running,
    // so an answer that comes late can still do its harm before the check.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(column(view, &TRVLog::srcip), QStringList{"192.0.2.8"});

    // The custom range: its controls show, and a reversed range finds nothing.
    window->selectPopup(3);
    EXPECT_FALSE(window->pickerFrom()->isHidden() || window->queryButton()->isHidden());
    // The pickers take whole seconds here. The records lie a day inside both ends of the range, so
    // the lost fraction does not matter.
    window->pickerFrom()->setDateTime(QDateTime::fromSecsSinceEpoch(qint64(now - 22 * 86400)));
    window->pickerTo()->setDateTime(QDateTime::fromSecsSinceEpoch(qint64(now - 19 * 86400)));
    window->clickQuery();
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 2; }));
    EXPECT_EQ(column(view, &TRVLog::srcip), QStringList({"192.0.2.20", "192.0.2.21"}));
    // The start is now later than the end of 19 days ago, which makes the range reversed.
    window->pickerFrom()->setDateTime(QDateTime::fromSecsSinceEpoch(qint64(now)));
    window->clickQuery();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(view->model()->rowCount(), 0);
    window->selectPopup(1);
    EXPECT_TRUE(window->pickerFrom()->isHidden());
}

// The daemon's answer is read as a table: each row shown is the record its
// dictionary makes, every text and the epoch to the bit.
TEST_F(LogsView, EachRowShownIsTheRecordOfTheDaemonsDictionary)
{
    const double now = secondsAgo(0);
    std::vector<LogRecordInfo> records;
    // Each field changes with its own divisor, so the rows mix families, actions, directions and
    // users in many ways. The rule outside ASCII tests the text encoding, and the step of 7.125
    // seconds gives the epochs a fraction.
    for (int i = 0; i < 40; ++i) {
        LogRecordInfo r = logRecord(now - 3600 - i * 7.125, i % 3 ? "192.0.2.7" : "2001:db8::" + std::to_string(i),
                                    uint16_t(i % 5 ? 22 : 443), i % 2 ? "pass" : "block", i % 4 ? "in" : "out");
        r.uid = i % 7 ? 501u : 4294967294u;
        r.rule = i % 6 ? "12.tarvo.inbound.3/" : "règle/é";
        r.srcport = 51000 + i;
        r.ipver = i % 3 ? 4 : 6;
        records.push_back(r);
    }
    write(records);
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    view->loadLogs(false, now - 86400, now, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == int(records.size()); }));

    // The reference is read straight from the database as dictionaries over the same range. Both
    // lists must have the same order, since they are compared index by index.
    const QVariantList answer = LogQueries(logDatabasePath(), true).queryRows(now - 86400, now);
    ASSERT_EQ(answer.size(), qsizetype(records.size()));
    // Gathers the text fields, including those derived from others such as names and icons. The
    // epoch is left out because it is compared by its bits.
    const auto fields = [](const TRVLog &log) {
        return QStringList{log.date, log.uid, log.username, log.usericon, log.rule, log.action, log.direction,
                           log.interface, log.imageActionDirection, log.srcip, log.addresssrcip, log.srcport,
                           log.srcportname, log.dstip, log.addressdstip, log.dstport, log.dstportname, log.proto};
    };
    for (qsizetype i = 0; i < answer.size(); ++i) {
        const auto expected = TRVLog::create(answer[i].toMap(), context->logEnvironment);
        const TRVLog &shown = *view->model()->logs()[size_t(i)];
        EXPECT_EQ(fields(shown), fields(*expected)) << i;
        // Comparing the bits rather than the values allows no rounding on the way from the
        // database to the row.
        EXPECT_EQ(std::bit_cast<quint64>(shown.epoch), std::bit_cast<quint64>(expected->epoch)) << i;
    }
}

TEST_F(LogsView, AFilterIsKeptAcrossReloadsEvenOfEmptyAnswers)
{
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    const QRegularExpression filter(QStringLiteral("192\\.0\\.2"));
    // No record was written in this test, so the load below gets an empty answer, the case in
    // which a restored filter is easily forgotten.
    view->proxy()->setFilterRegularExpression(filter);
    view->loadLogs(true, std::nullopt, std::nullopt, 5);
    // Directly after the call the answer is still on its way and the filter's pattern is empty. It
    // comes back when the answer has been taken in.
    EXPECT_FALSE(view->proxy()->filterRegularExpression().isValid() &&
                 !view->proxy()->filterRegularExpression().pattern().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return view->proxy()->filterRegularExpression() == filter; }));
}

TEST_F(LogsView, CopyBlockListAndIgnoreActions)
{
    const double t = secondsAgo(30);
    // Three records with the same source and different times. They show that copying keeps repeats
    // while the block list does not.
    write({logRecord(t, "192.168.1.20"), logRecord(t + 1, "192.168.1.20"), logRecord(t + 2, "192.168.1.20")});
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 3; }));

    select(view, {0, 1, 2});
    view->copySelectedAddresses(TRVLogsViewController::AddressField::Source);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "192.168.1.20\n192.168.1.20\n192.168.1.20");
    EXPECT_EQ(printed().last(), "copied 3 src addresses");

    // A running configurator hears the addresses, once each.
    DistributedNotificationCenter observer;
    // Collects what a running configurator would hear; a notice without user info is kept as an
    // empty map, so it would still be counted.
    QList<QVariantMap> heard;
    observer.addObserver("addAddressToTarvoBlackList", QString(),
                         [&](const DistributedNotification &n) { heard << n.userInfo.value_or(QVariantMap()); });
    // With the configurator's identifier registered as running, the view posts the addresses to it
    // instead of starting a program.
    ASSERT_TRUE(Workspace::sharedWorkspace().registerRunningApplication("tarvoapp.Tarvo"));
    view->sendAddressesToBlockList(TRVLogsViewController::AddressField::Source);
    ASSERT_TRUE(waitUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard.first().value("addresses").toStringList(), QStringList{"192.168.1.20"});
    EXPECT_EQ(printed().last(), "add 1 addresses to Tarvo Black List...");
    // Takes the registration away again so that the next part goes the other way and starts the
    // bundle.
    Workspace::sharedWorkspace().unregisterRunningApplication();

    // Otherwise the configurator's bundle is started with them.
    QTemporaryDir apps;
    // The layout matters: the viewer's bundle lies in Contents/Resources of the configurator's, so
    // the configurator can be found from the viewer's own path.
    const QString tarvo = apps.path() + "/Tarvo.app";
    QDir().mkpath(tarvo + "/Contents/MacOS");
    QDir().mkpath(tarvo + "/Contents/Resources/PF Log Viewer.app");
    // Names the executable and the identifier, which ties the script written below to this bundle.
    PropertyList::writeFile(tarvo + "/Contents/Info.plist",
                            QVariantMap{{"CFBundleExecutable", "Tarvo"}, {"CFBundleIdentifier", "tarvoapp.Tarvo"}});
    const QString recorded = apps.path() + "/argv";
    QFile script(tarvo + "/Contents/MacOS/Tarvo");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes its arguments one to a line into a temporary file and renames it at the
    // end. The wait below looks for the final name, so it cannot find a half-written file.
    script.write("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + recorded.toUtf8() + ".tmp\"\nmv \"" +
                 recorded.toUtf8() + ".tmp\" \"" + recorded.toUtf8() + "\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ViewerContext::Options options;
    options.defaults = defaults.get();
    options.bundlePath = tarvo + "/Contents/Resources/PF Log Viewer.app";
    // The old context is destroyed before the new one is made, so the two do not exist side by
    // side. The window and view pointers taken from it are replaced below before they are used
    // again.
    context.reset();
    context = std::make_unique<ViewerContext>(options);
    context->print = [](const QString &) {};
    window = openLogsWindow();
    view = window->logsView();
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 3; }));
    // Both rows have the same destination, so the address is passed once. It follows the two words
    // that tell the configurator to stay hidden and what to do.
    select(view, {0, 2});
    view->sendAddressesToBlockList(TRVLogsViewController::AddressField::Destination);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(recorded); }));
    QFile argv(recorded);
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    EXPECT_EQ(argv.readAll(), "doNotShowMainWindowOnStartup\nblacklist\n198.51.100.2\n");

    // The ignore items of the first selected row.
    select(view, {1});
    // The items are made from the first selected row: address and subnet of the source, the same
    // of the destination, then the ports, destination 22 before source 51000.
    view->rebuildIgnoreMenu(view->ignoreMenu());
    QStringList titles;
    for (QAction *a : view->ignoreMenu()->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({"Ignore Address 192.168.1.20", "Ignore Subnet 192.168.1.0/24",
                                   "Ignore Address 198.51.100.2", "Ignore Subnet 198.51.100.0/24", "Ignore Port 22",
                                   "Ignore Port 51000"}));
    view->ignoreMenu()->actions()[1]->trigger();
    ASSERT_EQ(context->exclusions().size(), 1);
    EXPECT_EQ(context->exclusions().first(),
              (TRVExclusion{"cidr", "192.168.1.0/24", "192.168.1.0", "192.168.1.255", 4}));
    // The real-time table reloads without the ignored rows.
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 0; }));
    // Without a selected row there is nothing to ignore, and the rebuilt menu must also have lost
    // its earlier items.
    view->table()->clearSelection();
    view->rebuildIgnoreMenu(view->ignoreMenu());
    EXPECT_TRUE(view->ignoreMenu()->actions().isEmpty());
}

// "Copy Source Addresses" from a right-click copies the row under the
// pointer: the top, a middle and the last row.
TEST_F(LogsView, RightClickCopiesTheRowUnderThePointer)
{
    const double t = secondsAgo(30);
    write({logRecord(t, "192.0.2.1"), logRecord(t + 1, "192.0.2.2"), logRecord(t + 2, "192.0.2.3"),
           logRecord(t + 3, "192.0.2.4")});
    TRVLogsViewController *view = openLogsWindow()->logsView();
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 4; }));
    const QStringList sources = column(view, &TRVLog::srcip);
    for (const int row : {0, 2, 3}) {
        SCOPED_TRACE(row);
        // Another row is selected before the click: row 1 when the click is on row 0, otherwise
        // row 0. Copying the old selection would then give a different address.
        select(view, {row == 0 ? 1 : 0});
        QMenu *menu = rowclicks::rightClickRow(view->table(), row);
        // Checks that the menu that opened is the view's own before one of its items is clicked.
        ASSERT_EQ(menu, view->contextMenu());
        rowclicks::clickMenuItem(menu, rowclicks::menuItem(menu, "Copy Source Addresses"));
        // Each round starts without an open menu, which could otherwise take the next click.
        rowclicks::closeMenus();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), sources[row]);
    }
}

// The daemon's notice of a damaged database is read whole in the status
// line however narrow the window: wrapped, never cut at the window's edge;
// a short reason takes one line.
TEST_F(LogsView, TheStatusLineShowsALongNoticeWhole)
{
    write({logRecord(secondsAgo(20), "192.0.2.2")});
    stopWriter();
    const QString notice = QStringLiteral(
        "The log database was damaged (file is not a database): it was kept as pf.db.damaged-20261217T100000Z and a "
        "new one was started. The records it held are in that file.");
    setDaemonState(notice);
    TRVLogsWindowController *window = openLogsWindow();
    ASSERT_TRUE(waitUntil([&] { return window->statusText() == notice; })) << window->statusText().toStdString();
    auto *line = window->findChild<QLabel *>(QStringLiteral("statusLine"));
    ASSERT_TRUE(line);
    // From wide to narrow, so the notice needs more lines from step to step.
    for (const int width : {1100, 700, 420}) {
        SCOPED_TRACE(width);
        window->resize(width, 500);
        // A window does not get narrower than its layout allows. The wait therefore accepts the
        // minimum width where that is larger than the width asked for.
        ASSERT_TRUE(waitUntil([&] { return window->width() <= std::max(width, window->minimumSizeHint().width()); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(line->text(), notice);
        EXPECT_TRUE(line->isVisible());
        // As high as the notice's lines need at the label's width, and
        // inside the window.
        const QRect contents = line->contentsRect();
        // Measures the wrapped text in a box as wide as the label and practically without limit in
        // height. The result is the space the whole notice needs, whatever height the label was
        // given.
        const QRect needed =
            line->fontMetrics().boundingRect(QRect(0, 0, contents.width(), 100000), Qt::TextWordWrap, notice);
        EXPECT_LE(needed.width(), contents.width());
        EXPECT_LE(needed.height(), contents.height());
        // The label's lower right corner, in the window's coordinates, must lie within the window:
        // a label that is tall enough could still run past the edge.
        EXPECT_LE(line->mapTo(window, QPoint(line->width(), line->height())).x(), window->width());
        EXPECT_LE(line->mapTo(window, QPoint(line->width(), line->height())).y(), window->height());
    }
    // A reason of a few words takes a line, not the notice's height.
    window->showStatus(QStringLiteral("pfrecordd is not running or cannot be reached"));
    QCoreApplication::processEvents();
    // Less than two line heights means a single line, so the label has given back the room the
    // long notice took.
    EXPECT_LT(line->height(), 2 * line->fontMetrics().height());
}

// An empty table says in the status line why, when the log database is
// deleted or damaged or the daemon is gone, and nothing once rows come; what
// the daemon did with a damaged database it tells beside any rows.
TEST_F(LogsView, AnEmptyTableSaysWhyInTheStatusLine)
{
    write({logRecord(secondsAgo(30), "192.0.2.1")});
    stopWriter();
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 1; }));
    EXPECT_EQ(window->statusText(), "");
    const QString path = logDatabasePath();
    // SQLite may keep its write-ahead log and shared memory in files beside the database. They go
    // too, so that nothing of the old database is left.
    const auto removeDatabase = [&] {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QString::fromLatin1(suffix));
    };
    // The order counts, as each change starts from what the one before it left: the file is
    // removed, filled with rubbish, made anew without rows, given one row, and at last the daemon
    // itself goes away.
    const struct {
        const char *name;
        std::function<void()> change;
        QString reason;
    } cases[] = {
        {"deleted", removeDatabase, "The log database " + path + " does not exist"},
        {"damaged",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             // Plain letters where SQLite expects its file header, which is why the reason reads
             // "file is not a database".
             file.write(QByteArray(4096, 'x'));
         },
         "The log database " + path + " is damaged: file is not a database"},
        {"empty again",
         [&] {
             removeDatabase();
             TVSQLite().prepareTables();
         },
         ""},
        {"kept aside by the daemon",
         [&] {
             write({logRecord(secondsAgo(20), "192.0.2.2")});
             stopWriter();
             setDaemonState(QStringLiteral("The log database was damaged (file is not a database): it was kept as "
                                           "pf.db.damaged-20261217T100000Z and a new one was started."));
         },
         "The log database was damaged (file is not a database): it was kept as pf.db.damaged-20261217T100000Z"},
        // Said as a user reads it, not in the connection's words.
        {"daemon gone", [&] { services.reset(); }, "pfrecordd is not running or cannot be reached"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // Loads again after the change; the status line is judged by the answer to this request.
        view->selectPreset(1);
        // The reasons are compared by their beginning. The empty one needs a test of its own,
        // because any text starts with an empty one and the old reason would pass.
        EXPECT_TRUE(waitUntil([&] {
            const QString shown = window->statusText();
            return c.reason.isEmpty() ? shown.isEmpty() : shown.startsWith(c.reason);
        })) << window->statusText().toStdString();
        // One row is expected only where the daemon kept the damaged file aside and started anew.
        // With the daemon gone that record is still stored, but the table is empty.
        EXPECT_EQ(view->model()->rowCount(), c.name == std::string("kept aside by the daemon") ? 1 : 0);
    }
}

TEST_F(LogsView, IgnoreItemsOfAnIPv6Row)
{
    // Both addresses and the version are set to IPv6 together, so the record is consistent in
    // itself.
    LogRecordInfo v6 = logRecord(secondsAgo(5), "2001:db8:0:7::9");
    v6.dstip = "2001:db8:1::1";
    v6.ipver = 6;
    write({v6});
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 1; }));
    select(view, {0});
    view->rebuildIgnoreMenu(view->ignoreMenu());
    QStringList titles;
    for (QAction *a : view->ignoreMenu()->actions())
        titles << a->text();
    // The /64 keeps the first four groups. 2001:db8:1::1 is 2001:db8:1:0 followed by its host
    // part, so its subnet is written 2001:db8:1::/64.
    EXPECT_EQ(titles, QStringList({"Ignore Address 2001:db8:0:7::9", "Ignore Subnet 2001:db8:0:7::/64",
                                   "Ignore Address 2001:db8:1::1", "Ignore Subnet 2001:db8:1::/64", "Ignore Port 22",
                                   "Ignore Port 51000"}));
}

TEST_F(LogsView, TheIgnoreListWindow)
{
    openExclusionsWindow(*context);
    auto *window = static_cast<TRVExclusionsWindowController *>(context->window("exclusionsWindow"));
    ASSERT_TRUE(window);
    TRVExclusionsViewController *list = window->view();
    for (const char *text : {"192.0.2.7", "80a", "192.0.2.7", "10.0.0.0/8"}) {
        list->field()->setText(text);
        list->addExclusion();
    }
    EXPECT_EQ(list->table()->rowCount(), 3);
    EXPECT_TRUE(list->errorMark()->isHidden());   // the last entry was good
    list->field()->setText("70000");
    list->addExclusion();
    EXPECT_FALSE(list->errorMark()->isHidden());
    // Removing one of two equal entries removes both.
    list->table()->selectRow(0);
    list->removeExclusion();
    // Three entries less the two equal ones leave the block, in the table as well as in the
    // context's list.
    EXPECT_EQ(list->table()->rowCount(), 1);
    EXPECT_EQ(context->exclusions(), QList<TRVExclusion>({{"cidr", "10.0.0.0/8", "10.0.0.0", "10.255.255.255", 4}}));
    // Asking again shows the same window; closing keeps it registered.
    window->close();
    openExclusionsWindow(*context);
    EXPECT_EQ(context->window("exclusionsWindow"), window);
    EXPECT_EQ(context->view("exclusions"), list);
}

TEST_F(LogsView, StoredEntriesAreRestoredInOrderAndAppliedOnce)
{
    // The third entry has no version and is of a type that filters nothing. It still has to keep
    // its place and its texts.
    const QVariantList stored{
        QVariantMap{{"type", "ip"}, {"exclusion", "192.0.2.7"}, {"lrange", ""}, {"hrange", ""}, {"version", 4}},
        QVariantMap{{"type", "cidr"}, {"exclusion", "2001:db8::/120"}, {"lrange", "2001:db8::"},
                    {"hrange", "2001:db8::ff"}, {"version", 6}},
        QVariantMap{{"type", "country"}, {"exclusion", "FR"}, {"lrange", ""}, {"hrange", ""}},
    };
    defaults->setObject("TRVExclusion", stored);
    StandInView view(ViewerView::Kind::Other, false);
    context->registerView("standin", &view, &view);
    context->restoreExclusions();
    // One refresh for the whole list, not one for each of the three entries.
    EXPECT_EQ(view.refreshed, 1);
    ASSERT_EQ(context->exclusions().size(), 3);
    EXPECT_EQ(context->exclusions()[1].exclusion, "2001:db8::/120");
    EXPECT_EQ(context->exclusions()[2], (TRVExclusion{"country", "FR", "", "", 4}));
    // What is stored afterwards equals what was read, except that the third entry has gained the
    // version 4 it was restored with.
    QVariantList expected = stored;
    QVariantMap third = expected[2].toMap();
    third["version"] = qlonglong(4);
    expected[2] = third;
    EXPECT_EQ(defaults->object("TRVExclusion").toList(), expected);
    EXPECT_TRUE(context->filters()->addresses.contains("192.0.2.7"));

    // Another kind of stored value leaves the list empty.
    auto fresh = makeContext("tarvoapp.pflogviewer");
    // The second element is a text and not a dictionary. That voids the list as a whole, including
    // the first element, which is a dictionary.
    defaults->setObject("TRVExclusion", QVariantList{QVariantMap{{"type", "ip"}}, QStringLiteral("x")});
    fresh->restoreExclusions();
    EXPECT_TRUE(fresh->exclusions().isEmpty());
}

TEST_F(LogsView, TheDaemonPushFollowsTheViewsThatWantIt)
{
    StandInView logsLive(ViewerView::Kind::Logs, true), logsQuery(ViewerView::Kind::Logs, false),
        listLive(ViewerView::Kind::List, true), other(ViewerView::Kind::Exclusions, false);
    const struct {
        const char *what;
        QList<StandInView *> views;
        bool on;
    } cases[] = {
        {"nothing open", {}, false},
        {"real-time logs", {&logsLive}, true},
        {"logs in query mode", {&logsQuery, &other}, false},
        {"a list with logs in query mode", {&logsQuery, &listLive}, true},
        {"the ignore list only", {&other}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the views of the case before, so that each case starts with nothing registered.
        for (const char *key : {"logs", "passin", "exclusions"})
            context->removeView(key);
        for (StandInView *v : c.views)
            context->registerView(v == &listLive ? "passin" : v == &other ? "exclusions" : "logs", v, v);
        context->updateRealTimeSending();
        EXPECT_TRUE(waitUntil([&] { return pushOn() == c.on; }));
    }
}

TEST_F(LogsView, ClosingTheLogsWindowStopsThePushUnlessAListWantsIt)
{
    TRVLogsWindowController *window = openLogsWindow();
    ASSERT_TRUE(waitUntil([] { return pushOn(); }));
    window->close();
    // The window and its view are unregistered by the time close returns. The daemon learns of it
    // by a message, hence the wait for the push to stop.
    EXPECT_FALSE(context->window("logs"));
    EXPECT_FALSE(context->view("logs"));
    EXPECT_TRUE(waitUntil([] { return !pushOn(); }));
    // No window of the viewer is left, so the application quits.
    waitUntil([] { return false; }, 100);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && w->isWindow()) << w->metaObject()->className();

    StandInView list(ViewerView::Kind::List, true);
    context->registerView("passin", &list, &list);
    window = openLogsWindow();
    ASSERT_TRUE(waitUntil([] { return pushOn(); }));
    window->close();
    // No change is expected, so there is no event to wait for. The pause gives a mistaken request
    // to stop the time to reach the daemon.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(pushOn());
}

TEST_F(LogsView, LiveRowsResumeAfterTheDaemonRestarts)
{
    TRVLogsWindowController *window = openLogsWindow();
    TRVLogsViewController *view = window->logsView();
    ASSERT_TRUE(waitUntil([] { return pushOn(); }));
    // The old services are taken down completely before new ones start, so the two do not run at
    // the same time.
    services.reset();
    startDaemon();
    // The new daemon starts with the push off: the viewer's earlier request went to the old one
    // and has to be made again.
    EXPECT_FALSE(pushOn());
    // The viewer finds the new daemon and asks for live records again.
    ASSERT_TRUE(waitUntil([] { return pushOn(); }, 20000));
    // By now services is the new daemon, so the row that follows shows that the open window is
    // connected to it.
    services->sendDistributedNotificationLog(logRecord(secondsAgo(0), "198.51.100.77"));
    ASSERT_TRUE(waitUntil([&] { return view->model()->rowCount() == 1; }));
    EXPECT_EQ(column(view, &TRVLog::srcip), QStringList{"198.51.100.77"});
}

TEST_F(LogsView, AnotherUsersQuitIsIgnored)
{
    // Posting under another user's identity takes root rights. Without them the test is skipped
    // instead of failing.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as another user";
    // The process's notification centre listens in the root it was made in,
    // which an earlier test of this process may have made and removed: the
    // window is opened and the posts are made in a process of this test alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process leaves with status 0 only if the stranger's request had no effect and
    // root's had one. It also prints both numbers, which the pattern at the end checks.
    EXPECT_EXIT(
        {
            openLogsWindow();
            const notifytest::QuitRequests quits = notifytest::quitRequestsOfStrangerThenRoot("tarvoIsQuitting");
            std::fprintf(stderr, "quits after the stranger %d, after root %d\n", quits.afterStranger, quits.afterRoot);
            std::_Exit(quits.afterStranger == 0 && quits.afterRoot == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "quits after the stranger 0, after root 1");
}

TEST(Screenshots, EveryWindowIsWrittenAndNoneIsBlank)
{
    // The screenshot program writes into a directory that is removed with the test, so files of an
    // earlier run cannot stand in for missing ones.
    QTemporaryDir out;
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(LOGVIEWER_SCREENSHOTS), {out.path()});
    // Two minutes at most: a program that hangs fails the test here instead of holding up the run.
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    const QStringList files = QDir(out.path()).entryList({"*.png"}, QDir::Files);
    for (const char *name : {"logs-no-daemon.png", "logs-refused.png", "logs-realtime.png", "logs-custom-range.png",
                             "logs-ignore-menu.png", "exclusions.png", "list-no-daemon.png", "list-refused.png",
                             "list-blockin.png", "list-ignore-menu.png", "drilldown-port.png", "drilldown-address.png"})
        EXPECT_TRUE(files.contains(name)) << name;
    // Goes over the files found, not the list of names, so a picture under a further name is
    // checked for content as well.
    for (const QString &file : files) {
        const QImage image(QDir(out.path()).filePath(file));
        // An empty picture has one colour. Each third pixel of each third row is looked at, and
        // the search ends as soon as three colours are found, which keeps large pictures quick. A
        // file that cannot be read gives no colours and fails too.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() < 3; y += 3)
            for (int x = 0; x < image.width() && colours.size() < 3; x += 3)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 3) << file.toStdString();
    }
}
