// The NAT pane: the WAN and LAN interfaces and options of the NAT
// configuration, and the policy, groups, services and own rules of a NAT
// clients container.
#include "ControlsTestSupport.h"

#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/editors/TRVNATControls.h"
#include "configurator/ui/editors/TRVNATEditorControlsViewController.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "model/TRVGroup.h"
#include "model/TRVService.h"
#include "model/state/Preferences.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>

namespace {

// Shares its pointers with allNATContainers(), so what the controls do to the model can be read
// straight from these members.
struct Fixture {
    TRVNATContainer::Ptr configuration;
    TRVNATContainer::Ptr clients;
    TRVNATContainer::Ptr own;
};

// Model lists and preferences are global to the program, so a test calls this first to get rid of
// what the previous one left. It empties the lists, fills groups and services, sets the
// preferences, and only then builds rules.
Fixture loadNATFixture()
{
    emptyModelLists();
    auto everyone = TRVGroup::make(firewallModel(), "Everyone", QStringList{"0.0.0.0/0"}, true, std::nullopt);
    everyone->isEveryone = true;
    // Tests pick groups by position: 0 is Everyone, 1 is Kids, 2 is Guests. A new group belongs at
    // the end, or those indexes shift.
    allGroups() << everyone << TRVGroup::make(firewallModel(), "Kids", QStringList{"192.168.1.20"}, false, std::nullopt)
                << TRVGroup::make(firewallModel(), "Guests", QStringList{"192.168.1.30"}, false, std::nullopt);
    // Services are also picked by position; allServices()[1] is web.
    allServices() << TRVService::make("All Ports", {"1:65535"}, QStringList{"tcp", "udp"}, std::nullopt, std::nullopt,
                                      false)
                  << TRVService::make("web", {"80", "443"}, QStringList{"tcp"}, std::nullopt, std::nullopt, false)
                  << TRVService::make("mail", {"25"}, QStringList{"tcp"}, std::nullopt, std::nullopt, false);
    // The preferences have to be set before buildRules below, because the generated rules depend
    // on them: with no WAN or no LAN the clients get none.
    prefNATEnable() = true;
    prefNATWan() = {"en0"};
    prefNATLan() = {"en1"};
    prefNATBlockLANtoWAN() = false;
    prefNATLazyInterfaces() = false;
    prefNATForceIPv4() = false;
    prefNATClampMSS() = std::nullopt;
    Fixture f;
    f.configuration = std::make_shared<TRVNATContainer>();
    f.configuration->isNATConf = true;
    f.clients = TRVNATContainer::makeClients(QString("Kids"), NATPolicy::passServices);
    // Kids is held from the start, so the groups menu has something to leave out.
    f.clients->addressesContainers << allGroups()[1];
    f.own = TRVNATContainer::makeClients(QString("Lab"), NATPolicy::noRules);
    for (const auto &c : {f.configuration, f.clients, f.own})
        allNATContainers().append(c);
    // The own container is left out: its rules come from the user, so its list starts empty.
    for (const auto &c : {f.configuration, f.clients})
        c->rules = c->buildRules(firewallModel());
    return f;
}

// Makes a new rule on each call, always with the same text. Tests can therefore call it again for
// the expected value, but must compare by pfText and not by pointer.
TRVRule::Ptr natUserRule()
{
    auto rule = TRVRule::makeFilteringRule(
        {.targetAnchor = TargetAnchor::natclients, .direction = true, .match = {.targetPorts = QStringList{"22"}}});
    rule->refreshText();
    return rule;
}

// Counterpart of ruleTexts for a bare list. Tests use it to compare the rules a container holds
// with a fresh buildRules result, which shows that the container was rebuilt after its last
// change.
QStringList pfTexts(const TRVRuleList &rules)
{
    QStringList out;
    for (const auto &rule : rules)
        out << rule->pfText();
    return out;
}

// Joins title and secondary with nothing between them, so the space in "web (80 443)" has to come
// from the entry itself.
QStringList entryTitles(const QList<MenuEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e.title + e.secondary;
    return out;
}

} // namespace

class NATControlsTest : public QObject {
    Q_OBJECT

private slots:
    // The add buttons open the rule editor window as in the program.
    void initTestCase() { installRuleEditorWindow(); }

    // Runs before each test function, so that nothing one test left in the shared rules pane
    // reaches the next.
    void init() { editorRulesPane().clear(); }

