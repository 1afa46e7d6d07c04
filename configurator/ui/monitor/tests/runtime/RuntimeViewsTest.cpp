// The runtime rules browser, the label counters, the authorisations pane and
// the search window, offscreen, against pfctl's answers for a loaded
// ruleset or a recording helper.
#include "configurator/engine/tests/RuntimePfFixture.h"
#include "configurator/engine/tests/TablesHelper.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "configurator/ui/mainwindow/TRVSearchViewController.h"
#include "configurator/ui/monitor/RuntimePaneRows.h"
#include "configurator/ui/monitor/TRVBrowserViewController.h"
#include "configurator/ui/monitor/TRVPFAuthorizationViewController.h"
#include "configurator/ui/monitor/TRVPFCountersViewController.h"
#include "configurator/ui/monitor/TRVSearchWindowController.h"
#include "model/TRVService.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/TestHelpers.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStringListModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QLineEdit>
#include <QApplication>
#include <thread>

using enginetest::PfctlHelper;
using enginetest::RuntimePf;
using enginetest::TablesHelper;
using testhelpers::waitUntil;

namespace {

// Cleared before and after each test in both classes, so a switch left on by one test can't change
// how the next pane opens.
const QStringList kResetKeys{"resetPortKnocking", "resetPortKnockingInterval", "resetAdaptiveServices",
                             "resetAdaptiveServicesInterval"};

QStringList ruleTexts(const TRVBrowserViewController &view)
{
    QStringList texts;
    for (const TRVBrowserRule &rule : view.runtimeRulesArrayController->rules())
        texts.append(rule.string);
    return texts;
}

// Row of the anchor rule with that name, or -1 when the list has none; check the result before
// selecting the row.
int rowOf(const TRVBrowserViewController &view, const QString &anchor)
{
    const auto &rules = view.runtimeRulesArrayController->rules();
    for (int i = 0; i < rules.size(); ++i)
        if (rules[i].isAnchor && rules[i].anchor == anchor)
            return i;
    return -1;
}

QStringList tableRows(const QAbstractItemModel &model, int column)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows.append(model.index(r, column).data().toString());
    return rows;
}

} // namespace

// Each test gets its own loaded ruleset and helper from init(). The browser's path, the last reply
// and the defaults are global and have to be reset by hand.
class RuntimeViewsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RuntimePf> pf;
    std::shared_ptr<PfctlHelper> helper;

    // Returns as soon as the view is shown. The rules arrive later from the helper, so callers
    // wait with waitUntil() before they look at rows.
    std::unique_ptr<TRVBrowserViewController> makeBrowser(const QString &path)
    {
        auto view = std::make_unique<TRVBrowserViewController>(QVariantMap{{"path", path}});
        view->resize(900, 500);
        view->show();
        return view;
    }

