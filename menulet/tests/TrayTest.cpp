#include "MenuletTestSupport.h"
#include "menulet/MenuActions.h"
#include "menulet/MenuletClients.h"
#include "menulet/StatusItem.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/testing/TestDisplay.h"
#include "platform/foundation/testing/XTool.h"
#include "platform/system/Workspace.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <utility>

using namespace menulet;
using namespace menulettest;
using testhelpers::TestDisplay;
using testhelpers::waitUntil;

namespace {

// A display of its own with a tray host in its top right corner (trayer),
// and a window manager (openbox) if asked, each waited for until it holds
// its place.
struct TrayDisplay : TestDisplay {
    QProcessEnvironment env;
    QString missing;

    explicit TrayDisplay(bool windowManager)
        : TestDisplay({.screen = QSize(1080, 700),
                       .windowManager = windowManager,
                       .trayHost = true,
                       .trayArguments = {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                         "24", "--transparent", "false", "--expand", "true"}})
    {
        missing = missingTool();
        for (const char *tool : {"import", "xdotool"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                missing = tool;
        }
        env = environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    // This test program again, running the named child test in the display.
    QByteArray runChild(const char *filter, const QString &grab)
    {
        QProcessEnvironment childEnv = env;
        childEnv.insert("MENULET_TRAY_GRAB", grab);
        QProcess child;
        child.setProcessEnvironment(childEnv);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
        if (!child.waitForFinished(90000))
            child.kill();
        return child.readAll() + (child.exitCode() == 0 ? "" : "\nchild failed");
    }
};

// Kept for a person to look at.
bool grabScreen(const QString &file, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QFile::remove(file);
    QProcess import;
    import.setProcessEnvironment(env);
    import.start("import", {"-window", "root", file});
    return import.waitForFinished(30000) && import.exitCode() == 0;
}

// Run inside the display the test below starts: the item docks in the tray
// host, follows two reports and shows a balloon, which a grab of the screen
// keeps.
TEST(TrayChild, DocksFollowsAndShowsABalloon)
{
    const QByteArray grab = qgetenv("MENULET_TRAY_GRAB");
    if (grab.isEmpty())
        GTEST_SKIP() << "run by RealTray.IconDocksUnderATrayHost";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30000)) << "no tray seen";
    TrayStatusItem item;
    item.setImageName("shield2Template");
    ASSERT_TRUE(waitUntil([&] { return item.trayIcon()->geometry().isValid(); }, 30000)) << "the icon did not dock";
    EXPECT_GT(item.trayIcon()->geometry().width(), 0);
    for (const char *image : {"pfstatus_enabledTemplate", "pfstatus_disabledTemplate"}) {
        item.setImageName(image);
        EXPECT_FALSE(item.trayIcon()->icon().isNull());
    }
    EXPECT_TRUE(item.isVisible());
    item.showMessage({"Inbound connection passed", "service port: 22\nremote IP address: 203.0.113.7", "passeddown"});
    // The grab keeps the balloon once it is on the screen and drawn.
    const auto balloon = []() -> QWidget * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QBalloonTip") && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed())
                return w;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return balloon() != nullptr; }, 30000)) << "no balloon on the screen";
    balloon()->repaint();
    EXPECT_TRUE(grabScreen(QString::fromLocal8Bit(grab)));
}

TEST(RealTray, IconDocksUnderATrayHost)
{
    TrayDisplay display(false);
    if (!display.missing.isEmpty())
        GTEST_SKIP() << display.missing.toStdString() << " is not installed: the real tray is not tried";
    ASSERT_TRUE(display.ready()) << display.failure().toStdString();
    // Its own file: copies of this program may run at once.
    const QString grab = QStringLiteral(TARVO_BINARY_DIR "/menulet/tray-%1.png").arg(::getpid());
    QFile::remove(grab);
    const QByteArray output = display.runChild("TrayChild.DocksFollowsAndShowsABalloon", grab);
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_FALSE(QImage(grab).isNull());
    QFile::remove(grab);
}

// The companion's program on the display, in the private root, ended with
// the test.
struct CompanionProgram {
    CompanionProgram(const QProcessEnvironment &display, const QString &root) : env(display)
    {
        env.insert("TARVO_ROOT", root);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TARVO_MENULET_BUNDLE "/Contents/MacOS/Tarvo"), {});
    }
    ~CompanionProgram()
    {
        process.kill();
        process.waitForFinished();
    }
    QProcessEnvironment env;
    QProcess process;
};

