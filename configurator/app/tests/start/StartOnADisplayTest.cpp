// The configurator's program started in a root where it finds no helper, on
// an X server of its own without a window manager, answered with keys as a
// person would (xdotool): whatever becomes of the start, something on the
// screen says so, and nothing is left running that nobody can see, nor
// the viewers it opened once it is told to end.
#include "configurator/app/tests/ScreenKeys.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/testing/TestDisplay.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <atomic>
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

using testhelpers::TestDisplay;
using testhelpers::waitUntil;

namespace {

// The configurator's program on the display, in the root; stopped with the test.
struct Configurator : screenkeys::Program {
    explicit Configurator(const QProcessEnvironment &env, const QStringList &arguments = {})
        : Program(QStringLiteral(TARVO_APP_EXECUTABLE), env, 0, arguments)
    {
    }
};


class StartOnADisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        // The root's own administrators' group, which only root can hold,
        // makes this user one of them: the start asks for the password.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the root's administrators' group must be root's";
        ASSERT_TRUE(display.ready()) << display.failure().toStdString();
        root.writeFile(QStringLiteral("/etc/group"), "sudo:x:27:root\n");
        ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/home")));
        env = display.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        env.insert(QStringLiteral("HOME"), root.path() + QStringLiteral("/home"));
        env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("1"));
    }

    quint32 awaitWindow(qint64 pid, quint32 other = 0) const { return screen().awaitWindow(pid, other); }
    quint32 keyboardWindow() const { return screen().keyboardWindow(); }
    bool press(quint32 window, const QString &key) const { return screen().press(window, key); }
    screenkeys::Screen screen() const { return {display, env}; }
    // The pids of the configurators this user's running-application records
    // name, as openers and viewers find them.
    static QStringList runningConfigurators()
    {
        QStringList pids;
        for (const auto &app : Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(
                 QStringLiteral("tarvoapp.Tarvo")))
            pids.append(QString::number(app.processIdentifier));
        return pids;
    }
    // The processes that run the configurator's program in this test's root.
    QList<qint64> configuratorProcesses() const
    {
        const QString program = QFileInfo(QStringLiteral(TARVO_APP_EXECUTABLE)).canonicalFilePath();
        const QByteArray inRoot = "TARVO_ROOT=" + root.path().toUtf8();
        QList<qint64> found;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != program)
                continue;
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(inRoot))
                found.append(pid);
        }
        return found;
    }
    // Escape at the configurator's first prompt; `why` is the window shown
    // after it.
    void cancelThePrompt(Configurator &configurator, quint32 &prompt, quint32 &why)
    {
        prompt = awaitWindow(configurator.pid);
        ASSERT_NE(prompt, 0u) << "no password prompt: " << configurator.said().toStdString();
        ASSERT_TRUE(press(prompt, QStringLiteral("Escape")));
        why = awaitWindow(configurator.pid, prompt);
        ASSERT_NE(why, 0u) << "nothing on the screen after the cancel: " << configurator.said().toStdString();
    }

    TestDisplay display{TestDisplay::Options{}}; // 1080x700, no window manager
    TestRoot root;
    QProcessEnvironment env;
};

// Escape at the password prompt that would install the helper: a window
// says why the configurator cannot run, and its OK ends the program.
TEST_F(StartOnADisplay, ACancelledPromptIsFollowedByAWindowThatSaysWhyAndTheEnd)
{
    Configurator configurator(env);
    quint32 prompt = 0, why = 0;
    ASSERT_NO_FATAL_FAILURE(cancelThePrompt(configurator, prompt, why));
    EXPECT_FALSE(display.viewable(prompt));
    EXPECT_EQ(configurator.process.state(), QProcess::Running);

    ASSERT_TRUE(press(why, QStringLiteral("Return")));
    ASSERT_TRUE(configurator.process.waitForFinished(30000)) << "still running after its OK";
    EXPECT_EQ(configurator.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(configurator.process.exitCode(), 0);
    EXPECT_TRUE(configurator.said().contains("Authorization error: ")) << configurator.said().toStdString();
}

// A start that ends (its prompt cancelled, the window that says why
// answered) while another program's window is on the screen with the
// keyboard: that window has the keyboard again once the configurator is
// gone, not the screen's root window, where no key does anything.
TEST_F(StartOnADisplay, AStartThatEndsLeavesTheKeyboardToTheOtherProgramInFront)
{
    const QString title = QStringLiteral("Another program");
    QProcess other;
    other.setProcessEnvironment(env);
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), title, QStringLiteral("Not the configurator")});
    const auto ended = qScopeGuard([&] {
        other.kill();
        other.waitForFinished();
    });
    quint32 otherWindow = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (const xtool::Window window : xtool::windowsNamed(title, env))
            if (display.viewable(quint32(window)))
                otherWindow = quint32(window);
        return otherWindow != 0;
    })) << "xmessage shows no window";
    ASSERT_TRUE(xtool::run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(otherWindow)},
                           nullptr, env));

    Configurator configurator(env);
    quint32 prompt = 0, why = 0;
    ASSERT_NO_FATAL_FAILURE(cancelThePrompt(configurator, prompt, why));
    ASSERT_TRUE(press(why, QStringLiteral("Return")));
    ASSERT_TRUE(configurator.process.waitForFinished(30000)) << "still running after its OK";
    EXPECT_TRUE(waitUntil([&] { return keyboardWindow() == otherWindow; }))
        << "the keyboard is on window " << keyboardWindow() << ", not on " << otherWindow;
}

