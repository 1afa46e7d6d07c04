// The configurator's Tarvo menu as a user works it, with the mouse, against
// a stand-in helper: what only an administrator may have done
// is offered only when the helper would do it, and a refusal is told.
#include "configurator/app/windows/ConfiguratorWindows.h"
#include "configurator/engine/clients/XPCHelper.h"
#include "configurator/engine/startup/AppDelegate.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/tests/StandInServices.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/TestRoot.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "protocols/PFHelperProtocol.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/tests/RowClicks.h"

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace startuptest;

class ApplicationMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No connection made by an earlier test may stay in use, since its server is gone;
        // TearDown drops this test's own likewise.
        releaseHelperConnection();
        helper = std::make_unique<HelperServer>(kHelperMachServiceName, QStringLiteral("616"));
        ASSERT_TRUE(helper->started());
        m_savedPresenter = alertPresenter();
        // An alert is answered at once with the next queued button index. With answers = {0} the
        // first alert gets 0 and a second gets -1, which is no button's index.
        alertPresenter() = [this](TRVAlert &alert) {
            alerts.append(alert);
            return answers.isEmpty() ? -1 : answers.takeFirst();
        };
        // Quitting is only counted, so the test process lives on to check it.
        applicationTerminator() = [this] { ++terminations; };
        const QString bundle = root.path() + QStringLiteral("/Tarvo.app");
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
        delegate = std::make_unique<AppDelegate>(QStringList{QStringLiteral("Tarvo")}, &center, Bundle::atPath(bundle));
        window = std::make_unique<QMainWindow>();
        window->setMenuBar(buildApplicationMenu(delegate.get(), window.get()));
        window->resize(600, 300);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override
    {
        // The menu bar was built with a bare pointer to the delegate, so the window goes first.
        window.reset();
        delegate.reset();
        alertPresenter() = m_savedPresenter;
        applicationTerminator() = nullptr;
        // The lock is shared by the whole process: left open, it would break a later test that
        // expects it closed.
        if (administratorLock().isUnlocked())
            administratorLock().authorizationViewDidDeauthorize();
        releaseHelperConnection();
        helper.reset();
    }
    QStringList requests() { return helper->requests->all(); }
    void forgetRequests()
    {
        // The list is shared with the running helper, hence its mutex.
        std::lock_guard lock(helper->requests->mutex);
        helper->requests->calls.clear();
    }

    // The Tarvo menu, opened by a click on its title in the menu bar.
    QMenu *openTarvoMenu()
    {
        QMenuBar *bar = window->menuBar();
        QAction *title = bar->actions().value(0);
        EXPECT_TRUE(title && title->menu());
        // An EXPECT does not leave the function, so the null case returns here; callers assert on
        // the result.
        if (!title || !title->menu())
            return nullptr;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        EXPECT_TRUE(waitUntil([&] { return title->menu()->isVisible(); }));
        return title->menu();
    }
    static QAction *item(QMenu *menu, const QString &text) { return rowclicks::menuItem(menu, text); }
    static void click(QMenu *menu, QAction *action) { rowclicks::clickMenuItem(menu, action); }

    TestRoot root;
    DistributedNotificationCenter center;
    std::unique_ptr<HelperServer> helper;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QMainWindow> window;
    QList<TRVAlert> alerts;
    QList<int> answers;
    int terminations = 0;

private:
    AlertPresenter m_savedPresenter;
};