// The windows of a process on the display, with their place and size, and
// whether they show.
struct ShownWindow {
    quint32 id = 0;
    QRect geometry;
    bool viewable = false;
};
QList<ShownWindow> windowsOf(const TrayDisplay &display, qint64 pid)
{
    QList<ShownWindow> windows;
    for (const xtool::Window id : xtool::windowsOfProcess(pid, display.env)) {
        const quint32 window = quint32(id);
        windows.append({window, display.geometry(window), display.viewable(window)});
    }
    return windows;
}

// What read(), a window's place and size, comes to once two reads in a row
// agree; an empty rectangle if it never does in time.
QRect settled(const std::function<QRect()> &read)
{
    QRect last, now;
    waitUntil(
        [&] {
            last = std::exchange(now, read());
            return now.isValid() && now == last;
        },
        30000);
    return now == last ? now : QRect();
}

// The companion's icon in the tray, once it shows where the tray host put
// it and the host is done laying it out.
QRect settledIcon(const TrayDisplay &display, qint64 pid)
{
    return settled([&] {
        for (const ShownWindow &w : windowsOf(display, pid))
            if (w.viewable && w.geometry.width() > 1 && w.geometry.height() > 1 && w.geometry.width() <= 64)
                return w.geometry;
        return QRect();
    });
}

bool xdotool(const QProcessEnvironment &env, const QStringList &arguments)
{
    return xtool::run(arguments, nullptr, env);
}

bool clickAt(const QProcessEnvironment &env, const QPoint &point)
{
    return xdotool(env,
                   {"mousemove", QString::number(point.x()), QString::number(point.y()), "sleep", "0.3", "click", "1"});
}

// The helper's answers about the ruleset held back for the test to release,
// and none left behind for the next case.
struct HeldRuntimeAnswers {
    HeldRuntimeAnswers()
    {
        std::lock_guard lock(HelperState::shared().mutex);
        HelperState::shared().holdRuntime = true;
    }
    ~HeldRuntimeAnswers()
    {
        {
            std::lock_guard lock(HelperState::shared().mutex);
            HelperState::shared().holdRuntime = false;
        }
        HelperState::shared().releaseRuntime();
    }
};

