// A user who is not an administrator asks for a kill, or for addresses to be
// blocked (which kills their states): the helper refuses the kills, the
// states stay, and the watcher says what was refused, once for each click.
#include "WatcherFixture.h"

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Workspace.h"
#include "protocols/client/BlockListHandoff.h"
#include "statewatcher/AppDelegate.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/tests/RowClicks.h"

#include <QMainWindow>
#include <QPushButton>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

using namespace statewatcher;
using namespace statewatcher::testing;

namespace {

fixture::Flow stateTo(quint32 hash, const char *remote)
{
    fixture::Flow f;
    f.flowhash = hash;
    f.proto = QStringLiteral("tcp");
    f.remotePort = 443;
    f.localPort = int(51000 + hash);
    f.remote = QString::fromLatin1(remote);
    return f;
}

} // namespace

TEST_F(WatcherTest, AKillRefusedToAUserWhoIsNotAnAdministratorIsToldAsWhatTheClickAsked)
{
    service->refusesKills = true;
    QList<TRVAlert> alerts;
    const AlertPresenter saved = alertPresenter();
    alertPresenter() = [&](TRVAlert &alert) {
        alerts.append(alert);
        return 0;
    };
    const auto restore = qScopeGuard([&] { alertPresenter() = saved; });
    // No configurator where the block list would start one.
    QTemporaryDir nowhere;
    WatcherContext::Options options = context->options();
    options.bundlePath = nowhere.path() + QStringLiteral("/Tarvo.app/Contents/Resources/PF State Watcher.app");
    context = std::make_unique<WatcherContext>(options);
    context->setPrinter([](const QString &) {});

    script->setTable(fixture::reply({stateTo(1, "192.0.2.1"), stateTo(2, "192.0.2.2"), stateTo(3, "192.0.2.3")}));
    AppDelegate app(*context);
    app.applicationDidFinishLaunching();
    controller = app.statesController();
    ASSERT_TRUE(controller);
    controller->frequency = 0.05;
    app.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window()));
    ASSERT_TRUE(cycles(1));
    ASSERT_EQ(controller->model()->rowCount(), 3);

    QPushButton *killAll = nullptr;
    for (QPushButton *button : app.window()->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Kill all states"))
            killAll = button;
    ASSERT_TRUE(killAll);
    auto tableMenuItem = [&](const QString &title) {
        return [this, title] {
            // Every row selected with the keys, then the menu of a row.
            controller->tableview()->setFocus();
            QTest::keyClick(controller->tableview(), Qt::Key_A, Qt::ControlModifier);
            QMenu *menu = rowclicks::rightClickRow(controller->tableview(), 0);
            ASSERT_TRUE(menu);
            rowclicks::clickMenuItem(menu, rowclicks::menuItem(menu, title));
            rowclicks::closeMenus();
        };
    };
    const struct {
        const char *what;
        std::function<void()> click;
        QString selector;
        QString told;
    } cases[] = {
        {"the Kill all states button", [&] { QTest::mouseClick(killAll, Qt::LeftButton); },
         QStringLiteral("flushAllStates"), QStringLiteral("Only an administrator can kill states")},
        {"Kill All States", tableMenuItem(QStringLiteral("Kill All States")), QStringLiteral("flushAllStates"),
         QStringLiteral("Only an administrator can kill states")},
        {"Kill Selected States", tableMenuItem(QStringLiteral("Kill Selected States")),
         QStringLiteral("flushStateWithState:"), QStringLiteral("Only an administrator can kill states")},
        {"Add Remote Addresses to Main Block List", tableMenuItem(QStringLiteral("Add Remote Addresses to Main Block List")),
         QStringLiteral("flushStatesWithSource:destination:"),
         QStringLiteral("Only an administrator can add addresses to the Main Block List")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        c.click();
        ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 10000));
        // Whatever number of states the click asked for, it is told once.
        ASSERT_TRUE(cycles(3));
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, c.told);
        EXPECT_FALSE(alerts[0].informativeText.isEmpty());
        EXPECT_EQ(controller->model()->rowCount(), 3);
        EXPECT_EQ(script->count(c.selector), 0);
    }
}

// A user the helper would not serve: the click is refused before anything
// goes out. No kill is sent, and the running configurator hears nothing, so
// no administrator who opens its lock later carries out what was refused.
TEST_F(WatcherTest, ABlockListClickOfAUserWhoMayNotChangeSendsNothing)
{
    QList<TRVAlert> alerts;
    const AlertPresenter saved = alertPresenter();
    alertPresenter() = [&](TRVAlert &alert) {
        alerts.append(alert);
        return 0;
    };
    bool mayChange = false;
    const std::function<bool()> savedCheck = blocklist::userMayChangeCheck();
    blocklist::userMayChangeCheck() = [&] { return mayChange; };
    const auto restore = qScopeGuard([&] {
        alertPresenter() = saved;
        blocklist::userMayChangeCheck() = savedCheck;
    });

    script->setTable(fixture::reply({stateTo(1, "192.0.2.1"), stateTo(2, "192.0.2.2")}));
    TRVPFStatesViewController *c = makeController();
    c->viewDidLoad();
    ASSERT_TRUE(cycles(1));

    std::mutex mutex;
    QStringList heard;
    DistributedNotificationCenter center;
    for (const QString &name : {blocklist::kNotificationName, QStringLiteral("tarvoHandoffTestMarker")})
        ASSERT_NE(center.addObserver(name, QString(),
                                     [&, name](const DistributedNotification &) {
                                         std::lock_guard lock(mutex);
                                         heard << name;
                                     }),
                  0u);
    ASSERT_TRUE(Workspace::sharedWorkspace().registerRunningApplication(blocklist::kConfiguratorIdentifier));
    const auto unregister = qScopeGuard([] { Workspace::sharedWorkspace().unregisterRunningApplication(); });
    auto clickBlock = [&] {
        c->tableview()->setFocus();
        QTest::keyClick(c->tableview(), Qt::Key_A, Qt::ControlModifier);
        QMenu *menu = rowclicks::rightClickRow(c->tableview(), 0);
        ASSERT_TRUE(menu);
        rowclicks::clickMenuItem(menu, rowclicks::menuItem(menu, QStringLiteral("Add Remote Addresses to Main Block List")));
        rowclicks::closeMenus();
    };
    const auto heardNames = [&] {
        std::lock_guard lock(mutex);
        return heard;
    };

    clickBlock();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Only an administrator can add addresses to the Main Block List"));
    // A post of this process's own after the click arrives after anything the click posted.
    ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("tarvoHandoffTestMarker"), QString(), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return !heardNames().isEmpty(); }));
    EXPECT_EQ(heardNames(), QStringList{QStringLiteral("tarvoHandoffTestMarker")});
    EXPECT_EQ(script->count(QStringLiteral("flushStatesWithSource:destination:")), 0);

    // The same click by a user who may: the kills and the hand-off go out.
    mayChange = true;
    clickBlock();
    EXPECT_TRUE(waitUntil([&] { return heardNames().contains(blocklist::kNotificationName); }));
    EXPECT_TRUE(waitUntil([&] { return script->count(QStringLiteral("flushStatesWithSource:destination:")) == 2; }));
    EXPECT_EQ(alerts.size(), 1);
}