// With the lock closed the companion's installs are not offered, and a
// click on them does nothing; once an administrator opened it they are, and
// a helper that still says no is told in words.
TEST_F(ApplicationMenu, TheCompanionsInstallsAreAnAdministratorsOnly)
{
    const QString install = QStringLiteral("Install Tarvo Menulet");
    const QString uninstall = QStringLiteral("Uninstall Tarvo Menulet");
    QMenu *menu = openTarvoMenu();
    ASSERT_TRUE(menu);
    // Checked before the items are dereferenced below.
    ASSERT_TRUE(item(menu, install) && item(menu, uninstall));
    EXPECT_FALSE(item(menu, install)->isEnabled());
    EXPECT_FALSE(item(menu, uninstall)->isEnabled());
    click(menu, item(menu, install));
    menu->close();
    // An empty request list proves something only once the helper has nothing left to handle.
    ASSERT_TRUE(helperIsIdle());
    EXPECT_TRUE(requests().filter(QStringLiteral("Menulet")).isEmpty());
    EXPECT_TRUE(alerts.isEmpty());

    administratorLock().unlockedByLocalAuthentication();
    const struct {
        const char *what;
        bool refused;
    } cases[] = {{"the helper does it", false}, {"the helper refuses it", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A non-empty string is the reason for refusing, an empty one lets the request through. In
        // the second case "installTarvoMenulet" is refused, while a selector without "Menulet"
        // still passes.
        helper->setRequestFilter([refused = c.refused](const QString &selector) {
            return refused && selector.contains(QLatin1String("Menulet"))
                       ? QStringLiteral("user 65534 is neither root nor an administrator")
                       : QString();
        });
        releaseHelperConnection();
        forgetRequests();
        alerts.clear();
        menu = openTarvoMenu();
        ASSERT_TRUE(menu);
        // Enabled in both cases: the items follow the lock, and the helper's refusal shows only
        // after the click.
        EXPECT_TRUE(item(menu, install)->isEnabled());
        EXPECT_TRUE(item(menu, uninstall)->isEnabled());
        click(menu, item(menu, install));
        ASSERT_TRUE(helperIsIdle());
        if (c.refused) {
            // The helper being idle does not mean its answer has become an alert yet, so this is
            // waited for separately.
            ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
            EXPECT_EQ(alerts[0].message, QStringLiteral("Only an administrator can install Tarvo Menulet"));
            EXPECT_TRUE(requests().isEmpty());
        } else {
            // The list was emptied before the menu opened, so this also rules out a second install
            // or any other request.
            EXPECT_EQ(requests(), QStringList{QStringLiteral("installTarvoMenulet")});
            // An alert that must not come gives nothing to wait for; a late one gets 100 ms to
            // appear.
            QTest::qWait(100);
            EXPECT_TRUE(alerts.isEmpty());
        }
    }
}

// Quitting from the menu asks first; "Disable PF" is offered only to a user
// the helper would switch PF off for, and anybody else is told who may.
TEST_F(ApplicationMenu, QuittingOffersDisablePFOnlyToAUserWhoMay)
{
    const struct {
        const char *what;
        bool mayChange;
        QStringList buttons;
        bool disables;
    } cases[] = {
        {"an administrator", true, {"Disable PF", "Keep PF Enabled"}, true},
        {"a user who is not an administrator", false, {"Keep PF Enabled"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        forgetRequests();
        alerts.clear();
        terminations = 0;
        delegate->userMayChange = [may = c.mayChange] { return may; };
        // Index 0 means "Disable PF" in the first case but "Keep PF Enabled" in the second, where
        // it is the only button.
        answers = {0};   // the first button
        QMenu *menu = openTarvoMenu();
        ASSERT_TRUE(menu);
        QAction *quit = item(menu, QStringLiteral("Quit Tarvo"));
        ASSERT_TRUE(quit);
        click(menu, quit);
        // Either answer ends in quitting, exactly once.
        ASSERT_TRUE(waitUntil([&] { return terminations == 1; }));
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, QStringLiteral("Quit Tarvo?"));
        EXPECT_EQ(alerts[0].buttons, c.buttons);
        EXPECT_EQ(alerts[0].informativeText.contains(QStringLiteral("Only an administrator can disable PF")),
                  !c.mayChange);
        ASSERT_TRUE(helperIsIdle());
        // Other requests may be made as well, so only this one is looked for.
        EXPECT_EQ(requests().contains(QStringLiteral("disablePF")), c.disables);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is made, which picks its platform then; a value already given is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