    void stateByContainerAndPolicy()
    {
        const Fixture f = loadNATFixture();
        auto configuration = TRVNATControls(f.configuration).state();
        QVERIFY(configuration);
        QCOMPARE(configuration->page, 0);
        QCOMPARE(configuration->wans, QStringList({"en0"}));
        QCOMPARE(configuration->lans, QStringList({"en1"}));
        // The policy numbers are cast to NATPolicy, so its order matters here. Policies 1 and 2
        // work on a services list and show it; 3 takes the user's own rules and shows the rule
        // buttons; 0 needs neither.
        const struct {
            int policy;
            bool services, ruleButtons;
        } cases[] = {{0, false, false}, {1, true, false}, {2, true, false}, {3, false, true}};
        for (const auto &c : cases) {
            auto clients = TRVNATContainer::makeClients(QString("x"), static_cast<NATPolicy>(c.policy));
            const auto s = TRVNATControls(clients).state();
            QCOMPARE(s->page, 1);
            QCOMPARE(s->servicesShown, c.services);
            QCOMPARE(s->ruleButtonsShown, c.ruleButtons);
        }
        // A container that is neither the NAT configuration nor NAT clients yields no state at
        // all.
        QVERIFY(!TRVNATControls(std::make_shared<TRVContainer>()).state());
    }

    // Starts at passServices and goes through policies 2, 0, 3 and 1, checking what each step
    // keeps and what it drops.
    void policyTransitions()
    {
        const Fixture f = loadNATFixture();
        TRVNATControls controls(f.clients);
        auto view = installFakeRulesView(f.clients);
        NeedsUpdateCounter posted;
        // Written straight into the model and not through the controls, so it adds nothing to the
        // reloads and posts counted below.
        f.clients->services << allServices()[1];
        // Policy 2 uses the services as well, so web survives the switch. Policy 0 has no use for
        // them and clears the list.
        controls.changePolicy(2);
        QCOMPARE(f.clients->services.size(), 1);
        QCOMPARE(f.clients->policy, NATPolicy::passAllExceptServices);
        QVERIFY(!f.clients->rules.isEmpty());
        QCOMPARE(ruleTexts(*f.clients), pfTexts(f.clients->buildRules(firewallModel())));
        controls.changePolicy(0);
        QVERIFY(f.clients->services.isEmpty());
        controls.changePolicy(3);
        QVERIFY(f.clients->rules.isEmpty());
        // Stands for a rule the user wrote under policy 3. The next switch must replace it with
        // generated rules and not mix the two.
        f.clients->rules << natUserRule();
        controls.changePolicy(1);
        QCOMPARE(ruleTexts(*f.clients), pfTexts(f.clients->buildRules(firewallModel())));
        QVERIFY(!ruleTexts(*f.clients).contains(natUserRule()->pfText()));
        // Four changePolicy calls give four reloads and four posts: one of each per change, even
        // where the rule list ends up empty.
        QCOMPARE(view->reloads, 4);
        QCOMPARE(posted.count, 4);
    }

