// The watcher's window from the keyboard, as the program shows it: Tab
// leaves the states table, the arrows select its rows and the Menu key acts
// on the highlighted one, Ctrl+W closes the window, Ctrl+Q quits.
#include "WatcherFixture.h"

#include "statewatcher/AppDelegate.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/tests/KeyPresses.h"

#include <QClipboard>
#include <QMenu>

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

// Tab into the table, the arrows: the highlighted row is selected, and the
// menu the Menu key opens is for it (not the row above), its actions too.
TEST_F(WatcherKeyboard, TheMenuKeyActsOnTheHighlightedRow)
{
    QList<fixture::Flow> flows;
    for (const char *remote : {"192.0.2.200", "198.51.100.77", "203.0.113.9"}) {
        fixture::Flow flow;
        flow.flowhash = quint32(flows.size() + 1);
        flow.remote = QString::fromLatin1(remote);
        flows << flow;
    }
    script->setTable(fixture::reply(flows));
    auto app = std::make_unique<AppDelegate>(*context);
    showOnScreen(app->window());
    app->applicationDidFinishLaunching();
    QMainWindow *window = app->window();
    ASSERT_TRUE(activate(window));
    TRVTableView *table = app->statesController()->tableview();
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 3; }));
    // Between the keys the states change and the table follows, as the
    // watcher's refreshes do.
    controller = app->statesController();
    controller->frequency = 0.05;
    const auto refreshed = [&] {
        fixture::Flow another;
        another.flowhash = quint32(flows.size() + 1);
        another.remote = QStringLiteral("198.18.0.%1").arg(flows.size());
        flows << another;
        script->setTable(fixture::reply(flows));
        return waitUntil([&] { return table->model()->rowCount() == flows.size(); }) && cycles(1);
    };
    ASSERT_TRUE(tabTo(window, table));
    // Tabbed into, the table selects the row it highlights.
    ASSERT_TRUE(table->currentIndex().isValid());
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), table->currentIndex().row());
    ASSERT_TRUE(refreshed());
    press(window, Qt::Key_Down);
    ASSERT_TRUE(refreshed());
    press(window, Qt::Key_Down);
    ASSERT_TRUE(refreshed());
    const int highlighted = table->currentIndex().row();
    ASSERT_GT(highlighted, 0);
    const auto selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), highlighted);
    // The remote address the highlighted row shows, whichever column has it.
    QString remote;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        for (const fixture::Flow &flow : flows)
            if (table->model()->index(highlighted, column).data().toString().contains(flow.remote))
                remote = flow.remote;
    ASSERT_FALSE(remote.isEmpty());

    auto *menu = qobject_cast<QMenu *>(pressMenuKey(window));
    ASSERT_TRUE(menu);
    EXPECT_EQ(table->currentIndex().row(), highlighted);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), highlighted);
    QAction *copy = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Copy Remote Addresses"))
            copy = action;
    ASSERT_TRUE(copy);
    // Chosen from the keyboard, as the menu was opened.
    for (qsizetype i = 0; i <= menu->actions().size() && menu->activeAction() != copy; ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    ASSERT_EQ(menu->activeAction(), copy);
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == remote; }))
        << QGuiApplication::clipboard()->text().toStdString();
}
