// The outbound panes: a service's policy, logging, notifications, traffic,
// pipes and own rules, and the main outbound policy's options.
#include "ControlsTestSupport.h"

#include "configurator/engine/clients/PFRecorddHelper.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/editors/ControlsSteps.h"
#include "configurator/engine/editors/TRVOutboundControls.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "model/RulesetRenderer.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"
#include "model/state/Preferences.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"

#include <QApplication>
#include <QTest>

namespace {

// Gives the tests one service, found at allServices()[0], and two pipes, the first with two
// queues. The order fixes the positions the pipes test expects in the menu.
void loadOutboundFixture()
{
    emptyModelLists();
    allServices() << TRVService::make("web", {"80", "443"}, QStringList{"tcp", "udp"}, std::nullopt, std::nullopt,
                                      false);
    auto pipe = TRVPipe::makePipe(3, 20, true);
    // A queue numbered 3 inside pipe 3 is the useful case: a stored value must be able to tell the
    // two apart.
    pipe->queues << TRVPipe::makeQueue(2, 10) << TRVPipe::makeQueue(3, 20);
    allPipes() << pipe << TRVPipe::makePipe(5, 1, false);
}

// Adds the container to the global list as well, since code such as collectLogNotificationPorts is
// given no container and has to find it there. The container already has its generated rules when
// it is returned.
TRVOutboundContainer::Ptr outboundWebContainer()
{
    auto c = TRVOutboundContainer::make(allServices()[0]);
    allOutboundContainers().append(c);
    return c;
}

// Rules made here differ only in their port, so the port is enough to tell in a comparison which
// ones are left.
TRVRule::Ptr outboundUserRule(const QString &port)
{
    auto rule = TRVRule::makeFilteringRule(
        {.targetAnchor = TargetAnchor::outbound, .direction = true, .match = {.targetPorts = QStringList{port}}});
    rule->refreshText();
    return rule;
}

// These preferences outlive a single test, so without the reset one test's policy would shape the
// rules of the next.
void resetOutboundPreferences()
{
    prefMainOutboundPolicy() = 0;
    prefMainOutboundPolicyLogging() = 0;
    prefMainOutboundPassDynamic() = 0;
    prefMainOutboundOnlySyn() = 0;
    prefMainOutboundPassLAN() = 0;
    prefMainOutboundAllProtocols() = 0;
}

} // namespace

class OutboundControlsTest : public QObject {
    Q_OBJECT

private slots:
    // The add buttons open the rule editor window as in the program.
    void initTestCase() { installRuleEditorWindow(); }

    void init()
    {
        loadOutboundFixture();
        resetOutboundPreferences();
        editorRulesPane().clear();
    }

    void visibilityFollowsThePolicy()
    {
        // Filtering choices go with the generated policies 0 and 1; rule buttons and notifications
        // go with policy 2, where the user writes the rules.
        const struct {
            int policy;
            bool ruleButtons, filtering, notifications;
        } cases[] = {{0, false, true, false}, {1, false, true, false}, {2, true, false, true}};
        auto container = outboundWebContainer();
        TRVOutboundControls controls(container);
        for (const auto &c : cases) {
            // The same container goes through all the policies, so what is shown must follow the
            // current policy and not the one it started with.
            controls.changePolicy(c.policy);
            const auto state = controls.state();
            QVERIFY(state);
            QCOMPARE(state->policy, c.policy);
            QCOMPARE(state->ruleButtonsShown, c.ruleButtons);
            QCOMPARE(state->filteringShown, c.filtering);
            QCOMPARE(state->notificationsShown, c.notifications);
        }
        // Having no container is allowed and gives no state, where a container gives one for each
        // policy.
        QVERIFY(!TRVOutboundControls(nullptr).state());
    }

