#include "menulet/StatusItem.h"
#include "platform/foundation/TestHelpers.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace menulet;
using testhelpers::waitUntil;

namespace {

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
    QProcess import;
    import.start("import", {"-window", "root", QString::fromLocal8Bit(grab)});
    ASSERT_TRUE(import.waitForFinished(20000));
    EXPECT_EQ(import.exitCode(), 0);
}

TEST(RealTray, IconDocksUnderATrayHost)
{
    for (const char *tool : {"Xvfb", "trayer", "import"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed: the real tray is not tried";
    }
    // A display of this process's own.
    const QString display = QStringLiteral(":%1").arg(90 + ::getpid() % 400);
    QProcess xvfb;
    xvfb.start("Xvfb", {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted());
    ASSERT_TRUE(waitUntil([&] {
        return QFileInfo::exists("/tmp/.X11-unix/X" + display.mid(1)) || xvfb.state() != QProcess::Running;
    }));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    QProcess trayer;
    trayer.setProcessEnvironment(env);
    trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                            "--transparent", "false", "--expand", "true"});
    ASSERT_TRUE(trayer.waitForStarted());
    QTest::qWait(500);

    // Its own file: copies of this program may run at once.
    const QString grab = QStringLiteral(TARVO_BINARY_DIR "/menulet/tray-%1.png").arg(::getpid());
    QFile::remove(grab);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("MENULET_TRAY_GRAB", grab);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TrayChild.*"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_FALSE(QImage(grab).isNull());
    QFile::remove(grab);
    trayer.terminate();
    trayer.waitForFinished();
    xvfb.terminate();
    xvfb.waitForFinished();
}

} // namespace
