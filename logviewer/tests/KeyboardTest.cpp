// The viewer's windows from the keyboard, as start-up opens them: Tab
// through their tables, Ctrl+W and Escape close them, Ctrl+Q quits, and new
// windows do not open over each other.
#include "ViewerFixture.h"

#include "logviewer/TRVAddressesPortsList.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/TRVStartup.h"
#include "logviewer/TRVStatisticsWindowController.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/tests/KeyPresses.h"

#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

using namespace keypresses;

namespace {

class ViewerKeyboard : public ViewerServices {
protected:
    void SetUp() override
    {
        ViewerServices::SetUp();
        installStatisticsWindows(*context);
        startup.exitApplication = [](int) {};
    }

    TRVLogsWindowController *start()
    {
        startup.start(*context);
        auto *window = static_cast<TRVLogsWindowController *>(context->window(QStringLiteral("logs")));
        return window && activate(window) ? window : nullptr;
    }

    QList<TRVStatisticsWindowController *> drillDowns() const
    {
        QList<TRVStatisticsWindowController *> windows;
        for (const QString &key : context->windowKeys())
            if (key.startsWith(QStringLiteral("logs_")))
                windows << static_cast<TRVStatisticsWindowController *>(context->window(key));
        return windows;
    }

    TRVStartup startup;
};

} // namespace

TEST_F(ViewerKeyboard, EveryWindowTabsThroughItsTablesAndClosesFromTheKeyboard)
{
    const double t = secondsAgo(100);
    write({logRecord(t, "203.0.113.45", 22, "block", "in"), logRecord(t + 1, "198.51.100.7", 80, "block", "in"),
           logRecord(t + 2, "192.0.2.9", 443, "pass", "in")});
    TRVLogsWindowController *logs = start();
    ASSERT_TRUE(logs);
    EXPECT_EQ(tabLeaves(logs->logsView()->table()).toStdString(), "");

    // The statistics buttons, clicked: two list windows of a kind, the
    // second not over the first.
    QTest::mouseClick(logs->statisticsButton(QStringLiteral("blockin")), Qt::LeftButton);
    QTest::mouseClick(logs->statisticsButton(QStringLiteral("passin")), Qt::LeftButton);
    auto *blocked = static_cast<TRVAddressesPortsListWindowsController *>(context->window(QStringLiteral("blockin")));
    auto *passed = static_cast<TRVAddressesPortsListWindowsController *>(context->window(QStringLiteral("passin")));
    ASSERT_TRUE(blocked && passed);
    EXPECT_NE(blocked->frameGeometry().topLeft(), passed->frameGeometry().topLeft());
    ASSERT_TRUE(activate(blocked));
    TRVAddressesPortsListViewController *list = blocked->view();
    ASSERT_TRUE(waitUntil([&] { return !list->queryPending() && list->arrangedRows(true).size() == 2; }));
    EXPECT_EQ(tabLeaves(list->addressTable()).toStdString(), "");
    EXPECT_EQ(tabLeaves(list->portTable()).toStdString(), "");

    // Two drill-downs, of the rows the list shows: neither over the other.
    list->addressTable()->selectAll();
    list->showStatisticsIP();
    ASSERT_TRUE(waitUntil([&] { return drillDowns().size() == 2; }));
    const auto opened = drillDowns();
    EXPECT_NE(opened[0]->frameGeometry().topLeft(), opened[1]->frameGeometry().topLeft());
    for (TRVStatisticsWindowController *drillDown : opened) {
        ASSERT_TRUE(activate(drillDown));
        EXPECT_EQ(tabLeaves(drillDown->table()).toStdString(), "");
    }

    // Ctrl+W and Escape close each, the ignore list too; Ctrl+W the logs
    // window last.
    QTest::mouseClick(logs->ignoreButton(), Qt::LeftButton);
    QWidget *ignoreList = context->window(QStringLiteral("exclusionsWindow"));
    ASSERT_TRUE(ignoreList);
    const struct {
        QWidget *window;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } closings[] = {
        {opened[0], Qt::Key_Escape, Qt::NoModifier}, {opened[1], Qt::Key_W, Qt::ControlModifier},
        {blocked, Qt::Key_Escape, Qt::NoModifier},   {passed, Qt::Key_W, Qt::ControlModifier},
        {ignoreList, Qt::Key_Escape, Qt::NoModifier}, {logs, Qt::Key_W, Qt::ControlModifier},
    };
    for (const auto &c : closings) {
        SCOPED_TRACE(c.window->windowTitle().toStdString());
        QPointer<QWidget> window = c.window;
        ASSERT_TRUE(activate(window));
        press(window, c.key, c.modifiers);
        EXPECT_TRUE(!window || !window->isVisible());
    }
    EXPECT_FALSE(context->window(QStringLiteral("logs")));
}

// Escape in the logs window is left to its controls: it is the viewer's
// main window, closed (and the viewer with it) by Ctrl+W or Ctrl+Q only.
TEST_F(ViewerKeyboard, CtrlQQuitsTheViewerFromAnyWindow)
{
    TRVLogsWindowController *logs = start();
    ASSERT_TRUE(logs);
    press(logs, Qt::Key_Escape);
    EXPECT_TRUE(logs->isVisible());
    QTest::mouseClick(logs->statisticsButton(QStringLiteral("blockout")), Qt::LeftButton);
    QWidget *list = context->window(QStringLiteral("blockout"));
    ASSERT_TRUE(list && activate(list));
    EXPECT_EQ(runUntilQuit([list] { press(list, Qt::Key_Q, Qt::ControlModifier); }), 0);
}

// The log's rows from the keyboard: the arrows select the highlighted row,
// and the menu the Menu key opens is for it (not the row above), its
// actions too.
TEST_F(ViewerKeyboard, TheMenuKeyActsOnTheHighlightedRow)
{
    const double t = secondsAgo(100);
    const QStringList sources{QStringLiteral("192.0.2.200"), QStringLiteral("198.51.100.77"),
                              QStringLiteral("203.0.113.9")};
    write({logRecord(t, "192.0.2.200", 22, "block", "in"), logRecord(t + 1, "198.51.100.77", 80, "block", "in"),
           logRecord(t + 2, "203.0.113.9", 443, "block", "in")});
    TRVLogsWindowController *logs = start();
    ASSERT_TRUE(logs);
    TRVTableView *table = logs->logsView()->table();
    ASSERT_TRUE(waitUntil([&] { return table->model()->rowCount() == 3; }));
    ASSERT_TRUE(tabTo(logs, table));
    press(logs, Qt::Key_Down);
    press(logs, Qt::Key_Down);
    const int highlighted = table->currentIndex().row();
    ASSERT_GT(highlighted, 0);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), highlighted);
    QString source;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        if (sources.contains(table->model()->index(highlighted, column).data().toString()))
            source = table->model()->index(highlighted, column).data().toString();
    ASSERT_FALSE(source.isEmpty());

    auto *menu = qobject_cast<QMenu *>(pressMenuKey(logs));
    ASSERT_TRUE(menu);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), highlighted);
    // "Copy Source Addresses", the first item, chosen from the keyboard.
    QTest::keyClick(menu, Qt::Key_Down);
    ASSERT_TRUE(menu->activeAction());
    ASSERT_EQ(menu->activeAction()->text(), QStringLiteral("Copy Source Addresses"));
    QTest::keyClick(menu, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::clipboard()->text() == source; }))
        << QGuiApplication::clipboard()->text().toStdString();
}
