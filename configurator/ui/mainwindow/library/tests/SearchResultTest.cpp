// Return or a double click on a search result shows it where it is edited:
// the main window's library with the result selected.
#include "LibraryFixture.h"
#include "TestMain.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "configurator/engine/process/AppUtilities.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "configurator/ui/mainwindow/TRVSearchViewController.h"
#include "configurator/ui/mainwindow/library/TRVMainGroupsViewController.h"
#include "configurator/ui/mainwindow/library/TRVMainServicesViewController.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

using namespace librarytest;

class SearchResultTest : public QObject {
    Q_OBJECT

private slots:
    void returnOrADoubleClickShowsTheResultInItsLibrary()
    {
        TestRoot root;
        for (const char *key : {"DoNotDisplayTipForGroupsLibrary", "DoNotDisplayTipForServicesLibrary"})
            userDefaults().setObject(QString::fromLatin1(key), true);
        // The source hands out a null proxy, so the window runs without a helper behind it.
        setHelperProxySource([](HelperErrorHandler) { return std::shared_ptr<PFHelperProtocol>(); });
        Fixture fixture;
        // The pane table is process-wide. It is emptied and given just the two sections this test
        // visits, each with a factory that makes the real view controller.
        paneTable().clear();
        paneTable()[SectionType::groups] = [] {
            return std::shared_ptr<QObject>(makeRegistered<TRVMainGroupsViewController>());
        };
        paneTable()[SectionType::services] = [] {
            return std::shared_ptr<QObject>(makeRegistered<TRVMainServicesViewController>());
        };
        auto window = makeRegistered<TRVMainWindowController>(nullptr);
        // The window is registered as the main one before the search is used, so that a result has
        // a window to open in.
        mainWindow().set(window);
        window->show();
        window->setContentUnlocked(true);

        TRVSearchViewController search;
        search.show();
        QVERIFY(QTest::qWaitForWindowExposed(&search));
        // Compares the object itself rather than its text, because a search can also return other
        // objects that match. The result is -1 when the object is not among them.
        const auto rowOf = [&](const std::shared_ptr<TRVObject> &object) {
            for (int row = 0; row < search.result().size(); ++row)
                if (search.result().at(row).representedObject == object)
                    return row;
            return -1;
        };

        // Return on the group's row, from the keyboard.
        search.runSearch(QStringLiteral("office"));
        const int groupRow = rowOf(fixture.group);
        QVERIFY(groupRow >= 0);
        // The key goes to the table, so it needs the focus and a current row first.
        search.tableView->setFocus();
        search.tableView->setCurrentIndex(search.resultArrayController->index(groupRow, 0));
        QTest::keyClick(search.tableView, Qt::Key_Return);
        auto groups = shownPane().as<TRVMainGroupsViewController>();
        QVERIFY(groups);
        QCOMPARE(groups->pane().selectedGroup, fixture.group);

        // A double click on the service's row.
        search.runSearch(fixture.service->name);
        const int serviceRow = rowOf(fixture.service);
        QVERIFY(serviceRow >= 0);
        // visualRect gives viewport coordinates, which is why the mouse events go to the viewport
        // and not to the table.
        const QRect cell = search.tableView->visualRect(search.resultArrayController->index(serviceRow, 0));
        // An item view reports a double click only on the cell that was pressed just before, so a
        // single click comes first.
        QTest::mouseClick(search.tableView->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(search.tableView->viewport(), Qt::LeftButton, {}, cell.center());
        auto services = shownPane().as<TRVMainServicesViewController>();
        QVERIFY(services);
        // The services pane keeps row numbers, so the expected row is looked up in its own list.
        QCOMPARE(services->pane().selectedRows, QList<int>{int(services->pane().services.indexOf(fixture.service))});

        // The window and panes are let go while the fixture and the test root still exist.
        closeMainWindow();
        shownPane().clear();
        paneTable().clear();
        setHelperProxySource({});
        // Objects passed to deleteLater wait for an event loop, and none runs between here and the
        // end of the test. They are deleted now, before the model they may refer to is emptied.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

LIBRARY_TEST(SearchResultTest)
#include "SearchResultTest.moc"