// The program itself, in a private root whose helper is a stand-in that
// records what it is asked: each click on its icon opens its menu, whole on
// the screen once the status line took the ruleset's long text, and no
// click switches PF, with a window manager or without one.
TEST(RealTray, AClickOnTheIconOpensTheMenuAndSwitchesNothing)
{
    for (const bool windowManager : {false, true}) {
        SCOPED_TRACE(windowManager ? "with a window manager" : "without a window manager");
        TrayDisplay display(windowManager);
        if (!display.missing.isEmpty())
            GTEST_SKIP() << display.missing.toStdString() << " is not installed: the real tray is not tried";
        ASSERT_TRUE(display.ready()) << display.failure().toStdString();
        NotificationRoot root;
        {
            std::lock_guard lock(HelperState::shared().mutex);
            HelperState::shared().version = QStringLiteral("999999");   // never older than the carried one
            HelperState::shared().pfEnabled = true;
            HelperState::shared().requests.clear();
            // The loaded ruleset is the suite's: the status line grows wide
            // once the menu has opened.
            HelperState::shared().runtime = {
                QVariantMap{{"stdOut", ""}}, QVariantMap{{"stdOut", ""}},
                QVariantMap{{"stdOut", "anchor \"tarvo.options\" all label \"Options Rules\"\n"}},
                QVariantMap{{"stdOut", ""}}};
        }
        // Each answer waits until the menu it widens has shown.
        HeldRuntimeAnswers held;
        Service<HelperServer> helper(kHelperServiceName);
        ASSERT_TRUE(helper.started);
        const QString bundle = QStringLiteral(TARVO_MENULET_BUNDLE);
        UserDefaults defaults(kMenuletBundleIdentifier);
        defaults.setObject(kWelcomeKeyPrefix + configuratorBuild(bundle), true);
        defaults.setObject(kStartAtLoginKey, false);

        CompanionProgram companion(display.env, root.path());
        QProcess &program = companion.process;
        const QProcessEnvironment &env = companion.env;
        ASSERT_TRUE(program.waitForStarted());
        // Docked, and PF's state known.
        ASSERT_TRUE(waitUntil([&] { return HelperState::shared().count("pfIsEnabledWithReply:") > 0; }, 30000))
            << "the companion did not ask for PF's state: " << program.readAll().toStdString();

        const auto menu = [&] {
            for (const ShownWindow &w : windowsOf(display, program.processId()))
                if (w.viewable && w.geometry.height() > 100)
                    return w.geometry;
            return QRect();
        };
        const auto menuShown = [&] { return menu().isValid(); };
        const auto asked = [] { return HelperState::shared().count("getPfRuntimeDataWithPath:"); };
        const QString grab = QStringLiteral(TARVO_BINARY_DIR "/menulet/tray-menu-%1.png")
                                 .arg(windowManager ? QStringLiteral("openbox") : QStringLiteral("bare"));
        for (int click = 1; click <= 5; ++click) {
            SCOPED_TRACE(click);
            const QRect icon = settledIcon(display, program.processId());
            ASSERT_TRUE(icon.isValid()) << "the icon did not settle in the tray: " << program.readAll().toStdString();
            const int askedBefore = asked();
            ASSERT_TRUE(clickAt(env, icon.center()));
            ASSERT_TRUE(waitUntil(menuShown, 30000)) << "no menu";
            ASSERT_TRUE(waitUntil([&] { return asked() > askedBefore; }, 30000))
                << "the open menu asked the helper nothing about the ruleset";
            // The answer widens the menu the first time, in place.
            const QRect unanswered = menu();
            HelperState::shared().releaseRuntime();
            if (click == 1) {
                EXPECT_TRUE(waitUntil([&] { return menu().width() > unanswered.width(); }, 30000))
                    << "the ruleset's status line did not widen the menu";
            }
            const QRect shown = settled(menu);
            EXPECT_TRUE(QRect(0, 0, 1080, 700).contains(shown))
                << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
            // Kept for a person to look at: the open menu at the first click.
            if (click == 1) {
                EXPECT_TRUE(grabScreen(grab, env));
            }
            xdotool(env, {"key", "Escape"});
            EXPECT_TRUE(waitUntil([&] { return !menuShown(); }, 30000)) << "the menu stayed open";
        }
        EXPECT_EQ(HelperState::shared().count("enablePF") + HelperState::shared().count("disablePF"), 0)
            << HelperState::shared().taken().join(", ").toStdString();
        EXPECT_FALSE(QImage(grab).isNull());
    }
}

