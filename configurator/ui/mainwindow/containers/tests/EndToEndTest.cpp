// The rule sections from the main window, offscreen, with an in-process
// helper that writes the files it receives and answers with what pfctl says
// of them: a service added and its rule opened, a custom container given two
// rules and reordered, and the order reaching the applied anchor file.
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/ui/editors/TRVRuleEditorViewController.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "configurator/ui/editors/TRVRulesView.h"
#include "configurator/engine/mainwindow/LocalAuthentication.h"
#include "configurator/engine/mainwindow/PaneTable.h"
#include "configurator/ui/mainwindow/SidebarModel.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "configurator/ui/mainwindow/tests/PfctlTestHelper.h"
#include "configurator/ui/mainwindow/containers/TRVMainContainersListController.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/pf/PfctlTool.h"
#include "ui/common/TRVTableView.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Grants each authentication request without a prompt. The reply runs inside evaluatePolicy(),
// before it returns, so no event loop turn is needed between asking and being granted.
class UnlockedContext : public LocalAuthenticationContext {
public:
    bool canEvaluatePolicy(QString *) override { return true; }
    void evaluatePolicy(const QString &, std::function<void(LocalAuthenticationOutcome)> reply) override
    {
        reply(LocalAuthenticationOutcome::granted);
    }
};

// Finds the section by its type, not by a fixed position, and selects it as the sidebar would. If
// no section has this type, nothing is selected and whatever pane was already shown is returned.
// The result is not checked here, so callers verify it.
std::shared_ptr<TRVMainContainersListController> showSection(TRVMainWindowController &window, SectionType type)
{
    const auto &groups = window.sections->sections();
    for (int g = 0; g < groups.size(); ++g)
        for (int r = 0; r < groups[g]->sections.size(); ++r)
            if (groups[g]->sections[r]->type == type)
                window.selectSidebarNode(g, r);
    return shownPane().as<TRVMainContainersListController>();
}

// Types a rule into a new rule editor of the container and adds it.
void addTypedRule(const std::shared_ptr<TRVContainer> &container, const QString &text)
{
    // The container is passed to the editor, so the typed rule lands in that container whatever
    // the sidebar shows. A failed QVERIFY returns only from this helper; the test goes on after
    // the call.
    auto view = openRuleEditor(RuleEditorKind::customFiltering, container)->view();
    QVERIFY(view);
    view->editButton->click();
    view->field_typedrule->setPlainText(text);
    // Clicked last, as it takes what the field holds at that moment.
    view->addManualRuleButton->click();
}

} // namespace