    void ownRulesPolicy()
    {
        auto container = outboundWebContainer();
        TRVOutboundControls controls(container);
        auto view = installFakeRulesView(container);
        NeedsUpdateCounter posted;
        QVERIFY(!container->rules.isEmpty());
        // Policy 2 hands the list to the user, so the generated rules are dropped and it starts
        // empty.
        controls.changePolicy(2);
        QVERIFY(container->rules.isEmpty());
        // Added straight to the model, so these rules are not part of the reloads and posts
        // counted below.
        container->rules << outboundUserRule("25") << outboundUserRule("587");
        // Rebuilding for another reason keeps the user's rules.
        controls.changeCountTraffic(true);
        controls.changeFilteringType(1);
        QCOMPARE(container->rules.size(), 2);
        // Leaving the policy regenerates; coming back starts empty.
        controls.changePolicy(0);
        QVERIFY(!container->rules.isEmpty());
        // Sizes alone would not show whose rules these are, so the next check makes sure that the
        // user's rule is gone.
        QCOMPARE(container->rules.size(), container->buildRules(firewallModel()).size());
        QVERIFY(!ruleTexts(*container).contains(outboundUserRule("25")->pfText()));
        controls.changePolicy(2);
        QVERIFY(container->rules.isEmpty());
        // Three policy changes, one traffic change and one filtering change make five, each with
        // one reload and one post.
        QCOMPARE(view->reloads, 5);
        QCOMPARE(posted.count, 5);

        // Deleting: nothing selected changes and posts nothing.
        container->rules << outboundUserRule("25") << outboundUserRule("587") << outboundUserRule("993");
        controls.clickDeleteRule();
        QCOMPARE(container->rules.size(), 3);
        QCOMPARE(posted.count, 5);
        // Rows 0 and 2 are ports 25 and 993 and both count from the list before the deletion, so
        // 587 must be the one left. Two rows deleted in one click post once.
        view->selectedRows = {0, 2};
        controls.clickDeleteRule();
        QCOMPARE(ruleTexts(*container), QStringList({outboundUserRule("587")->pfText()}));
        QCOMPARE(posted.count, 6);
    }

    void loggingAndTrafficRebuild()
    {
        auto container = outboundWebContainer();
        TRVOutboundControls controls(container);
        controls.changeLogging(true);
        // The check box is stored as a number, 3 for on and 0 for off, while the state gives it
        // back as a plain yes or no.
        QCOMPARE(container->logging(), 3);
        QVERIFY(controls.state()->log);
        // The rule itself must carry the flag, which shows that the change rebuilt the rules and
        // did not only store the setting.
        QVERIFY(container->rules[0]->log);
        controls.changeLogging(false);
        QCOMPARE(container->logging(), 0);
        QVERIFY(!container->rules[0]->log);
        controls.changeCountTraffic(true);
        QVERIFY(container->traffic && controls.state()->traffic);
        // Logging is off again by now, so a new container for the same service with only traffic
        // set must give the same texts. It stays out of the global list and serves only for
        // comparison.
        auto expected = TRVOutboundContainer::make(allServices()[0]);
        expected->traffic = true;
        expected->rules = expected->buildRules(firewallModel());
        QCOMPARE(ruleTexts(*container), ruleTexts(*expected));
        // Traffic counting appears in the rule text as a pf label. Checking for it keeps the
        // comparison above from passing when both sides lack it.
        QVERIFY(ruleTexts(*container).join("\n").contains("label"));
    }