// A second start while the first waits at its prompt, or shows why it
// cannot run without its helper: the second says so in a window of its
// own, and once that is answered asks the first to come forward and ends;
// the first's window stays on the screen, in front with the keyboard (not
// left on the screen's root window, where no key does anything).
TEST_F(StartOnADisplay, ASecondStartSaysSoInAWindowAndCallsTheFirstForward)
{
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "the first says it cannot run" : "the first asks for the password");
        std::atomic<qint64> calledForwardBy{0};
        DistributedNotificationCenter center;
        center.addObserver(
            QStringLiteral("showMainTarvoWindow"), QString(),
            [&](const DistributedNotification &n) { calledForwardBy = n.senderProcessIdentifier; }, nullptr,
            DistributedNotificationCenter::Senders::Anyone);

        Configurator first(env);
        quint32 shown = awaitWindow(first.pid);
        ASSERT_NE(shown, 0u) << "no password prompt: " << first.said().toStdString();
        if (cancelled) {
            ASSERT_TRUE(press(shown, QStringLiteral("Escape")));
            const quint32 prompt = shown;
            shown = awaitWindow(first.pid, prompt);
            ASSERT_NE(shown, 0u) << "nothing on the screen after the cancel: " << first.said().toStdString();
        }

        Configurator second(env);
        const quint32 told = awaitWindow(second.pid);
        ASSERT_NE(told, 0u) << "nothing on the screen from the second start: " << second.said().toStdString();
        EXPECT_EQ(calledForwardBy.load(), 0);
        // Only the first is named to openers and viewers: the second, which
        // leaves, would drop what they hand it.
        EXPECT_EQ(runningConfigurators(), QStringList{QString::number(first.pid)});
        ASSERT_TRUE(press(told, QStringLiteral("Return")));
        ASSERT_TRUE(second.process.waitForFinished(30000)) << "the second start still runs after its OK";
        EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process.exitCode(), 0) << second.said().toStdString();
        EXPECT_FALSE(second.said().contains(" is starting Tarvo "));
        EXPECT_TRUE(waitUntil([&] { return calledForwardBy.load() == second.pid; }));

        EXPECT_EQ(first.process.state(), QProcess::Running);
        EXPECT_TRUE(display.viewable(shown));
        EXPECT_TRUE(waitUntil([&] { return keyboardWindow() == shown; }))
            << "the keyboard is on window " << keyboardWindow() << ", not on " << shown;
    }
}

// A second start told to quit (SIGTERM) while its alert waits, once the
// first has ended: it hands its addresses to nobody, so no new copy starts
// after the quit, and it tells nobody that Tarvo quits, for it is not the
// Tarvo that ran.
TEST_F(StartOnADisplay, ASecondStartToldToQuitAtItsAlertStartsNothingAndTellsNobody)
{
    std::atomic<qint64> quittingPostedBy{0};
    std::atomic<qint64> endPostedBy{0};
    DistributedNotificationCenter center;
    for (const auto &[name, by] : {std::pair{QStringLiteral("tarvoIsQuitting"), &quittingPostedBy},
                                   std::pair{QStringLiteral("tarvoHasStarted"), &endPostedBy}})
        center.addObserver(
            name, QString(), [by](const DistributedNotification &n) { *by = n.senderProcessIdentifier; }, nullptr,
            DistributedNotificationCenter::Senders::Anyone);
    const auto leftovers = qScopeGuard([this] {
        for (const qint64 pid : configuratorProcesses())
            ::kill(pid_t(pid), SIGKILL);
    });

    Configurator first(env);
    ASSERT_NE(awaitWindow(first.pid), 0u) << "no password prompt: " << first.said().toStdString();
    Configurator second(env, {QStringLiteral("blacklist"), QStringLiteral("192.0.2.50")});
    ASSERT_NE(awaitWindow(second.pid), 0u) << "nothing on the screen from the second start: "
                                           << second.said().toStdString();
    first.process.kill();
    ASSERT_TRUE(first.process.waitForFinished(30000));

    second.process.terminate();
    ASSERT_TRUE(second.process.waitForFinished(30000)) << "still running after SIGTERM";
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(second.said().contains("not handing the addresses over")) << second.said().toStdString();
    // Started before it ended, a new copy would be running now.
    EXPECT_EQ(configuratorProcesses(), QList<qint64>{});
    // Its end is told last; nothing before it said that Tarvo quits.
    ASSERT_TRUE(waitUntil([&] { return endPostedBy.load() == second.pid; })) << second.said().toStdString();
    EXPECT_NE(quittingPostedBy.load(), second.pid);
}

// SIGTERM quits as the menu's quit would, with nobody to answer a question:
// the viewers it opened hear that it quits, and it ends.
TEST_F(StartOnADisplay, SigtermQuitsAsTheMenuWould)
{
    std::atomic<qint64> quittingPostedBy{0};
    DistributedNotificationCenter center;
    center.addObserver(
        QStringLiteral("tarvoIsQuitting"), QString(),
        [&](const DistributedNotification &n) { quittingPostedBy = n.senderProcessIdentifier; }, nullptr,
        DistributedNotificationCenter::Senders::Anyone);
    Configurator configurator(env);
    ASSERT_NE(awaitWindow(configurator.pid), 0u) << "no password prompt: " << configurator.said().toStdString();
    configurator.process.terminate();
    ASSERT_TRUE(configurator.process.waitForFinished(30000)) << "still running after SIGTERM";
    EXPECT_EQ(configurator.process.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(waitUntil([&] { return quittingPostedBy.load() == configurator.pid; }))
        << configurator.said().toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
