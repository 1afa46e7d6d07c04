/*
 * Checks the texts the status pane shows and the outcome of installing or removing the boot
 * scripts. The first test feeds replies, file states and daemon states straight into the pane's
 * static functions. The others run a whole change through change(), which waits for the outcome,
 * and then turn that outcome into an alert. They differ in the helper: one carries requests out,
 * one only answers, and in the last there is none. Success therefore has to be judged from what
 * was reached, not from what was asked.
 */
#include "configurator/engine/tests/StartupTestSupport.h"

#include "configurator/engine/panes/StatusPane.h"

#include <QTimer>

using namespace startuptest;

namespace {

TEST(StatusPaneLines, RepliesFilesAndDaemon)
{
    struct JobCase {
        const char *reply;
        AgentStatus status;
        const char *line;
        bool good;
    };
    // A dash means loaded but not running, and still counts as good. A number means running, while
    // an empty reply and a bare line break both mean not loaded.
    const JobCase jobs[] = {
        {"-\n", AgentStatus::loaded, "PF startup launchd job loaded", true},
        {"", AgentStatus::unloaded, "PF startup launchd job not loaded", false},
        {"\n", AgentStatus::unloaded, "PF startup launchd job not loaded", false},
        {"123\n", AgentStatus::running, "PF startup launchd job is running", true},
    };
    for (const JobCase &c : jobs) {
        SCOPED_TRACE(c.reply);
        const AgentStatus status = StatusPane::agentStatus(QString::fromLatin1(c.reply));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(StatusPane::jobLine(status), (StatusPane::Line{QString::fromLatin1(c.line), c.good}));
    }
    EXPECT_EQ(StatusPane::agentStatusName(AgentStatus::loaded), QStringLiteral("loaded"));

    struct FileCase {
        bool plist, script;
        const char *line;
    };
    // The space after the shell script text is part of the expected result: the last row puts the
    // launchd text right behind it, so the two sentences stay apart.
    const FileCase files[] = {
        {true, true, "PF startup scripts installed"},
        {true, false, "Shell script not installed. "},
        {false, true, "Launchd item not installed"},
        {false, false, "Shell script not installed. Launchd item not installed"},
    };
    for (const FileCase &c : files) {
        const StatusPane::Line line = StatusPane::bootFilesLine({c.plist, c.script});
        EXPECT_EQ(line.text, QString::fromLatin1(c.line));
        // One missing file is enough to make the line bad; only the first row is good.
        EXPECT_EQ(line.good, c.plist && c.script);
    }

    // Capturing starts here because daemonLine also logs the version it is given, besides
    // returning the line.
    conftest::LogCapture lines;
    EXPECT_EQ(StatusPane::daemonLine(true, std::nullopt),
              (StatusPane::Line{"PF logger daemon is running (version: unknown)", true}));
    EXPECT_EQ(StatusPane::daemonLine(true, QStringLiteral("2.6")),
              (StatusPane::Line{"PF logger daemon is running (pfrecordd 2.6)", true}));
    EXPECT_TRUE(lines.contains(QStringLiteral("installed pfrecordd version: 2.6")));
    // A known version is left out of the text when the daemon is not running.
    EXPECT_EQ(StatusPane::daemonLine(false, QStringLiteral("2.6")),
              (StatusPane::Line{"PF logger daemon is not running", false}));
    EXPECT_EQ(StatusPane::pfLine(false), (StatusPane::Line{"macOS PF packet filter is disabled", false}));
    EXPECT_EQ(StatusPane::pflogLine(true), (StatusPane::Line{"pflog0 interface is up", true}));
}

// Prepares a resources folder with both boot files and shortens the wait before a change to 50 ms.
// The settings it alters belong to the process and not to the fixture, so TearDown has to set them
// again for later tests.
class BootScriptsTest : public StartupFixture {
protected:
    void SetUp() override
    {
        // The base goes first here and last in TearDown, so the state it saves and restores
        // encloses everything done by this class.
        StartupFixture::SetUp();
        StatusPane::waitBeforeBootScripts() = std::chrono::milliseconds(50);
        resources = makeResources();
        for (const char *name : {"tarvoapp.pfstartup.plist", "pfstartup.sh"}) {
            QFile file(resources + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("carried\n");
        }
    }
    void TearDown() override
    {
        StatusPane::waitBeforeBootScripts() = std::chrono::milliseconds(1000);
        StatusPane::answerTimeout() = std::chrono::milliseconds(10000);
        StartupFixture::TearDown();
    }
    // Runs an install or removal; the window keeps running meanwhile.
    std::optional<StatusPane::Outcome> change(bool install)
    {
        std::optional<StatusPane::Outcome> outcome;
        StatusPane::changeBootScripts(install, TRVStatusController(resources), &context,
                                      [&](const StatusPane::Outcome &o) { outcome = o; });
        // The change runs off the main thread: its outcome comes later, through the event loop.
        EXPECT_FALSE(outcome) << "the change must not hold up the main thread";
        // After 20 seconds without an outcome the optional stays empty, so callers must assert it
        // before they look inside.
        waitUntil([&] { return outcome.has_value(); }, 20000);
        return outcome;
    }

    QString resources;
    QObject context;
};

TEST_F(BootScriptsTest, TheAlertTellsWhatTheHelperReached)
{
    HelperServer helper{kHelperMachServiceName, QStringLiteral("616")};
    ASSERT_TRUE(helper.started());
    // Makes the helper act on requests as well as record them. The next test leaves this alone and
    // finds no files in place.
    helper.requests->carryOut = true;

    const auto installed = change(true);
    ASSERT_TRUE(installed);
    EXPECT_TRUE(installed->jobAnswered);
    EXPECT_EQ(installed->job, AgentStatus::loaded);
    EXPECT_TRUE(installed->files.plist && installed->files.script);
    // The order matters: action 1 on the plist follows action 0 on both files, and the job's
    // status is asked last, so the answer describes the finished change.
    EXPECT_EQ(helper.requests->all(), (QStringList{
                                          "installPFRecordd " + resources,
                                          "actionFileStatus tarvoapp.pfstartup.plist 0 [" + resources + "]",
                                          "actionFileStatus pfstartup.sh 0 [" + resources + "]",
                                          "actionFileStatus tarvoapp.pfstartup.plist 1 []",
                                          "launchdItemStatus tarvoapp.pfstartup",
                                      }));
    const TRVAlert done = StatusPane::bootScriptsAlert(true, *installed);
    EXPECT_EQ(done.message, QStringLiteral("Tarvo Boot Scripts installed"));
    EXPECT_EQ(done.informativeText,
              QStringLiteral("PF will be enabled and PF rules will be loaded and activated everytime this Mac is started."));
    EXPECT_TRUE(lines.contains(QStringLiteral("JOB: loaded")));

    // Only the log is emptied. The installed files stay, so the removal below has something to
    // remove and its list starts from nothing.
    helper.requests->calls.clear();
    const auto removed = change(false);
    ASSERT_TRUE(removed);
    // Removal runs the other way round: action 2 on the plist comes before action 3 on either
    // file, the daemon goes after them, and the status is again asked last.
    EXPECT_EQ(helper.requests->all(), (QStringList{
                                          "actionFileStatus tarvoapp.pfstartup.plist 2 []",
                                          "actionFileStatus tarvoapp.pfstartup.plist 3 []",
                                          "actionFileStatus pfstartup.sh 3 []",
                                          "uninstallPFRecordd",
                                          "launchdItemStatus tarvoapp.pfstartup",
                                      }));
    EXPECT_EQ(StatusPane::bootScriptsAlert(false, *removed).message, QStringLiteral("Tarvo Boot Scripts uninstalled"));
    // The alert alone would not prove the removal, so the disk is checked too.
    EXPECT_FALSE(QFile::exists(StatusPane::bootJobPlistPath()));
}

TEST_F(BootScriptsTest, AHelperThatDidNothingIsNoSuccess)
{
    HelperServer helper{kHelperMachServiceName, QStringLiteral("616")};
    ASSERT_TRUE(helper.started());
    // The helper receives the requests without carrying them out, so the outcome must come from
    // looking at the files and the job afterwards.
    const auto outcome = change(true);
    ASSERT_TRUE(outcome);
    const TRVAlert alert = StatusPane::bootScriptsAlert(true, *outcome);
    EXPECT_EQ(alert.message, QStringLiteral("Tarvo Boot Scripts could not be installed"));
    // The explanation joins two of the pane's lines with a line break: the boot files line, here
    // with both parts missing, and the job line.
    EXPECT_EQ(alert.informativeText,
              QStringLiteral("Shell script not installed. Launchd item not installed\nPF startup launchd job not loaded"));
    // Nothing was installed, so a removal reached its goal.
    EXPECT_EQ(StatusPane::bootScriptsAlert(false, *outcome).message, QStringLiteral("Tarvo Boot Scripts uninstalled"));
}

TEST_F(BootScriptsTest, NoHelperIsNoSuccess)
{
    // Files in place but nobody answers: not done either way.
    QDir().mkpath(QFileInfo(StatusPane::bootJobPlistPath()).absolutePath());
    QDir().mkpath(QFileInfo(StatusPane::bootScriptPath()).absolutePath());
    // Opening for writing creates an empty file, and the temporary object closes it at once.
    // Existence is enough for the file checks below.
    QFile(StatusPane::bootJobPlistPath()).open(QIODevice::WriteOnly);
    QFile(StatusPane::bootScriptPath()).open(QIODevice::WriteOnly);
    const auto outcome = change(true);
    ASSERT_TRUE(outcome);
    // This flag separates silence from a job that is not loaded. Both files are present here, so
    // without it the install could pass for a success.
    EXPECT_FALSE(outcome->jobAnswered);
    EXPECT_TRUE(outcome->files.plist && outcome->files.script);
    EXPECT_EQ(StatusPane::bootScriptsAlert(true, *outcome).message,
              QStringLiteral("Tarvo Boot Scripts could not be installed"));
    // Only the start of the line is matched, since the rest depends on the error.
    EXPECT_FALSE(lines.lines().filter(QStringLiteral("XPC error: ")).isEmpty());
}

} // namespace