    void configurationEditsRebuildTheClients()
    {
        const Fixture f = loadNATFixture();
        f.clients->services << allServices()[1];
        // This rule must outlive every rebuild below, since edits to the configuration may
        // regenerate only the containers whose rules are generated.
        f.own->rules << natUserRule();
        // Without a WAN interface nothing is translated and the clients get no rules.
        prefNATWan().clear();
        // The preference was changed directly and not through the controls, so the rules are built
        // again by hand to reach the starting state.
        for (const auto &c : {f.configuration, f.clients})
            c->rules = c->buildRules(firewallModel());
        QVERIFY(f.clients->rules.isEmpty());
        TRVNATControls controls(f.configuration);
        NeedsUpdateCounter posted;
        // The first WAN brings the clients' rules back; the second shows that names are appended
        // in the order they were added.
        controls.addWan("en0");
        controls.addWan("en5");
        QCOMPARE(prefNATWan(), QStringList({"en0", "en5"}));
        QCOMPARE(ruleTexts(*f.configuration), pfTexts(f.configuration->buildRules(firewallModel())));
        QVERIFY(ruleTexts(*f.configuration).join("\n").contains("en5"));
        QVERIFY(!f.clients->rules.isEmpty());
        QCOMPARE(ruleTexts(*f.clients), pfTexts(f.clients->buildRules(firewallModel())));
        QCOMPARE(ruleTexts(*f.own), QStringList({natUserRule()->pfText()}));
        // Takes row positions, not names: row 0 of en0, en5 is en0, which leaves en5.
        controls.deleteWans({0});
        QCOMPARE(prefNATWan(), QStringList({"en5"}));
        QVERIFY(!ruleTexts(*f.configuration).join("\n").contains("en0"));

        // Clamp MSS round trip; the option check boxes write their preference.
        controls.setClampMSS(true);
        // Switching the option on stores 1440. Switching it off stores no value at all, which is
        // different from storing 0.
        QCOMPARE(prefNATClampMSS(), std::optional<qlonglong>(1440));
        // Read through a new controls object, which shows that the state comes from the stored
        // preference and not from the object that set it.
        QVERIFY(TRVNATControls(f.configuration).state()->clampMSS);
        controls.setClampMSS(false);
        QCOMPARE(prefNATClampMSS(), std::nullopt);
        QVERIFY(!TRVNATControls(f.configuration).state()->clampMSS);
        controls.setBlockLanWan(true);
        controls.setLazyInterfaces(true);
        controls.setForceIPv4(true);
        QVERIFY(prefNATBlockLANtoWAN() && prefNATLazyInterfaces() && prefNATForceIPv4());
        // Two addWan, one deleteWans, two setClampMSS and three option setters make eight posts,
        // one per call.
        QCOMPARE(posted.count, 8);

        // NAT off or no LAN: no rules, and the clients follow.
        controls.deleteLans({0});
        // Row 0 was en1, the only LAN, so nothing is left to translate for.
        QVERIFY(f.configuration->rules.isEmpty());
        QVERIFY(f.clients->rules.isEmpty());
        QCOMPARE(f.own->rules.size(), 1);
    }

    void menus()
    {
        const Fixture f = loadNATFixture();
        TRVNATControls controls(f.clients);
        // Splits on any run of spaces, as the double one after en1 shows. en0 and en1 drop out
        // because they already serve as WAN and LAN, and the loopback and pf log interfaces are
        // not offered; the rest keep their order.
        QCOMPARE(TRVNATControls::interfacesMenu("en0 lo0 en1  pflog0 en2 bridge0"), QStringList({"en2", "bridge0"}));
        // Kids is held already, Everyone is never offered.
        QCOMPARE(entryTitles(controls.groupsMenu()), QStringList({"Guests"}));
        // All Ports is missing although the container does not hold it, so the menu leaves it out
        // on its own account.
        QCOMPARE(entryTitles(controls.servicesMenu()), QStringList({"web (80 443)", "mail (25)"}));
        // An entry's value carries the object itself, so it goes back to the controls without a
        // lookup by title. Both menus are then asked for again and no longer offer what was just
        // added.
        controls.addGroup(controls.groupsMenu()[0].value.value<TRVAddressesContainer::Ptr>());
        controls.addService(controls.servicesMenu()[1].value.value<TRVService::Ptr>());
        QCOMPARE(entryTitles(controls.groupsMenu()), QStringList());
        QCOMPARE(entryTitles(controls.servicesMenu()), QStringList({"web (80 443)"}));
        // The configuration has no clients of its own to choose, so its menu is empty although
        // Kids and Guests exist.
        QVERIFY(TRVNATControls(f.configuration).groupsMenu().isEmpty());

        // Both positions refer to the list before the deletion. Removing row 0 and then row 1 of
        // the shortened list would leave Guests behind.
        controls.deleteGroups({0, 1});
        controls.deleteServices({0});
        QVERIFY(f.clients->addressesContainers.isEmpty() && f.clients->services.isEmpty());
    }

    void addingAGroupRebuildsEveryNATContainer()
    {
        const Fixture f = loadNATFixture();
        f.own->rules << natUserRule();
        // With lazy interfaces the translation names the clients' addresses.
        prefNATLazyInterfaces() = true;
        // Emptied so that finding rules here afterwards can only mean that addGroup rebuilt this
        // container too.
        f.configuration->rules.clear();
        // A second clients container that the controls were not given and whose rules are not
        // built here; addGroup has to reach it through the global list.
        auto other = TRVNATContainer::makeClients(QString("Other"), NATPolicy::passAll);
        allNATContainers().append(other);
        TRVNATControls controls(f.clients);
        NeedsUpdateCounter posted;
        controls.addGroup(allGroups()[2]);
        QVERIFY(!f.configuration->rules.isEmpty());
        QCOMPARE(ruleTexts(*f.configuration), pfTexts(f.configuration->buildRules(firewallModel())));
        QCOMPARE(ruleTexts(*other), pfTexts(other->buildRules(firewallModel())));
        // This is the address of Guests, the group just added, so the translation was built after
        // the group joined the clients.
        QVERIFY(ruleTexts(*f.configuration).join("\n").contains("192.168.1.30"));
        QCOMPARE(ruleTexts(*f.own), QStringList({natUserRule()->pfText()}));
        // One edit is announced once, however many containers it rebuilds.
        QCOMPARE(posted.count, 1);
    }

