// The inbound panes: a service's policy (into and out of the hidden
// services), logging, notifications, options, pipes and attached address
// containers, and the main inbound policy.
#include "ControlsTestSupport.h"

#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/editors/TRVInboundControls.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"
#include "model/state/Preferences.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"

#include <QApplication>
#include <QTest>

namespace {

// Tests the logic behind the inbound panes by calling its methods directly, with no pane widgets.
// A test makes a container from the shared fixture, changes it through the controls object, and
// compares the container's fields, its rule texts and the state reported for the widgets. Fakes in
// the global holders count the reloads of the containers list and of the rules view, while a
// counter follows the announced model changes. Counters are created after the set-up where only
// the later steps should count. The fixture is reloaded before each test.
class FakeContainersList : public QObject, public TRVMainContainersListSeam {
public:
    // Goes up when a container enters or leaves the hidden ones; changes between visible policies
    // leave it alone.
    int reloads = 0;
    void selectUnmanagedOpenPorts() override {}
    void reloadContainers() override { ++reloads; }
};

void loadInboundFixture()
{
    emptyModelLists();
    auto everyone = TRVGroup::make(firewallModel(), "Everyone", QStringList{"0.0.0.0/0"}, true, std::nullopt);
    // The group is marked by this flag and not by its name. It must not be offered in the add
    // menu, where only Home and Office appear.
    everyone->isEveryone = true;
    allGroups() << everyone << TRVGroup::make(firewallModel(), "Home", QStringList{"192.168.1.0/24"}, false, std::nullopt)
                << TRVGroup::make(firewallModel(), "Office", QStringList{"10.0.0.0/8"}, false, std::nullopt);
    auto mine = TRVList::make(TRVList::RunTime);
    mine->name = "Mine";
    mine->tableName = "mine";
    mine->valid = true;
    // This list is invalid and the last one is the main block list; both are there to be left out
    // of the add menu, which shows only "Mine".
    auto invalid = TRVList::make(TRVList::RunTime);
    invalid->name = "Broken";
    invalid->valid = false;
    allLists() << mine << invalid << TRVList::make(TRVList::MainBlockList);
    // Emptied here as well, so that the one nation added next is surely at index 0.
    allNations().clear();
    allNations() << TRVNation::make("it", {"10.1.0.0/16"});
    // Tests rely on this order: index 0 is ssh over tcp, index 1 is dns over udp.
    allServices() << TRVService::make("ssh", {"22"}, QStringList{"tcp"}, std::nullopt, std::nullopt, false)
                  << TRVService::make("dns", {"53"}, QStringList{"udp"}, std::nullopt, std::nullopt, false);
    auto pipe = TRVPipe::makePipe(3, 20, true);
    // The queue gets the same number as its pipe on purpose, so a test can check that the two are
    // told apart.
    pipe->queues << TRVPipe::makeQueue(3, 20);
    allPipes() << pipe;
}

// The container is also put in the inbound list, because the hiding test checks that it leaves
// that list and comes back.
TRVInboundContainer::Ptr sshContainer(InboundPolicy policy = InboundPolicy::passAll)
{
    auto c = TRVInboundContainer::make(allServices()[0], policy);
    allInboundContainers().append(c);
    return c;
}

TRVRule::Ptr inboundUserRule(const QString &port)
{
    auto rule = TRVRule::makeFilteringRule(
        {.targetAnchor = TargetAnchor::inbound, .direction = false, .match = {.targetPorts = QStringList{port}}});
    // The text is refreshed before the rule is handed out, as ownRulesSurviveRebuilds() compares
    // it through pfText().
    rule->refreshText();
    return rule;
}

// Turns a menu into a flat list of strings with "-" for a separator, so headings, order and
// grouping can be compared in one step.
QStringList menuTitles(const QList<MenuEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << (e.kind == MenuEntry::Kind::separator ? QString("-") : e.title);
    return out;
}

} // namespace

class InboundControlsTest : public QObject {
    Q_OBJECT

private slots:
    // The add buttons open the rule editor window as in the program.
    void initTestCase() { installRuleEditorWindow(); }

    void init()
    {
        loadInboundFixture();
        // The holders are global, so a fake left by the previous test would go on receiving
        // reloads if it were not dropped here.
        editorRulesPane().clear();
        shownPane().clear();
    }