private slots:
    void init()
    {
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForRuntimeRulesBrowser"), true);
        for (const QString &key : kResetKeys)
            userDefaults().removeObject(key);
        runtimeBrowserPath() = QStringLiteral("/");
        lastRuntimeData().reset();
        pf = std::make_unique<RuntimePf>();
        QVERIFY2(pf->problem.isEmpty(), qPrintable(pf->problem));
        helper = PfctlHelper::install();
    }

    void cleanup()
    {
        setHelperProxySource({});
        // A test may set a presenter that refers to its local variable; left in place, it would
        // point at a stack frame that is gone.
        helpPresenter() = nullptr;
        for (const QString &key : kResetKeys)
            userDefaults().removeObject(key);
        helper.reset();
        pf.reset();
        runtimeBrowserPath() = QStringLiteral("/");
        lastRuntimeData().reset();
    }

    // Goes from the rules to the addresses of one table, then into an anchor and back. Replies
    // come in later, so steps that depend on one wait for its text or list to change.
    void browserListsTheLoadedRulesAndOpensTables()
    {
        auto view = makeBrowser(QStringLiteral("/"));
        QVERIFY(waitUntil([&] { return !ruleTexts(*view).isEmpty(); }));
        QVERIFY(ruleTexts(*view).first().startsWith(QStringLiteral("nat on en0")));
        QVERIFY(ruleTexts(*view).contains(QStringLiteral("anchor \"tarvo.inbound\" all")));
        QCOMPARE(view->pfPath->text(), QStringLiteral("PF Path: /"));
        QCOMPARE(view->rulesTableView->verticalHeader()->sectionSize(0), TRVBrowserViewController::kRowHeight);
        QCOMPARE(view->runtimeTablesArrayController->stringList(), (QStringList{"nobody", "trusted"}));
        QVERIFY(waitUntil([&] { return view->progr->isHidden(); }));

        // The addresses pane: collapsed, then exactly half, its handle fixed.
        QSplitter *split = view->splitview;
        QCOMPARE(split->sizes().value(1), 0);
        QVERIFY(!split->handle(1)->isEnabled());
        // Row 1 is trusted in the list checked above. The pane opens at once, while its addresses
        // follow with a later reply, hence the wait on the title.
        view->tablesTableView->setCurrentIndex(view->runtimeTablesArrayController->index(1));
        QVERIFY(view->addressesOpen());
        // An odd height can't be split evenly: 401 gives 200 and 201, so a difference of one is
        // accepted.
        QVERIFY(qAbs(split->sizes().value(0) - split->sizes().value(1)) <= 1);
        QVERIFY(waitUntil([&] { return view->tableTitle->text() == QStringLiteral("trusted addresses:"); }));
        QStringList addresses;
        for (const QString &line : view->tableContentArrayController->stringList())
            if (!line.trimmed().isEmpty())
                addresses.append(line.trimmed());
        QCOMPARE(addresses, (QStringList{"10.1.0.1", "10.1.0.2", "10.1.0.3"}));
        view->resize(900, 700);
        // The window was 500 high before, so a splitter above 500 shows that the new size has
        // reached it.
        QVERIFY(waitUntil([&] { return split->height() > 500; }));
        QVERIFY(qAbs(split->sizes().value(0) - split->sizes().value(1)) <= 1);

        view->tablesTableView->setCurrentIndex(view->runtimeTablesArrayController->index(0));
        QVERIFY(waitUntil([&] { return view->tableTitle->text() == QStringLiteral("table nobody is empty"); }));
        QVERIFY(helper->calls().contains(QStringLiteral("table / nobody")));

        // Into an anchor and back, by double-click and BACK.
        const int inbound = rowOf(*view, QStringLiteral("tarvo.inbound"));
        QVERIFY(inbound >= 0);
        view->rulesTableView->selectRow(inbound);
        // The handler is called directly and works from the selected row, which is why the row is
        // selected first. Entering the anchor changes the path at once, loads that anchor's tables
        // and closes the addresses pane.
        view->doubleClickRulesTable();
        QCOMPARE(view->pfPath->text(), QStringLiteral("PF Path: /tarvo.inbound"));
        QVERIFY(waitUntil([&] { return view->runtimeTablesArrayController->stringList() == QStringList{"bruteforce"}; }));
        QCOMPARE(split->sizes().value(1), 0);
        QCOMPARE(runtimeBrowserPath(), QStringLiteral("/tarvo.inbound"));
        view->btn_back->click();
        QCOMPARE(view->path(), QStringLiteral("/"));
        QVERIFY(waitUntil([&] { return view->runtimeTablesArrayController->stringList().size() == 2; }));
    }

    void anErrorKeepsTheRowsAndALaterBrowserShowsTheLastData()
    {
        auto first = makeBrowser(QStringLiteral("/tarvo.inbound"));
        QVERIFY(waitUntil([&] { return ruleTexts(*first).size() == 2; }));
        const QStringList rows = ruleTexts(*first);

        const XPCError error{XPCError::ConnectionInvalid, QStringLiteral("Couldn't communicate with a helper application.")};
        helper->failure = error;
        testhelpers::PrintCapture printed;
        first->btn_home->click();
        QCOMPARE(printed.prints(), QStringList{"XPCService error: " + error.description()});
        // Lets queued work run first, so the check would notice rows being cleared late as well as
        // at once.
        QCoreApplication::processEvents();
        QCOMPARE(ruleTexts(*first), rows);

        // Its own request fails, yet the last reply is shown at once.
        auto later = makeBrowser(runtimeBrowserPath());
        // The click on home moved the shared path to / although its request failed. The later
        // browser therefore stands at / while it shows the two rules and the table of
        // /tarvo.inbound, the last reply that came through.
        QCOMPARE(later->path(), QStringLiteral("/"));
        QCOMPARE(ruleTexts(*later), rows);
        QCOMPARE(later->runtimeTablesArrayController->stringList(), QStringList{"bruteforce"});
    }

    void theControlStripsReloadAsksAgainFromAnyThread()
    {
        auto view = makeBrowser(QStringLiteral("/"));
        QVERIFY(waitUntil([&] { return !ruleTexts(*view).isEmpty(); }));
        // Cleared once the first rules are there, so the single 'runtime /' expected below is the
        // reload's own and not the one made when the browser opened.
        helper->clearCalls();
        std::thread([&] { static_cast<TRVRuntimeBrowserSeam *>(view.get())->reloadRules(); }).join();
        QVERIFY(waitUntil([&] { return helper->calls() == QStringList{"runtime /"}; }));
    }

    void theMainWindowsRowsMakeThePanes()
    {
        installRuntimePanes();
        // Set after the install, so the browser must read the path when its maker is called. The
        // pane table holds functions, and the trailing () makes the pane.
        runtimeBrowserPath() = QStringLiteral("/tarvo.inbound");
        auto browser = std::dynamic_pointer_cast<TRVBrowserViewController>(paneTable().value(SectionType::browser)());
        QVERIFY(browser);
        QCOMPARE(browser->path(), QStringLiteral("/tarvo.inbound"));
        QVERIFY(std::dynamic_pointer_cast<TRVPFCountersViewController>(paneTable().value(SectionType::pfcounters)()));
        QVERIFY(std::dynamic_pointer_cast<TRVPFAuthorizationViewController>(
            paneTable().value(SectionType::authorizations)()));
        paneTable().clear();
        browserViewMaker() = nullptr;
        searchWindowMaker() = nullptr;
    }

    // The main ruleset shows the labels SSH and DHCPv6, the inbound anchor Web Server. The test
    // first checks the figures of one row, then lets the answers for both anchors come back in the
    // wrong order.
    void countersShowTheLabelsOfEachAnchor()
    {
        // The two tcp packets fit the SSH row below: 2 packets, and 60000 + 40000 = 100000 bytes,
        // which is 0.1 MB at one decimal.
        QVERIFY(pf->inject({"-d", "in", "-p", "tcp", "-l", "60000", "192.0.2.5:40000", "10.0.0.1:22"}));
        QVERIFY(pf->inject({"-d", "in", "-p", "tcp", "-l", "40000", "192.0.2.6:40001", "10.0.0.1:2222"}));
        QVERIFY(pf->inject({"-d", "in", "-p", "udp", "-l", "1000", "192.0.2.7:546", "10.0.0.1:547"}));
        TRVPFCountersViewController pane;
        pane.resize(800, 300);
        pane.show();
        TRVLabelsModel &model = *pane.pfLabelArrayController;
        QVERIFY(waitUntil([&] { return model.rowCount() == 2; }));
        QCOMPARE(tableRows(model, 0), (QStringList{"SSH", "DHCPv6"}));
        // Label, then packets and megabytes (evaluations are the kernel's).
        const QStringList ssh{"SSH", "", "2", "2", "0", "0.1", "0.1", "0.0"};
        // An empty text marks a column left out of the exact comparison. That is column 1, which
        // is checked below against a lower bound of 2.
        for (int c = 0; c < ssh.size(); ++c)
            if (!ssh[c].isEmpty())
                QCOMPARE(model.index(0, c).data().toString(), ssh[c]);
        QVERIFY(model.index(0, 1).data().toString().toInt() >= 2);
        QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("MB"));

        // The first reply held back: only the second anchor's rows show.
        helper->holdCounters = true;
        // Both requests are held, main first and inbound second. Changing the anchor empties the
        // table at once, so no row of the old anchor stays under the new one.
        pane.btn_main->click();
        pane.btn_inbound->click();
        QCOMPARE(model.rowCount(), 0);
        helper->holdCounters = false;
        // Releases reply 1, for inbound, before reply 0, for main. If the pane took replies for an
        // anchor it has left, the late one would replace Web Server with SSH and DHCPv6.
        helper->releaseCounters({1, 0});
        QVERIFY(waitUntil([&] { return model.rowCount() == 1; }));
        // The wait above may end before the stale reply is handled; a few more rounds of events
        // give it the chance to show up before the rows are checked.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(tableRows(model, 0), QStringList{"Web Server"});
        QCOMPARE(pane.counters->anchor, QStringLiteral("/tarvo.inbound"));

        QString help;
        helpEntries()[QStringLiteral("pfcounters")] = QStringList{"PF Counters", "text"};
        helpPresenter() = [&](const QString &key) { help = key; };
        pane.btn_help->click();
        // Removed before the comparison, because a failed QCOMPARE leaves the function and the
        // entry would stay in the global map.
        helpEntries().remove(QStringLiteral("pfcounters"));
        QCOMPARE(help, QStringLiteral("pfcounters"));
    }

    // A search for the service's name finds it, an empty search does not. Closing the window must
    // free the pane even though the window object itself is still held here.
    void searchWindowShowsTheSearchAndLetsGoWhenClosed()
    {
        auto service = TRVService::make(QStringLiteral("Zebra Relay"), {"4410"}, std::nullopt, std::nullopt,
                                        std::nullopt, false);
        allServices().append(service);
        installRuntimePanes();
        const struct {
            const char *text;
            bool found;
        } cases[] = {{"Zebra Relay", true}, {"", false}};
        for (const auto &c : cases) {
            const auto window = std::dynamic_pointer_cast<TRVSearchWindowController>(
                searchWindowMaker()(QString::fromLatin1(c.text)));
            QVERIFY(window);
            QVERIFY(window->isVisible());
            // A QPointer becomes null when its object is deleted but does not keep it alive, so it
            // can tell below whether the pane is gone.
            QPointer<TRVSearchViewController> pane = window->pane().get();
            QVERIFY(pane);
            QCOMPARE(window->mainview->subview(), pane.get());
            QCOMPARE(pane->searchfield->text(), QString::fromLatin1(c.text));
            bool found = false;
            for (const TRVSearchResult &result : pane->result())
                found |= result.label == QStringLiteral("Zebra Relay");
            QCOMPARE(found, c.found);

            window->close();
            QCOMPARE(window->mainview->subview(), nullptr);
            QVERIFY(!window->pane());
            // An object given to deleteLater() goes when its deferred delete event is handled.
            // Sending those events by hand makes that happen before the next check.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!pane);
        }
        allServices().removeAll(service);
        searchWindowMaker() = nullptr;
        browserViewMaker() = nullptr;
        paneTable().clear();
    }
};

