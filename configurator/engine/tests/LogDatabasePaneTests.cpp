/*
 * Checks the pane that shows what pfrecordd reports of the PF log, purges old records and starts
 * the log viewer. A test of the daemon's answers starts a server under the real service name, sets
 * its replies in requests, makes a pane whose callbacks store their texts in the fixture, and
 * polls until the answers arrive. The server has to run before the pane asks, and the client's
 * connection is released around each test so that none reaches an earlier server. The wording of
 * errors and the check of the number field are tested as plain functions.
 */
#include "configurator/engine/tests/StartupTestSupport.h"

#include "configurator/engine/panes/LogDatabasePane.h"
#include "configurator/engine/clients/PFRecorddHelper.h"
#include "model/logdb/testing/LogDbFixture.h"

using namespace startuptest;

namespace {

class LogPaneTest : public StartupFixture {
protected:
    void SetUp() override
    {
        StartupFixture::SetUp();
        // Each test starts its own server under the same service name. A connection kept from an
        // earlier test would lead to a server that is gone.
        releaseDaemonConnection();
        root.makeDir(QStringLiteral("/var/log"));
    }
    void TearDown() override
    {
        // The reverse of SetUp: the connection goes while the base fixture is still in place.
        releaseDaemonConnection();
        StartupFixture::TearDown();
    }
    // The callbacks capture the fixture, and the context object is one of its members, so an
    // answer that arrives after the pane is destroyed still has somewhere to go. Several tests
    // rely on this by asking from a temporary pane.
    std::unique_ptr<LogDatabasePane> makePane()
    {
        return std::make_unique<LogDatabasePane>(
            &context,
            LogDatabasePane::Fields{[this](const QString &t) { alert = t; }, [this](const QString &t) { oldest = t; },
                                    [this](const QString &t) { newest = t; },
                                    [this](const QString &t) { rowCount = t; }});
    }
    static void fill(const std::vector<LogRecordInfo> &records)
    {
        // The tables come before the writer, which puts its records into them.
        TVSQLite().prepareTables();
        LogWriter writer(LogWriter::Options{});
        std::thread thread([&] { writer.run(); });
        for (const LogRecordInfo &r : records)
            writer.enqueue(r);
        // The order matters: wait until the queue is written, then stop the loop, then join. The
        // thread uses the local writer by reference, so it has to end before this function
        // returns.
        writer.waitUntilIdle(std::chrono::seconds(60));
        writer.stop();
        thread.join();
    }