    void controlsFollowThePolicy()
    {
        // One row per policy number from 0 to 5. Policies 2 and 3 use page 1 and show
        // notifications in place of the log boxes. Policy 4 hides the lot, and policy 5 alone has
        // the rule buttons but no options.
        const struct {
            int policy, page;
            bool ruleButtons, options, logBoxes, notifications, pipes;
        } cases[] = {
            {0, 0, false, true, true, false, true},   {1, 0, false, true, true, false, true},
            {2, 1, false, true, false, true, true},   {3, 1, false, true, false, true, true},
            {4, 0, false, false, false, false, false}, {5, 2, true, false, false, true, true},
        };
        for (const auto &c : cases) {
            auto container = TRVInboundContainer::make(allServices()[0], static_cast<InboundPolicy>(c.policy));
            const auto s = TRVInboundControls(container).state();
            QVERIFY(s);
            QCOMPARE(s->page, c.page);
            QCOMPARE(s->ruleButtonsShown, c.ruleButtons);
            QCOMPARE(s->optionsShown, c.options);
            QCOMPARE(s->logBoxesShown, c.logBoxes);
            QCOMPARE(s->notificationsShown, c.notifications);
            QCOMPARE(s->pipesShown, c.pipes);
        }
        // The choice is offered for ssh, which is tcp, and not for dns, which is udp.
        QVERIFY(TRVInboundControls(sshContainer()).state()->stateOnAnyFlagsOffered);
        QVERIFY(!TRVInboundControls(TRVInboundContainer::make(allServices()[1])).state()->stateOnAnyFlagsOffered);
        // Without a container there is no state at all, and asking for it must not crash.
        QVERIFY(!TRVInboundControls(nullptr).state());
    }

    // Takes one container from passing to blocking, into the hidden ones and back, and checks at
    // the stages what was rebuilt, sent, reloaded and announced.
    void policyChanges()
    {
        auto container = sshContainer();
        TRVInboundControls controls(container);
        int sent = 0;
        controls.sendLogNotificationPorts = [&sent] { ++sent; };
        auto list = std::make_shared<FakeContainersList>();
        shownPane().set(list);
        auto view = installFakeRulesView(container);
        NeedsUpdateCounter posted;

        // Set to a value other than 0, so that the reset done by the policy change can be seen.
        container->logNotifications = 1;
        controls.changePolicy(1);
        QCOMPARE(container->policy, InboundPolicy::blockAll);
        QCOMPARE(container->logNotifications, 0);
        // Comparing with a newly made container of the same policy proves that no rule of the old
        // policy is left behind.
        QCOMPARE(ruleTexts(*container), ruleTexts(*TRVInboundContainer::make(allServices()[0], InboundPolicy::blockAll)));
        QCOMPARE(sent, 1);
        QCOMPARE(view->reloads, 1);
        QCOMPARE(posted.count, 1);
        // The same policy again changes nothing.
        controls.changePolicy(1);
        QCOMPARE(sent, 1);
        QCOMPARE(posted.count, 1);

        // The container passes through policy 3 first, so it is hidden from a policy that works
        // with listed addresses.
        controls.changePolicy(3);
        controls.changePolicy(4);
        QVERIFY(container->isHidden);
        QVERIFY(!allInboundContainers().list().contains(container));
        QVERIFY(allHiddenContainers().list().contains(container));
        QVERIFY(container->rules.isEmpty());
        // Three policy changes have taken effect by now, but only the move to the hidden ones
        // reloads the containers list.
        QCOMPARE(list->reloads, 1);
        QVERIFY(!controls.state()->pipesShown && !controls.state()->optionsShown);

        controls.changePolicy(0);
        QVERIFY(!container->isHidden);
        QVERIFY(allInboundContainers().list().contains(container));
        QVERIFY(!allHiddenContainers().list().contains(container));
        // Hiding had emptied the rules, so coming back has to build them anew for policy 0.
        QVERIFY(!container->rules.isEmpty());
        QCOMPARE(list->reloads, 2);
    }

