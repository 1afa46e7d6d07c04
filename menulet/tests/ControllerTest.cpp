/*
 * Drives the companion's controller and windows without a tray, against a helper served inside the
 * test process. ControllerFixture wires a real XPCHelper and notification centre to hooks that
 * record launches, posts, login item changes and terminations instead of performing them. A test
 * sets the helper's answers or the fixture's switches, acts through the controller, a menu click
 * or a broadcast, and then reads the recorded item, alerts and requests. Much of the work arrives
 * through queues, so results are waited for, and a short fixed wait comes before checks that
 * nothing more happened.
 */
#include "MenuletTestSupport.h"
#include "menulet/MENUserNotificationsController.h"
#include "menulet/MenuletClients.h"
#include "menulet/MenuletWindows.h"
#include "ui/common/AlertDialog.h"
#include "menulet/RulesetKind.h"
#include "menulet/StatusItem.h"
#include "menulet/TRVMenuletController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PostAsUser.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/tests/KeyPresses.h"
#include "ui/common/tests/RowClicks.h"

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace menulet;
using namespace menulettest;
using testhelpers::PrintCapture;
using testhelpers::waitUntil;

namespace {

// A rules listing that is recognised as a Tarvo 2.x ruleset; the tests below rely on this for the
// status line and for the suite's own notice text.
const QString kOptionsAnchor = QStringLiteral("anchor \"tarvo.options\" all label \"Options Rules\"");

// A companion without its tray: the recording item, the in-test helper, and
// an environment that records what it is asked.
struct ControllerFixture {
    NotificationRoot root;
    AlertRecorder alerts;
    // Declared ahead of service and helper, which are both built from it: members are initialised
    // in the order of their declaration. The process id keeps test runs side by side from sharing
    // a service.
    QString name = QStringLiteral("tarvoapp.menulet.test.controller.%1").arg(::getpid());
    Service<HelperServer> service{name};
    XPCHelper helper{name};
    RecordingStatusItem item;
    UserDefaults defaults{QStringLiteral("tarvoapp.Tarvo-Menulet.test")};
    MenuletEnvironment env;
    MENUserNotificationsController notifications{item, defaults};
    // Made at the end of the constructor, once env has its hooks and the bundle exists on disk.
    std::unique_ptr<TRVMenuletController> controller;

    // The hooks read this and the three switches below when they are called, so a test may change
    // them after the fixture is built.
    int configurators = 0;
    bool launchSucceeds = true;
    bool loginItemTakes = true;
    bool admin = true;
    // Guards posts and launches: the hooks append under it, and tests read copies through
    // takenPosts() and takenLaunches().
    std::mutex mutex;
    QStringList posts;
    QStringList launches;
    QList<bool> loginItem;
    int terminations = 0;

