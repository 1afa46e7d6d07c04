// The hidden-services pane offscreen, against an in-process helper that
// records its table requests: the add menu, adding and removing hidden
// services, the log switches, the three sheets, the client tables and the
// way to the PF authorisations section.
#include "configurator/ui/features/TRVKnockingViewController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/apply/TRVRulesLogic.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/tests/TablesHelper.h"
#include "configurator/ui/editors/RuleEditorWidgets.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "model/KnockSequence.h"
#include "model/TRVInboundContainer.h"
#include "model/state/Preferences.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVTableView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using enginetest::TablesHelper;

class KnockingPaneTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestRoot> root;
    std::shared_ptr<TablesHelper> helper;
    QList<TRVAlert> alerts;
    QList<TRVFilePanel> panels;
    std::optional<QString> panelAnswer;
    int notices = 0;
    ModelChanges::Observer token;

    TRVService::Ptr service(const QString &name, const QStringList &ports)
    {
        auto s = TRVService::make(name, ports, std::nullopt, std::nullopt, std::nullopt, false);
        allServices().append(s);
        return s;
    }

    // Ports and two steps the generator takes.
    static void useWorkingSettings()
    {
        portKnockingAccessCode() = defaultPortKnockingAccessCode();
        portKnockingAccessCode()[QStringLiteral("sequence")] = QStringList{"A1", "B2"};
    }

    static QStringList rows(const QStandardItemModel *model)
    {
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out.append(model->item(i)->text());
        return out;
    }

    static void selectRows(QAbstractItemView *view, const QList<int> &rows)
    {
        view->clearSelection();
        for (int row : rows)
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The pane shown in its own window, as the sheets need.
    std::unique_ptr<TRVKnockingViewController> shownPane()
    {
        auto pane = std::make_unique<TRVKnockingViewController>();
        pane->resize(900, 500);
        pane->show();
        return pane;
    }

private slots:
    void init()
    {
        root = std::make_unique<TestRoot>();
        userDefaults().setObject(QStringLiteral("DoNotDisplayTipForNewHiddenService"), true);
        helper = TablesHelper::install();
        allServices().clear();
        allInboundContainers().clear();
        allHiddenContainers().clear();
        portKnockingAccessCode() = defaultPortKnockingAccessCode();
        portKnockingLogAuthorized() = portKnockingLogBlocked() = portKnockingLogHidden() = false;
        alerts.clear();
        panels.clear();
        panelAnswer.reset();
        alertPresenter() = [this](TRVAlert &alert) {
            alerts.append(alert);
            return 0;
        };
        filePanelPresenter() = [this](const TRVFilePanel &panel) {
            panels.append(panel);
            return panelAnswer;
        };
        notices = 0;
        token = firewallModel().modified().observe([this] { ++notices; });
    }

    void cleanup()
    {
        token = {};
        setHelperProxySource({});
        alertPresenter() = nullptr;
        filePanelPresenter() = nullptr;
        allServices().clear();
        allInboundContainers().clear();
        allHiddenContainers().clear();
        root.reset();
    }

    void addMenuOffersOnlyUnmanagedServicesWithPorts()
    {
        service(QStringLiteral("Nothing"), {});
        allInboundContainers().append(TRVInboundContainer::make(service(QStringLiteral("SSH"), {"22"})));
        allHiddenContainers().append(TRVInboundContainer::makeHidden(service(QStringLiteral("VNC"), {"5900"})));
        service(QStringLiteral("Web"), {"80", "8000:8080"});
        TRVKnockingViewController pane;
        pane.menuWillOpen();
        auto *items = qobject_cast<QStandardItemModel *>(pane.popup_add->model());
        QVERIFY(pane.popup_add->isItemHidden(0));
        const struct {
            const char *title;
            bool enabled;
        } expected[] = {{"Nothing ()", false}, {"SSH (22)", false}, {"VNC (5900)", false}, {"Web (80 8000:8080)", true}};
        QCOMPARE(items->rowCount(), 5);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(items->item(i + 1)->text(), QString::fromLatin1(expected[i].title));
            QCOMPARE(items->item(i + 1)->isEnabled(), expected[i].enabled);
        }
        // The part in brackets is the dimmed one.
        QCOMPARE(items->item(4)->data(ServiceItemDelegate::kSecondaryLengthRole).toInt(), 15);
    }

    void addingAndRemovingPostOnceEachButNotForTheAssistant()
    {
        allHiddenContainers().append(TRVInboundContainer::makeHidden(service(QStringLiteral("VNC"), {"5900"})));
        allHiddenContainers().append(TRVInboundContainer::makeHidden(service(QStringLiteral("SMB"), {"445"})));
        service(QStringLiteral("Web"), {"80"});
        notices = 0;
        TRVKnockingViewController pane;
        // Opened over two hidden services, it lists both.
        QCOMPARE(rows(pane.servicesArrayController), (QStringList{"VNC", "SMB"}));

        pane.menuWillOpen();
        pane.clickAddHiddenService(3);
        QCOMPARE(notices, 1);
        QCOMPARE(rows(pane.servicesArrayController), (QStringList{"VNC", "SMB", "Web"}));
        QCOMPARE(pane.popup_add->currentIndex(), 0);
        // A service already hidden is not added twice.
        pane.clickAddHiddenService(1);
        QCOMPARE(notices, 1);
        QCOMPARE(allHiddenContainers().size(), 3);

        // Deleting one keeps the others.
        selectRows(pane.tableview_services, {0});
        pane.clickDeleteHiddenService();
        QCOMPARE(notices, 2);
        QCOMPARE(rows(pane.servicesArrayController), (QStringList{"SMB", "Web"}));
        QCOMPARE(allHiddenContainers().size(), 2);
        QCOMPARE(allHiddenContainers()[0]->name, QStringLiteral("SMB"));

        const ModelChanges::Hold quiet = firewallModel().modified().hold();
        pane.menuWillOpen();
        pane.clickAddHiddenService(1);
        selectRows(pane.tableview_services, {0, 2});
        pane.clickDeleteHiddenService();
        QCOMPARE(notices, 2);
        QCOMPARE(rows(pane.servicesArrayController), QStringList{"Web"});
    }

    void logSwitchesReachTheKnockingRules()
    {
        useWorkingSettings();
        allHiddenContainers().append(TRVInboundContainer::makeHidden(service(QStringLiteral("VNC"), {"5900"})));
        TRVKnockingViewController pane;
        const QString rules[] = {"pass in quick %1proto {tcp,udp} from <authorized_ips> to any port {5900} flags S/SA keep state",
                                 "block in quick %1proto {tcp,udp} from <blocked_ips> to any port {5900}",
                                 "block in %1proto {tcp,udp} from any to any port {5900}"};
        QCheckBox *switches[] = {pane.log_authorized, pane.log_banned, pane.log_unauthorized};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!switches[i]->isChecked());
            QVERIFY(rulesLogic().rulesetLines().contains(rules[i].arg(QString())));
            notices = 0;
            switches[i]->click();
            QCOMPARE(notices, 1);
            QVERIFY2(rulesLogic().rulesetLines().contains(rules[i].arg(QStringLiteral("log "))), qPrintable(rules[i]));
        }
        QVERIFY(portKnockingLogAuthorized() && portKnockingLogBlocked() && portKnockingLogHidden());
        TRVKnockingViewController again;
        QVERIFY(again.log_authorized->isChecked() && again.log_banned->isChecked() && again.log_unauthorized->isChecked());
    }

    void theAccessCodeSheetStoresEveryEditAndPostsOnClose()
    {
        TRVKnockingViewController hiddenPane;
        hiddenPane.clickSetAccessCode();
        QVERIFY(!hiddenPane.accessCodeSheet()); // not in a window

        auto pane = shownPane();
        pane->clickSetAccessCode();
        AlertDialog *sheet = pane->accessCodeSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->messageLabel()->text(), QStringLiteral("Set port knocking access code"));
        QCOMPARE(pane->field_portA->text(), QStringLiteral("40517"));
        QCOMPARE(pane->field_portB->text(), QStringLiteral("57204"));
        QCOMPARE(pane->field_portC->text(), QStringLiteral("63918"));
        QCOMPARE(pane->tasksArrayController->rowCount(), 0);
        QCOMPARE(pane->label_times->text(), QStringLiteral("for 2 times"));
        QCOMPARE(pane->knocktimes, 2);

        pane->popup_port->setCurrentIndex(1);
        pane->stepper->setValue(3);
        QCOMPARE(pane->label_times->text(), QStringLiteral("for 3 times"));
        pane->btn_addTask->click();
        QCOMPARE(portKnockingAccessCode().value("sequence"), QStringList{"B3"});
        QCOMPARE(rows(pane->tasksArrayController), QStringList{"Knock port B for 3 times"});
        QCOMPARE(pane->stepper->maximum(), 9);
        QCOMPARE(pane->stepper->minimum(), 1);

        pane->popup_port->setCurrentIndex(0);
        pane->stepper->setValue(1);
        pane->btn_addTask->click();
        pane->popup_port->setCurrentIndex(2);
        pane->stepper->setValue(9);
        pane->btn_addTask->click();
        selectRows(pane->tableview_seq, {1});
        pane->btn_deleteTask->click();
        QCOMPARE(portKnockingAccessCode().value("sequence"), (QStringList{"B3", "C9"}));
        QCOMPARE(rows(pane->tasksArrayController), (QStringList{"Knock port B for 3 times", "Knock port C for 9 times"}));

        pane->field_portB->clear();
        QCOMPARE(portKnockingAccessCode().value("ports"), (QStringList{"40517", "", "63918"}));
        QCOMPARE(notices, 0);
        sheet->pressButton(0);
        QCOMPARE(notices, 1);
        QVERIFY(!pane->accessCodeSheet());
        QVERIFY(alerts.isEmpty()); // no hidden services, nothing is left out
        QVERIFY(pane->view_code->parent() == pane.get());
    }

    void closingWithSettingsTheGeneratorLeavesOutWarns()
    {
        allHiddenContainers().append(TRVInboundContainer::makeHidden(service(QStringLiteral("VNC"), {"5900"})));
        auto pane = shownPane();
        const struct {
            const char *name;
            std::function<void()> edit;
            QString problem;
        } cases[] = {
            {"working", [] { useWorkingSettings(); }, QString()},
            {"one step", [] { portKnockingAccessCode()["sequence"] = QStringList{"A1"}; },
             "a knock sequence needs at least two steps"},
            {"cleared port", [&] { useWorkingSettings(); pane->field_portC->clear(); },
             "knock port \"\" is not a port number"},
        };
        for (const auto &c : cases) {
            alerts.clear();
            portKnockingAccessCode() = defaultPortKnockingAccessCode();
            pane->clickSetAccessCode();
            c.edit();
            pane->accessCodeSheet()->pressButton(0);
            if (c.problem.isEmpty()) {
                QVERIFY2(alerts.isEmpty(), c.name);
            } else {
                QCOMPARE(alerts.size(), 1);
                QCOMPARE(alerts[0].message, "Port knocking will be left out of the ruleset: " + c.problem);
            }
        }
    }

    void theKeySheetShowsAndCopiesTheKey()
    {
        portKnockingAccessCode()["sequence"] = QStringList{"A1", "B3", "C9", "A2"};
        userDefaults().setObject(QStringLiteral("knockerWebAddress"), QStringLiteral("https://knocker.example/get"));
        auto pane = shownPane();
        pane->displayKnockCode();
        AlertDialog *sheet = pane->keySheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->messageLabel()->text(), QStringLiteral("Tarvo Knocker Key"));
        // The message ends in two line breaks, which a sheet does not draw as an empty band.
        QCOMPARE(sheet->informativeLabel()->text(),
                 QStringLiteral("Use this key within Tarvo Knocker app to access hidden services on this Mac:\n\n\n "
                                "117105.157564.174656.13274714\n\n\n\nTo obtain the latest Tarvo Knocker version "
                                "please visit https://knocker.example/get"));
        QCOMPARE(sheet->buttons().at(1)->text(), QStringLiteral("Copy Key To Clipboard"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        sheet->pressButton(1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("117105.157564.174656.13274714"));
        QVERIFY(!pane->keySheet());

        // Without three port numbers there is no key to show or copy.
        portKnockingAccessCode()["ports"] = QStringList{"40517", "", "63918"};
        pane->displayKnockCode();
        QVERIFY(pane->keySheet()->informativeLabel()->text().contains("No key: knock port \"\" is not a port number"));
        QVERIFY(!pane->keySheet()->buttons().at(1)->isEnabled());
        pane->keySheet()->pressButton(0);
    }

    void theScriptSheetSavesShowsAndCopies()
    {
        portKnockingAccessCode()["sequence"] = QStringList{"A1", "C2"};
        const QString script = "/usr/bin/nc -z 192.168.1.9 40517\n/usr/bin/nc -z 192.168.1.9 63918\n"
                               "/usr/bin/nc -z 192.168.1.9 63918\n";
        auto pane = shownPane();
        pane->interfaceAddresses = [] { return QStringList{"10.0.0.1", "fe80::1", "192.168.1.9", "2001:db8::1"}; };
        QTemporaryDir out;
        panelAnswer = out.filePath(QStringLiteral("knock.sh"));

        for (int button : {0, 1, 2}) {
            pane->field_address->setText(QStringLiteral("typed.example"));
            pane->clickGenerateConnectionScript();
            AlertDialog *sheet = pane->scriptSheet();
            QVERIFY(sheet);
            QCOMPARE(pane->field_address->text(), QStringLiteral("192.168.1.9"));
            QCOMPARE(sheet->buttons().size(), 4);
            QCOMPARE(sheet->buttons().at(button)->text(),
                     (QStringList{"Save Script...", "Show Script", "Copy Script To Clipboard"}[button]));
            sheet->pressButton(button);
        }
        QCOMPARE(panels.size(), 1);
        QCOMPARE(panels[0].title, QStringLiteral("Save Connection Script"));
        QVERIFY(panels[0].save);
        QFile saved(*panelAnswer);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), script);
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts[0].message, QStringLiteral("Run this shell script on remote hosts to connect to hidden ports on this Mac"));
        QCOMPARE(alerts[0].informativeText, script);
        QCOMPARE(QGuiApplication::clipboard()->text(), script);

        // No IPv4 address: the field keeps its text. One that is no address
        // or host name is refused instead of copied.
        pane->interfaceAddresses = [] { return QStringList{"fe80::1"}; };
        pane->field_address->setText(QStringLiteral("1.2.3.4; id"));
        pane->clickGenerateConnectionScript();
        QCOMPARE(pane->field_address->text(), QStringLiteral("1.2.3.4; id"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        pane->scriptSheet()->pressButton(2);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(alerts.last().message, QStringLiteral("Not a valid IP address or host name: 1.2.3.4; id"));
        // Cancel does nothing.
        pane->clickGenerateConnectionScript();
        pane->scriptSheet()->pressButton(3);
        QCOMPARE(alerts.size(), 2);
    }

    void theClientTablesReadAndDeleteThroughTheHelper()
    {
        portKnockingAccessCode()["sequence"] = QStringList{"A1", "B1", "C1"};
        helper->tables["/tarvo.knocking blocked_ips"] = {"192.0.2.1", "192.0.2.2"};
        helper->tables["/tarvo.knocking authorized_ips"] = {"198.51.100.7"};
        TRVKnockingViewController pane;
        QCOMPARE(helper->calls(), QStringList()); // never by itself
        pane.btn_updateBlocked->click();
        pane.btn_updateAuthorized->click();
        auto *blocked = qobject_cast<QStringListModel *>(pane.tableview_blocked->model());
        QVERIFY(enginetest::waitUntil([&] { return blocked->stringList() == QStringList{"192.0.2.1", "192.0.2.2"}; }));
        QVERIFY(enginetest::waitUntil([&] { return pane.clientTables->authorized->list == QStringList{"198.51.100.7"}; }));
        pane.tableview_blocked->selectionModel()->select(blocked->index(1), QItemSelectionModel::Select);
        helper->clearCalls();
        pane.btn_deleteBlocked->click();
        QCOMPARE(helper->calls(), (QStringList{"remove /tarvo.knocking blocked_ips 192.0.2.2",
                                               "remove /tarvo.knocking pk1 192.0.2.2", "remove /tarvo.knocking pk2 192.0.2.2",
                                               "read /tarvo.knocking blocked_ips"}));
        QVERIFY(enginetest::waitUntil([&] { return blocked->stringList() == QStringList{"192.0.2.1"}; }));
    }

    void theAuthorizationsButtonOpensThatSection()
    {
        TRVKnockingViewController pane;
        pane.clickPortKnocking(); // no main window: nothing happens
        QVERIFY(::shownPane().empty());

        auto marker = makeRegistered<QWidget>();
        QWidget *shown = marker.get();
        paneTable()[SectionType::authorizations] = [marker] { return std::static_pointer_cast<QObject>(marker); };
        auto window = makeRegistered<TRVMainWindowController>();
        mainWindow().set(window);
        pane.btn_authorizations->click();
        QVERIFY(enginetest::waitUntil(
            [&] { return ::shownPane().as<QWidget>().get() == shown; }));
        const QModelIndex node = window->sidebarIndex(QStringLiteral("RUNTIME"), SectionType::authorizations);
        QCOMPARE(window->outlineView->currentIndex(), node);
        ::shownPane().clear();
        closeMainWindow();
        paneTable().remove(SectionType::authorizations);
    }
};

TARVO_QTEST_MAIN(KnockingPaneTest)
#include "KnockingPaneTest.moc"
