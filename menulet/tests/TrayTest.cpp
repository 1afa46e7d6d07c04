#include "MenuletTestSupport.h"
#include "menulet/MenuActions.h"
#include "menulet/MenuletClients.h"
#include "menulet/StatusItem.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/Workspace.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScopeGuard>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace menulet;
using namespace menulettest;
using testhelpers::waitUntil;

namespace {

// A display of its own with a tray host, and a window manager if asked:
// Xvfb on MENULET_TEST_DISPLAY or on one this process picks, trayer in its
// top right corner.
struct TrayDisplay {
    QProcess xvfb, trayer, openbox;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString missing;

    explicit TrayDisplay(bool windowManager)
    {
        for (const char *tool : {"Xvfb", "trayer", "import", "xdotool", windowManager ? "openbox" : "Xvfb"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                missing = tool;
        }
        if (!missing.isEmpty())
            return;
        QString display = qEnvironmentVariable("MENULET_TEST_DISPLAY");
        if (display.isEmpty())
            display = QStringLiteral(":%1").arg(90 + ::getpid() % 400);
        xvfb.start("Xvfb", {display, "-screen", "0", "1080x700x24", "-nolisten", "tcp"});
        xvfb.waitForStarted();
        waitUntil([&] {
            return QFileInfo::exists("/tmp/.X11-unix/X" + display.mid(1)) || xvfb.state() != QProcess::Running;
        });
        env.insert("DISPLAY", display);
        if (windowManager) {
            openbox.setProcessEnvironment(env);
            openbox.start("openbox", {});
            openbox.waitForStarted();
        }
        trayer.setProcessEnvironment(env);
        trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                                "--transparent", "false", "--expand", "true"});
        trayer.waitForStarted();
        QTest::qWait(500);
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    ~TrayDisplay()
    {
        for (QProcess *p : {&trayer, &openbox, &xvfb}) {
            p->terminate();
            p->waitForFinished();
        }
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

bool grabScreen(const QString &file)
{
    QProcess import;
    import.start("import", {"-window", "root", file});
    return import.waitForFinished(20000) && import.exitCode() == 0;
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
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    TrayStatusItem item;
    item.setImageName("shield2Template");
    ASSERT_TRUE(waitUntil([&] { return item.trayIcon()->geometry().isValid(); }));
    EXPECT_GT(item.trayIcon()->geometry().width(), 0);
    for (const char *image : {"pfstatus_enabledTemplate", "pfstatus_disabledTemplate"}) {
        item.setImageName(image);
        QTest::qWait(100);
        EXPECT_FALSE(item.trayIcon()->icon().isNull());
    }
    EXPECT_TRUE(item.isVisible());
    item.showMessage({"Inbound connection passed", "service port: 22\nremote IP address: 203.0.113.7", "passeddown"});
    QTest::qWait(1500);
    EXPECT_TRUE(grabScreen(QString::fromLocal8Bit(grab)));
}

TEST(RealTray, IconDocksUnderATrayHost)
{
    TrayDisplay display(false);
    if (!display.missing.isEmpty())
        GTEST_SKIP() << display.missing.toStdString() << " is not installed: the real tray is not tried";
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

// The windows of a process on the display, with their place and size.
struct ShownWindow {
    QString id;
    QRect geometry;
};
QList<ShownWindow> windowsOf(const QProcessEnvironment &env, qint64 pid, bool visibleOnly)
{
    QProcess search;
    search.setProcessEnvironment(env);
    QStringList args{"search"};
    if (visibleOnly)
        args << "--onlyvisible";
    args << "--pid" << QString::number(pid);
    search.start("xdotool", args);
    search.waitForFinished(5000);
    QList<ShownWindow> windows;
    for (const QString &id : QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        QProcess geometry;
        geometry.setProcessEnvironment(env);
        geometry.start("xdotool", {"getwindowgeometry", "--shell", id});
        geometry.waitForFinished(5000);
        QMap<QString, int> v;
        for (const QString &line : QString::fromLatin1(geometry.readAllStandardOutput()).split('\n'))
            v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        windows.append({id, QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"))});
    }
    return windows;
}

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
        QRect icon;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const ShownWindow &w : windowsOf(env, program.processId(), false))
                    if (w.geometry.width() > 1 && w.geometry.height() > 1 && w.geometry.width() <= 64)
                        icon = w.geometry;
                return icon.isValid() && HelperState::shared().count("pfIsEnabledWithReply:") > 0;
            },
            30000))
            << program.readAll().toStdString();
        QTest::qWait(500);