    ControllerFixture()
    {
        // HelperState is shared by the whole process. Without this, requests of an earlier test
        // would be counted in the next one.
        HelperState::shared().requests.clear();
        HelperState::shared().pfEnabled = true;
        // Only the configurator can be reported as running; for another bundle identifier the
        // answer is 0.
        env.runningCount = [this](const QString &id) { return id == kConfiguratorBundleIdentifier ? configurators : 0; };
        // Records "file name|arguments", for example "Tarvo.app|selectInboundRulesSection", or
        // "Tarvo.app|" with no arguments. The attempt is recorded before success is decided, so a
        // test can also wait for a launch that fails.
        env.launch = [this](const QString &path, const QStringList &arguments, QString *error) {
            std::lock_guard lock(mutex);
            launches.append(QFileInfo(path).fileName() + QLatin1Char('|') + arguments.join(QLatin1Char(',')));
            if (!launchSucceeds && error)
                *error = QStringLiteral("not an application");
            return launchSucceeds;
        };
        // Notes only whether a dictionary came along, not what it held:
        // "tarvoMenuletIsQuitting+info" against "showMainTarvoWindow".
        env.post = [this](const QString &n, const std::optional<QVariantMap> &info) {
            std::lock_guard lock(mutex);
            posts.append(n + (info ? QStringLiteral("+info") : QString()));
        };
        // Notes the request even when it is refused; loginItemTakes set to false plays the system
        // turning it down.
        env.setLoginItemEnabled = [this](bool on) {
            loginItem.append(on);
            return loginItemTakes;
        };
        env.activate = [] {};
        env.terminate = [this] { ++terminations; };
        env.isAdminUser = [this] { return admin; };
        // The companion's bundle with the configurator linked by its system path.
        env.bundlePath = root.path() + QStringLiteral("/Tarvo Menulet.app");
        QDir().mkpath(env.bundlePath + QStringLiteral("/Contents/Resources"));
        QDir().mkpath(root.path() + QStringLiteral("/Applications/Tarvo.app/Contents"));
        // Version 2.0 and build 617 give "2.0 build 617". The build alone ends the welcome's key,
        // which is why tests store kWelcomeKeyPrefix + "617" to keep the welcome away.
        PropertyList::writeFile(root.path() + QStringLiteral("/Applications/Tarvo.app/Contents/Info.plist"),
                                QVariantMap{{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "617"},
                                            {"CFBundleIdentifier", "tarvoapp.Tarvo"}});
        // The link names the system path, while the bundle written above lies under the private
        // root. Reading it therefore has to put the root in front, which
        // ViewersStartFromTheCarriedConfigurator checks.
        QFile::link(QStringLiteral("/Applications/Tarvo.app"),
                    env.bundlePath + QStringLiteral("/Contents/Resources/Tarvo Configurator.app"));
        controller = std::make_unique<TRVMenuletController>(item, helper, env, defaults, notifications);
    }
    // Returns a copy taken under the lock, so that a test can compare it while a hook appends.
    QStringList takenPosts()
    {
        std::lock_guard lock(mutex);
        return posts;
    }
    QStringList takenLaunches()
    {
        std::lock_guard lock(mutex);
        return launches;
    }
    // Sets what the in-test helper replies to a ruleset query. With answer false the request is
    // still counted but gets no reply, which plays a helper that hangs.
    void setRuntime(const QVariantList &reply, bool answer = true)
    {
        std::lock_guard lock(HelperState::shared().mutex);
        HelperState::shared().runtime = reply;
        HelperState::shared().answerRuntime = answer;
    }
    // Broadcasts as the helper does when PF changes; nullopt sends the notification with no
    // dictionary at all.
    void postStatus(const std::optional<QVariantMap> &info)
    {
        DistributedNotificationCenter::defaultCenter().postNotificationName("PFStatusHasChanged", QString(), info);
    }
};

// A well-formed reply has four entries, and the rules are the output of the third. The other
// outputs stay empty, so the rules alone decide the kind of ruleset.
QVariantList listings(const QString &rules)
{
    return {QVariantMap{{"stdOut", ""}}, QVariantMap{{"stdOut", ""}}, QVariantMap{{"stdOut", rules}},
            QVariantMap{{"stdOut", ""}}};
}

// Follows one controller through its status reports: the first sets the icon silently, later ones
// are told only on a change, and silence stops the PF notices but not the change itself.
TEST(Controller, StatusReportsIconsAndNotices)
{
    ControllerFixture f;
    // With both answers stored, setUp() opens neither the welcome nor the login question.
    f.defaults.setObject(kWelcomeKeyPrefix + "617", true);
    f.defaults.setObject(kStartAtLoginKey, false);
    f.controller->setUp();
    // The helper's answer is the first report: the icon, no notice.
    ASSERT_TRUE(waitUntil([&] { return f.item.image() == "pfstatus_enabledTemplate"; }));
    // The shield is what the item shows until the first report is in.
    EXPECT_EQ(f.item.images.first(), "shield2Template");
    EXPECT_TRUE(f.item.messages.isEmpty());
    EXPECT_EQ(f.item.menu, f.controller->menu());

    // The same status again tells nothing (as at the helper's start); wrong
    // shapes are ignored; a change is told.
    f.postStatus(QVariantMap{{"status", true}});
    f.postStatus(QVariantMap{{"status", "false"}});
    f.postStatus(std::nullopt);
    f.postStatus(QVariantMap{{"other", false}});
    f.postStatus(QVariantMap{{"status", false}});
    ASSERT_TRUE(waitUntil([&] { return !f.item.messages.isEmpty(); }));
    // waitUntil() returns at the first message. The extra time lets a second one turn up, so the
    // count of 1 also covers the four posts that should have told nothing.
    QTest::qWait(100);
    ASSERT_EQ(f.item.messages.size(), 1);
    EXPECT_EQ(f.item.messages[0].title, "PF Disabled");
    f.postStatus(QVariantMap{{"status", true}});
    ASSERT_TRUE(waitUntil([&] { return f.item.messages.size() == 2; }));
    EXPECT_EQ(f.item.messages[1].title, "PF Enabled");
    f.postStatus(QVariantMap{{"status", false}});
    ASSERT_TRUE(waitUntil([&] { return f.item.image() == "pfstatus_disabledTemplate"; }));
    EXPECT_FALSE(f.controller->status());
    // Waited for separately from the icon, because the notice may come later than the change of
    // image.
    ASSERT_TRUE(waitUntil([&] { return f.item.messages.size() == 3; }));

    f.controller->setSilenceNotifications(true);
    f.postStatus(QVariantMap{{"status", true}});
    // Silence must not hold back the state: the controller still takes the new status, and the
    // count of messages stays at 3.
    ASSERT_TRUE(waitUntil([&] { return f.controller->status(); }));
    QTest::qWait(100);
    EXPECT_EQ(f.item.messages.size(), 3);

    // A pushed record is told whatever the silence.
    f.notifications.showConnectionNotification(menulettest::pushedRecord("block", 22, "198.51.100.4"));
    ASSERT_TRUE(waitUntil([&] { return f.item.messages.size() == 4; }));
    EXPECT_EQ(f.item.messages[3].title, "Inbound connection blocked");
}

TEST(Controller, AMessageQueuedBeforeItsNotifierWentShowsNothing)
{
    // Told from another thread, a message waits for the main queue; the
    // notifier may be gone by then (a later block proves the queue drained).
    RecordingStatusItem item;
    UserDefaults defaults{QStringLiteral("tarvoapp.Tarvo-Menulet.test")};
    {
        // The inner block destroys the notifier before the main queue gets a turn, since nothing
        // runs the event loop until waitUntil() below.
        MENUserNotificationsController notifications(item, defaults);
        notifications.showConnectionNotification(menulettest::pushedRecord("block", 22, "198.51.100.4"));
    }
    bool drained = false;
    DispatchQueue::main().async([&] { drained = true; });
    ASSERT_TRUE(waitUntil([&] { return drained; }));
    EXPECT_TRUE(item.messages.isEmpty());
}

// 5000 records from one address must come out as two messages with a count, one for each port, not
// as 5000 balloons.
TEST(Controller, AFloodOfLoggedConnectionsIsToldAsFewCountedMessages)
{
    RecordingStatusItem item;
    UserDefaults defaults{QStringLiteral("tarvoapp.Tarvo-Menulet.test")};
    MENUserNotificationsController notifications(item, defaults);
    // A short interval keeps the test quick and leaves the wait below long enough to reveal
    // surplus messages.
    notifications.setNoticeInterval(std::chrono::milliseconds(50));
    // As the daemon's pushes come: from the connection's queue, not the main one.
    auto queue = DispatchQueue::create(QStringLiteral("pushes"));
    // sync() holds the main thread until all the records are handed in. The counts are therefore
    // settled before the first message is built and do not depend on timing.
    queue->sync([&] {
        // Even numbers go to port 80 and odd ones to port 22, 2500 each. Number 0 is first, so the
        // message for port 80 is expected first.
        for (int i = 0; i < 5000; ++i)
            notifications.showConnectionNotification(
                menulettest::pushedRecord("block", i % 2 ? 22 : 80, "198.51.100.4"));
    });
    ASSERT_TRUE(waitUntil([&] { return item.messages.size() >= 2; }));
    QTest::qWait(300);   // time for ten more, were there any
    QStringList bodies;
    for (const TrayMessage &message : item.messages)
        bodies.append(message.body);
    // The main thread waited while they came: one counted message per port.
    EXPECT_EQ(bodies, (QStringList{"service port: 80\nremote IP address: 198.51.100.4\n2500 logged connections",
                                   "service port: 22\nremote IP address: 198.51.100.4\n2500 logged connections"}));
}

// Counts the ruleset queries step by step: none while PF is off, one for the notice when it goes
// on, then one for each opening of the menu, whether or not the one before got a usable answer.
TEST(Controller, MenuOpeningAsksForTheRulesetKind)
{
    ControllerFixture f;
    // Short enough for the unanswered query below to run out within the test.
    f.controller->setRulesetQueryTimeout(std::chrono::milliseconds(300));
    auto &s = HelperState::shared();

    // PF disabled: nothing is asked.
    f.controller->setPFStatus(false);
    f.controller->menuWillOpen();
    EXPECT_EQ(f.controller->statusLineItem()->text(), "PF is disabled");
    EXPECT_EQ(f.controller->toggleItem()->text(), "Enable PF");
    // Gives a stray query time to reach the helper; a count of 0 read at once would prove little.
    QTest::qWait(100);
    EXPECT_EQ(s.count("getPfRuntimeDataWithPath:"), 0);

    // Set before PF is switched on, because the notice asks for the ruleset straight away.
    f.setRuntime(listings(kOptionsAnchor));
    f.controller->setPFStatus(true);
    // Switched on: the notice asks first what PF runs.
    ASSERT_TRUE(waitUntil([&] { return !f.item.messages.isEmpty(); }));
    // This one query belongs to the notice. The opening that follows makes it two, both for the
    // path "/".
    EXPECT_EQ(s.count("getPfRuntimeDataWithPath:"), 1);
    f.controller->menuWillOpen();
    ASSERT_TRUE(waitUntil([&] { return s.count("getPfRuntimeDataWithPath:") == 2; }));
    ASSERT_TRUE(waitUntil([&] { return f.controller->statusLineItem()->text() == "PF is enabled using a Tarvo 2.x ruleset"; }));
    EXPECT_EQ(f.controller->toggleItem()->text(), "Disable PF");
    EXPECT_EQ(s.taken().filter("getPfRuntimeDataWithPath:"),
              QStringList({"getPfRuntimeDataWithPath: /", "getPfRuntimeDataWithPath: /"}));

    // A malformed reply keeps the line, and the next opening asks again.
    f.setRuntime({QVariantMap{{"stdOut", ""}}, QVariantMap{{"stdOut", ""}}});
    f.controller->menuWillOpen();
    // The third query has to arrive before the reply is replaced; otherwise the good listing could
    // answer it and the malformed one would go untested.
    ASSERT_TRUE(waitUntil([&] { return s.count("getPfRuntimeDataWithPath:") == 3; }));
    f.setRuntime(listings(QString()));
    f.controller->menuWillOpen();
    ASSERT_TRUE(waitUntil([&] { return f.controller->statusLineItem()->text() == "PF is enabled using an empty ruleset"; }));

    // A helper that never answers frees the queue after the time-out; its
    // late answer would be ignored.
    f.setRuntime(listings("block all"), false);
    f.controller->menuWillOpen();
    // Fifth query: one for the notice and four for openings. It is received but left without a
    // reply.
    ASSERT_TRUE(waitUntil([&] { return s.count("getPfRuntimeDataWithPath:") == 5; }));
    f.setRuntime(listings("block all"), true);
    // This opening's query can go out only after the 300 ms of the hanging one are over. The line
    // changing to "unknown" shows that the queue was freed.
    f.controller->menuWillOpen();
    ASSERT_TRUE(waitUntil([&] { return f.controller->statusLineItem()->text() == "PF is enabled using an unknown ruleset"; }));
}

// A query that fails, unlike one that hangs, must let the next one start without waiting for the
// time-out.
TEST(Controller, AFailedRulesetQueryFreesTheQueueAtOnce)
{
    ControllerFixture f;
    PrintCapture capture;
    // The fixture's service listens under another name, so calls through this helper end in an
    // error. The second controller shares the fixture's item and environment.
    XPCHelper absent(QStringLiteral("tarvoapp.menulet.test.absent.%1").arg(::getpid()));
    TRVMenuletController controller(f.item, absent, f.env, f.defaults, f.notifications);
    // Far longer than the 5 seconds allowed below, so two errors within that time cannot come from
    // a time-out.
    controller.setRulesetQueryTimeout(std::chrono::seconds(60));
    controller.setPFStatus(true);
    // Gives the status line a known text, so that the last check can tell that failed queries
    // leave it as it was.
    controller.updateStatusMenu(kRulesetTarvo1);
    const auto errors = [&] { return capture.prints().filter("Tarvo Menulet XPC Service error: ").size(); };
    controller.menuWillOpen();
    // The second opening's query waits behind the first, and its error appears only if the first
    // one's failure released the queue.
    controller.menuWillOpen();
    EXPECT_TRUE(waitUntil([&] { return errors() == 2; }, 5000));
    EXPECT_EQ(controller.statusLineItem()->text(), "PF is enabled using a Tarvo 1.x ruleset");
}

// Quitting offers to disable PF only when PF is on and the user is an administrator. Whatever the
// case, the companion announces that it quits, disables its item and terminates once.
TEST(Controller, ToggleAndQuit)
{
    struct Row {
        bool status;
        bool admin;
        // Index of the button pressed: 0 agrees to disable PF, 1 leaves it on. In rows where
        // nothing is asked it has no effect.
        int answer;
        bool asked;
        bool disabled;
    };
    const QList<Row> rows = {
        {true, true, 0, true, true},  {true, true, 1, true, false},  {true, false, 0, false, false},
        {false, true, 0, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("status %1 admin %2 answer %3").arg(row.status).arg(row.admin).arg(row.answer).toStdString());
        // A new fixture for each row also clears the helper's requests, so the count of disablePF
        // starts at 0.
        ControllerFixture f;
        f.admin = row.admin;
        f.alerts.answer = row.answer;
        f.controller->setPFStatus(row.status);
        f.controller->quitMenulet();
        EXPECT_EQ(f.alerts.messages(), row.asked ? QStringList{"Disable PF firewall?"} : QStringList{});
        EXPECT_EQ(f.takenPosts(), QStringList{"tarvoMenuletIsQuitting+info"});
        EXPECT_EQ(f.terminations, 1);
        EXPECT_FALSE(f.item.enabled);
        // The request reaches the helper through a queue; the wait lets it arrive, and lets a
        // wrong one show itself in the rows that expect none.
        QTest::qWait(150);
        EXPECT_EQ(HelperState::shared().count("disablePF"), row.disabled ? 1 : 0);
    }
    ControllerFixture f;
    f.controller->setPFStatus(false);
    f.controller->togglePF();
    ASSERT_TRUE(waitUntil([&] { return HelperState::shared().count("enablePF") == 1; }));
    // Set by hand, because enabling alone does not change the controller's status here. togglePF()
    // asks for the opposite of the status it holds.
    f.controller->setPFStatus(true);
    f.controller->togglePF();
    ASSERT_TRUE(waitUntil([&] { return HelperState::shared().count("disablePF") == 1; }));
    // Nothing changes here until the helper's broadcast says so.
    EXPECT_TRUE(f.controller->status());
}

// The menu as the user opens it, and a click on its item of this title.
void chooseFromMenu(TRVMenuletController &controller, const QString &title)
{
    QMenu *menu = controller.menu();
    // popup() returns at once, unlike exec(), so the test can go on to click in the open menu.
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction *item = rowclicks::menuItem(menu, title);
    // A failed assertion leaves only this function, not the test that called it; the caller then
    // fails on its own waits.
    ASSERT_TRUE(item) << title.toStdString();
    rowclicks::clickMenuItem(menu, item);
    menu->close();
}

// "Enable PF" switches PF on with whatever ruleset is loaded (after a quit
// that disabled PF, the empty one it left): the notice says of it what the
// menu's status line says, and the suite's own text for a Tarvo ruleset.
TEST(Controller, PFSwitchedOnFromTheMenuIsToldAsTheMenuTellsItsRuleset)
{
    // For the first two cases the notice's body is also the menu's status line. The third has the
    // suite's own text, which the menu does not use.
    const struct {
        const char *what;
        QString rules;
        QString body;
    } cases[] = {
        {"the empty ruleset", QString(), "PF is enabled using an empty ruleset"},
        {"an unknown ruleset", "block drop all", "PF is enabled using an unknown ruleset"},
        {"a Tarvo ruleset", kOptionsAnchor,
         "macOS PF packet filter is turned on and set up to prevent unauthorized connections."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ControllerFixture f;
        f.setRuntime(listings(c.rules));
        // Must come after the fixture, whose constructor sets it to true, and before setUp(),
        // which asks the helper for the first status.
        HelperState::shared().pfEnabled = false;
        f.defaults.setObject(kWelcomeKeyPrefix + "617", true);
        f.defaults.setObject(kStartAtLoginKey, false);
        f.controller->setUp();
        // The first report has to be in before PF is switched on. Otherwise the broadcast would
        // itself be the first report, and that one is not told.
        ASSERT_TRUE(waitUntil([&] { return f.item.image() == "pfstatus_disabledTemplate"; }));
        chooseFromMenu(*f.controller, QStringLiteral("Enable PF"));
        ASSERT_TRUE(waitUntil([&] { return HelperState::shared().count("enablePF") == 1; }));
        // The helper's broadcast that PF is on.
        f.postStatus(QVariantMap{{"status", true}});
        ASSERT_TRUE(waitUntil([&] { return !f.item.messages.isEmpty(); }));
        ASSERT_EQ(f.item.messages.size(), 1);
        EXPECT_EQ(f.item.messages[0].title, "PF Enabled");
        EXPECT_EQ(f.item.messages[0].body, c.body);
        // The suite's text starts with "macOS" and differs from the status line, so only the other
        // two cases are compared.
        if (!c.body.startsWith(QLatin1String("macOS"))) {
            EXPECT_EQ(f.controller->statusLineItem()->text(), c.body);
        }
    }
}

// A user who is not an administrator switches PF from the menu: the helper
// refuses, PF stays as it was, and an alert says who can.
TEST(Controller, SwitchingPFRefusedToAUserWhoIsNotAnAdministratorIsToldInWords)
{
    // Each switch is refused in the state in which the menu offers it: "Enable PF" while PF is
    // off, "Disable PF" while it is on.
    const struct {
        bool enabled;
        const char *item;
        const char *selector;
        const char *message;
    } cases[] = {
        {false, "Enable PF", "enablePF", "Only an administrator can enable PF"},
        {true, "Disable PF", "disablePF", "Only an administrator can disable PF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        ControllerFixture f;
        // The ending "ablePF" matches both enablePF and disablePF. An empty answer lets a request
        // through, so the ruleset query is still served.
        f.service.server.setRequestFilter([](const QString &selector) {
            return selector.endsWith(QLatin1String("ablePF")) ? QStringLiteral("user 65534 is neither root nor an administrator")
                                                               : QString();
        });
        // Shown beside the tray, which answers meanwhile.
        QStringList opened;
        // Replaced after the controller was built, and the controller is expected to use it. The
        // refusal has to come this way, and f.alerts has to stay empty.
        f.env.openAlert = [&](const TRVAlert &alert, std::function<void(int)>) { opened << alert.message; };
        f.setRuntime(listings(kOptionsAnchor));
        f.controller->setPFStatus(c.enabled);
        chooseFromMenu(*f.controller, QString::fromLatin1(c.item));
        ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 10000));
        EXPECT_EQ(opened, QStringList{QString::fromLatin1(c.message)});
        EXPECT_TRUE(f.alerts.shown.isEmpty());
        // The refused request is not counted by the helper, and without a broadcast the controller
        // keeps its status.
        EXPECT_EQ(HelperState::shared().count(QString::fromLatin1(c.selector)), 0);
        EXPECT_EQ(f.controller->status(), c.enabled);
        // The menu opened on PF enabled asked what ruleset it runs: the
        // question is out before the controller goes.
        EXPECT_TRUE(waitUntil([&] { return HelperState::shared().count("getPfRuntimeDataWithPath:") == int(c.enabled); }));
    }
}

// A running configurator is told by broadcasts what to show. Without one it is launched with the
// section as an argument, and the item shows progress and is disabled until that ends.
TEST(Controller, ActivatingTheConfigurator)
{
    struct Row {
        int running;
        bool selectInbound;
        QStringList posts;
        QStringList launches;
        bool progress;
    };
    const QList<Row> rows = {
        {1, false, {"showMainTarvoWindow"}, {}, false},
        {1, true, {"showMainTarvoWindow", "selectInboundRulesSection"}, {}, false},
        {0, false, {}, {"Tarvo.app|"}, true},
        {0, true, {}, {"Tarvo.app|selectInboundRulesSection"}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("running %1 inbound %2").arg(row.running).arg(row.selectInbound).toStdString());
        ControllerFixture f;
        f.configurators = row.running;
        f.controller->activateConfigurator(row.selectInbound);
        ASSERT_TRUE(waitUntil([&] { return !f.takenPosts().isEmpty() || !f.takenLaunches().isEmpty(); }));
        // The wait above ends at the first post; with selectInbound set a second one follows and
        // needs time to arrive.
        QTest::qWait(100);
        EXPECT_EQ(f.takenPosts(), row.posts);
        EXPECT_EQ(f.takenLaunches(), row.launches);
        EXPECT_EQ(f.item.progress, row.progress);
        EXPECT_EQ(f.item.enabled, !row.progress);
        if (row.progress) {
            // The progress ends a little later, not within this call, hence the wait on the next
            // line.
            f.controller->stopProgressIndicator();
            ASSERT_TRUE(waitUntil([&] { return !f.item.progress; }));
            EXPECT_TRUE(f.item.enabled);
            // The icon goes back to the one for the current status. Nothing here reported PF as
            // on, so it is the disabled one.
            EXPECT_EQ(f.item.image(), "pfstatus_disabledTemplate");
        }
    }
    {
        // A launch that fails, or a configurator that never says it started,
        // gives the icon back.
        ControllerFixture f;
        f.launchSucceeds = false;
        f.controller->activateConfigurator(false);
        // The item may look idle before the launch too, so the attempt has to be seen before the
        // next line can mean anything.
        ASSERT_TRUE(waitUntil([&] { return !f.takenLaunches().isEmpty(); }));
        EXPECT_TRUE(waitUntil([&] { return !f.item.progress && f.item.enabled; }));
    }
    {
        ControllerFixture f;
        // The launch itself succeeds here, but no "tarvoHasStarted" is posted, so only this
        // time-out can end the progress.
        f.controller->activator().setLaunchTimeout(std::chrono::milliseconds(200));
        f.controller->activateConfigurator(false);
        // Progress must be seen first; otherwise the next line could pass on an item that had not
        // started it yet.
        ASSERT_TRUE(waitUntil([&] { return f.item.progress; }));
        EXPECT_TRUE(waitUntil([&] { return !f.item.progress && f.item.enabled; }));
    }
}

TEST(Controller, TheConfiguratorsStartEndsTheProgress)
{
    ControllerFixture f;
    f.defaults.setObject(kWelcomeKeyPrefix + "617", true);
    f.defaults.setObject(kStartAtLoginKey, false);
    f.controller->setUp();
    ASSERT_TRUE(waitUntil([&] { return f.item.image() == "pfstatus_enabledTemplate"; }));
    f.controller->activateConfigurator(false);
    ASSERT_TRUE(waitUntil([&] { return f.item.progress && !f.item.enabled; }));
    // The configurator's own word ends the progress long before a time-out is needed, and the icon
    // of the current status returns.
    DistributedNotificationCenter::defaultCenter().postNotificationName("tarvoHasStarted");
    ASSERT_TRUE(waitUntil([&] { return !f.item.progress && f.item.enabled; }));
    EXPECT_EQ(f.item.image(), "pfstatus_enabledTemplate");
}

// Broadcasts count only when they come from an accepted user. The three a stranger sends must have
// no effect, while the same kinds sent by root do.
TEST(Controller, AnotherUsersNotificationsChangeNothing)
{
    // Only root can take on another user's identity for a post, so without it the test is skipped
    // rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as another user";
    ControllerFixture f;
    f.defaults.setObject(kWelcomeKeyPrefix + "617", true);
    f.defaults.setObject(kStartAtLoginKey, false);
    int rebuilds = 0;
    f.controller->setListObserversRebuild([&] { ++rebuilds; });
    f.controller->setUp();
    ASSERT_TRUE(waitUntil([&] { return f.item.image() == "pfstatus_enabledTemplate"; }));
    // Puts the item into progress, so that a stranger's "tarvoHasStarted", if it were believed,
    // would visibly end it.
    f.controller->activateConfigurator(false);
    ASSERT_TRUE(waitUntil([&] { return f.item.progress && !f.item.enabled; }));

    {
        // A stranger says PF went off, that the configurator has started
        // and that the list files changed.
        notifytest::PostAsUser status(65534, "PFStatusHasChanged", QString(), QVariantMap{{"status", false}});
        notifytest::PostAsUser started(65534, "tarvoHasStarted");
        notifytest::PostAsUser lists(65534, "reloadfileobserver");
        // Checks that the posts really went out; if they had not, the test would pass without
        // having tried anything.
        ASSERT_TRUE(status.sent() && started.sent() && lists.sent())
            << status.problem() << "; " << started.problem() << "; " << lists.problem();
        // Root's word follows them into the companion's socket.
        DistributedNotificationCenter::defaultCenter().postNotificationName("reloadfileobserver");
        // This post was sent last, so once its rebuild has run, the stranger's three have been
        // read as well.
        ASSERT_TRUE(waitUntil([&] { return rebuilds >= 1; }));
        // A status report takes one more turn of the main queue.
        QTest::qWait(200);
    }
    // Exactly one, from root's post; the stranger's would have made it two.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_TRUE(f.item.messages.isEmpty());
    EXPECT_EQ(f.item.image(), "pfstatus_enabledTemplate");
    EXPECT_TRUE(f.item.progress);
    // The same content that was ignored before is now told, so it was the sender that made the
    // difference.
    f.postStatus(QVariantMap{{"status", false}});
    ASSERT_TRUE(waitUntil([&] { return f.item.messages.size() == 1; }));
    EXPECT_EQ(f.item.messages[0].title, "PF Disabled");
}

TEST(Controller, ViewersStartFromTheCarriedConfigurator)
{
    ControllerFixture f;
    // The path is taken inside the configurator that the companion's bundle links to, not inside
    // the companion's own bundle.
    launchBundledApp(f.env, "/Contents/Resources/PF Log Viewer.app");
    launchBundledApp(f.env, "/Contents/Resources/PF State Watcher.app");
    EXPECT_EQ(f.takenLaunches(), (QStringList{"PF Log Viewer.app|tarvo", "PF State Watcher.app|tarvo"}));
    // The link is read under the private root.
    EXPECT_EQ(carriedConfiguratorPath(f.env.bundlePath), f.root.path() + "/Applications/Tarvo.app");
    EXPECT_EQ(configuratorVersion(f.env.bundlePath), "2.0 build 617");
    EXPECT_EQ(configuratorBuild(f.env.bundlePath), "617");
    // With no bundle at that path the version and the build fall back to fixed texts. The welcome
    // goes on to use the one for the build as part of its key.
    EXPECT_EQ(configuratorVersion(f.root.path() + "/elsewhere.app"), "Unknown Tarvo Version");
    EXPECT_EQ(configuratorBuild(f.root.path() + "/elsewhere.app"), "UnknownTarvoBuild");
}

// The welcome is remembered by build and the login question by its answer, so a new build brings
// back the first but not the second.
TEST(Controller, WelcomeOncePerBuildAndTheLoginQuestionOnce)
{
    ControllerFixture f;
    LoginItemSetting login(f.env, f.defaults);
    int broughtForward = 0;
    WelcomeFlow welcome(f.env, f.defaults, login, [&] { ++broughtForward; });
    // Answers both alerts with their first button; for the login question this means yes, as the
    // stored value and the login item show.
    f.alerts.answer = 0;
    welcome.run();
    ASSERT_TRUE(waitUntil([&] { return f.alerts.shown.size() == 2; }));
    EXPECT_EQ(f.alerts.messages(),
              (QStringList{"Welcome to Tarvo", "Start Tarvo Menulet automatically at user login?"}));
    EXPECT_TRUE(f.alerts.shown[0].informativeText.startsWith("Version 2.0 build 617\n\nTarvo runs"));
    EXPECT_EQ(broughtForward, 1);
    EXPECT_EQ(storedBool(f.defaults, kStartAtLoginKey), true);
    EXPECT_EQ(storedBool(f.defaults, kWelcomeKeyPrefix + "617"), true);
    EXPECT_EQ(f.loginItem, QList<bool>{true});

    // The same build again: no welcome, no question.
    welcome.run();
    // Gives a repeated alert time to appear before the count is checked.
    QTest::qWait(100);
    EXPECT_EQ(f.alerts.shown.size(), 2);

    // Another build, or none readable, welcomes again.
    QFile::remove(f.env.bundlePath + "/Contents/Resources/Tarvo Configurator.app");
    welcome.run();
    // Three and not four: the welcome came again, but the stored answer kept the login question
    // away.
    ASSERT_TRUE(waitUntil([&] { return f.alerts.shown.size() == 3; }));
    EXPECT_EQ(storedBool(f.defaults, kWelcomeKeyPrefix + "UnknownTarvoBuild"), true);
}

// The companion's first start as the user meets it: the welcome, then the
// login question, each a window of its own that waits for nobody (no modal
// window holds the tray), whole on the screen; their buttons, clicked, bring
// a running configurator forward and start one only when none runs.
TEST(Controller, TheWelcomesOkBringsTheConfiguratorForward)
{
    struct Row {
        int running;
        QStringList posts;
        QStringList launches;
    };
    const QList<Row> rows = {
        {1, {"showMainTarvoWindow"}, {}},
        {0, {}, {"Tarvo.app|"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.running);
        ControllerFixture f;
        f.configurators = row.running;
        // A first start: neither question answered yet.
        f.defaults.removeObject(kWelcomeKeyPrefix + "617");
        // Removed so that both windows open; a stored answer would leave out the second one and
        // the loop would wait for it in vain.
        f.defaults.removeObject(kStartAtLoginKey);
        // QPointer turns null when its window is deleted, so the wait in the loop can test an
        // entry without touching a window that is gone.
        QList<QPointer<AlertDialog>> shown;
        f.env.openAlert = [&](const TRVAlert &alert, std::function<void(int)> answered) {
            shown.append(openAlertWindow(alert, std::move(answered)));
        };
        f.controller->setUp();
        // The part of the screen that panels leave free; each window's frame must lie wholly
        // inside it.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        int asked = 0;
        for (const char *message : {"Welcome to Tarvo", "Start Tarvo Menulet automatically at user login?"}) {
            SCOPED_TRACE(message);
            // The second window is waited for only after the first has been clicked, which fixes
            // the order: welcome first, then the question.
            ASSERT_TRUE(waitUntil([&] { return shown.size() > asked && shown[asked] && shown[asked]->isVisible(); }));
            AlertDialog *window = shown[asked++];
            EXPECT_EQ(window->messageLabel()->text(), message);
            EXPECT_FALSE(window->parentWidget());
            EXPECT_TRUE(screen.contains(window->frameGeometry())) << window->x() << "," << window->y();
            // Nothing waits for it: no window is modal, nothing started yet.
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            // Also holds while the login question is open, after the welcome's click: the
            // configurator comes forward only when both have been answered.
            EXPECT_TRUE(f.takenPosts().isEmpty() && f.takenLaunches().isEmpty());
            // The first button is the welcome's OK and the question's yes, which is why the
            // setting is expected to be true at the end.
            QPushButton *first = window->buttons().first();
            QTest::mouseClick(first, Qt::LeftButton, {}, first->rect().center());
            EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
        }
        ASSERT_TRUE(waitUntil([&] { return !f.takenPosts().isEmpty() || !f.takenLaunches().isEmpty(); }));
        // Time for a surplus post or launch, so that a running configurator is seen not to be
        // started a second time.
        QTest::qWait(100);
        EXPECT_EQ(f.takenPosts(), row.posts);
        EXPECT_EQ(f.takenLaunches(), row.launches);
        EXPECT_EQ(storedBool(f.defaults, kStartAtLoginKey), true);
    }
}

// The stored setting and the check box must agree with what the system accepted, not with what the
// user asked for.
TEST(Controller, LoginItemFollowsWhatLaunchdTook)
{
    ControllerFixture f;
    f.defaults.setObject(kStartAtLoginKey, true);
    LoginItemSetting login(f.env, f.defaults);
    EXPECT_TRUE(login.apply());
    EXPECT_EQ(f.loginItem, QList<bool>{true});

    // Sets the starting point for the click that follows, which toggles the box from on to off.
    f.controller->loginBox()->setChecked(true);
    QTest::mouseClick(f.controller->loginBox(), Qt::LeftButton);
    EXPECT_FALSE(f.controller->loginBox()->isChecked());
    EXPECT_EQ(storedBool(f.defaults, kStartAtLoginKey), false);
    EXPECT_EQ(f.loginItem.last(), false);

    // Refused: the box and the setting stay with the item's real state.
    f.loginItemTakes = false;
    // This click asks for on and is refused: the box springs back to off, and the stored value
    // stays false.
    QTest::mouseClick(f.controller->loginBox(), Qt::LeftButton);
    EXPECT_FALSE(f.controller->loginBox()->isChecked());
    EXPECT_EQ(storedBool(f.defaults, kStartAtLoginKey), false);

    // A refused start at login leaves the setting off.
    f.defaults.setObject(kStartAtLoginKey, true);
    // apply() returns false on a refusal and corrects the stored true to false.
    EXPECT_FALSE(login.apply());
    EXPECT_EQ(storedBool(f.defaults, kStartAtLoginKey), false);

    // The question is asked once, whichever the answer.
    f.defaults.removeObject(kStartAtLoginKey);
    f.alerts.answer = 1;
    f.loginItemTakes = true;
    login.askStartAtLogin();
    // The first call stored the answer no as false. That counts as answered, so the second call
    // opens nothing.
    login.askStartAtLogin();
    EXPECT_EQ(f.alerts.shown.size(), 1);
    EXPECT_EQ(storedBool(f.defaults, kStartAtLoginKey), false);
}

// When a launch agent already starts the companion, the login item is removed and the user's
// choice has no part in it: the box is ticked but locked, and no question is asked.
TEST(Controller, AnInstalledCompanionStartsAtLoginByItsAgentAlone)
{
    // As the configurator installs it: its launch agent starts it at every
    // login, and the user once ticked "start at login".
    ControllerFixture f;
    f.env.launchAgentStartsIt = [] { return true; };
    f.defaults.setObject(kWelcomeKeyPrefix + "617", true);
    f.defaults.setObject(kStartAtLoginKey, true);
    // The fixture's controller was built before launchAgentStartsIt was set; a new one is made so
    // that the hook is in place from its construction on.
    f.controller = std::make_unique<TRVMenuletController>(f.item, f.helper, f.env, f.defaults, f.notifications);
    f.controller->setUp();
    ASSERT_TRUE(waitUntil([&] { return !f.loginItem.isEmpty(); }));
    // Time for a second change of the login item, so that the list checked below is known to hold
    // one entry.
    QTest::qWait(100);
    // The launcher's item would start a second copy: it goes.
    EXPECT_EQ(f.loginItem, QList<bool>{false});
    EXPECT_TRUE(f.controller->loginBox()->isChecked());
    EXPECT_FALSE(f.controller->loginBox()->isEnabled());
    EXPECT_TRUE(f.alerts.shown.isEmpty());

    // Nor is the question asked.
    f.defaults.removeObject(kStartAtLoginKey);
    LoginItemSetting login(f.env, f.defaults);
    // Succeeds with no setting stored and switches the item off again, which is the second false
    // in the list below.
    EXPECT_TRUE(login.apply());
    login.askStartAtLogin();
    EXPECT_TRUE(f.alerts.shown.isEmpty());
    EXPECT_EQ(f.loginItem, (QList<bool>{false, false}));
}

// Whichever way the window goes, finished is emitted once. The ports monitor learns of the closing
// through that signal, and only the manage button runs the callback.
TEST(Windows, NewPortWindowEndsOnceHoweverItCloses)
{
    for (int how = 0; how < 3; ++how) {
        int managed = 0;
        int closed = 0;
        // Made without delete-on-close, so it can still be examined after it has closed; the test
        // deletes it itself.
        auto *window = new TRVNotificationWindowController({8080}, [&] { ++managed; });
        QObject::connect(window, &QDialog::finished, [&] { ++closed; });
        window->show();
        EXPECT_EQ(window->portField()->text(), "Port 8080");
        if (how == 0)
            window->manageButton()->click();
        else if (how == 1)
            window->ignoreButton()->click();
        else
            window->close();
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(managed, how == 0 ? 1 : 0);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        delete window;
    }
    TRVNotificationWindowController two({80, 443}, {});
    EXPECT_EQ(two.portField()->text(), "Multiple ports");
    // With several ports the heading no longer names them, so the description has to list them,
    // separated by spaces.
    EXPECT_EQ(two.descriptionField()->text(), "A new listening ports has been found :  80 443");
}

// Reloading must replace the table's contents, also when the new list is shorter or empty, and
// leave no old rows behind.
TEST(Windows, InterfacesReloadReplacesTheRows)
{
    using F = Interface::Family;
    QList<Interface> current = {
        Interface("en0", F::ipv4, "192.168.1.5", "255.255.255.0", true, true, false, true, std::nullopt),
        Interface("en0", F::ipv6, "fe80::1", std::nullopt, true, false, false, true, std::nullopt),
    };
    // Captures current by reference, so a reload sees whatever the test has put there since. The
    // constructor already loads once, as the two rows show.
    TRVInterfacesWindowController window([&] { return current; });
    QTableWidget *table = window.table();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "en0");
    EXPECT_EQ(table->item(1, 0)->text(), "en0");
    // The second row has no netmask, which gives an empty cell rather than a missing one.
    EXPECT_EQ(table->item(1, 2)->text(), "");
    // Column 3 shows the second of the four flags as a check mark; it is true in the first row and
    // false in the second.
    EXPECT_EQ(table->item(0, 3)->checkState(), Qt::Checked);
    EXPECT_EQ(table->item(1, 3)->checkState(), Qt::Unchecked);
    current = {Interface("en0", F::ipv4, "192.168.1.9", "255.255.255.0", true, true, false, true, std::nullopt)};
    window.reloadButton()->click();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "192.168.1.9");
    current = {};
    window.reload();
    EXPECT_EQ(table->rowCount(), 0);
}

