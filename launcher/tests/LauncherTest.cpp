/*
 * Checks the launcher's decisions without starting a companion. The two path and environment
 * functions are called directly with fixed input. For the sequence of steps, Recorder supplies the
 * launcher's functions, notes what they were asked and lets a test play the companion's answer.
 * The last test swaps in the real observer, so that posts travel through the notification centre
 * and only the launch and the termination stay recorded.
 */
#include "launcher/TarvoLauncher.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/TestRoot.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PostAsUser.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// The function counts components and looks at neither names nor disk, so the expected paths need
// not exist. Three components are the least it accepts: /one/two/three loses all of them and
// leaves /MacOS/Tarvo, while /one/two gives nothing.
TEST(Launcher, CompanionExecutableFromItsOwnPlace)
{
    struct Case {
        QString launcher;
        std::optional<QString> executable;
    };
    const QList<Case> cases = {
        {"/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app/Contents/Library/LoginItems/TarvoLauncher.app",
         "/Library/Application Support/Tarvo/Tools/Tarvo Menulet.app/Contents/MacOS/Tarvo"},
        {"/a/Contents/Library/LoginItems/TarvoLauncher.app/", "/a/Contents/MacOS/Tarvo"},
        // Copied out of the companion: a path that leads to no companion.
        {"/Users/u/Desktop/TarvoLauncher.app", "/Users/MacOS/Tarvo"},
        {"/one/two/three", "/MacOS/Tarvo"},
        {"/one/two", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(companionExecutableForLauncher(c.launcher), c.executable) << c.launcher.toStdString();
}

// Names must match whole or start with LC_: ALC_X holds those letters further on and is dropped,
// and TARVO_LAUNCHD_SOCKETS is dropped although other TARVO_ names pass.
TEST(Launcher, CompanionEnvironmentIsFixed)
{
    QProcessEnvironment launcher;
    const QStringList passed = {"HOME=/Users/u", "USER=u", "LOGNAME=u", "DISPLAY=:1", "XAUTHORITY=/Users/u/.Xauthority",
                                "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/5", "LANG=fr_FR.UTF-8",
                                "LANGUAGE=fr", "LC_ALL=fr_FR.UTF-8", "LC_TIME=C", "QT_QPA_PLATFORM=xcb",
                                "TARVO_ROOT=/r", "TARVO_OS_VERSION=12", "TARVO_LOG_FILE=/r/log", "TARVO_LOG_STDERR=0"};
    // Code searches, the launcher's own sockets, anything else of the login.
    const QStringList dropped = {"QT_PLUGIN_PATH=/Users/u/p", "QT_STYLE_OVERRIDE=mine", "GTK_MODULES=mine",
                                 "LD_PRELOAD=/Users/u/l.so", "TARVO_LAUNCHD_SOCKETS=a=3", "PATH=/Users/u/bin:/usr/bin",
                                 "EDITOR=vi", "ALC_X=1"};
    // Splits at the first equals sign only: TARVO_LAUNCHD_SOCKETS=a=3 becomes that name with the
    // value a=3.
    for (const QString &entry : passed + dropped)
        launcher.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    QStringList expected = passed + QStringList{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    // Both lists are sorted because the order of toStringList is not part of what is tested.
    expected.sort();
    QStringList got = companionEnvironment(launcher).toStringList();
    got.sort();
    EXPECT_EQ(got, expected);
}

// Stands in for the system. The functions from seams() hold a pointer to this object, so it must
// stay in place and outlive the launcher that uses them.
struct Recorder {
    // Reported for the companion's identifier alone; asking about another gets 0, and the case of
    // a running companion would then fail.
    int running = 0;
    bool launchSucceeds = true;
    QStringList launches;
    QStringList observed;
    int terminations = 0;
    // The launcher's own callback, kept so that a test can call it as the notification would.
    std::function<void()> callback;

    TarvoLauncher::Seams seams()
    {
        // Filled by position, in the order of the fields of Seams. The last, launchAgentStarts,
        // stays empty, which the launcher takes as no agent.
        return {
            [this](const QString &id) { return id == kLauncherCompanionIdentifier ? running : 0; },
            [this](const QString &path, const QStringList &arguments, QString *error) {
                launches.append(path + QLatin1Char(' ') + arguments.join(QLatin1Char(',')));
                // The launcher appends this text to its log line when the launch fails.
                if (!launchSucceeds)
                    *error = QStringLiteral("no such file");
                return launchSucceeds;
            },
            [this](const QString &name, const QString &object, std::function<void()> cb) -> quint64 {
                observed.append(name + QLatin1Char('/') + object);
                callback = std::move(cb);
                // Any token but 0 counts as observing.
                return 1;
            },
            [this] { ++terminations; },
            nullptr,
        };
    }
};

const QString kBundle = QStringLiteral("/Apps/Tarvo Menulet.app/Contents/Library/LoginItems/TarvoLauncher.app");

TEST(Launcher, StartSequence)
{
    {
        // The companion runs already: nothing is launched or observed.
        Recorder r;
        r.running = 1;
        TarvoLauncher launcher(r.seams());
        launcher.applicationDidFinishLaunching(kBundle);
        EXPECT_TRUE(r.launches.isEmpty());
        EXPECT_TRUE(r.observed.isEmpty());
        EXPECT_EQ(r.terminations, 1);
    }
    {
        Recorder r;
        TarvoLauncher launcher(r.seams());
        launcher.applicationDidFinishLaunching(kBundle);
        // Name and object both have to match what the companion posts, joined here by a slash.
        EXPECT_EQ(r.observed, QStringList{"killTarvoLauncher/tarvoapp.Tarvo-Menulet"});
        EXPECT_EQ(r.launches, QStringList{"/Apps/Tarvo Menulet.app/Contents/MacOS/Tarvo doNotRunTarvoConfigurator"});
        EXPECT_EQ(r.terminations, 0);
        // Calling an empty std::function would throw, so the test stops here if nothing was
        // observed.
        ASSERT_TRUE(r.callback);
        r.callback();
        EXPECT_EQ(r.terminations, 1);
    }
    {
        // Its launch agent starts the companion at this login: no second copy.
        Recorder r;
        QStringList asked;
        TarvoLauncher::Seams seams = r.seams();
        // Replaces one function in the copy; the others still record into r.
        seams.launchAgentStarts = [&](const QString &executable) {
            asked.append(executable);
            return true;
        };
        TarvoLauncher launcher(seams);
        launcher.applicationDidFinishLaunching(kBundle);
        // The agent is looked up by the companion's executable, not by its bundle or the
        // launcher's path.
        EXPECT_EQ(asked, QStringList{"/Apps/Tarvo Menulet.app/Contents/MacOS/Tarvo"});
        EXPECT_TRUE(r.launches.isEmpty());
        EXPECT_TRUE(r.observed.isEmpty());
        EXPECT_EQ(r.terminations, 1);
    }
    {
        // A failed launch is logged and ends the launcher.
        testhelpers::PrintCapture capture;
        Recorder r;
        r.launchSucceeds = false;
        TarvoLauncher launcher(r.seams());
        launcher.applicationDidFinishLaunching(kBundle);
        // The observer is already registered when the launch fails; its callback is not called, so
        // the count stays at one.
        EXPECT_EQ(r.terminations, 1);
        EXPECT_TRUE(capture.logs().join('\n').contains("cannot launch /Apps/Tarvo Menulet.app/Contents/MacOS/Tarvo"));
    }
    {
        testhelpers::PrintCapture capture;
        Recorder r;
        TarvoLauncher launcher(r.seams());
        // One component is fewer than the three needed, so the launcher gives up with a single log
        // line before it asks about an agent.
        launcher.applicationDidFinishLaunching(QStringLiteral("/x"));
        EXPECT_TRUE(r.launches.isEmpty());
        EXPECT_EQ(r.terminations, 1);
        EXPECT_EQ(capture.logs().size(), 1);
    }
}

TEST(Launcher, OnlyTheCompanionsPostEndsIt)
{
    TestRoot root;
    auto &center = DistributedNotificationCenter::defaultCenter();
    Recorder r;
    TarvoLauncher::Seams seams = r.seams();
    // With the real observer r.callback stays empty, and a termination can come only through the
    // centre.
    seams.observe = observeDistributedNotification;
    TarvoLauncher launcher(seams);
    launcher.applicationDidFinishLaunching(kBundle);
    // Without an observer the later check for no terminations would pass for the wrong reason.
    ASSERT_TRUE(launcher.isObserving());
    // A marker posted last shows that the posts before it were delivered.
    int markers = 0;
    const quint64 marker = center.addObserver("launcherTestMarker", QString(),
                                              [&](const DistributedNotification &) { ++markers; });
    center.postNotificationName(kKillTarvoLauncher);
    // This object is the beginning of the companion's identifier, so a comparison by prefix would
    // wrongly end the launcher.
    center.postNotificationName(kKillTarvoLauncher, QStringLiteral("tarvoapp.Tarvo"));
    // Another user's companion is not this user's.
    std::optional<notifytest::PostAsUser> stranger;
    // Posting as another user takes root; for other users this part is skipped and the rest still
    // runs.
    if (::geteuid() == 0) {
        stranger.emplace(65534, kKillTarvoLauncher, kLauncherCompanionIdentifier);
        ASSERT_TRUE(stranger->sent());
    }
    center.postNotificationName("launcherTestMarker");
    ASSERT_TRUE(testhelpers::waitUntil([&] { return markers == 1; }));
    // Meaningful only after the marker has arrived: checked earlier, zero could just mean that the
    // posts were still on their way.
    EXPECT_EQ(r.terminations, 0);
    center.postNotificationName(kKillTarvoLauncher, kLauncherCompanionIdentifier);
    // Delivery is asynchronous, so the count is waited for rather than read at once.
    EXPECT_TRUE(testhelpers::waitUntil([&] { return r.terminations == 1; }));
    // The marker's callback refers to a local counter, so it is removed before that goes out of
    // scope.
    center.removeObserver(marker);
}

} // namespace