    QObject context;
    // A text the pane never gives, so that an empty alert proves the pane cleared it and did not
    // just leave it alone.
    QString alert = QStringLiteral("unset");
    QString oldest, newest, rowCount;
};

TEST_F(LogPaneTest, TheDaemonsAnswersAreShown)
{
    RecorddServer daemon(kRecorddMachServiceName, QStringLiteral("2.6"));
    ASSERT_TRUE(daemon.started());
    daemon.requests->oldest = QStringLiteral("13 November 2023 08:00:00");
    daemon.requests->newest = QStringLiteral("14 November 2023 22:13:20");
    daemon.requests->count = QStringLiteral("2");
    makePane()->updateDatabaseInfo();   // the answers outlive the pane object
    // The answers arrive separately, so all three fields are awaited before any is compared. The
    // bare "2" from the daemon is shown as "2 rows".
    ASSERT_TRUE(waitUntil([&] { return rowCount == QLatin1String("2 rows") && !newest.isEmpty() && !oldest.isEmpty(); }));
    EXPECT_EQ(oldest, QStringLiteral("13 November 2023 08:00:00"));
    EXPECT_EQ(newest, QStringLiteral("14 November 2023 22:13:20"));
    EXPECT_EQ(alert, QString());
    EXPECT_TRUE(said(QStringLiteral("get log db info from pfrecordd...")));
}

// The daemon gives no date for a log without records: the pane says so
// instead of leaving a blank that reads as unanswered.
TEST_F(LogPaneTest, AnEmptyLogSaysItHasNoRecords)
{
    RecorddServer daemon(kRecorddMachServiceName, QStringLiteral("2.6"));
    ASSERT_TRUE(daemon.started());
    // Null dates together with a count of 0 are the daemon's answer for an empty log. The fields
    // must turn non-empty for the wait to end, so a blank shows up as a failure.
    daemon.requests->oldest = QString();
    daemon.requests->newest = QString();
    daemon.requests->count = QStringLiteral("0");
    makePane()->updateDatabaseInfo();
    ASSERT_TRUE(waitUntil([&] { return rowCount == QLatin1String("0 rows") && !newest.isEmpty() && !oldest.isEmpty(); }));
    EXPECT_EQ(oldest, QStringLiteral("No records"));
    EXPECT_EQ(newest, QStringLiteral("No records"));
    EXPECT_EQ(alert, QString());
}

TEST_F(LogPaneTest, WhatTheDaemonDidWithADamagedDatabaseIsTold)
{
    RecorddServer daemon(kRecorddMachServiceName, QStringLiteral("2.6"));
    ASSERT_TRUE(daemon.started());
    daemon.requests->count = QStringLiteral("4");
    // The daemon's sentence has to reach the alert word for word. The wait asks for alert and
    // count together, since either may come first.
    daemon.requests->state = QStringLiteral("The log database /var/log/pf.db was damaged (file is not a database): it "
                                            "was kept as /var/log/pf.db.damaged-20261217T100000Z and a new one was "
                                            "started on 17 December 2026 10:00:00.");
    makePane()->updateDatabaseInfo();
    // Beside the daemon's other answers, which it does not replace.
    EXPECT_TRUE(waitUntil([&] { return alert == daemon.requests->state && rowCount == QLatin1String("4 rows"); }))
        << alert.toStdString();
}

// A daemon that does not answer leaves no number behind: the file the
// fields used to be read from is root's and the administrators' group's, so
// its count stood beside a table the daemon kept empty.
TEST_F(LogPaneTest, AnUnansweredQuestionEmptiesItsFieldAndSaysWhy)
{
    // These records are really in the database, so a pane that read the file instead of asking
    // would show a count where an empty field is expected.
    fill({logRecord(1710504000), logRecord(1710507600), logRecord(1710590400)});
    enum Daemon { None, RefusingTheUser, RefusingTheProgram };
    struct Case {
        const char *what;
        Daemon daemon;
        QString alert;
    };
    const Case cases[] = {
        {"no daemon", None, LogDatabasePane::kDaemonWarning},
        {"refused", RefusingTheUser, QStringLiteral("Only an administrator can read the PF log")},
        // Running, it turns this program away when it connects: no word of
        // a daemon that does not run.
        {"connection refused", RefusingTheProgram,
         QStringLiteral("pfrecordd refused this program's request to read the PF log")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<RecorddServer> daemon;
        if (c.daemon != None) {
            daemon = std::make_unique<RecorddServer>(kRecorddMachServiceName, QStringLiteral("2.6"));
            ASSERT_TRUE(daemon->started());
            // An answer is ready although it must not be given: if the refusal failed, "3 rows"
            // would appear.
            daemon->requests->count = QStringLiteral("3");
            // An empty text lets a request through, and any other text is the reason for denying
            // it. The version request passes, so the daemon is seen to run and only the questions
            // about the log are denied.
            daemon->setRequestFilter([](const QString &selector) {
                return selector == QLatin1String("getVersionWithReply:")
                           ? QString()
                           : QStringLiteral("user 1002 is neither root nor an administrator");
            });
            // This turns the program away on connecting, one step before the filter would see a
            // request.
            if (c.daemon == RefusingTheProgram)
                daemon->refuseConnections();
        }
        // With old text in the fields, the wait below can only end once the pane has emptied them.
        // The alert is cleared so that the previous case's text cannot satisfy this one.
        oldest = newest = rowCount = QStringLiteral("shown before");
        alert.clear();
        makePane()->updateDatabaseInfo();
        ASSERT_TRUE(waitUntil([&] { return rowCount.isEmpty() && oldest.isEmpty() && newest.isEmpty(); }))
            << rowCount.toStdString();
        EXPECT_EQ(alert, c.alert);
        releaseDaemonConnection();
    }
}

TEST(LogPaneWords, EachFailureOfTheDaemonInWords)
{
    struct Case {
        XPCError error;
        QString text;
    };
    // Two different refusals, told apart by flags and not by the error code: denied means that the
    // user may not read the log, refused that the program was turned away on connecting.
    XPCError refused;
    refused.denied = true;
    XPCError turnedAway;
    turnedAway.refused = true;
    const Case cases[] = {
        {refused, QStringLiteral("Only an administrator can read the PF log")},
        {turnedAway, QStringLiteral("pfrecordd refused this program's request to read the PF log")},
        {XPCError{XPCError::ConnectionInvalid, QStringLiteral("no such service"), false}, LogDatabasePane::kDaemonWarning},
        {XPCError{XPCError::ConnectionInterrupted, {}, false}, QStringLiteral("pfrecordd stopped before it answered")},
        {XPCError{XPCError::ReplyInvalid, {}, false}, QStringLiteral("pfrecordd could not read the PF log")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LogDatabasePane::readProblem(c.error), c.text) << c.error.code;
}

TEST_F(LogPaneTest, PurgeSendsTheEndDateOnceConfirmed)
{
    RecorddServer daemon(kRecorddMachServiceName, QStringLiteral("2.6"));
    ASSERT_TRUE(daemon.started());
    const auto pane = makePane();
    // The current time is passed in, so the end dates are exact: 7 days are 7 * 86400 = 604800
    // seconds, and 2 months of 30 days are 60 * 86400 = 5184000.
    const double now = 1700000000;
    struct Case {
        qlonglong count;
        int unit;
        // An index into the alert's buttons: 0 is "Purge Log Database" and 1 is "Cancel".
        int answer;   // the button pressed
        std::optional<double> endDate;
    };
    const Case cases[] = {
        {7, 0, 0, now - 604800},
        {2, 1, 0, now - 5184000},
        {2, 5, 0, now - 5184000},   // any unit but days counts months
        {7, 0, 1, std::nullopt},    // cancelled
        {0, 0, 0, std::nullopt},
        {-3, 1, 0, std::nullopt},
    };
    QStringList expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        alerts.clear();
        // The answer has to be ready before purgeNow, which asks its question and returns the
        // decision in the same call.
        answers = {c.answer};
        EXPECT_EQ(pane->purgeNow(c.count, c.unit, now), c.endDate);
        // A count below 1 is turned down before the user is asked anything.
        if (c.count < 1) {
            EXPECT_TRUE(alerts.isEmpty());
            continue;
        }
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, QStringLiteral("Purge PF log?"));
        EXPECT_EQ(alerts[0].informativeText, QStringLiteral("this operation is not undoable."));
        EXPECT_EQ(alerts[0].buttons, (QStringList{"Purge Log Database", "Cancel"}));
        // The end date travels with three decimals: the first case gives 1700000000 - 604800, sent
        // as "purge 1699395200.000".
        if (c.endDate)
            expected << QStringLiteral("purge ") + QString::number(*c.endDate, 'f', 3);
    }
    EXPECT_TRUE(said(QStringLiteral("purging log db (current date: 1700000000.0)")));
    // Three of the six cases send a purge. The comparison of the whole list then shows that they
    // came in order and that the cancelled one is not among them.
    ASSERT_TRUE(waitUntil([&] { return daemon.requests->all().size() == expected.size(); }));
    EXPECT_EQ(daemon.requests->all(), expected);
}

TEST_F(LogPaneTest, NumberFieldCheck)
{
    struct Case {
        const char *text;
        bool accepted;
    };
    // The value counts, not the number of digits: 0366 is accepted and 367 is not, as the range is
    // 1 to 366. An empty field passes, and a plus sign is allowed before a number but not alone.
    const Case cases[] = {{"", true},     {"1", true},     {"+12", true},  {"366", true}, {"+366", true},
                          {"0366", true}, {"367", false},  {"0", false},   {"12345", false},
                          {"-1", false},  {"+", false},    {"1a", false},  {" 1", false}, {"+0", false}};
    for (const Case &c : cases)
        EXPECT_EQ(LogDatabasePane::purgeTimeTextIsAcceptable(QString::fromUtf8(c.text)), c.accepted) << c.text;
}

TEST_F(LogPaneTest, TheViewerStartsWithItsOneArgument)
{
    LogDatabasePane::runLogViewerApp();   // no resources folder: nothing
    const QString resources = makeResources();
    LogDatabasePane::runLogViewerApp();   // no viewer in it: nothing
    // The smallest application bundle that can be started: an Info.plist naming the executable,
    // and a shell script in its place.
    const QString bundle = resources + QStringLiteral("/PF Log Viewer.app/Contents");
    const QString record = root.path() + QStringLiteral("/arguments");
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/MacOS")));
    QFile info(bundle + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleExecutable</key><string>viewer</string>"
               "<key>CFBundleIdentifier</key><string>tarvoapp.pflogviewer</string></dict></plist>\n");
    info.close();
    QFile viewer(bundle + QStringLiteral("/MacOS/viewer"));
    ASSERT_TRUE(viewer.open(QIODevice::WriteOnly));
    // Each argument is written with a bar after it, so "tarvo|" below means exactly one argument.
    // The script writes to a second name and renames it, so once the awaited file exists it is
    // complete.
    viewer.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record).toUtf8());
    viewer.close();
    // Without the execute permission the script could not be started as a program.
    viewer.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    LogDatabasePane::runLogViewerApp();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll(), QByteArray("tarvo|"));
}

} // namespace