    void pipes()
    {
        auto container = outboundWebContainer();
        TRVOutboundControls controls(container);
        NeedsUpdateCounter posted;
        const QList<MenuEntry> entries = pipesMenuEntries();
        QCOMPARE(entries[0].title, QString("Unlimited Bandwidth"));
        // Kept to show at the end that choosing pipes leaves the rules alone.
        const auto rulesBefore = container->rules;
        struct Case {
            QString title;
            std::optional<qlonglong> stored;
        };
        // Items: unlimited, pipe 3, its queues 2 and 3, separator, pipe 5, separator.
        const Case cases[] = {{"pipe 3", 3}, {"queue 3", -3}, {"queue 2", -2}, {"pipe 5", 5}, {"unlimited", {}}};
        // Gives the menu position for each case. Case 1, for example, takes item 3, which is queue
        // 3, and must store -3: pipes are stored as their number and queues as its negative.
        const int items[] = {1, 3, 2, 5, 0};
        for (int i = 0; i < 5; ++i) {
            controls.setUpload(entries[items[i]].value);
            controls.setDownload(entries[items[i]].value);
            QCOMPARE(container->upload, cases[i].stored);
            QCOMPARE(container->download, cases[i].stored);
            // Goes the other way, from the stored number to the menu item. Unlimited is stored as
            // no value, so there is no number to look up and it is skipped.
            if (cases[i].stored)
                QCOMPARE(pipeMenuItem(entries, *cases[i].stored), std::optional<int>(items[i]));
        }
        // Numbers without an entry give no item: neither 0 nor 7 exists, and -5 would be queue 5,
        // which must not be taken for pipe 5.
        QCOMPARE(pipeMenuItem(entries, 0), std::nullopt);
        QCOMPARE(pipeMenuItem(entries, 7), std::nullopt);
        QCOMPARE(pipeMenuItem(entries, -5), std::nullopt);
        QCOMPARE(container->rules, rulesBefore);
        // Five cases with one upload and one download each make ten posts.
        QCOMPARE(posted.count, 10);
    }

    void notificationsReachTheDaemonWithoutAnnouncing()
    {
        auto container = outboundWebContainer();
        TRVOutboundControls controls(container);
        int sent = 0;
        // Takes the place of the real sending, so the test can count the calls without a daemon.
        controls.sendLogNotificationPorts = [&sent] { ++sent; };
        auto view = installFakeRulesView(container);
        NeedsUpdateCounter posted;
        controls.changeLogNotifications(2);
        QCOMPARE(container->logNotifications, 2);
        // The daemon hears of outbound services too.
        QCOMPARE(PFRecorddHelper::collectLogNotificationPorts().blockout, QList<quint16>({80, 443}));
        // The service's ports belong on the blocked side only; the passed side must stay empty.
        QVERIFY(PFRecorddHelper::collectLogNotificationPorts().passout.isEmpty());
        QCOMPARE(controls.state()->notifications, 2);
        QCOMPARE(sent, 1);
        // The daemon is told directly, so this change does not mark the configuration as needing
        // an update.
        QCOMPARE(posted.count, 0);
        controls.changeNotifications(true);
        // Ticking the box takes the stored value from 2 to 3, and the state then reports the box
        // as ticked.
        QCOMPARE(container->logNotifications, 3);
        QVERIFY(controls.state()->notificationsBox);
        // The two changes together reload the view once.
        QCOMPARE(view->reloads, 1);
        QCOMPARE(posted.count, 0);
    }