// The companion's windows from the keyboard: Tab goes on from the
// interfaces table to the Reload button, Ctrl+W and Escape close the
// window, and Ctrl+Q in it quits as the menu's Quit item does.
TEST(Windows, TheCompanionsWindowsTakeTheUsualKeys)
{
    using namespace keypresses;
    ControllerFixture f;
    // With PF off, quitting asks nothing, so Ctrl+Q leads straight to the termination that is
    // counted below.
    f.controller->setPFStatus(false);
    using F = Interface::Family;
    const QList<Interface> current = {
        Interface("en0", F::ipv4, "192.168.1.5", "255.255.255.0", true, true, false, true, std::nullopt)};
    // Q has to come last: terminations is not reset between rounds, and the other two keys expect
    // it to be 0.
    for (const Qt::Key closing : {Qt::Key_W, Qt::Key_Escape, Qt::Key_Q}) {
        TRVInterfacesWindowController window([&] { return current; });
        showOnScreen(&window);
        ASSERT_TRUE(activate(&window));
        // An empty text means that Tab found its way out of the table; the focus must be back on
        // the table afterwards.
        EXPECT_EQ(tabLeaves(window.table()).toStdString(), "");
        EXPECT_EQ(QApplication::focusWidget(), window.table());
        press(&window, closing, closing == Qt::Key_Escape ? Qt::NoModifier : Qt::ControlModifier);
        // After Ctrl+Q the window is still visible, because terminate only counts here and does
        // not end the program.
        EXPECT_EQ(window.isVisible(), closing == Qt::Key_Q);
        EXPECT_EQ(f.terminations, closing == Qt::Key_Q ? 1 : 0);
    }
}
} // namespace
