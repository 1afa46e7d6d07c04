// A configuration made entirely through the controls panes, from the
// carried default configuration, applied through the control strip: the PF
// stand-in loads it. The helper is in-process: it writes the files into the
// private root and answers with what pfctl says of them.
#include "ControlsTestSupport.h"

#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/ui/editors/RuleEditorWidgets.h"
#include "configurator/ui/editors/TRVBaseRulesEditorControlsViewController.h"
#include "configurator/ui/editors/TRVCustomEditorControlsViewController.h"
#include "configurator/ui/editors/TRVInboundEditorControlsViewController.h"
#include "configurator/ui/editors/TRVNATEditorControlsViewController.h"
#include "configurator/ui/editors/TRVOutboundEditorControlsViewController.h"
#include "configurator/ui/editors/TRVRuleEditorViewController.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "model/TRVGroup.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"
#include "model/state/Preferences.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/pf/PfctlTool.h"
#include "protocols/PFHelperProtocol.h"
#include "configurator/ui/mainwindow/tests/PfctlTestHelper.h"
#include "ui/common/PaneHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Drives the editor panes the way a user would, with clicks, popup choices and menu actions, and
// then checks that the model they filled can be applied. Two small helpers stand for the user's
// hand: one finds an item in a menu that is filled on opening, the other picks a popup entry. The
// test loads the configuration first, because the service and group used later come from it. Panes
// live in their own blocks and write into shared model lists, which the control strip then
// applies. The global holders are emptied at the end.
QAction *menuItem(QMenu *menu, const QString &title)
{
    // Menus may be filled only when they open, so opening is announced before the items are read;
    // the recursion below does the same for submenus.
    emit menu->aboutToShow();
    // An item matches by its exact title or by the title followed by " (", so "en1" finds "en1
    // (...)" but not "en10". Direct items are tried before submenus, so the shallower match wins.
    for (QAction *action : menu->actions())
        if (action->text() == title || action->text().startsWith(title + " ("))
            return action;
    for (QAction *action : menu->actions())
        if (action->menu())
            if (QAction *inner = menuItem(action->menu(), title))
                return inner;
    // Null means no such item; callers check for it before they trigger the action.
    return nullptr;
}

void choose(QComboBox *popup, int index)
{
    popup->setCurrentIndex(index);
    // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so it is
    // emitted by hand to reach the pane's handler.
    emit popup->activated(index);
}

} // namespace

class ControlsEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    // The add buttons open the rule editor window as in the program.
    void initTestCase() { installRuleEditorWindow(); }

    void configuredThroughThePanesLoadsIntoPF()
    {
        // Made first, because the directory and the file below are created under it.
        TestRoot root;
        root.makeDir(workingDirectory);
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), "");
        userDefaults().setObject(QStringLiteral("doNotAskForRemoteSecurity"), true);
        userDefaults().setObject(QStringLiteral("useRemoteSecurity"), false);
        const QString resources = QStringLiteral(TARVO_APP_RESOURCES_DIR);
        servicesLibraryPathOverride() = resources + QStringLiteral("/servicesLibrary.plist");
        // A falsy result means success here, hence the negation. The lists searched below are read
        // after this load.
        QVERIFY(!configuration().load(resources + QStringLiteral("/default.conf")));
        TRVService::Ptr web;
        // The service is picked by its properties and not by name: the first one with tcp and a
        // single port. The !web test keeps later matches from replacing it.
        for (const auto &service : allServices())
            if (service && service->proto.contains("tcp") && service->ports.size() == 1 && !web)
                web = service;
        QVERIFY(web);
        TRVGroup::Ptr group;
        for (const auto &g : allGroups())
            if (g && !g->isEveryone && !group)
                group = g;
        QVERIFY(group);
        allPipes() << TRVPipe::makePipe(1, 10, true);

        // Every filtering preference on.
        for (const auto &base : allBaseRuleContainers())
            if (base && base->subtype == BaseRulesSubType::filteringpreferences) {
                TRVBaseRulesEditorControlsViewController pane(base);
                // click() toggles, so a box that the defaults already ticked has to be skipped or
                // it would be switched off.
                for (QCheckBox *box : pane.filteringBoxes)
                    if (!box->isChecked())
                        box->click();
                // With the boxes on, the container must hold exactly 18 rules; a preference that
                // adds or drops a rule changes this number.
                QCOMPARE(base->rules.size(), 18);
            }

        // NAT from en1 to en0, and a clients container passing the service.
        prefNATEnable() = true;
        auto nat = natConfiguration();
        // The container may already be listed, so it is appended only when missing and does not
        // appear twice.
        if (!allNATContainers().list().contains(nat))
            allNATContainers().append(nat);
        {
            TRVNATEditorControlsViewController pane(nat);
            // Fixed interface names replace those of the machine, so en0 and en1 can be chosen
            // anywhere. They are set before menuItem() opens the menus.
            pane.systemInterfaceNames = [] { return QStringLiteral("en0 en1 lo0"); };
            QAction *wan = menuItem(pane.popup_wan->menu(), "en0");
            QVERIFY(wan);
            wan->trigger();
            QAction *lan = menuItem(pane.popup_AddLan->menu(), "en1");
            QVERIFY(lan);
            lan->trigger();
            pane.btn_blockLanWan->click();
            pane.btn_clampMSS->click();
            QVERIFY(!nat->rules.isEmpty());
        }
        auto clients = TRVNATContainer::makeClients(QStringLiteral("Kids"), NATPolicy::passAll);
        allNATContainers().append(clients);
        {
            TRVNATEditorControlsViewController pane(clients);
            choose(pane.popup_policy, 1);
            QAction *kids = menuItem(pane.popup_AddGroup->menu(), group->name);
            QVERIFY(kids);
            kids->trigger();
            QAction *service = menuItem(pane.popup_AddService->menu(), web->name);
            QVERIFY(service);
            service->trigger();
            QVERIFY(!clients->rules.isEmpty());
        }

        // An inbound service passing the group only, with an adaptive limit.
        auto inbound = TRVInboundContainer::make(web, InboundPolicy::passAll);
        allInboundContainers().append(inbound);
        {
            TRVInboundEditorControlsViewController pane(inbound);
            // A policy change calls this sender, so it is replaced by an empty one before the
            // first choice.
            pane.logic().sendLogNotificationPorts = [] {};
            choose(pane.popup_Policy, 2);
            QAction *listed = menuItem(pane.menu_addGroupOrList, group->name);
            QVERIFY(listed);
            listed->trigger();
            pane.btn_adaptive->click();
            // setText() does not emit editingFinished(), so the signal is sent by hand. The values
            // 5 and 60 must come out in the rule as "max-src-conn-rate 5/60", connections before
            // seconds.
            pane.adaptive_conns->setText("5");
            emit pane.adaptive_conns->editingFinished();
            pane.adaptive_secs->setText("60");
            emit pane.adaptive_secs->editingFinished();
            QVERIFY(ruleTexts(*inbound).join("\n").contains("max-src-conn-rate 5/60"));
        }

        // The main outbound policy with every option.
        TRVOutboundContainer::Ptr policyRow;
        // The loop does not stop at a match, so the last policy row wins; when the configuration
        // has none, one is made and listed.
        for (const auto &c : allOutboundContainers())
            if (c && c->isPolicy)
                policyRow = c;
        if (!policyRow) {
            policyRow = TRVOutboundContainer::makeMainPolicyRow(firewallModel());
            allOutboundContainers().append(policyRow);
        }
        {
            TRVOutboundPolicyViewController pane(policyRow);
            for (QCheckBox *box : {pane.log, pane.dynamic, pane.syn, pane.passlan, pane.allprotos})
                if (!box->isChecked())
                    box->click();
            QCOMPARE(policyRow->rules.size(), 4);
        }

        // A custom dummynet rule made with the rule editor.
        auto custom = TRVCustomContainer::make(CustomRuleSubtype::dummynet);
        allCustomContainers().append(custom);
        {
            TRVCustomEditorControlsViewController pane(custom);
            pane.btn_add->click();
            const auto editor = ruleEditorWindow().as<TRVRuleEditorWindowController>();
            // A missing window gives a null view, so the one check below covers both cases.
            const auto view = editor ? editor->view() : nullptr;
            QVERIFY(view);
            choose(view->popup_dummynet, 1);
            // The main button both stores the rule in the container and closes the editor, which
            // the two checks below confirm.
            view->mainButton->click();
            QCOMPARE(custom->rules.size(), 1);
            QVERIFY(ruleEditorWindow().empty());
        }

        auto helper = std::make_shared<PfctlTestHelper>();
        // The lambda holds a share of the helper and returns the same one on each request, so it
        // stays alive until the source is reset at the end.
        setHelperProxySource([helper](HelperErrorHandler) { return helper; });
        auto strip = makeRegistered<TRVMainControlView>(composeStripWithHelper);
        controlStrip().set(strip);
        strip->clickFirewallSegmentedControl(2);
        // The label changes some time after the click, so the event loop runs for up to 20
        // seconds. On a timeout the failure message is the label's last text, which tells where
        // the apply stopped.
        QVERIFY2(QTest::qWaitFor([&] { return strip->label_console->text() == QLatin1String("PF Enabled"); }, 20000),
                 qPrintable(strip->label_console->text()));
        // The rule is looked for in the written file and not in the model, so one lost on the way
        // to disk would show here.
        QFile outboundFile(sysPath(workingDirectory + "tarvo.outbound"));
        QVERIFY(outboundFile.open(QIODevice::ReadOnly));
        const QString outbound = QString::fromUtf8(outboundFile.readAll());
        QVERIFY(outbound.contains("pass out quick from any to <all-local-nets> flags any"));

        controlStrip().clear();
        setHelperProxySource({});
        emptyModelLists();
        // Objects given to deleteLater() wait for an event loop, so their deletion is forced here,
        // while the private root still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TARVO_TEST_PROGRAM(ControlsEndToEndTest)
{
    // Qt widgets cannot be created before the application object, so it comes first.
    QApplication app(argc, argv);
    ControlsEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ControlsEndToEndTest.moc"