    void addingARuleOpensTheEditor()
    {
        auto container = outboundWebContainer();
        // The controls object is a temporary. The window stays open after it because
        // ruleEditorWindow() holds it.
        TRVOutboundControls(container).clickAddNewRule();
        auto window = ruleEditorWindow().as<TRVRuleEditorWindowController>();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QString("New web outbound rule"));
        QCOMPARE(window->kind(), RuleEditorKind::outbound);
        // Without an outbound container the open editor is only closed.
        TRVOutboundControls(nullptr).clickAddNewRule();
        QVERIFY(ruleEditorWindow().empty());
        QVERIFY(!window->isVisible());
    }

    void policyRowExamples()
    {
        // The row is handed straight to the controls and is not added to the global list, so the
        // edits below must reach it through that pointer.
        auto row = TRVOutboundContainer::makeMainPolicyRow(firewallModel());
        TRVOutboundPolicyControls policy(row);
        installFakeRulesView(row);
        NeedsUpdateCounter posted;

        policy.setOnlySYNPackets(true);
        // In pf the last matching rule wins, so the order matters: the first rule blocks all tcp
        // and udp, and the second lets out packets with SYN but not ACK set.
        QCOMPARE(ruleTexts(*row), QStringList({"block out proto {tcp, udp}", "pass out proto {tcp, udp} flags S/SA"}));
        QVERIFY(TRVOutboundPolicyControls::state().syn && TRVOutboundPolicyControls::state().synShown);

        // Block switches only-SYN off and hides it; pass shows it off.
        policy.setPolicy(1);
        // The preference itself is reset to 0, not just hidden. That is why going back to pass
        // further down shows the option again but leaves it off.
        QCOMPARE(prefMainOutboundOnlySyn(), 0);
        QVERIFY(!TRVOutboundPolicyControls::state().syn && !TRVOutboundPolicyControls::state().synShown);
        policy.setPolicyLog(true);
        policy.setAllProtocols(true);
        // All protocols removes the proto part, and logging adds "log (user)".
        QCOMPARE(ruleTexts(*row), QStringList({"block out log (user)"}));
        policy.setPolicy(0);
        QVERIFY(!TRVOutboundPolicyControls::state().syn && TRVOutboundPolicyControls::state().synShown);
        // One post for only-SYN, one each for logging and all protocols, and two for the policy
        // changes make five.
        QCOMPARE(posted.count, 5);

        // Pairs each setter with the preference it must write, so a setter wired to the wrong
        // preference fails on its own row. A new check box needs a row here.
        const struct {
            void (TRVOutboundPolicyControls::*set)(bool);
            qlonglong &(*global)();
        } boxes[] = {
            {&TRVOutboundPolicyControls::setPolicyLog, prefMainOutboundPolicyLogging},
            {&TRVOutboundPolicyControls::setDynamicPorts, prefMainOutboundPassDynamic},
            {&TRVOutboundPolicyControls::setOnlySYNPackets, prefMainOutboundOnlySyn},
            {&TRVOutboundPolicyControls::setAlwaysPassLAN, prefMainOutboundPassLAN},
            {&TRVOutboundPolicyControls::setAllProtocols, prefMainOutboundAllProtocols},
        };
        for (const auto &box : boxes) {
            (policy.*box.set)(true);
            QCOMPARE(box.global(), 1);
            (policy.*box.set)(false);
            QCOMPARE(box.global(), 0);
        }
        // Without the policy row the globals still change and are announced.
        TRVOutboundPolicyControls(nullptr).setPolicy(1);
        QCOMPARE(prefMainOutboundPolicy(), 1);
    }

    void policyRowMatchesTheGeneratedFile()
    {
        auto row = TRVOutboundContainer::makeMainPolicyRow(firewallModel());
        // renderRuleset is given no row, so the row has to be in the global list to appear in the
        // generated file.
        allOutboundContainers().append(row);
        TRVOutboundPolicyControls policy(row);
        policy.setAlwaysPassLAN(true);
        policy.setDynamicPorts(true);
        policy.setOnlySYNPackets(true);
        const QString lan = row->rules.last()->pfText();
        // The LAN rule comes last and says "flags any" although only-SYN is on, so the SYN limit
        // does not apply to local networks.
        QCOMPARE(lan, QString("pass out quick from any to <all-local-nets> flags any"));
        const RulesetFiles files = renderRuleset(firewallModel(), RulesetSystem{});
        const QString outbound = files.files.value(workingDirectory + "tarvo.outbound");
        // Checked before the loop so that a file missing under this name is reported with the
        // names that were generated, and not as a missing rule.
        QVERIFY2(!outbound.isEmpty(), qPrintable(files.files.keys().join(", ")));
        // Looks for each rule's text anywhere in the file; the order of the rules is not checked
        // here.
        for (const auto &rule : row->rules)
            QVERIFY2(outbound.contains(rule->pfText()), qPrintable(rule->pfText() + "\n" + outbound));
    }
};

TARVO_TEST_PROGRAM(OutboundControlsTest)
{
    // Created first, before anything that may open a window, such as the rule editor.
    QApplication app(argc, argv);
    TestRoot root;
    OutboundControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "OutboundControlsTest.moc"