// Holds a single long scenario. Its stages share the global model lists and the one window, so a
// later stage relies on what the earlier ones left there.
class RuleSectionsEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void addEditReorderAndApply()
    {
        // Declared first and so destroyed last: the window and the local reference to the helper
        // go away while the test root still exists.
        TestRoot root;
        root.makeDir(workingDirectory);
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), "");
        // These settings are in place before the window and its panes are built, so the first read
        // of them already finds the test's values.
        for (const char *key : {"doNotAskForRemoteSecurity", "DoNotDisplayTipForInboundRules",
                                "DoNotDisplayTipForCustomRules", "DoNotDisplayTipForCustomRulesContainer"})
            userDefaults().setObject(QString::fromLatin1(key), true);
        userDefaults().setObject(QStringLiteral("useRemoteSecurity"), false);

        // The counts checked further down, such as exactly one inbound container after one menu
        // action, hold only if the lists start empty.
        emptyModelLists();
        auto options = std::make_shared<TRVBaseRuleContainer>();
        options->subtype = BaseRulesSubType::pfoptions;
        options->rules = {TRVRule::makeOptionRule(std::nullopt, QStringLiteral("skip on lo0"), true)};
        allBaseRuleContainers().append(options);
        // The only service on offer. Its name and port give the menu text "SSH (22)" that is
        // looked up below, so the two must change together.
        allServices() = {TRVService::make("SSH", {"22"}, QStringList{"tcp"}, QStringLiteral("Secure Shell"),
                                          std::nullopt, false)};

        // Shared between this function and the proxy source, so the test can read the files the
        // helper received once the apply is over.
        auto helper = std::make_shared<PfctlTestHelper>();
        // Each request for a proxy gets this same helper, so the files of one apply all end up in
        // a single map.
        setHelperProxySource([helper](HelperErrorHandler) { return helper; });
        currentUserIsAdminCheck() = [] { return true; };
        localAuthenticationFactory() = [] { return std::make_unique<UnlockedContext>(); };
        for (auto [section, kind] : {std::pair{SectionType::inbound, ContainersListType::inbound},
                                     std::pair{SectionType::custom, ContainersListType::custom}})
            paneTable()[section] = [kind] {
                return std::shared_ptr<QObject>(makeRegistered<TRVMainContainersListController>(kind));
            };

        auto window = makeRegistered<TRVMainWindowController>(nullptr, composeStripWithHelper);
        mainWindow().set(window);
        window->resize(1100, 720);
        window->show();
        // Unlocking is waited for rather than assumed after show(): the events behind it need the
        // loop to run. The sections are used only after this point.
        QVERIFY(QTest::qWaitFor([&] { return window->isContentUnlocked(); }, 5000));

        // Inbound Rules: SSH from the add menu, selected; its rule is listed.
        auto inbound = showSection(*window, SectionType::inbound);
        QVERIFY(inbound);
        // The test never pops the menu up, so it fills it directly before searching its actions.
        inbound->rebuildAddServiceMenu();
        QAction *sshItem = nullptr;
        for (QAction *item : inbound->popup_AddMenu->actions())
            if (item->text() == QLatin1String("SSH (22)"))
                sshItem = item;
        // With no matching item the pointer is still null, and the first half of the condition
        // keeps isEnabled() from being called on it.
        QVERIFY(sshItem && sshItem->isEnabled());
        sshItem->trigger();
        QCOMPARE(allInboundContainers().size(), 1);
        // Row 1 shows the container at index 0 of allInboundContainers(), so table rows and list
        // indexes differ in this section. The custom section below uses row 0 for its first
        // container.
        inbound->selectRows({1});
        auto rules = editorRulesPane().as<TRVRulesView>();
        QVERIFY(rules);
        QCOMPARE(rules->container(), std::shared_ptr<TRVContainer>(allInboundContainers().at(0)));
        QVERIFY(rules->rulesModel->rowCount() > 0);
        QVERIFY(rules->rulesModel->data(rules->rulesModel->index(0, 0), Qt::DisplayRole).toString().contains("22"));

        // The generated rules are hard-coded and open nothing; under the
        // user-rules policy a rule added through the rule editor does.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const auto ssh = allInboundContainers().at(0);
        QVERIFY(ssh->rules.first()->isHardcoded);
        ssh->changePolicy(InboundPolicy::custom);
        ssh->rules = ssh->buildRules(firewallModel());
        // The rules were assigned straight to the container, so the open list has to be told to
        // read them again. Under this policy the build yields none to list, hence the count of 0.
        rules->reloadRules();
        QCOMPARE(rules->rulesModel->rowCount(), 0);
        auto added = openRuleEditor(RuleEditorKind::inbound, ssh)->view();
        QVERIFY(added);
        // The count goes from 0 to 1 without a reloadRules() call here: a rule added through the
        // editor reaches the open list by itself. The editor window is gone afterwards as well.
        added->mainButton->click();
        QCOMPARE(rules->rulesModel->rowCount(), 1);
        QVERIFY(ruleEditorWindow().empty());

        // A double click on the rule opens its editor.
        const QModelIndex ruleIndex = rules->rulesModel->index(0, 0);
        // The clicks below are sent to viewport coordinates, so the row must be laid out and its
        // centre inside the viewport, or they would hit nothing.
        QVERIFY(QTest::qWaitFor([&] {
            return rules->tableview->isVisible()
                && rules->tableview->viewport()->rect().contains(rules->tableview->visualRect(ruleIndex).center());
        }, 5000));
        const QRect cell = rules->tableview->visualRect(ruleIndex);
        // A Qt item view takes a double click as such only if the press before it hit the same
        // index, so a plain click goes first.
        QTest::mouseClick(rules->tableview->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(rules->tableview->viewport(), Qt::LeftButton, {}, cell.center());
        auto editor = ruleEditorWindow().as<TRVRuleEditorWindowController>();
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Edit SSH inbound rule"));
        editor->close();

        // Custom Rules: a filtering container with two typed rules, the
        // second dragged above the first.
        auto custom = showSection(*window, SectionType::custom);
        QVERIFY(custom);
        // Taken by position: the menu's first action is the one that adds the filtering container.
        custom->popup_customMenu->actions().at(0)->trigger();
        QCOMPARE(allCustomContainers().size(), 1);
        custom->selectRows({0});
        const std::shared_ptr<TRVContainer> container = allCustomContainers().at(0);
        // Both texts are later searched for in the applied file exactly as written here, so they
        // must be in the form in which the rules are written out.
        const QString first = QStringLiteral("block in quick on en0 proto tcp from any to any port 23");
        const QString second = QStringLiteral("pass out quick proto udp from any to any port 53");
        addTypedRule(container, first);
        addTypedRule(container, second);
        auto customRules = editorRulesPane().as<TRVRulesView>();
        QVERIFY(customRules && customRules->container() == container);
        QCOMPARE(customRules->rulesModel->rowCount(), 2);
        customRules->tableview->selectRow(1);
        // The drag is played through the model, with no mouse. mimeData() hands ownership to the
        // caller, hence the unique_ptr. Dropping row 1 at row 0 turns the order first, second into
        // second, first.
        std::unique_ptr<QMimeData> drag(customRules->rulesModel->mimeData({customRules->rulesModel->index(1, 0)}));
        QVERIFY(customRules->rulesModel->dropMimeData(drag.get(), Qt::MoveAction, 0, 0, {}));
        QCOMPARE(container->rules.at(0)->string, second);

        // Apply: the custom anchor the helper receives has the new order.
        auto strip = controlStrip().as<TRVMainControlView>();
        QVERIFY(strip);
        strip->clickFirewallSegmentedControl(2);
        // The apply runs on after the click and its end is seen in the console label. The helper's
        // files are read only after that.
        QVERIFY(QTest::qWaitFor([&] { return strip->label_console->text() == QLatin1String("PF Enabled"); }, 15000));
        // Matched by the end of the path, so the directory does not matter. If no file matches,
        // the text stays empty and the next check fails.
        QString customFile;
        for (auto it = helper->files.cbegin(); it != helper->files.cend(); ++it)
            if (it.key().endsWith(QLatin1String("tarvo.custom")))
                customFile = it.value().toString();
        // Presence is checked before order because indexOf() gives -1 for a missing text: without
        // this, a file lacking the second rule would pass the order check.
        QVERIFY(customFile.contains(first) && customFile.contains(second));
        QVERIFY(customFile.indexOf(second) < customFile.indexOf(first));

        window->close();
        // The pane table, the helper source and the model lists are global and would otherwise
        // keep the test's objects beyond this function.
        paneTable().clear();
        setHelperProxySource({});
        emptyModelLists();
        // Objects released with deleteLater() wait for the event loop. Flushing them here destroys
        // them while the test root and the helper still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TARVO_TEST_PROGRAM(EndToEndTest)
{
    // Must exist before the first widget is made and outlive the last one, so it is declared ahead
    // of the test object.
    QApplication app(argc, argv);
    RuleSectionsEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "EndToEndTest.moc"