    // Under policy 5 the rules belong to the user. Changing traffic counting, the adaptive limit
    // or the logging must keep both of them, while leaving that policy replaces them.
    void ownRulesSurviveRebuilds()
    {
        auto container = sshContainer();
        TRVInboundControls controls(container);
        controls.sendLogNotificationPorts = [] {};
        controls.changePolicy(5);
        QVERIFY(container->rules.isEmpty());
        container->rules << inboundUserRule("22") << inboundUserRule("2222");
        controls.changeCountTraffic(true);
        controls.changeAdaptive(true);
        controls.changePassOnlyLogging(2);
        QCOMPARE(container->rules.size(), 2);
        controls.changePolicy(0);
        // The check uses port 2222 because 22 is the service's own port and a generated rule could
        // look the same.
        QVERIFY(!ruleTexts(*container).contains(inboundUserRule("2222")->pfText()));
    }

    void adaptiveLimitsAreWholeNumbersOfAtLeastOne()
    {
        auto container = sshContainer();
        TRVInboundControls controls(container);
        // The limit is switched on before the counter exists, so the two changes counted at the
        // end are the two accepted numbers.
        controls.changeAdaptive(true);
        NeedsUpdateCounter posted;
        QVERIFY(controls.changeAdaptiveConnections("5"));
        // Spaces around the number are accepted and dropped, so 60 is stored.
        QVERIFY(controls.changeAdaptiveSeconds(" 60 "));
        // Zero, a negative number, empty text, letters and a fraction are refused in both fields:
        // the call returns false, the stored 5 and 60 stay, and no change is announced.
        for (const char *bad : {"0", "-3", "", "abc", "2.5"}) {
            QVERIFY2(!controls.changeAdaptiveConnections(bad), bad);
            QVERIFY2(!controls.changeAdaptiveSeconds(bad), bad);
        }
        QCOMPARE(container->adaptive_conns, 5);
        QCOMPARE(container->adaptive_secs, 60);
        QCOMPARE(posted.count, 2);
        QVERIFY(ruleTexts(*container).join("\n").contains("max-src-conn-rate 5/60"));
    }

    void notifications()
    {
        auto container = sshContainer(InboundPolicy::blockAll);
        TRVInboundControls controls(container);
        int sent = 0;
        controls.sendLogNotificationPorts = [&sent] { ++sent; };
        NeedsUpdateCounter posted;
        controls.changePassBlockNotification(true);
        QCOMPARE(container->logNotifications, 2);
        QVERIFY(controls.state()->notifyBox);
        QCOMPARE(sent, 1);
        // Ticking the box sends the ports but does not announce a model change.
        QCOMPARE(posted.count, 0);
        controls.changePassBlockNotification(false);
        QCOMPARE(container->logNotifications, 0);
        controls.changePolicy(2);
        // Reset because the policy change before it also sends the ports; only the next call
        // should be counted.
        sent = 0;
        controls.changeLogNotifications(3);
        QCOMPARE(container->logNotifications, 3);
        QCOMPARE(sent, 1);
        QCOMPARE(posted.count, 2);
    }

    void pipeAndQueueOfTheSameNumber()
    {
        auto container = sshContainer();
        TRVInboundControls controls(container);
        const auto entries = pipesMenuEntries();
        controls.setUpload(entries[1].value);
        controls.setDownload(entries[2].value);
        QCOMPARE(container->upload, std::optional<qlonglong>(3));
        // The sign tells a pipe from a queue: 3 is the pipe and -3 the queue of the same number.
        // pipeMenuItem() turns the values back into entries 1 and 2.
        QCOMPARE(container->download, std::optional<qlonglong>(-3));
        QCOMPARE(pipeMenuItem(entries, 3), std::optional<int>(1));
        QCOMPARE(pipeMenuItem(entries, -3), std::optional<int>(2));
        // The first entry stands for no pipe, so choosing it clears the value instead of storing a
        // number.
        controls.setUpload(entries[0].value);
        QCOMPARE(container->upload, std::nullopt);
    }

