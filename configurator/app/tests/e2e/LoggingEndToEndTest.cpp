// The log and status sections against the logging daemon under launchd: one
// packet that PF logs reaches the logs view, the database pane counts it
// through the daemon, and the status pane shows the daemon and pflog0. The
// Log pane run by users of the root: an administrator who cannot open the
// database file sees its rows, anybody else reads why not.
#include "ConfiguratorHelperFixture.h"
#include "logd/tests/PfrecorddInstall.h"
#include "platform/auth/AdministratorCheck.h"
#include "platform/auth/tests/RootUsersFixture.h"

#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/panes/StatusPane.h"
#include "configurator/ui/monitor/TRVLogTableModel.h"
#include "configurator/ui/monitor/TRVLogViewController.h"
#include "configurator/ui/monitor/TRVLogsViewController.h"
#include "configurator/ui/monitor/TRVStatusViewController.h"
#include "model/logdb/LogQueries.h"
#include "model/logs/TRVLog.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>

#include <unistd.h>

namespace {

// Rule 0 blocks and logs SSH coming in; everything else passes.
const char kRules[] = "block in log quick proto tcp from any to any port 22\npass all no state\n";

class LoggingEndToEndTest : public ConfiguratorHelperTest {
protected:
    void SetUp() override
    {
        ConfiguratorHelperTest::SetUp();
        if (HasFatalFailure())
            return;
        root.writeFile(QStringLiteral("/etc/test/pf.conf"), kRules);
        QString output;
        ASSERT_EQ(runTool(QStringLiteral(TARVO_PFCTL), {"-e", "-f", "/etc/test/pf.conf"}, &output), 0)
            << output.toStdString();
    }
    void prepareRoot() override
    {
        installPfrecordd(root, QStringLiteral(PFRECORDD_BIN), QStringLiteral(PFRECORDD_JOB));
    }