// The first start of a build, with a window manager or without one: the
// welcome shows whole on the screen, the tray answers clicks while it shows,
// and its OK (Return, its default button) brings a running configurator
// forward without starting a second one, or starts one when none runs.
TEST(RealTray, TheWelcomeShowsWholeLeavesTheTrayFreeAndStartsNoSecondConfigurator)
{
    for (const bool windowManager : {false, true}) {
        // Without a window manager a configurator runs; with one, none does.
        const bool configuratorRuns = !windowManager;
        SCOPED_TRACE(windowManager ? "with a window manager, no configurator running"
                                   : "without a window manager, a configurator running");
        TrayDisplay display(windowManager);
        if (!display.missing.isEmpty())
            GTEST_SKIP() << display.missing.toStdString() << " is not installed: the real tray is not tried";
        ASSERT_TRUE(display.ready()) << display.failure().toStdString();
        NotificationRoot root;
        {
            std::lock_guard lock(HelperState::shared().mutex);
            HelperState::shared().version = QStringLiteral("999999");
            HelperState::shared().pfEnabled = true;
            HelperState::shared().requests.clear();
            HelperState::shared().runtime = {QVariantMap{{"stdOut", ""}}, QVariantMap{{"stdOut", ""}},
                                             QVariantMap{{"stdOut", ""}}, QVariantMap{{"stdOut", ""}}};
        }
        Service<HelperServer> helper(kHelperServiceName);
        ASSERT_TRUE(helper.started);
        // The configurator the companion carries: a program that notes each start.
        const QString started = root.path() + QStringLiteral("/configurator-started");
        const QString app = root.makeDir(QStringLiteral("/Applications/Tarvo.app/Contents/MacOS"));
        PropertyList::writeFile(root.path() + QStringLiteral("/Applications/Tarvo.app/Contents/Info.plist"),
                                QVariantMap{{"CFBundleIdentifier", "tarvoapp.Tarvo"}, {"CFBundleExecutable", "Tarvo"},
                                            {"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "617"}});
        root.writeFile(QStringLiteral("/Applications/Tarvo.app/Contents/MacOS/Tarvo"),
                       QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(started).toUtf8());
        QFile::setPermissions(app + QStringLiteral("/Tarvo"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                  QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                                  QFileDevice::ExeOther);
        const QString bundle = QStringLiteral(TARVO_MENULET_BUNDLE);
        ASSERT_EQ(configuratorBuild(bundle), "617");
        UserDefaults defaults(kMenuletBundleIdentifier);
        defaults.removeObject(kWelcomeKeyPrefix + "617");
        defaults.setObject(kStartAtLoginKey, false);
        // This process stands for the running configurator.
        if (configuratorRuns) {
            ASSERT_TRUE(Workspace::sharedWorkspace().registerRunningApplication(kConfiguratorBundleIdentifier));
        }
        const auto unregister = qScopeGuard([] { Workspace::sharedWorkspace().unregisterRunningApplication(); });
        // What the companion tells a running configurator to come forward.
        auto &center = DistributedNotificationCenter::defaultCenter();
        std::atomic<int> broughtForward = 0;
        const quint64 observer = center.addObserver(
            "showMainTarvoWindow", QString(), [&](const DistributedNotification &) { ++broughtForward; }, nullptr,
            DistributedNotificationCenter::Senders::Anyone);
        const auto unobserve = qScopeGuard([&] { center.removeObserver(observer); });

        CompanionProgram companion(display.env, root.path());
        QProcess &program = companion.process;
        const QProcessEnvironment &env = companion.env;
        ASSERT_TRUE(program.waitForStarted());
        // The welcome shown, and placed: taken in by the window manager if
        // one runs, and the same place in two reads in a row.
        ShownWindow welcome;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const ShownWindow &w : windowsOf(display, program.processId()))
                    if (w.viewable && w.geometry.width() >= 300 && w.geometry.height() >= 150)
                        welcome = w;
                return welcome.id != 0 && (!windowManager || display.managed(welcome.id));
            },
            30000))
            << "no welcome" << (windowManager ? " taken in by the window manager: " : ": ")
            << program.readAll().toStdString();
        welcome.geometry =
            settled([&] { return display.viewable(welcome.id) ? display.geometry(welcome.id) : QRect(); });
        EXPECT_TRUE(QRect(0, 0, 1080, 700).contains(welcome.geometry))
            << welcome.geometry.x() << "," << welcome.geometry.y() << " " << welcome.geometry.width() << "x"
            << welcome.geometry.height();
        const QString grab = QStringLiteral(TARVO_BINARY_DIR "/menulet/tray-welcome-%1.png")
                                 .arg(windowManager ? QStringLiteral("openbox") : QStringLiteral("bare"));
        EXPECT_TRUE(grabScreen(grab, env));

        // The tray answers while the welcome shows.
        const auto menu = [&] {
            for (const ShownWindow &w : windowsOf(display, program.processId()))
                if (w.viewable && w.id != welcome.id && w.geometry.height() > 100)
                    return w.geometry;
            return QRect();
        };
        const QRect icon = settledIcon(display, program.processId());
        ASSERT_TRUE(icon.isValid()) << "the icon did not settle in the tray: " << program.readAll().toStdString();
        EXPECT_TRUE(clickAt(env, icon.center()));
        EXPECT_TRUE(waitUntil([&] { return menu().isValid(); }, 30000)) << "no menu while the welcome shows";
        xdotool(env, {"key", "Escape"});
        EXPECT_TRUE(waitUntil([&] { return !menu().isValid(); }, 30000)) << "the menu stayed open";

        // OK: the welcome goes, and the configurator comes forward.
        EXPECT_TRUE(xtool::into(welcome.id, "key", "Return", env));
        EXPECT_TRUE(waitUntil([&] { return !display.viewable(welcome.id); }, 30000)) << "the welcome stayed";
        if (configuratorRuns) {
            EXPECT_TRUE(waitUntil([&] { return broughtForward > 0; }, 30000))
                << "the configurator was not brought forward";
            // A wrong start would come after the notice: the check watches
            // for a while, failing as soon as one comes.
            EXPECT_FALSE(waitUntil([&] { return QFileInfo::exists(started); }, 3000))
                << "a second configurator was started";
        } else {
            EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }, 30000)) << "no configurator started";
        }
        EXPECT_EQ(program.state(), QProcess::Running) << program.readAll().toStdString();
        EXPECT_FALSE(QImage(grab).isNull());
    }
}

} // namespace
