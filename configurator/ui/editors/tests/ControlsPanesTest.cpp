// The controls panes as the container editor installs them, and what their
// widgets add to the logic: the custom pane, the inbound pane's menus and
// sliding options, the outbound pane's visibility.
#include "ControlsTestSupport.h"

#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/ui/editors/ControlsPanes.h"
#include "configurator/ui/editors/TRVBaseRulesEditorControlsViewController.h"
#include "configurator/ui/editors/TRVContainerEditorViewController.h"
#include "configurator/ui/editors/TRVCustomEditorControlsViewController.h"
#include "configurator/ui/editors/TRVInboundEditorControlsViewController.h"
#include "configurator/ui/editors/TRVNATEditorControlsViewController.h"
#include "configurator/ui/editors/TRVOutboundEditorControlsViewController.h"
#include "configurator/ui/editors/RuleEditorWidgets.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/TRVGroup.h"
#include "model/TRVService.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

namespace {

void loadPanesFixture()
{
    emptyModelLists();
    allGroups() << TRVGroup::make(firewallModel(), "Home", QStringList{"192.168.1.0/24"}, false, std::nullopt);
    // The order matters: tests take index 0 for ssh over tcp and index 1 for dns over udp.
    allServices() << TRVService::make("ssh", {"22"}, QStringList{"tcp"}, std::nullopt, std::nullopt, false)
                  << TRVService::make("dns", {"53"}, QStringList{"udp"}, std::nullopt, std::nullopt, false);
}

} // namespace

class ControlsPanesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { registerControlsPanes(); }
    void init() { loadPanesFixture(); }

    // Builds a container editor for a container of each kind and asks the global holder which pane
    // it installed. An ordinary inbound or outbound container and a main policy row share a
    // container type but must get different panes.
    void theEditorInstallsThePaneOfEachKind()
    {
        auto base = std::make_shared<TRVBaseRuleContainer>();
        base->subtype = BaseRulesSubType::filteringpreferences;
        auto nat = TRVNATContainer::makeClients(QString("Kids"), NATPolicy::passAll);
        const struct {
            std::shared_ptr<TRVContainer> container;
            const char *className;
        } cases[] = {
            {base, "TRVBaseRulesEditorControlsViewController"},
            {TRVInboundContainer::make(allServices()[0]), "TRVInboundEditorControlsViewController"},
            {TRVInboundContainer::makeMainPolicyRow(firewallModel()), "TRVInboundPolicyViewController"},
            {TRVOutboundContainer::make(allServices()[0]), "TRVOutboundEditorControlsViewController"},
            {TRVOutboundContainer::makeMainPolicyRow(firewallModel()), "TRVOutboundPolicyViewController"},
            {nat, "TRVNATEditorControlsViewController"},
            {TRVCustomContainer::make(CustomRuleSubtype::dummynet), "TRVCustomEditorControlsViewController"},
        };
        for (const auto &c : cases) {
            // The editor lives for one round of the loop, and its pane is looked up while it still
            // exists.
            TRVContainerEditorViewController editor(c.container);
            auto pane = editorControlsPane().as<QObject>();
            QVERIFY2(pane, c.className);
            // The meta object names the class the object was really made as, so a pane of a base
            // class would not pass.
            QCOMPARE(QString(pane->metaObject()->className()), QString(c.className));
        }
    }

    // Adds a rule in custom containers of four kinds and compares the editor's title. The
    // container's name "Mine" appears in three of the titles; the option rule's title leaves it
    // out.
    void customPaneOpensTheEditorOfItsKind()
    {
        const struct {
            CustomRuleSubtype subtype;
            QString title;
        } cases[] = {
            {CustomRuleSubtype::filtering, "New Mine custom rule"},
            {CustomRuleSubtype::dummynet, "New Mine custom dummynet rule"},
            {CustomRuleSubtype::redirection, "New Mine custom rdr rule"},
            {CustomRuleSubtype::option, "New custom option rule"},
        };
        for (const auto &c : cases) {
            auto custom = TRVCustomContainer::make(c.subtype);
            custom->name = "Mine";
            // The window of the previous round is noted before the click, so the test can tell
            // that a new one replaced it and that the old one was hidden. It may be null in the
            // first round.
            auto before = ruleEditorWindow().as<TRVRuleEditorWindowController>();
            TRVCustomEditorControlsViewController pane(custom);
            // The popup's index is the subtype's numeric value, so its entries have to keep the
            // order of the enum.
            QCOMPARE(pane.popup_subtype->currentIndex(), int(c.subtype));
            pane.btn_add->click();
            auto window = ruleEditorWindow().as<TRVRuleEditorWindowController>();
            QVERIFY(window && window != before);
            QCOMPARE(window->windowTitle(), c.title);
            QVERIFY(window->isVisible());
            if (before)
                QVERIFY(!before->isVisible());
        }
        // A kind outside the four closes the open editor and opens none.
        auto odd = TRVCustomContainer::make(qlonglong(7));
        // The window opened in the last round is still up, which gives the click something to
        // close.
        auto open = ruleEditorWindow().as<TRVRuleEditorWindowController>();
        TRVCustomEditorControlsViewController(odd).btn_add->click();
        QVERIFY(ruleEditorWindow().empty());
        QVERIFY(!open->isVisible());
    }

    // Tries the delete button with no fake rules view installed, with a view that has no
    // selection, and with two rows selected. The first two must neither remove a rule nor announce
    // a change.
    void customPaneDeletesTheSelection()
    {
        auto custom = TRVCustomContainer::make(CustomRuleSubtype::filtering);
        for (const char *port : {"1", "2", "3"})
            custom->rules << TRVRule::makeFilteringRule({.match = {.targetPorts = QStringList{port}}});
        TRVCustomEditorControlsViewController pane(custom);
        // The counter starts after the pane is built, so only the clicks are counted.
        NeedsUpdateCounter posted;
        pane.btn_delete->click();
        QCOMPARE(posted.count, 0);
        auto view = installFakeRulesView(custom);
        pane.btn_delete->click();
        QCOMPARE(custom->rules.size(), 3);
        QCOMPARE(posted.count, 0);
        // Rows 0 and 1 are the rules for ports 1 and 2, so the rule for port 3 remains. Two rules
        // go in one step, and the model announces one change, not two.
        view->selectedRows = {0, 1};
        pane.btn_delete->click();
        QCOMPARE(custom->rules.size(), 1);
        QCOMPARE(posted.count, 1);
    }

    void customPaneTip()
    {
        // The key that suppresses the tip is removed first, since a stored value could keep the
        // tip from showing. The same key must come back as the popover's suppression setting.
        userDefaults().removeObject("DoNotDisplayTipForCustomRulesContainer");
        TRVCustomEditorControlsViewController pane(TRVCustomContainer::make(CustomRuleSubtype::filtering));
        pane.show();
        QTRY_VERIFY(TipService::currentTipPopover());
        QCOMPARE(TipService::currentTipPopover()->text,
                 QString("Click button '+' to add a new custom PF rule to this container. Rules will be loaded at "
                         "runtime in the corresponding PF anchor."));
        QCOMPARE(TipService::currentTipPopover()->suppression,
                 std::optional<QString>("DoNotDisplayTipForCustomRulesContainer"));
    }

    // Follows one inbound pane through its menu, its sliding options and the policy that hides the
    // service. The container is dns with the passListed policy, so the pane starts on the page of
    // listed addresses.
    void inboundPane()
    {
        auto container = TRVInboundContainer::make(allServices()[1], InboundPolicy::passListed);
        allInboundContainers().append(container);
        TRVInboundEditorControlsViewController pane(container);
        pane.logic().sendLogNotificationPorts = [] {};
        pane.resize(800, 300);
        // The pane is given a size and shown because the splitter widths compared below need a
        // real layout.
        pane.show();
        QCOMPARE(pane.policyPopup(), pane.popup_Policy);
        // The pane lives on the stack, so the shared pointer gets a deleter that does nothing. The
        // holder is cleared again below, before the pane goes away.
        auto seam = std::shared_ptr<QObject>(&pane, [](QObject *) {});
        editorControlsPane().set(seam);
        QCOMPARE(editorControlsPane().get()->policyPopup(), pane.popup_Policy);
        editorControlsPane().clear();

        QCOMPARE(pane.tabview->currentIndex(), 1);
        auto *types = qobject_cast<QStandardItemModel *>(pane.popup_filteringType->model());
        // The service here uses udp only, and the second filtering type must be disabled for it.
        QVERIFY(!types->item(1)->isEnabled());

        // The add menu is rebuilt when it opens: an attached group leaves it.
        emit pane.menu_addGroupOrList->aboutToShow();
        QAction *home = nullptr;
        // The menu is rebuilt on opening, so the item is searched for after the signal and not
        // kept from an earlier opening.
        for (QAction *action : pane.menu_addGroupOrList->actions())
            if (action->text() == "Home")
                home = action;
        QVERIFY(home);
        home->trigger();
        QCOMPARE(container->addressesContainers.size(), 1);
        QCOMPARE(pane.addressesContainersArrayController->rowCount(), 1);
        emit pane.menu_addGroupOrList->aboutToShow();
        for (QAction *action : pane.menu_addGroupOrList->actions())
            QVERIFY(action->text() != "Home");

        // The options slide over the editor and back.
        pane.btn_Options->click();
        QCOMPARE(pane.splitAnimation()->easingCurve().type(), QEasingCurve::OutCubic);
        QCOMPARE(pane.splitAnimation()->duration(), 200);
        // The slide takes 200 ms, so the width is polled until it arrives. The editor shrinks to 0
        // and later grows back to the full width of the splitter.
        QTRY_COMPARE(pane.editorWidth(), 0);
        pane.btn_OptionsBack->click();
        QCOMPARE(pane.splitAnimation()->easingCurve().type(), QEasingCurve::InCubic);
        QTRY_COMPARE(pane.editorWidth(), pane.splitview->width());

        // Policy 4 hides the pipes, the options and the notifications.
        pane.popup_Policy->setCurrentIndex(4);
        emit pane.popup_Policy->activated(4);
        // isHidden() tells whether a widget itself was hidden, so the answer does not depend on
        // its parents.
        QVERIFY(pane.popup_upload->isHidden() && pane.btn_Options->isHidden() && pane.popup_notifications->isHidden());
        QVERIFY(container->isHidden);
    }

    void outboundPanes()
    {
        auto container = TRVOutboundContainer::make(allServices()[0]);
        TRVOutboundEditorControlsViewController pane(container);
        // This pane is never shown, so isVisible() would be false for everything; isHidden() still
        // tells which widgets the pane has hidden.
        QVERIFY(pane.btn_AddRule->isHidden() && !pane.btn_Log->isHidden() && pane.popup_notifications->isHidden());
        pane.popup_Policy->setCurrentIndex(2);
        emit pane.popup_Policy->activated(2);
        QVERIFY(!pane.btn_AddRule->isHidden() && pane.btn_Log->isHidden() && !pane.popup_notifications->isHidden());
        QVERIFY(pane.btn_notifications->isHidden());
        // This policy offers the add button and starts with no rules, so the rules are left to the
        // user.
        QVERIFY(container->rules.isEmpty());

        TRVOutboundPolicyViewController policy(TRVOutboundContainer::makeMainPolicyRow(firewallModel()));
        policy.popup->setCurrentIndex(1);
        emit policy.popup->activated(1);
        // Hiding the box must also clear it, or an option nobody can see would stay on. Going back
        // to index 0 shows the box again.
        QVERIFY(policy.syn->isHidden() && !policy.syn->isChecked());
        policy.popup->setCurrentIndex(0);
        emit policy.popup->activated(0);
        QVERIFY(!policy.syn->isHidden());
    }
};

TARVO_TEST_PROGRAM(ControlsPanesTest)
{
    QApplication app(argc, argv);
    // One private root serves the whole run; it is made before the tests and outlives the test
    // object.
    TestRoot root;
    ControlsPanesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ControlsPanesTest.moc"