    bool injectSsh(const QString &source)
    {
        return runTool(QStringLiteral(PF_INJECT_BIN), {"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S", "-u", "501",
                                                       source + QStringLiteral(":51000"), "198.51.100.2:22"}) == 0;
    }
    // What the daemon printed, for a failure's message.
    std::string daemonOutput() const
    {
        QFile f(root.path() + QStringLiteral("/var/log/pfrecordd.out"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    static qint64 rowsInFile() { return LogQueries(logDatabasePath(), true).countRows(); }
    static qint64 rowsFrom(const QString &source)
    {
        qint64 n = 0;
        for (const QVariant &row : LogQueries(logDatabasePath(), true).queryRows(0, 1e12))
            n += row.toMap().value(QStringLiteral("srcip")).toString() == source;
        return n;
    }
};

TEST_F(LoggingEndToEndTest, ALoggedPacketReachesTheLogsViewTheDatabasePaneAndTheStatus)
{
    // Packets until one is recorded: the daemon then captures. A last one
    // from elsewhere is recorded after all of them (the stream and the
    // writer keep their order), so once it shows none is on its way, and
    // the purge through the daemon's own service, as the configurator
    // purges, leaves the table empty for good.
    ASSERT_TRUE(runUntil([&] { return injectSsh(QStringLiteral("192.0.2.99")) && rowsInFile() > 0; }));
    ASSERT_TRUE(injectSsh(QStringLiteral("192.0.2.50")));
    ASSERT_TRUE(runUntil([] { return rowsFrom(QStringLiteral("192.0.2.50")) == 1; }));
    auto daemon = pfRecorddHelper().proxy();
    ASSERT_TRUE(daemon);
    daemon->purgeLogDBWithEndDate(9999999999.0);
    ASSERT_TRUE(runUntil([] { return rowsInFile() == 0; })) << daemonOutput();

    ASSERT_TRUE(injectSsh(QStringLiteral("192.0.2.7")));
    ASSERT_TRUE(runUntil([] { return rowsInFile() == 1; })) << daemonOutput();

    TRVLogViewController logSection;
    logSection.resize(900, 700);
    logSection.show();
    logSection.viewDidLoad();
    // From the daemon: the fallback to the file would show the warning.
    ASSERT_TRUE(runUntil([&] { return logSection.field_rowcount->text() == QLatin1String("1 rows"); }));
    EXPECT_EQ(logSection.field_alert->text(), QString());

    TRVLogsViewController *logs = logSection.logsView();
    ASSERT_TRUE(runUntil([&] { return logs->model()->rowCount() == 1; }));
    const auto record = logs->model()->records().first();
    EXPECT_EQ(record->srcip, QStringLiteral("192.0.2.7"));
    EXPECT_EQ(record->dstip, QStringLiteral("198.51.100.2"));
    EXPECT_EQ(record->dstport, QStringLiteral("22"));
    EXPECT_EQ(record->action, QStringLiteral("block"));

    TRVStatusViewController status;
    status.viewDidLoad();
    EXPECT_EQ(status.label_pfrecordd->text(), QStringLiteral("PF logger daemon is running (pfrecordd 2.6)"));
    EXPECT_EQ(status.label_pfloginterface->text(), StatusPane::pflogLine(true).text);
    EXPECT_TRUE(runUntil([&] { return status.label_pfstatus->text() == StatusPane::pfLine(true).text; }));
}

// The Log pane as users of the root see it, each in a program of the
// configurator's signature started set-group-ID to the client group, as the
// install leaves it. The database is root's and its group's (0640); the
// root's administrator is in neither, so the rows reach them through the
// daemon or not at all.
TEST_F(LoggingEndToEndTest, TheLogPaneShowsTheDaemonsRowsToAnAdministratorOfTheRootOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs the pane as other users; run the tests as root";
    ASSERT_TRUE(runUntil([&] { return injectSsh(QStringLiteral("192.0.2.99")) && rowsInFile() > 0; }));
    ASSERT_TRUE(injectSsh(QStringLiteral("192.0.2.50")));
    ASSERT_TRUE(runUntil([] { return rowsFrom(QStringLiteral("192.0.2.50")) == 1; })) << daemonOutput();
    const qint64 rows = rowsInFile();
    EXPECT_FALSE(QFileInfo(logDatabasePath()).permissions() & QFileDevice::ReadOther);

    const uid_t adminUid = rootusers::unknownUid(20000);
    const uid_t userUid = rootusers::unknownUid(adminUid + 1);
    // The daemon knows the administrators' group by its defaults, not by
    // this process's test settings.
    const AdministratorCheck::Settings testSettings = AdministratorCheck::settings();
    AdministratorCheck::setSettings({});
    const gid_t clients = rootusers::giveRootUsers(
        root.path(), {{"tarvoadmin", adminUid, true, {}}, {"tarvouser", userUid, false, {}}});
    AdministratorCheck::setSettings(testSettings);
    ASSERT_NE(clients, 0u);
    const QString reader = root.path() + QStringLiteral("/clients/tarvo_logpane_reader");
    ASSERT_TRUE(clientgrouptest::copyClientProgram(QStringLiteral(LOGPANE_READER_BIN), reader, clients));
    for (const char *folder : {"/clients", "/var/run/xpc", "/var/log"})
        clientgrouptest::openFoldersToOthers(root.path(), root.path() + QString::fromLatin1(folder));

    auto paneAs = [&](uid_t uid) {
        const QString home = root.makeDir(QStringLiteral("/home/%1").arg(uid));
        EXPECT_EQ(::chown(QFile::encodeName(home).constData(), uid, clients), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess pane;
        pane.setProcessEnvironment(env);
        rootusers::runAs(pane, uid, clients);
        pane.start(reader, {});
        EXPECT_TRUE(pane.waitForFinished(120000));
        QJsonObject shown;
        // The pane prints its own lines too; its report is the last.
        for (const QByteArray &line : pane.readAllStandardOutput().split('\n'))
            if (line.startsWith('{'))
                shown = QJsonDocument::fromJson(line).object();
        EXPECT_TRUE(shown.value("settled").toBool()) << QJsonDocument(shown).toJson().toStdString() << daemonOutput();
        EXPECT_FALSE(shown.value("fileOpens").toBool()) << "the user could read the file itself";
        return shown;
    };

    const QJsonObject administrator = paneAs(adminUid);
    EXPECT_EQ(administrator.value("count").toString(), QStringLiteral("%1 rows").arg(rows));
    EXPECT_EQ(administrator.value("rows").toInt(), rows);
    EXPECT_EQ(administrator.value("alert").toString(), QString());

    const QJsonObject user = paneAs(userUid);
    EXPECT_EQ(user.value("alert").toString(), QStringLiteral("Only an administrator can read the PF log"));
    EXPECT_EQ(user.value("count").toString(), QString());
    EXPECT_EQ(user.value("oldest").toString(), QString());
    EXPECT_EQ(user.value("rows").toInt(), 0);
}

} // namespace
