/*
 * Tests the services pane, first through its logic class and at the end through the real widgets.
 * Each test builds a Fixture, loads a pane and selects a service by its row, since the editing
 * calls act on the selected service. The checks then look beyond the pane at the service itself
 * and at the containers that refer to it, because an edit has to reach their names, ports and
 * rules as well. Where announcements matter, a ChangeSteps is created just before the edit so that
 * earlier setup is not counted.
 */
#include "LibraryFixture.h"
#include "TestMain.h"
#include "configurator/ui/mainwindow/library/TRVMainServicesViewController.h"
#include "configurator/engine/panes/TRVServicesPane.h"
#include "configurator/ui/mainwindow/library/LibraryWidgets.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/TRVTableView.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QSplitter>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using namespace librarytest;

namespace {

// Joins the text of all rules so that one search tells whether any of them mentions a port or
// protocol.
QString allRuleText(const TRVRuleList &rules)
{
    QStringList lines;
    for (const auto &rule : rules)
        lines.append(rule->pfText());
    return lines.join(QLatin1Char('\n'));
}

// Gives the row in the pane's own list, or -1 if the service is absent. The widget test passes it
// through the sorting proxy, whose rows can differ.
int rowOf(const TRVServicesPane &pane, const TRVService::Ptr &service)
{
    return int(pane.services.indexOf(service));
}

} // namespace

class ServicesPaneTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Marks the tips as dismissed so that none appears during a test.
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForServicesLibrary"), true);
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForNewServiceInServicesLibrary"), true);
    }

    // Port type 0 takes a single port and type 1 a range, where "from" is the lower end and "port"
    // the upper. The service already holds 20:30, which decides the clashes: 25 lies inside it and
    // is refused, while 31 lies just outside and is accepted.
    void portEntries_data()
    {
        QTest::addColumn<int>("portType");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("stored");
        QTest::newRow("port inside a range") << 0 << "" << "25" << false << "";
        QTest::newRow("port zero") << 0 << "" << "0" << false << "";
        QTest::newRow("negative port") << 0 << "" << "-1" << false << "";
        QTest::newRow("port above 65535") << 0 << "" << "65536" << false << "";
        QTest::newRow("not a number") << 0 << "" << "" << false << "";
        QTest::newRow("new port") << 0 << "" << "31" << true << "31";
        // A sign, a leading zero or a leading blank is dropped before storing, so this row and the
        // next two are all kept as "31".
        QTest::newRow("signed port") << 0 << "" << "+31" << true << "31";
        QTest::newRow("leading zero") << 0 << "" << "031" << true << "31";
        QTest::newRow("leading blank") << 0 << "" << " 31" << true << "31";
        // The clash is judged by value and not by spelling: "+25" is still 25, and "+20" with
        // "030" is still 20:30.
        QTest::newRow("signed port inside a range") << 0 << "" << "+25" << false << "";
        QTest::newRow("inverted range") << 1 << "30" << "20" << false << "";
        QTest::newRow("same range text") << 1 << "20" << "30" << false << "";
        QTest::newRow("same range signed") << 1 << "+20" << "030" << false << "";
        QTest::newRow("new range") << 1 << "40" << "50" << true << "40:50";
        QTest::newRow("signed range") << 1 << "+40" << "050" << true << "40:50";
    }
    void portEntries()
    {
        QFETCH(int, portType);
        QFETCH(QString, from);
        QFETCH(QString, port);
        QFETCH(bool, accepted);
        QFETCH(QString, stored);
        Fixture model;
        // Replaces the fixture's port, so a refused entry leaves one item and an accepted one
        // makes two.
        model.service->ports = {QStringLiteral("20:30")};
        ChangeSteps steps;
        TRVServicesPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.service)});
        pane.setPortType(portType);
        QCOMPARE(pane.addPortOrRange(port, from), accepted);
        QCOMPARE(pane.portAlert, !accepted);
        QCOMPARE(model.service->ports.size(), accepted ? 2 : 1);
        if (accepted)
            QCOMPARE(model.service->ports.last(), stored);
        // A refused entry must announce nothing. For an accepted one the exact number of
        // announcements is left open.
        QCOMPARE(steps.count > 0, accepted);
        // The managing container carries the new ports at once.
        if (accepted)
            QCOMPARE(model.inbound->ports, model.service->ports.join(QLatin1Char(' ')));
    }

    // Checks the mapping between protocol lists and pop-up items in both directions. The order of
    // tcp and udp does not matter, but a repeated, unknown or empty list has no item.
    void protocolItems()
    {
        const struct {
            QStringList proto;
            std::optional<int> item;
        } cases[] = {
            {{"tcp", "udp"}, 0},
            {{"udp", "tcp"}, 0},
            {{"tcp"}, 1},
            {{"udp"}, 2},
            {{"tcp", "udp", "esp", "gre"}, 3},
            {{"tcp", "tcp"}, std::nullopt},
            {{"icmp"}, std::nullopt},
            {{}, std::nullopt},
        };
        for (const auto &c : cases)
            QCOMPARE(TRVServicesPane::itemOfProtocols(c.proto), c.item);
        // Going from an item to its protocols and back must give the same item, or the pop-up
        // would show something other than what was chosen.
        for (int item = 0; item < 4; ++item)
            QCOMPARE(TRVServicesPane::itemOfProtocols(TRVServicesPane::protocolsOfItem(item)), item);
        QVERIFY(TRVServicesPane::protocolsOfItem(4).isEmpty());

        // An unknown array leaves the pop-up where it was; item 3 is shown again.
        Fixture model;
        TRVServicesPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.service)});
        pane.setServiceProtocol(3);
        QCOMPARE(model.service->proto, QStringList({"tcp", "udp", "esp", "gre"}));
        // The service is changed behind the pane's back, so it has to be deselected and selected
        // again before the pane reads the new protocols.
        model.service->proto = {QStringLiteral("icmp")};
        pane.selectionChanged({});
        pane.selectionChanged({rowOf(pane, model.service)});
        QCOMPARE(pane.protocolItem, 3);
    }

    // Containers follow the very service object, also after a rename, and
    // lose it on delete with rebuilt rules.
    void changesReachEveryContainer()
    {
        Fixture model;
        TRVServicesPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.service)});
        pane.rename(QStringLiteral("backup-new"));
        QVERIFY(pane.nameError.isEmpty());
        QVERIFY(pane.addPortOrRange(QStringLiteral("9200"), QString()));
        // Item 1 leaves tcp alone, which is why the rules checked below may no longer mention udp.
        pane.setServiceProtocol(1);

        QCOMPARE(model.inbound->name, QStringLiteral("backup-new"));
        QCOMPARE(model.outbound->name, QStringLiteral("backup-new"));
        QCOMPARE(model.hidden->name, QStringLiteral("backup-new"));
        // The hidden container follows the name of the service but holds no ports.
        QVERIFY(model.hidden->ports.isEmpty());
        QCOMPARE(model.inbound->ports, QStringLiteral("9102 9200"));
        const TRVRuleList *ruleLists[] = {&model.inbound->rules, &model.outbound->rules, &model.nat->rules};
        for (const TRVRuleList *rules : ruleLists) {
            const QString text = allRuleText(*rules);
            QVERIFY2(text.contains(QStringLiteral("9200")), qPrintable(text));
            // NAT client rules name tcp and udp whatever the service has.
            if (rules != &model.nat->rules)
                QVERIFY2(!text.contains(QStringLiteral("udp")), qPrintable(text));
        }

        // Counting starts here, so the rename, port and protocol edits above do not hide a
        // deletion that announces nothing.
        ChangeSteps steps;
        pane.selectionChanged({rowOf(pane, model.service)});
        QVERIFY(pane.deleteEnabled);
        pane.deleteSelectedService();
        QVERIFY(!allServices().contains(model.service));
        QVERIFY(!allInboundContainers().list().contains(model.inbound));
        // This container belongs to the other service and has to survive.
        QVERIFY(allInboundContainers().list().contains(model.customPolicy));
        QVERIFY(allHiddenContainers().isEmpty());
        QVERIFY(allOutboundContainers().isEmpty());
        // The NAT container serves clients and not one service, so it stays in the model and only
        // loses the service and the rules made for it.
        QVERIFY(model.nat->services.isEmpty());
        QVERIFY(!allRuleText(model.nat->rules).contains(QStringLiteral("9200")));
        QVERIFY(steps.count > 0);
        QVERIFY(!pane.editorOpen);
    }

    void builtInServiceIsReadOnly()
    {
        Fixture model;
        // No protocols are given, and the service then holds tcp and udp, as the check at the end
        // shows.
        auto builtIn = TRVService::make(QStringLiteral("ssh"), {QStringLiteral("22")}, std::nullopt, std::nullopt,
                                        std::nullopt, false);
        allServices().append(builtIn);
        TRVServicesPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, builtIn)});
        QVERIFY(pane.editorOpen);
        QVERIFY(!pane.deleteEnabled);
        // Each way of editing is tried in turn, and the service is compared with its first state
        // afterwards. Protocol item 2 would have left udp alone.
        QVERIFY(!pane.addPortOrRange(QStringLiteral("23"), QString()));
        pane.rename(QStringLiteral("secure-shell"));
        pane.setServiceProtocol(2);
        pane.deleteSelectedService();
        QCOMPARE(builtIn->name, QStringLiteral("ssh"));
        QCOMPARE(builtIn->ports, QStringList{QStringLiteral("22")});
        QCOMPARE(builtIn->proto, QStringList({"tcp", "udp"}));
        QVERIFY(allServices().contains(builtIn));
    }

    void portSearchAndSortedPorts()
    {
        Fixture model;
        // The order is chosen so that sorting as text would fail: "1000:2000" would come before
        // "22", while by number 22 comes first.
        model.service->ports = {QStringLiteral("1000:2000"), QStringLiteral("443"), QStringLiteral("22")};
        // The table of port names is shared by the process, so the entry is taken out again once
        // it has been checked.
        portNames().insert(QStringLiteral("22"), QStringLiteral("ssh"));
        TRVServicesPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.service)});
        QStringList shown;
        for (const TRVServicePort &port : pane.ports)
            shown.append(port.port);
        QCOMPARE(shown, QStringList({"22", "443", "1000:2000"}));
        QCOMPARE(pane.ports.first().portname, QStringLiteral("ssh"));
        // The service keeps its own order.
        QCOMPARE(model.service->ports.first(), QStringLiteral("1000:2000"));
        portNames().remove(QStringLiteral("22"));

        // 1500 is found because it lies within 1000:2000. A port that no service has gives an
        // empty set, which hides every service, while empty text gives no set at all and so no
        // filter.
        const struct {
            QString text;
            std::optional<QSet<QString>> names;
        } searches[] = {
            {"1500", QSet<QString>{"backup-agent"}},
            {"7000", QSet<QString>{"ledger"}},
            {"9", QSet<QString>{}},
            {"", std::nullopt},
        };
        for (const auto &search : searches) {
            pane.searchPort(search.text);
            QCOMPARE(pane.searchNames, search.names);
        }
    }

    void namesAndSheet()
    {
        Fixture model;
        TRVServicesPane pane;
        pane.viewDidLoad();
        pane.selectionChanged({rowOf(pane, model.service)});
        // Two letters are too short and 21 too long. A refused name sets the error and leaves the
        // service as it was; the last two entries are accepted, so the service ends up as "backup
        // agent 2".
        const struct {
            QString text;
            QString error;
        } renames[] = {
            {"ab", "Warning: name too short"},
            {"abcdefghijklmnopqrstu", "Warning: name too long"},
            {"bad\"name", "Warning: invalid character"},
            {"ledger", "Warning: group exists"},
            {"backup-agent", ""},   // its own name is no clash
            {"backup agent 2", ""},
        };
        for (const auto &rename : renames) {
            pane.rename(rename.text);
            QCOMPARE(pane.nameError, rename.error);
        }
        QCOMPARE(model.service->name, QStringLiteral("backup agent 2"));
        // A text of 110 characters is not stored in full; the check leaves the exact limit open.
        pane.describe(QString(110, QLatin1Char('x')));
        QVERIFY(model.service->descr.size() < 110);
        pane.describe(QStringLiteral("nightly copies"));
        QCOMPARE(model.service->descr, QStringLiteral("nightly copies"));

        pane.openAddSheet();
        QCOMPARE(pane.sheetTitle, QStringLiteral("Add New Custom Service"));
        const struct {
            QString name;
            bool enabled;
        } sheetNames[] = {{"ab", false}, {"ledger", false}, {"quote\"d", false}, {"line\nbreak", false}, {"mail relay", true}};
        for (const auto &entry : sheetNames) {
            pane.sheetNameChanged(entry.name);
            QCOMPARE(pane.sheetConfirmEnabled, entry.enabled);
        }
        // Created after the typing, so the single change expected below is the new service itself.
        ChangeSteps steps;
        pane.confirmSheet();
        QVERIFY(!pane.sheetOpen);
        QCOMPARE(allServices().last()->name, QStringLiteral("mail relay"));
        QCOMPARE(pane.selectedService, allServices().last());
        QCOMPARE(steps.count, 1);

        // Confirming the sheet selected the new service, so the original has to be selected again
        // before it can be cloned.
        pane.selectionChanged({rowOf(pane, model.service)});
        pane.openCloneSheet();
        QCOMPARE(pane.sheetTitle, QStringLiteral("Clone Service backup agent 2"));
        // The clone sheet opens without a usable name, so it cannot be confirmed until one is
        // typed.
        QVERIFY(!pane.sheetConfirmEnabled);
        pane.sheetNameChanged(QStringLiteral("backup copy"));
        pane.confirmSheet();
        // The copy takes over ports and protocols but gets its own name and counts as custom.
        const TRVService::Ptr clone = allServices().last();
        QCOMPARE(clone->name, QStringLiteral("backup copy"));
        QCOMPARE(clone->ports, model.service->ports);
        QCOMPARE(clone->proto, model.service->proto);
        QVERIFY(clone->isCustom);
        // The line shows the clone's id, which also tells that the pane has moved its selection to
        // the clone.
        QCOMPARE(pane.doubleClickLines(), QStringList{QStringLiteral("Tarvo ID: ") + QString::number(clone->id())});
    }

    // The real widgets: select, type, the sheet and the context menu.
    void widgets()
    {
        Fixture model;
        TRVMainServicesViewController view;
        view.resize(900, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The table shows a sorted and filtered view, so rows of the model must be mapped before
        // they are used in the table.
        auto *proxy = qobject_cast<QSortFilterProxyModel *>(view.servicesTableView->model());
        QVERIFY(proxy);
        QCOMPARE(view.splitview->sizes().last(), 0);

        selectSourceRow(view.servicesTableView, proxy, rowOf(view.pane(), model.service));
        QCOMPARE(view.pane().selectedService, model.service);
        QCOMPARE(view.splitview->sizes().last(), TRVMainServicesViewController::kEditorWidth);
        QCOMPARE(view.name->text(), QStringLiteral("backup-agent"));
        QVERIFY(view.btn_Delete->isEnabled());

        QTest::keyClicks(view.port, QStringLiteral("9300"));
        view.addPort->click();
        QVERIFY(model.service->ports.contains(QStringLiteral("9300")));
        // The fixture's 9102 and the new 9300 make two rows.
        QCOMPARE(view.portsTableView->rowCount(), 2);
        QTest::keyClicks(view.port, QStringLiteral("0"));   // 93000: the field refuses it
        QCOMPARE(view.port->text(), QStringLiteral("9300"));
        // The field still holds 9300, which the service now has, so adding it a second time raises
        // the alert.
        view.addPort->click();
        QVERIFY(view.portAlert->isVisible());

        view.name->setFocus();
        // The old name is selected so that the typed letters replace it. The error appears while
        // typing, with no need to leave the field.
        view.name->selectAll();
        QTest::keyClicks(view.name, QStringLiteral("ab"));
        QVERIFY(view.error->isVisible());
        QCOMPARE(view.error->text(), QStringLiteral("Warning: name too short"));

        // Typing in the search field filters the table at once: only the second service has port
        // 7000. Clearing the field brings all services back.
        QTest::keyClicks(view.searchfield, QStringLiteral("7000"));
        QCOMPARE(proxy->rowCount(), 1);
        view.searchfield->clear();
        QCOMPARE(proxy->rowCount(), int(allServices().size()));

        // Asks the table for the menu at the first row without popping it up, then sends
        // aboutToShow by hand so that the items are set for that row.
        QMenu *menu = view.servicesTableView->menuForPosition(view.servicesTableView->visualRect(proxy->index(0, 0)).center());
        QCOMPARE(menu, view.contextualMenu);
        emit menu->aboutToShow();
        QVERIFY(view.item_DuplicateService->isEnabled());

        view.btn_Add->click();
        // The sheet can take a moment to appear and to close, so both states are awaited.
        QTRY_VERIFY(view.addWindow->isVisible());
        QVERIFY(!view.addWindow->btn_confirm->isEnabled());
        QTest::keyClicks(view.field_newservicename, QStringLiteral("gateway"));
        QVERIFY(view.addWindow->btn_confirm->isEnabled());
        view.addWindow->btn_confirm->click();
        QTRY_VERIFY(!view.addWindow->isVisible());
        // The new service becomes the selected one, and the name field has to follow it.
        QCOMPARE(view.pane().selectedService->name, QStringLiteral("gateway"));
        QCOMPARE(view.name->text(), QStringLiteral("gateway"));
    }
};

LIBRARY_TEST(ServicesPaneTest)
#include "ServicesPaneTest.moc"