        // Kept for a person to look at: the open menu at the first click.
        const QString grab = QStringLiteral(TARVO_BINARY_DIR "/menulet/tray-menu-%1.png")
                                 .arg(windowManager ? QStringLiteral("openbox") : QStringLiteral("bare"));
        for (int click = 1; click <= 5; ++click) {
            SCOPED_TRACE(click);
            QProcess xdotool;
            xdotool.setProcessEnvironment(env);
            xdotool.start("xdotool", {"mousemove", QString::number(icon.center().x()),
                                      QString::number(icon.center().y()), "sleep", "0.3", "click", "1"});
            ASSERT_TRUE(xdotool.waitForFinished(10000));
            const auto menu = [&] {
                for (const ShownWindow &w : windowsOf(env, program.processId(), true))
                    if (w.geometry.height() > 100)
                        return w.geometry;
                return QRect();
            };
            const auto menuShown = [&] { return menu().isValid(); };
            EXPECT_TRUE(waitUntil(menuShown, 3000));
            // Once the helper's answer about the ruleset widened it.
            QTest::qWait(500);
            EXPECT_TRUE(menuShown());
            EXPECT_TRUE(QRect(0, 0, 1080, 700).contains(menu())) << menu().x() << "," << menu().y() << " "
                                                                 << menu().width() << "x" << menu().height();
            if (click == 1) {
                QFile::remove(grab);
                QProcess import;
                import.setProcessEnvironment(env);
                import.start("import", {"-window", "root", grab});
                EXPECT_TRUE(import.waitForFinished(20000));
            }
            QProcess escape;
            escape.setProcessEnvironment(env);
            escape.start("xdotool", {"key", "Escape"});
            escape.waitForFinished(5000);
            EXPECT_TRUE(waitUntil([&] { return !menuShown(); }, 3000));
        }
        EXPECT_EQ(HelperState::shared().count("enablePF") + HelperState::shared().count("disablePF"), 0)
            << HelperState::shared().taken().join(", ").toStdString();
        EXPECT_FALSE(QImage(grab).isNull());
    }
}

// Runs xdotool on the display; true when it ended well.
bool xdotool(const QProcessEnvironment &env, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start("xdotool", arguments);
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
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

        CompanionProgram companion(display.env, root.path());
        QProcess &program = companion.process;
        const QProcessEnvironment &env = companion.env;
        ASSERT_TRUE(program.waitForStarted());
        // Docked, and the welcome shown.
        QRect icon;
        ShownWindow welcome;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const ShownWindow &w : windowsOf(env, program.processId(), false))
                    if (w.geometry.width() > 1 && w.geometry.height() > 1 && w.geometry.width() <= 64)
                        icon = w.geometry;
                for (const ShownWindow &w : windowsOf(env, program.processId(), true))
                    if (w.geometry.width() >= 300 && w.geometry.height() >= 150)
                        welcome = w;
                return icon.isValid() && welcome.geometry.isValid();
            },
            30000))
            << program.readAll().toStdString();
        QTest::qWait(500);
        welcome.geometry = QRect();
        for (const ShownWindow &w : windowsOf(env, program.processId(), true))
            if (w.id == welcome.id)
                welcome = w;
        EXPECT_TRUE(QRect(0, 0, 1080, 700).contains(welcome.geometry))
            << welcome.geometry.x() << "," << welcome.geometry.y() << " " << welcome.geometry.width() << "x"
            << welcome.geometry.height();
        // Kept for a person to look at.
        const QString grab = QStringLiteral(TARVO_BINARY_DIR "/menulet/tray-welcome-%1.png")
                                 .arg(windowManager ? QStringLiteral("openbox") : QStringLiteral("bare"));
        QFile::remove(grab);
        QProcess import;
        import.setProcessEnvironment(env);
        import.start("import", {"-window", "root", grab});
        EXPECT_TRUE(import.waitForFinished(20000));

        // The tray answers while the welcome shows.
        const auto menu = [&] {
            for (const ShownWindow &w : windowsOf(env, program.processId(), true))
                if (w.id != welcome.id && w.geometry.height() > 100)
                    return w.geometry;
            return QRect();
        };
        EXPECT_TRUE(xdotool(env, {"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()),
                                  "sleep", "0.3", "click", "1"}));
        EXPECT_TRUE(waitUntil([&] { return menu().isValid(); }, 3000)) << "no menu while the welcome shows";
        xdotool(env, {"key", "Escape"});
        EXPECT_TRUE(waitUntil([&] { return !menu().isValid(); }, 3000));

        // OK: the welcome goes, and the configurator comes forward.
        EXPECT_TRUE(xdotool(env, {"windowfocus", "--sync", welcome.id, "sleep", "0.3", "key", "Return"}));
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const ShownWindow &w : windowsOf(env, program.processId(), true))
                    if (w.id == welcome.id)
                        return false;
                return true;
            },
            5000));
        if (configuratorRuns) {
            QTest::qWait(2000);
            EXPECT_FALSE(QFileInfo::exists(started)) << "a second configurator was started";
        } else {
            EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }, 10000)) << "no configurator started";
        }
        EXPECT_EQ(program.state(), QProcess::Running) << program.readAll().toStdString();
        EXPECT_FALSE(QImage(grab).isNull());
    }
}

} // namespace
