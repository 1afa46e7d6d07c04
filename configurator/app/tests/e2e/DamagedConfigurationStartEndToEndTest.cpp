// The configurator's own program, laid out and blessed in a private root
// with the platform up, started on an X server of its own over a
// configuration file cut short, and answered with keys as a person would
// (xdotool): the alert about the file is answered, and the start goes on to
// its window, locked for a user who is not an administrator, or after the
// start's prompt for one. A password the root's check cannot test is said
// so and asked again; the prompt cancelled says why the program ends.
// Skipped without Xvfb or xdotool. With TARVO_TEST_PICTURES naming a
// folder, each step's screen is pictured there.
#include "configurator/app/tests/ScreenKeys.h"
#include "configurator/app/tests/e2e/ConfiguratorHelperFixture.h"
#include "platform/auth/tests/ClientGroupFixture.h"
#include "model/store/ConfigurationFile.h"
#include "platform/foundation/testing/TestDisplay.h"

#include <QStandardPaths>
#include <functional>
#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testhelpers::TestDisplay;

// The root's administrator in the tests that need one: a user of the root
// alone (its own /etc/passwd names it), as the demo's can be.
constexpr uid_t kAdministrator = 1561;

class DamagedConfigurationStart : public helpertest::HelperFixture {
protected:
    void SetUp() override
    {
        for (const char *tool : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        helpertest::HelperFixture::SetUp();
        if (HasFatalFailure())
            return;
        layOutAndBless();
        ASSERT_TRUE(display.ready()) << display.failure().toStdString();
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), {});
        // A file that cannot be loaded: a saved configuration cut short.
        root.writeFile(kDefaultConfigurationPath, "bplist00\xd4\x01\x02\x03");
        m_home = root.path() + QStringLiteral("/home/start");
        ASSERT_TRUE(QDir().mkpath(m_home));
        env = clientEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display.environment().value(QStringLiteral("DISPLAY")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("TARVO_LOG_STDERR"), QStringLiteral("1"));
    }

    // The root's administrator, a user of the root alone (or none when
    // root runs the program: root is no person the configurator unlocks
    // for, and gets the lock), and the root's password check: one that
    // takes any password, or one root does not own, which tests none. The
    // program, its folders and the platform's are opened to that user as an
    // install opens them.
    void setAdministrator(bool checkTests)
    {
        const gid_t clients = clientgrouptest::giveRootClientGroup(root.path());
        ASSERT_NE(clients, 0u);
        ASSERT_TRUE(clientgrouptest::setRootAdministrators(root.path(), "startadm"));
        QFile hostUsers(QStringLiteral("/etc/passwd"));
        ASSERT_TRUE(hostUsers.open(QIODevice::ReadOnly));
        QByteArray users = hostUsers.readAll();
        if (!users.endsWith('\n'))
            users += '\n';
        users += "startadm:x:" + QByteArray::number(kAdministrator) + ":" + QByteArray::number(kAdministrator)
                 + ":Start Administrator:" + QFile::encodeName(m_home) + ":/bin/sh\n";
        root.writeFile(QStringLiteral("/etc/passwd"), users);
        const QString service = QStringLiteral("/etc/pam.d/tarvo");
        root.writeFile(service, "auth required pam_permit.so\naccount required pam_permit.so\n");
        if (!checkTests) {
            ASSERT_EQ(::chown(QFile::encodeName(root.path() + service).constData(), 65534, 65534), 0);
        }

        const QString program = applicationPath() + QStringLiteral("/Contents/MacOS/Tarvo");
        ASSERT_TRUE(clientgrouptest::makeClientProgram(program, clients));
        ASSERT_EQ(::chmod(QFile::encodeName(program + QStringLiteral(".codesig")).constData(), 0644), 0);
        for (const QString &open : {sysPath(QStringLiteral("/var/run/xpc")), QFileInfo(program).absolutePath(),
                                    applicationResources(), m_home})
            clientgrouptest::openFoldersToOthers(root.path(), open);
        ::chmod(QFile::encodeName(sysPath(QStringLiteral("/var/run/notifications"))).constData(), 01777);
        clientgrouptest::openFoldersToOthers(root.path(), QFileInfo(sysPath(kDefaultConfigurationPath)).absolutePath());
        ::chmod(QFile::encodeName(sysPath(kDefaultConfigurationPath)).constData(), 0644);
        // Asked before, the update question keeps out of the prompt's way.
        const QString preferences = m_home + QStringLiteral("/Library/Preferences");
        ASSERT_TRUE(QDir().mkpath(preferences));
        QFile answered(preferences + QStringLiteral("/tarvoapp.Tarvo.plist"));
        ASSERT_TRUE(answered.open(QIODevice::WriteOnly));
        answered.write(PropertyList::toXml(QVariantMap{{QStringLiteral("doNotAskToEnableTarvoUpdateSearch"), true}}));
        answered.close();
        for (const QString &path : {m_home, m_home + QStringLiteral("/Library"), preferences,
                                    answered.fileName()})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kAdministrator, kAdministrator), 0);
        m_user = kAdministrator;
    }

    // The screen as it is now, into the pictures' folder when one is named.
    void picture(const char *name) const
    {
        const QString folder = qEnvironmentVariable("TARVO_TEST_PICTURES");
        if (folder.isEmpty())
            return;
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-display"), display.name(), QStringLiteral("-window"),
                           QStringLiteral("root"), folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png")});
    }

    // The laid-out program, started on the display; stopped with the test.
    using Configurator = screenkeys::Program;
    std::unique_ptr<Configurator> start() const
    {
        return std::make_unique<Configurator>(applicationPath() + QStringLiteral("/Contents/MacOS/Tarvo"), env, m_user);
    }
    // A window of the process on the screen that fits, other than `other`
    // (0 when none did in time): the main window is the program's largest
    // (at least 600 by 400); the password prompt is titled "Authenticate".
    quint32 awaitWindow(qint64 pid, const std::function<bool(const QRect &, const QString &)> &fits,
                        quint32 other = 0) const
    {
        quint32 found = 0;
        testhelpers::waitUntil(
            [&] {
                for (const quint32 window : screen().shownWindows(pid))
                    if (window != other && fits(display.geometry(window), screen().name(window)))
                        found = window;
                return found != 0;
            },
            60000);
        return found;
    }
    quint32 awaitMainWindow(qint64 pid) const
    {
        return awaitWindow(pid, [](const QRect &place, const QString &) {
            return place.width() >= 600 && place.height() >= 400;
        });
    }
    quint32 awaitPrompt(qint64 pid, quint32 other = 0) const
    {
        return awaitWindow(
            pid, [](const QRect &, const QString &title) { return title == QLatin1String("Authenticate"); }, other);
    }
    // An alert: neither the main window nor a prompt.
    quint32 awaitAlert(qint64 pid) const
    {
        return awaitWindow(pid, [](const QRect &place, const QString &title) {
            return place.width() < 600 && title != QLatin1String("Authenticate");
        });
    }
    // Answers the damaged file's alert with Return, once it is the only window.
    void answerTheAlert(Configurator *configurator)
    {
        const quint32 alert = screen().awaitWindow(configurator->pid);
        ASSERT_NE(alert, 0u) << "no alert: " << configurator->said().toStdString();
        picture("alert");
        ASSERT_TRUE(screen().press(alert, QStringLiteral("Return")));
        EXPECT_TRUE(testhelpers::waitUntil([&] { return !display.viewable(alert); }));
    }
    screenkeys::Screen screen() const { return {display, env}; }

    TestDisplay display{TestDisplay::Options{}};
    // Inside the root, where the program keeps its preferences there.
    QString m_home;
    QProcessEnvironment env;
    uid_t m_user = 0; // root
};