// The authorisations pane needs no PF: its tables come from a recording
// helper.
class AuthorizationPaneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestRoot> root;
    std::shared_ptr<TablesHelper> helper;

    std::unique_ptr<TRVPFAuthorizationViewController> makePane()
    {
        auto pane = std::make_unique<TRVPFAuthorizationViewController>();
        pane->resize(900, 400);
        pane->show();
        return pane;
    }

    // Keeps the requests that install or remove a job and leaves out the table reads, which the
    // pane makes as well. 'uninstall' contains 'install', so one test finds both.
    QStringList jobCalls() const
    {
        QStringList calls;
        for (const QString &call : helper->calls())
            if (call.contains(QStringLiteral("install")))
                calls.append(call);
        return calls;
    }

private slots:
    void init()
    {
        root = std::make_unique<TestRoot>();
        for (const QString &key : kResetKeys)
            userDefaults().removeObject(key);
        helper = TablesHelper::install();
    }

    void cleanup()
    {
        setHelperProxySource({});
        helpPresenter() = nullptr;
        for (const QString &key : kResetKeys)
            userDefaults().removeObject(key);
        root.reset();
    }

    // A switch that is off leaves its interval popup open to change; one that is on locks it. The
    // first pane is gone and the keys are written before the second is built. The helper's calls
    // are not cleared in between, so the three compared at the end are the first pane's.
    void opensWithTheStoredSwitches()
    {
        {
            auto pane = makePane();
            QVERIFY(!pane->btn_resetpk->isChecked() && pane->popup_resetpk->isEnabled());
            QVERIFY(!pane->btn_resetas->isChecked() && pane->popup_resetas->isEnabled());
            QCOMPARE(pane->popup_resetpk->itemText(0), QStringLiteral("2 minutes"));
            QCOMPARE(pane->popup_resetas->itemText(2), QStringLiteral("12 hours"));
        }
        userDefaults().setObject(QStringLiteral("resetAdaptiveServices"), true);
        userDefaults().setObject(QStringLiteral("resetAdaptiveServicesInterval"), 2);
        userDefaults().setObject(QStringLiteral("resetPortKnockingInterval"), 1);
        auto pane = makePane();
        QVERIFY(pane->btn_resetas->isChecked() && !pane->popup_resetas->isEnabled());
        QCOMPARE(pane->popup_resetas->currentIndex(), 2);
        QVERIFY(!pane->btn_resetpk->isChecked() && pane->popup_resetpk->isEnabled());
        QCOMPARE(pane->popup_resetpk->currentIndex(), 1);
        // Reading starts at once: blocked, authorised, brute-force.
        QCOMPARE(helper->calls().mid(0, 3), (QStringList{"read /tarvo.knocking blocked_ips",
                                                         "read /tarvo.knocking authorized_ips",
                                                         "read /tarvo.inbound bruteforce"}));
    }

    // The popup's item decides the number sent: for knocking, item 1 gives 600 and item 2 gives
    // 1800; for brute-force, item 0 gives 900. The steps share one pane, so each one starts from
    // the switches the last one left.
    void theSwitchesInstallAndRemoveTheJobs()
    {
        auto pane = makePane();
        const struct {
            const char *name;
            QCheckBox *button;
            QComboBox *popup;
            int item;
            bool on;
            QStringList sent;
        } steps[] = {
            {"knocking on, second item", pane->btn_resetpk, pane->popup_resetpk, 1, true, {"install-knocking 600"}},
            {"knocking off", pane->btn_resetpk, pane->popup_resetpk, 1, false, {"uninstall-knocking"}},
            {"knocking on, third item", pane->btn_resetpk, pane->popup_resetpk, 2, true, {"install-knocking 1800"}},
            {"brute-force on, first item", pane->btn_resetas, pane->popup_resetas, 0, true, {"install-bruteforce 900"}},
            {"brute-force off", pane->btn_resetas, pane->popup_resetas, 0, false, {"uninstall-bruteforce"}},
        };
        for (const auto &s : steps) {
            helper->clearCalls();
            // A locked popup is left alone, as a user would have to; setCurrentIndex() would
            // change it even while disabled.
            if (s.popup->isEnabled())
                s.popup->setCurrentIndex(s.item);
            s.button->click();
            QVERIFY2(s.button->isChecked() == s.on, s.name);
            QVERIFY2(s.popup->isEnabled() == !s.on, s.name);
            QVERIFY2(jobCalls() == s.sent, s.name);
        }
        QCOMPARE(userDefaults().object(QStringLiteral("resetPortKnocking")).toBool(), true);
        // The stored interval is the popup's item, 2, and not the 1800 sent to the helper.
        QCOMPARE(userDefaults().object(QStringLiteral("resetPortKnockingInterval")).toInt(), 2);
        QCOMPARE(userDefaults().object(QStringLiteral("resetAdaptiveServices")).toBool(), false);
        QCOMPARE(userDefaults().object(QStringLiteral("resetAdaptiveServicesInterval")).toInt(), 0);

        // No item selected: the switch stays off, nothing stored or sent.
        helper->clearCalls();
        pane->popup_resetas->setCurrentIndex(-1);
        // click() checks the button first, so refusing means switching it off again, and that must
        // not send a request to remove the job either.
        pane->btn_resetas->click();
        QVERIFY(!pane->btn_resetas->isChecked());
        QVERIFY(pane->popup_resetas->isEnabled());
        QCOMPARE(jobCalls(), QStringList());
        QCOMPARE(userDefaults().object(QStringLiteral("resetAdaptiveServices")).toBool(), false);

        // The two actions bound to no control.
        helper->clearCalls();
        pane->authorizations->test();
        pane->authorizations->utest();
        QCOMPARE(jobCalls(), (QStringList{"install-knocking 10", "uninstall-knocking"}));

        // Without a helper the switch and the defaults still change.
        setHelperProxySource([](HelperErrorHandler) { return std::shared_ptr<PFHelperProtocol>(); });
        // The third step left knocking on, so this click turns it off. With a null helper no
        // request can go out, yet the stored switch has to follow the button.
        pane->btn_resetpk->click();
        QVERIFY(!pane->btn_resetpk->isChecked());
        QCOMPARE(userDefaults().object(QStringLiteral("resetPortKnocking")).toBool(), false);
    }

    void deletesRefreshAndTheTimerStopsWhenHidden()
    {
        // Tables are keyed by anchor and table name. The addresses are set before the pane is
        // built, since it starts reading at once.
        helper->tables[QStringLiteral("/tarvo.inbound bruteforce")] = QStringList{"192.0.2.9", "198.51.100.3"};
        auto pane = makePane();
        QVERIFY(pane->timer->isActive());
        QCOMPARE(pane->timer->interval(), 2000);
        TRVAddressTable *table = pane->authorizations->tables->bruteforce;
        QVERIFY(waitUntil([&] { return table->controller->stringList().size() == 2; }));
        QCOMPARE(pane->tableview_bruteforce->model(), table->controller);

        pane->tableview_bruteforce->selectionModel()->select(table->controller->index(1), QItemSelectionModel::Select);
        helper->clearCalls();
        pane->btn_deleteBruteforce->click();
        // The remove comes first and the read second, so the reply already lacks the address. No
        // events run between the click and this check, so the timer can't add a read of its own.
        QCOMPARE(helper->calls(), (QStringList{"remove /tarvo.inbound bruteforce 198.51.100.3",
                                               "read /tarvo.inbound bruteforce"}));
        QVERIFY(waitUntil([&] { return table->controller->stringList() == QStringList{"192.0.2.9"}; }));

        // The timer reads again, until the pane is hidden.
        helper->clearCalls();
        // With a tick each 2000 ms, the limit of 8000 ms leaves room for several.
        QVERIFY(waitUntil([&] { return helper->calls().size() >= 3; }, 8000));
        // Minimising the window leaves nothing: the tables keep being read.
        pane->showMinimized();
        pane->showNormal();
        QVERIFY(pane->timer->isActive());
        pane->hide();
        QVERIFY(!pane->timer->isActive());

        QString help;
        helpEntries()[QStringLiteral("pfauthorizations")] = QStringList{"PF Authorizations", "text"};
        helpPresenter() = [&](const QString &key) { help = key; };
        pane->btn_help->click();
        helpEntries().remove(QStringLiteral("pfauthorizations"));
        QCOMPARE(help, QStringLiteral("pfauthorizations"));
    }
};

// Runs both classes under one QApplication, which widgets need and of which a process can have
// just one at a time. Each test object lives in its own block, so the first is destroyed before
// the second starts.
TARVO_TEST_PROGRAM(RuntimeViewsTest)
{
    QApplication app(argc, argv);
    int status = 0;
    {
        RuntimeViewsTest test;
        // qExec() returns 0 when nothing failed, so OR keeps a failure from either run: 2 and then
        // 0 still gives 2.
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        AuthorizationPaneTest test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "RuntimeViewsTest.moc"