    void addressContainers()
    {
        auto container = sshContainer();
        TRVInboundControls controls(container);
        controls.sendLogNotificationPorts = [] {};
        controls.changePolicy(2);
        QCOMPARE(menuTitles(controls.addMenuEntries()),
                 QStringList({"GROUPS", "Home", "Office", "-", "USER-DEFINED LISTS", "Mine"}));
        // Index 0 of the add menu is the heading "GROUPS", so Home is at 1. The nation entries
        // have no heading and start at 0.
        const auto home = controls.addMenuEntries()[1].value.value<TRVAddressesContainer::Ptr>();
        const auto nation = controls.nationEntries()[0].value.value<TRVAddressesContainer::Ptr>();
        QVERIFY(home && nation);
        QVERIFY(controls.addAddressContainer(home));
        QVERIFY(controls.addAddressContainer(nation));
        // Attached ones leave the menu (nations stay) and cannot come twice.
        QCOMPARE(menuTitles(controls.addMenuEntries()), QStringList({"GROUPS", "Office", "-", "USER-DEFINED LISTS", "Mine"}));
        QCOMPARE(controls.nationEntries().size(), allNations().size());
        QCOMPARE(controls.nationEntries()[0].value.value<TRVAddressesContainer::Ptr>(), nation);
        // Counting starts after the two successful additions, so 0 shows that a refused duplicate
        // announces nothing.
        NeedsUpdateCounter posted;
        QVERIFY(!controls.addAddressContainer(home));
        QVERIFY(!controls.addAddressContainer(nation));
        QCOMPARE(container->addressesContainers.size(), 2);
        QCOMPARE(posted.count, 0);
        // An attached container appears in the rules as its table name in angle brackets; once it
        // is deleted, that name must be gone from them.
        QVERIFY(ruleTexts(*container).join("\n").contains("<" + home->tableName + ">"));

        // The index refers to the order of attaching: 0 is Home, so the nation is the one that
        // remains.
        controls.deleteAddressContainers({0});
        QCOMPARE(container->addressesContainers, QList<TRVAddressesContainer::Ptr>({nation}));
        QVERIFY(!ruleTexts(*container).join("\n").contains("<" + home->tableName + ">"));
        QCOMPARE(posted.count, 1);
    }

    void rulesOfTheOwnPolicy()
    {
        auto container = sshContainer(InboundPolicy::custom);
        TRVInboundControls controls(container);
        controls.clickAddNewRule();
        auto window = ruleEditorWindow().as<TRVRuleEditorWindowController>();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("New ssh inbound rule"));
        // Closed before the deletion steps, which need only the rules view.
        window->close();
        container->rules << inboundUserRule("22") << inboundUserRule("23");
        auto view = installFakeRulesView(container);
        NeedsUpdateCounter posted;
        controls.clickDeleteRule();
        QCOMPARE(posted.count, 0);
        // Row 1 is the rule for port 23, so the rule for port 22 stays. The earlier click with
        // nothing selected announced no change.
        view->selectedRows = {1};
        controls.clickDeleteRule();
        QCOMPARE(container->rules.size(), 1);
        QCOMPARE(posted.count, 1);
    }

    void mainPolicy()
    {
        auto row = TRVInboundContainer::makeMainPolicyRow(firewallModel());
        TRVInboundPolicyControls policy(row);
        auto view = installFakeRulesView(row);
        NeedsUpdateCounter posted;
        policy.setPolicy(0);
        policy.setPolicyLog(true);
        // Policy and logging are read through the class and not through the object, so they are
        // not kept in this controls object.
        QCOMPARE(TRVInboundPolicyControls::policy(), 0);
        QVERIFY(TRVInboundPolicyControls::log());
        QCOMPARE(ruleTexts(*row), QStringList({"pass in log (user) proto {tcp, udp}"}));
        policy.setPolicy(1);
        policy.setPolicyLog(false);
        QCOMPARE(prefMainInboundPolicyLogging(), 0);
        QCOMPARE(ruleTexts(*row), QStringList({"block in proto {tcp, udp}"}));
        // Four setter calls were made, and they add up to four reloads and four announced changes.
        QCOMPARE(view->reloads, 4);
        QCOMPARE(posted.count, 4);
    }
};

TARVO_TEST_PROGRAM(InboundControlsTest)
{
    QApplication app(argc, argv);
    // One private root covers the whole run; the fixture is what separates the tests from one
    // another.
    TestRoot root;
    InboundControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "InboundControlsTest.moc"