    void ownRules()
    {
        const Fixture f = loadNATFixture();
        TRVNATControls controls(f.own);
        controls.clickAddNewRule();
        auto window = ruleEditorWindow().as<TRVRuleEditorWindowController>();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("New Lab custom rule"));
        window->close();
        f.own->rules << natUserRule();
        auto view = installFakeRulesView(f.own);
        NeedsUpdateCounter posted;
        // With no row selected the call must change nothing. The single post expected at the end
        // covers both clicks, so this one must not post either.
        controls.clickDeleteRule();
        QCOMPARE(f.own->rules.size(), 1);
        view->selectedRows = {0};
        controls.clickDeleteRule();
        QVERIFY(f.own->rules.isEmpty());
        QCOMPARE(posted.count, 1);
    }

    void configurationOptionsShowWhole()
    {
        // At the width the container editor gives the pane in a window of
        // the default size, every option of the configuration page shows its
        // whole text, none over another.
        const Fixture f = loadNATFixture();
        TRVNATEditorControlsViewController pane(f.configuration);
        // About 600 points are left beside the sidebar and the containers list.
        QVERIFY2(pane.minimumSizeHint().width() <= 600, qPrintable(QString::number(pane.minimumSizeHint().width())));
        pane.resize(600, 420);
        pane.show();
        // The geometries compared below are only meaningful once the window is up and its layout
        // has run.
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        const QList<QCheckBox *> boxes = pane.tabview->widget(0)->findChildren<QCheckBox *>();
        // Guards the loop below, which would pass without checking anything if no box were found.
        QCOMPARE(boxes.size(), 4);
        for (QCheckBox *box : boxes) {
            QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(box->text()));
            // geometry() is in the parent's coordinates, so it is compared with the parent's own
            // rectangle; a box reaching past it would be cut off.
            QVERIFY2(box->parentWidget()->rect().contains(box->geometry()), qPrintable(box->text()));
            for (QCheckBox *other : boxes)
                QVERIFY(other == box || !other->geometry().intersects(box->geometry()));
        }
    }

    void paneShowsThePages()
    {
        const Fixture f = loadNATFixture();
        TRVNATEditorControlsViewController configuration(f.configuration);
        // Replaces the system's interface list so that the result does not depend on the machine.
        // It must be in place before the menu is filled.
        configuration.systemInterfaceNames = [] { return QString("en0 en1 en2 lo0"); };
        QCOMPARE(configuration.tabview->currentIndex(), 0);
        QCOMPARE(configuration.wansArrayController->stringList(), QStringList({"en0"}));
        QMenu *wanMenu = configuration.popup_wan->menu();
        // The menu is filled when it is about to show. It never pops up here, so the signal is
        // sent by hand; of the four names only en2 is left to offer.
        emit wanMenu->aboutToShow();
        QCOMPARE(wanMenu->actions().size(), 1);
        wanMenu->actions()[0]->trigger();
        QCOMPARE(prefNATWan(), QStringList({"en0", "en2"}));
        QCOMPARE(configuration.wansArrayController->stringList(), QStringList({"en0", "en2"}));
        configuration.btn_clampMSS->click();
        QCOMPARE(prefNATClampMSS(), std::optional<qlonglong>(1440));

        TRVNATEditorControlsViewController clients(f.clients);
        QCOMPARE(clients.tabview->currentIndex(), 1);
        // Asks isHidden and not isVisible, because the pane itself is never shown and isVisible
        // would be false for all its children.
        QVERIFY(!clients.servicesTableView->isHidden() && clients.btn_AddRule->isHidden());
        clients.popup_policy->setCurrentIndex(3);
        // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
        // test sends it itself.
        emit clients.popup_policy->activated(3);
        QVERIFY(clients.servicesTableView->isHidden() && !clients.btn_AddRule->isHidden());
    }
};

TARVO_TEST_PROGRAM(NATControlsTest)
{
    // Widgets need a QApplication, so it is created before the test object and outlives it.
    QApplication app(argc, argv);
    TestRoot root;
    NATControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "NATControlsTest.moc"
