/*
 * Tests the lists pane twice over: its logic class driven directly, and the real view controller
 * driven through its widgets. Each test builds a Fixture, adds the lists it needs, loads a pane
 * and selects a row, then checks the pane's fields and the shared model together. The init and
 * cleanup slots surround every test and replace the process-wide services the pane reaches for,
 * namely the helper proxy, the host resolver and the file panel. Work that finishes later, such as
 * reading a file or answering a host lookup, is awaited with the QTRY macros, which keep the event
 * loop running.
 */
#include "LibraryFixture.h"
#include "TestMain.h"
#include "configurator/engine/store/EngineModelEffects.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/store/TRVFileObserver.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "configurator/engine/panes/LibraryShared.h"
#include "configurator/ui/mainwindow/library/LibraryWidgets.h"
#include "configurator/engine/panes/TRVListsPaneLogic.h"
#include "configurator/ui/mainwindow/library/TRVMainListsViewController.h"
#include "model/TRVListUpdateJob.h"
#include "model/TRVNation.h"
#include "model/state/ModelEffects.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/FilePanelPresenter.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVTableView.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <thread>

using namespace librarytest;

namespace {

// Writes each job request down as a verb and a table name, for example "install remote", so a test
// can compare the requests as plain text.
class RecordingHelper : public PFHelperProtocol {
public:
    QStringList calls;
    void moveAndLoadPlistWithTableName(QString table) override { calls.append(QStringLiteral("install ") + table); }
    void removeAndUnloadPlistWithTableName(QString table) override { calls.append(QStringLiteral("remove ") + table); }
};

// Looks the list up anew on each call, so a check reads what the model holds at that moment.
TRVList::Ptr mainBlockList()
{
    return listWithTableName(allLists(), QStringLiteral("_blocklist"));
}

// The display name is derived from the table name: table "feeds" gives the list name "feeds list",
// which the duplicate-name case relies on.
TRVList::Ptr addList(int type, const QString &table, const std::optional<QUrl> &url = std::nullopt)
{
    auto list = TRVList::make(type);
    list->name = table + QStringLiteral(" list");
    list->tableName = table;
    list->url = url;
    allLists().append(list);
    return list;
}

} // namespace

class ListsPaneTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The test root comes first, so that the directory and defaults set below are written with
        // it in place.
        root = std::make_unique<TestRoot>();
        root->makeDir(QStringLiteral("/tmp"));
        // The tips are marked as already dismissed so that none of them gets in the way of a test.
        for (const char *key : {"DoNotDisplayTipForListsLibrary", "DoNotShowTipForMainBlackList",
                                "DoNotShowTipForMainWhiteList", "DoNotShowTipForNewURLList",
                                "DoNotShowTipForNewFileList", "DoNotShowTipForNewEmptyTableList"})
            userDefaults().setObject(QString::fromLatin1(key), true);
        helper = std::make_shared<RecordingHelper>();
        // Each request for a proxy gets the same recorder, so the calls of one test gather in one
        // list.
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
        installModelEffects();
        resolver = std::make_shared<FakeResolver>();
        setHostResolver(resolver);
        // Some tests install a presenter of their own, so the present one is kept for cleanup to
        // put back.
        previousPanels = filePanelPresenter();
    }
    // Qt Test runs this after a failed test too, so the shared state is put back even when a check
    // returned early.
    void cleanup()
    {
        // The observers are cancelled before they are dropped and before the test root goes.
        // Entries can be null, hence the check.
        for (const auto &observer : fileObservers())
            if (observer)
                observer->cancel();
        fileObservers().clear();
        firewallModel().effects = {};
        setHelperProxySource({});
        setHostResolver(nullptr);
        // A presenter set by a test captures that test's local variables by reference and must not
        // outlive it.
        filePanelPresenter() = previousPanels;
        root.reset();
    }

    // Checks the messages of the new-list sheet against a table of inputs. An empty message stands
    // for accepted input, and the returned flag has to agree with it.
    void validateNewList()
    {
        Fixture model;
        addList(TRVList::RunTime, QStringLiteral("feeds"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("list.txt"));
        // Opening for writing creates an empty file, and the temporary QFile closes it at the end
        // of the statement. An empty file is enough, as the accepted file case shows.
        QFile(file).open(QIODevice::WriteOnly);
        // Type 0 needs a URL, 1 a file path and 2 neither. A table name of two characters is too
        // short and one of 21 too long. "_blocklist" is in use as well, yet the answer is "invalid
        // char", so the character check is the one that decides there. The URL cases refuse plain
        // http, a missing host, a blank and a line break.
        const struct {
            QString name;
            QString table;
            int type;
            QString path;
            QString message;
        } cases[] = {
            {"", "tbl", 2, "", "Please change list name"},
            {"New List", "tbl", 2, "", "Please change list name"},
            {"feeds list", "tbl", 2, "", "List name: already in use"},
            {"mine", "", 2, "", "Please enter PF table name"},
            {"mine", "ab", 2, "", "PF table name too short"},
            {"mine", QString(21, QLatin1Char('a')), 2, "", "PF table name too long"},
            {"mine", "_abc", 2, "", "PF table name: invalid char"},
            {"mine", "office", 2, "", "PF table name: already in use"},     // a group
            {"mine", "feeds", 2, "", "PF table name: already in use"},      // another list
            {"mine", "_blocklist", 2, "", "PF table name: invalid char"},
            {"mine", "bruteforce", 2, "", "PF table name: already in use"}, // the generator's
            {"mine", "pk2", 2, "", "PF table name: already in use"},
            {"mine", "tbl", 0, "", "Please enter http URL"},
            {"mine", "tbl", 0, "http://lists.example.org/x.txt", "Invalid URL"},
            {"mine", "tbl", 0, "https://lists.example.org/x.txt\nreboot", "Invalid URL"},
            {"mine", "tbl", 0, "https://lists.example.org/a b", "Invalid URL"},
            {"mine", "tbl", 0, "https://", "Invalid URL"},
            {"mine", "tbl", 0, "https://lists.example.org/x.txt", ""},
            {"mine", "tbl", 1, "", "Please enter file path"},
            {"mine", "tbl", 1, dir.filePath(QStringLiteral("gone.txt")), "File not found"},
            {"mine", "tbl", 1, file, ""},
            {"mine", "tbl", 2, "", ""},
        };
        for (const auto &c : cases) {
            const auto [ok, message] = TRVListsPaneLogic().validateNewList(c.name, c.table, c.type, c.path);
            QVERIFY2(message == c.message, qPrintable(c.name + QLatin1Char('/') + c.table + QLatin1Char('/') + c.path));
            QCOMPARE(ok, c.message.isEmpty());
        }
    }

    // Follows the sheet from opening to the loaded list: choose the type, fill the fields, pick a
    // file, confirm, then wait for the addresses.
    void addingAList()
    {
        Fixture model;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("block.txt"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("192.0.2.1\n192.0.2.2\n");
        out.close();
        filePanelPresenter() = [&](const TRVFilePanel &) -> std::optional<QString> {
            return QDir(dir.path()).relativeFilePath(file) == QStringLiteral("block.txt") ? std::optional(file)
                                                                                           : std::nullopt;
        };
        TRVListsPaneLogic pane;
        pane.viewDidLoad();
        pane.openSheet();
        QCOMPARE(pane.sheetError, QStringLiteral("Please enter a unique name for this custom list"));
        pane.setNewListType(TRVList::LocalFile);
        QVERIFY(pane.sheetBrowseShown);
        // The path is left empty here, so the sheet can be confirmed only after the file panel has
        // supplied one.
        pane.sheetFieldsChanged(QStringLiteral("Blocked"), QStringLiteral("blocked"), QString());
        pane.browseForFile();
        QCOMPARE(pane.sheetPath, file);
        QVERIFY(QFileInfo(pane.sheetPath).isAbsolute());
        QVERIFY(pane.sheetConfirmEnabled);
        pane.confirmSheet();
        QVERIFY(!pane.sheetOpen);
        const TRVList::Ptr list = allLists().last();
        QCOMPARE(list->url, QUrl::fromLocalFile(file));
        QCOMPARE(pane.selectedList, list);
        // The addresses need not be there when confirmSheet returns, so the check polls until both
        // lines of the file have arrived.
        QTRY_COMPARE(texts(list->addresses), QStringList({"192.0.2.1", "192.0.2.2"}));
    }

    // Shows that the update choice drives two different mechanisms: a URL list gets a job through
    // the helper, and a file list gets an observer in this process.
    void updateModes()
    {
        Fixture model;
        // The URL points at the local machine, so a download attempt would not leave it.
        const TRVList::Ptr remote = addList(TRVList::RemoteURL, QStringLiteral("remote"),
                                            QUrl(QStringLiteral("https://127.0.0.1:1/list.txt")));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("local.txt"));
        QFile(file).open(QIODevice::WriteOnly);
        const TRVList::Ptr local = addList(TRVList::LocalFile, QStringLiteral("local"), QUrl::fromLocalFile(file));
        TRVListsPaneLogic pane;
        pane.viewDidLoad();
        // The pane is told rows, not lists, so the row is worked out from the pane's own order.
        pane.selectionChanged({int(pane.lists.indexOf(remote))});
        // Item 3 is hidden for a URL list, while items 1 and 2 are hidden for a file list further
        // down.
        QCOMPARE(pane.editor.hiddenUpdateItems, QSet<int>{3});
        QCOMPARE(pane.editor.pathLabel, QStringLiteral("URL:"));

        // The steps build on each other: two choices that install a job with different intervals,
        // then item 0, which removes it. The last step has no interval because there is no job
        // file to inspect.
        const struct {
            int item;
            QString call;
            QString interval;
        } steps[] = {{1, "install remote", "<integer>3600</integer>"},
                     {2, "install remote", "<integer>84000</integer>"},
                     {0, "remove remote", ""}};
        for (const auto &step : steps) {
            // Clearing before each step means the comparison sees the request of that step alone.
            helper->calls.clear();
            pane.setUpdate(step.item);
            QCOMPARE(helper->calls, QStringList{step.call});
            if (!step.interval.isEmpty()) {
                QFile plist(sysPath(urlListJobPlistTempPath(QStringLiteral("remote"))));
                QVERIFY(plist.open(QIODevice::ReadOnly));
                QVERIFY(QString::fromUtf8(plist.readAll()).contains(step.interval));
            }
        }

        pane.selectionChanged({int(pane.lists.indexOf(local))});
        QCOMPARE(pane.editor.hiddenUpdateItems, QSet<int>({1, 2}));
        QCOMPARE(pane.editor.pathLabel, QStringLiteral("File path:"));
        QCOMPARE(pane.editor.path, file);
        pane.setUpdate(TRVList::kWatchFile);
        QCOMPARE(fileObservers().size(), 1);
        QCOMPARE(fileObservers().first()->tableName, QStringLiteral("local"));
        pane.setUpdate(0);
        QVERIFY(fileObservers().isEmpty());
        // Watching is switched on again so that the deletion has a live observer to stop.
        pane.setUpdate(TRVList::kWatchFile);
        pane.deleteSelectedList();
        QVERIFY(fileObservers().isEmpty());
        // The one call left is "remove remote" from the last step above; calls was not cleared
        // since, so a request for the file list would raise the size to 2.
        QVERIFY(helper->calls.size() == 1);   // no job for a file list
    }

    // Covers how the policy governs logging: a user-defined policy switches logging off and keeps
    // it off.
    void policyLogAndCount()
    {
        Fixture model;
        const TRVList::Ptr list = addList(TRVList::RunTime, QStringLiteral("runtime"));
        list->addresses = {TVAddress::make(QStringLiteral("198.51.100.1"))};
        list->policy = TRVList::BlockAll;
        list->log = true;
        // Counting starts after the list has been prepared, so only the pane's own edits are
        // counted.
        ChangeSteps steps;
        TRVListsPaneLogic pane;
        pane.viewDidLoad();
        pane.selectionChanged({int(pane.lists.indexOf(list))});
        QCOMPARE(pane.editor.count, QStringLiteral("1 addresses"));
        QVERIFY(pane.editor.logEnabled);
        // A run-time list shows the watch item, but the user cannot change it.
        QCOMPARE(pane.editor.update, TRVList::kWatchFile);
        QVERIFY(!pane.editor.updateEnabled);
        pane.setPolicy(TRVList::UserDefined);
        QVERIFY(!list->log);
        QVERIFY(!pane.editor.logEnabled);
        // The request is refused without an announcement, so the count below stays at the one
        // change made by setPolicy.
        pane.setLog(true);
        QVERIFY(!list->log);
        QCOMPARE(steps.count, 1);

        // A main list shows its own count and table.
        pane.selectionChanged({int(pane.lists.indexOf(mainBlockList()))});
        QCOMPARE(pane.editor.tableName, QStringLiteral("_blocklist"));
        QCOMPARE(pane.editor.count, QStringLiteral("0 addresses"));
        // A main list opens the second tab and cannot be deleted.
        QCOMPARE(pane.editor.tab, 1);
        QVERIFY(!pane.deleteEnabled);
    }

    // A main list shows groups and nations as well as addresses in one table. The test checks how
    // the rows of that table map back to the two separate lists in the model.
    void mainListContents()
    {
        Fixture model;
        auto nation = TRVNation::make(QStringLiteral("nl"), {QStringLiteral("192.0.2.0/24")});
        allNations().append(nation);
        TRVListsPaneLogic pane;
        pane.viewDidLoad();
        pane.selectionChanged({int(pane.lists.indexOf(mainBlockList()))});
        pane.addListedContainer(model.group);
        // Adding the same group again has no effect, whereas the same address typed twice gives
        // two rows. The expected labels show both.
        pane.addListedContainer(model.group);
        pane.addListedContainer(nation);
        QVERIFY(pane.addAddress(QStringLiteral("203.0.113.9")));
        QVERIFY(pane.addAddress(QStringLiteral("203.0.113.9")));
        QVERIFY(!pane.addAddress(QStringLiteral("nonsense")));
        QStringList labels;
        for (const auto &row : pane.containers)
            labels.append(row.label);
        QCOMPARE(labels, QStringList({"office", nation->name, "203.0.113.9", "203.0.113.9"}));
        // The two addresses have equal text, so the object itself is kept to tell which of them
        // gets deleted.
        const TVAddress::Ptr second = mainBlockList()->addresses.at(1);
        // Row 0 is the group and adds nothing to the copied text; rows 2 and 3 are the addresses.
        QCOMPARE(pane.copyText({0, 2, 3}), QStringLiteral("203.0.113.9\n203.0.113.9"));
        // The rows come unsorted and span both kinds. Row 3 is the second address and row 0 the
        // group, so the first address and the nation must remain, even though removing one row
        // moves others.
        pane.deleteMainListItems({3, 0});
        QCOMPARE(mainBlockList()->addresses.size(), 1);
        QVERIFY(mainBlockList()->addresses.first() != second);
        QCOMPARE(mainBlockList()->listedContainers.size(), 1);
    }

    // Imports a file that mixes addresses, a host name, comments and junk, then pastes text, and
    // checks that each action is announced as one change.
    void importAndPaste()
    {
        Fixture model;
        // One name with an IPv4 and an IPv6 answer shows that a single host line can add several
        // addresses.
        resolver->hosts.insert(QStringLiteral("mail.example.org"), {QStringLiteral("192.0.2.25"), QStringLiteral("2001:db8::25")});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("import.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The lines end in a lone carriage return, in both characters or in a line feed. Comments
        // start with # or //, with or without a blank before them, and the junk line is dropped
        // without stopping the import.
        file.write("10.0.0.1 # office\r10.0.0.2  \r\n// all of it\nmail.example.org\n!!garbage!!\n10.0.0.3// x\n");
        file.close();
        filePanelPresenter() = [&](const TRVFilePanel &) -> std::optional<QString> { return path; };
        ChangeSteps steps;
        TRVListsPaneLogic pane;
        pane.viewDidLoad();
        pane.selectionChanged({int(pane.lists.indexOf(mainBlockList()))});
        pane.importFromFile();
        QCOMPARE(texts(mainBlockList()->addresses), QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
        QCOMPARE(steps.count, 0);   // waits for the last answer
        // Literal addresses never reach the resolver; the host name is asked for once.
        QCOMPARE(resolver->asked, QStringList{QStringLiteral("mail.example.org")});
        QTRY_COMPARE(steps.count, 1);
        QCOMPARE(texts(mainBlockList()->addresses).mid(3), QStringList({"192.0.2.25", "2001:db8::25"}));
        // Three literal addresses and two resolved ones make five rows.
        QCOMPARE(pane.containers.size(), 5);

        // No host name is involved here, so the addresses are in place when the call returns. The
        // trailing blank is trimmed and "bad" is left out.
        pane.pasteAddresses(QStringLiteral("198.51.100.1\r\n198.51.100.2 \r\nbad\r\n"));
        QCOMPARE(texts(mainBlockList()->addresses).mid(5), QStringList({"198.51.100.1", "198.51.100.2"}));
        QCOMPARE(steps.count, 2);
    }

    // Deleting a list must also take it out of the containers that use it and rebuild their rules,
    // or a rule would still name a table that is gone.
    void deletingDetaches()
    {
        Fixture model;
        const TRVList::Ptr list = addList(TRVList::RunTime, QStringLiteral("runtime"));
        model.inbound->addressesContainers.append(list);
        model.inbound->rules = model.inbound->buildRules(firewallModel());
        QVERIFY(model.inbound->rules.size() > 0);
        TRVListsPaneLogic pane;
        pane.viewDidLoad();
        pane.selectionChanged({int(pane.lists.indexOf(list))});
        pane.deleteSelectedList();
        QVERIFY(!allLists().contains(list));
        // The fixture's group is what remains, so the container loses the deleted list alone.
        QCOMPARE(model.inbound->addressesContainers.size(), 1);
        for (const auto &rule : model.inbound->rules)
            QVERIFY(!rule->pfText().contains(QStringLiteral("<runtime>")));
        QVERIFY(!pane.editorOpen);
    }

    // The engine's callers reach the shown pane: from another thread, and
    // through the block-list addition.
    void seams()
    {
        Fixture model;
        const TRVList::Ptr list = addList(TRVList::RunTime, QStringLiteral("runtime"));
        auto view = makeRegistered<TRVMainListsViewController>();
        // Registering the view as the shown pane is what lets the calls below find it.
        shownPane().set(view);
        view->resize(900, 500);
        view->show();
        selectSourceRow(view->listsTableView, nullptr, int(view->logic().lists.indexOf(list)));
        QCOMPARE(view->logic().selectedList, list);
        // The address is set directly on the list, so the view knows nothing of it until it is
        // told to reload.
        list->addresses = {TVAddress::make(QStringLiteral("192.0.2.9"))};
        // The pane pointer is fetched while the lambda is being created, on the GUI thread; only
        // the reload itself runs on the other thread.
        std::thread other([pane = shownPane().as<TRVListsPane>()] { pane->reloadAddresses(); });
        other.join();
        // Polling keeps the event loop running, so a reload that is handed over to the GUI thread
        // can take effect.
        QTRY_COMPARE(view->addressesTableView->model()->rowCount(), 1);

        selectSourceRow(view->listsTableView, nullptr, int(view->logic().lists.indexOf(mainBlockList())));
        // The rule set must not be built and applied from a test, so that step is replaced by an
        // empty one for a single call. No check stands between the swap and the restore, because a
        // failing check would return and leave the replacement in place.
        MainBlockListAccess saved = mainBlockListAccess();
        mainBlockListAccess().buildAndApplyRuleset = [](ApplyDone) {};
        TRVInteractions::addToMainBlockListNow({QStringLiteral("203.0.113.77")});
        mainBlockListAccess() = saved;
        QCOMPARE(view->containersTableView->model()->rowCount(), 1);
        QCOMPARE(view->containersTableView->model()->index(0, 0).data().toString(), QStringLiteral("203.0.113.77"));
        shownPane().clear();
    }

    void widgets()
    {
        Fixture model;
        TRVMainListsViewController view;
        view.resize(900, 520);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // With nothing selected the editor side of the splitter is collapsed to zero width.
        QCOMPARE(view.splitview->sizes().last(), 0);
        // Selecting several lists opens no editor and offers no deletion, since both work on one
        // list.
        view.listsTableView->selectAll();
        QVERIFY(!view.logic().editorOpen);
        QVERIFY(!view.btn_Del->isEnabled());
        selectSourceRow(view.listsTableView, nullptr, int(view.logic().lists.indexOf(mainBlockList())));
        QCOMPARE(view.splitview->sizes().last(), TRVMainListsViewController::kEditorWidth);
        QCOMPARE(view.tabview->currentIndex(), 1);
        QVERIFY(!view.btn_Del->isEnabled());

        // The menu is never popped up here, so its signal is sent by hand to have the items
        // prepared.
        emit view.popup_add->menu()->aboutToShow();
        const QList<QAction *> items = view.popup_add->menu()->actions();
        QCOMPARE(items.first()->text(), QStringLiteral("GROUPS"));
        QVERIFY(!items.first()->isEnabled());
        auto office = std::find_if(items.cbegin(), items.cend(), [](QAction *a) { return a->text() == QStringLiteral("office"); });
        QVERIFY(office != items.cend());
        (*office)->trigger();
        QTest::keyClicks(view.field_add, QStringLiteral("192.0.2.44"));
        view.btn_add_address->click();
        QVERIFY(view.field_add->text().isEmpty());
        QCOMPARE(view.containersTableView->model()->rowCount(), 2);
        // The table has two rows, the group and the address, but the count takes in addresses
        // alone.
        QCOMPARE(view.label_count->text(), QStringLiteral("1 addresses"));

        view.containersTableView->selectAll();
        emit view.menu_table->aboutToShow();
        QVERIFY(view.item_copyAddresses->isEnabled());
        QVERIFY(view.item_pasteAddresses->isVisible());

        view.btn_AddCustomList->click();
        QTRY_VERIFY(view.addWindow->isVisible());
        QVERIFY(!view.addWindow->btn_confirm->isEnabled());
        view.popup_newlistType->setCurrentIndex(2);
        // Setting the index from code does not emit activated, which Qt reserves for a user's
        // choice, so the test emits it.
        emit view.popup_newlistType->activated(2);
        QVERIFY(!view.field_newlistPathURL->isVisible());
        QTest::keyClicks(view.field_newlistName, QStringLiteral("Scanners"));
        // The group's table name is typed first to bring up the clash. The later keys are appended
        // to it, giving "office-scan", which is free and valid.
        QTest::keyClicks(view.field_newlistTablename, QStringLiteral("office"));
        QCOMPARE(view.field_newlistError->text(), QStringLiteral("PF table name: already in use"));
        QVERIFY(!view.addWindow->btn_confirm->isEnabled());
        QTest::keyClicks(view.field_newlistTablename, QStringLiteral("-scan"));
        QVERIFY(view.addWindow->btn_confirm->isEnabled());
        view.addWindow->btn_confirm->click();
        QTRY_VERIFY(!view.addWindow->isVisible());
        QCOMPARE(view.logic().selectedList->tableName, QStringLiteral("office-scan"));
        // A list of the user's own opens the first tab and can be deleted, unlike the main list
        // earlier.
        QCOMPARE(view.tabview->currentIndex(), 0);
        QVERIFY(view.btn_Del->isEnabled());
    }

private:
    std::unique_ptr<TestRoot> root;
    std::shared_ptr<RecordingHelper> helper;
    std::shared_ptr<FakeResolver> resolver;
    FilePanelPresenter previousPanels;
};

LIBRARY_TEST(ListsPaneTest)
#include "ListsPaneTest.moc"
