// Start-up and settings: what a first launch shows, what a restart brings
// back, and the configurator's quit ending the program.
#include "WatcherFixture.h"

#include "platform/notify/DistributedNotificationCenter.h"
#include "statewatcher/AppDelegate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProcess>
#include <QTest>

using namespace statewatcher;
using namespace statewatcher::testing;

// Three launches run one after another on the fixture's one settings store, each with a context of
// its own. SetUp removes both stored keys, so the first launch has only the built-in values to
// show.
TEST_F(WatcherTest, FirstLaunchAndRestartSettings)
{
    script->setTable(fixture::reply({}));
    {
        // The block ends the first launch, so its choices can reach the second one only through
        // the store.
        AppDelegate app(*context);
        app.applicationDidFinishLaunching();
        TRVPFStatesViewController *states = app.statesController();
        ASSERT_NE(states, nullptr);
        EXPECT_EQ(states->statesfilter(), 0);
        EXPECT_FALSE(states->reverseIP());
        EXPECT_EQ(states->frequency, 2.0);
        EXPECT_EQ(app.popup_ignore()->currentIndex(), 0);
        // The frequency is the popup's index plus one: index 1 goes with 2.0 here, and index 6
        // with 7.0 below.
        EXPECT_EQ(app.popup_freq()->currentIndex(), 1);
        EXPECT_FALSE(app.checkbox_reverseIP()->isChecked());
        EXPECT_EQ(app.popup_freq()->count(), 10);
        EXPECT_EQ(app.popup_ignore()->count(), 3);

        // The user's choices: the two settings are stored as they change.
        app.popup_ignore()->setCurrentIndex(2);
        // The handler takes no argument and goes by the control, so the index has to be set before
        // the call.
        app.setStatesfilter();
        app.checkbox_reverseIP()->setChecked(true);
        app.setReverseIP();
        app.popup_freq()->setCurrentIndex(6);
        app.setUpdateFrequency();
        EXPECT_EQ(states->frequency, 7.0);
        EXPECT_EQ(states->statesfilter(), 2);
        EXPECT_TRUE(states->reverseIP());
        EXPECT_EQ(defaults->object(QStringLiteral("popup_ignoreIndex")), QVariant(qlonglong(2)));
        EXPECT_EQ(defaults->object(QStringLiteral("reverseIP")), QVariant(qlonglong(1)));
    }
    context = makeContext();
    AppDelegate again(*context);
    again.applicationDidFinishLaunching();
    TRVPFStatesViewController *states = again.statesController();
    EXPECT_EQ(states->statesfilter(), 2);
    EXPECT_TRUE(states->reverseIP());
    // The 7.0 chosen in the first launch is gone: unlike the filter and the check box, the
    // frequency starts at its default again.
    EXPECT_EQ(states->frequency, 2.0);
    EXPECT_EQ(again.popup_ignore()->currentIndex(), 2);
    EXPECT_TRUE(again.checkbox_reverseIP()->isChecked());
    EXPECT_EQ(again.popup_freq()->currentIndex(), 1);

    // Values that are not integers count as absent.
    defaults->setObject(QStringLiteral("popup_ignoreIndex"), QStringLiteral("2"));
    context = makeContext();
    AppDelegate third(*context);
    third.applicationDidFinishLaunching();
    // The stored text "2" is not converted to index 2; the filter falls back to 0, as on a first
    // launch.
    EXPECT_EQ(third.statesController()->statesfilter(), 0);
}

TEST(WatcherProgram, EndsWhenTheConfiguratorQuits)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(STATEWATCHER_EXECUTABLE), {QStringLiteral("tarvo")});
    ASSERT_TRUE(program.waitForStarted(10000));
    // An early exit ends this wait too, so a program that dies at start does not use up the 20
    // seconds; the assertion after it tells the two cases apart.
    ASSERT_TRUE(waitUntil([&] {
        return program.readAllStandardOutput().contains("Starting Tarvo PF State Watcher...") ||
               program.state() != QProcess::Running;
    }, 20000));
    ASSERT_EQ(program.state(), QProcess::Running);
    // Its observer is in place once it started; post until it goes.
    ASSERT_TRUE(waitUntil([&] {
        DistributedNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("tarvoIsQuitting"), QString(), QVariantMap(), 3);
        return program.waitForFinished(200);
    }, 20000));
    // A crash would end the wait above as well, so the way it ended and the code are checked
    // separately.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
