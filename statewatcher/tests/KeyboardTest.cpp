// The watcher's window from the keyboard, as the program shows it: Tab
// leaves the states table, Ctrl+W closes the window, Ctrl+Q quits.
#include "WatcherFixture.h"

#include "statewatcher/AppDelegate.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/tests/KeyPresses.h"

using namespace statewatcher;
using namespace statewatcher::testing;
using namespace keypresses;

namespace {

class WatcherKeyboard : public WatcherTest {
protected:
    // The window as the program starts it.
    std::unique_ptr<AppDelegate> launch()
    {
        fixture::Flow second;
        second.flowhash = 2;
        second.remotePort = 22;
        script->setTable(fixture::reply({fixture::Flow(), second}));
        auto app = std::make_unique<AppDelegate>(*context);
        showOnScreen(app->window());
        app->applicationDidFinishLaunching();
        return app;
    }
};

} // namespace

TEST_F(WatcherKeyboard, TabLeavesTheTableAndCtrlWClosesTheWindow)
{
    const auto app = launch();
    QPointer<QMainWindow> window = app->window();
    ASSERT_TRUE(activate(window));
    TRVTableView *table = app->statesController()->tableview();
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 2; }));
    EXPECT_EQ(tabLeaves(table).toStdString(), "");
    press(window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(!window || !window->isVisible());
}

TEST_F(WatcherKeyboard, CtrlQQuits)
{
    const auto app = launch();
    QMainWindow *window = app->window();
    ASSERT_TRUE(activate(window));
    EXPECT_EQ(runUntilQuit([window] { press(window, Qt::Key_Q, Qt::ControlModifier); }), 0);
}