TEST_F(DamagedConfigurationStart, AUserWhoIsNoAdministratorReachesTheLockedWindow)
{
    const std::unique_ptr<Configurator> configurator = start();
    answerTheAlert(configurator.get());
    const quint32 window = awaitMainWindow(configurator->pid);
    picture("locked-window");
    ASSERT_NE(window, 0u) << "no main window after the alert: " << configurator->said().toStdString();
    EXPECT_EQ(configurator->process.state(), QProcess::Running) << configurator->said().toStdString();
    EXPECT_TRUE(configurator->said().contains("reading bundled conf...")) << configurator->said().toStdString();
}

TEST_F(DamagedConfigurationStart, AnAdministratorIsAskedForThePasswordAndReachesTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(setAdministrator(true));
    const std::unique_ptr<Configurator> configurator = start();
    answerTheAlert(configurator.get());
    const quint32 prompt = awaitPrompt(configurator->pid);
    ASSERT_NE(prompt, 0u) << "no prompt after the alert: " << configurator->said().toStdString();
    picture("start-prompt");
    ASSERT_TRUE(screen().type(prompt, QStringLiteral("any password")));
    ASSERT_TRUE(screen().press(prompt, QStringLiteral("Return")));
    const quint32 window = awaitMainWindow(configurator->pid);
    ASSERT_NE(window, 0u) << "no main window after the password: " << configurator->said().toStdString();
    EXPECT_TRUE(testhelpers::waitUntil([&] { return configurator->said().contains("Success"); }))
        << configurator->said().toStdString();
    picture("unlocked-window");
    EXPECT_EQ(configurator->process.state(), QProcess::Running) << configurator->said().toStdString();
}

// The root's check cannot test the password: the prompt comes back saying
// so; cancelled then, a window says why the program ends, and its OK ends it.
TEST_F(DamagedConfigurationStart, APasswordThatCouldNotBeCheckedIsAskedAgainAndACancelIsExplained)
{
    ASSERT_NO_FATAL_FAILURE(setAdministrator(false));
    const std::unique_ptr<Configurator> configurator = start();
    answerTheAlert(configurator.get());
    const quint32 prompt = awaitPrompt(configurator->pid);
    ASSERT_NE(prompt, 0u) << "no prompt after the alert: " << configurator->said().toStdString();
    ASSERT_TRUE(screen().type(prompt, QStringLiteral("any password")));
    ASSERT_TRUE(screen().press(prompt, QStringLiteral("Return")));
    EXPECT_TRUE(testhelpers::waitUntil(
        [&] { return configurator->said().contains("could not be checked; asking again"); }))
        << configurator->said().toStdString();
    const quint32 again = awaitPrompt(configurator->pid, prompt);
    ASSERT_NE(again, 0u) << "not asked again: " << configurator->said().toStdString();
    picture("asked-again");
    EXPECT_EQ(configurator->process.state(), QProcess::Running) << configurator->said().toStdString();

    ASSERT_TRUE(screen().press(again, QStringLiteral("Escape")));
    EXPECT_TRUE(testhelpers::waitUntil([&] { return !display.viewable(again); }));
    const quint32 why = awaitAlert(configurator->pid);
    ASSERT_NE(why, 0u) << "nothing says why the program ends: " << configurator->said().toStdString();
    picture("why-it-ends");
    EXPECT_EQ(configurator->process.state(), QProcess::Running) << configurator->said().toStdString();
    ASSERT_TRUE(screen().press(why, QStringLiteral("Return")));
    ASSERT_TRUE(configurator->process.waitForFinished(30000)) << "still running after its OK: " << configurator->said().toStdString();
    EXPECT_EQ(configurator->process.exitCode(), 0) << configurator->said().toStdString();
}

} // namespace
