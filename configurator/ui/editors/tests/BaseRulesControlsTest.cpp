// The base rules pane: the PF options, the always-passed interfaces and the
// filtering preferences it writes into its container.
#include "ControlsTestSupport.h"

#include "configurator/ui/editors/TRVBaseRulesEditorControlsViewController.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTest>
#include <QToolButton>

namespace {

// Refreshes each rule's text before storing the list, so the texts can be compared straight away.
// The list is passed by value but holds shared pointers, so the caller's rule objects are
// refreshed too. A rule put into the container later has to be refreshed by the test itself.
std::shared_ptr<TRVBaseRuleContainer> baseContainer(BaseRulesSubType subtype, TRVRuleList rules = {})
{
    auto c = std::make_shared<TRVBaseRuleContainer>();
    c->subtype = subtype;
    for (auto &rule : rules)
        rule->refreshText();
    c->rules = rules;
    return c;
}

// The order matters to the tests, which index the list: 0 block policy, 1 fingerprints, 2
// loopback, 3 scrub. blockPolicy is the option without its leading "set", so "block-policy drop"
// ends up as "set block-policy drop" in the rule's string.
std::shared_ptr<TRVBaseRuleContainer> pfOptionsContainer(const QString &blockPolicy = "block-policy drop")
{
    return baseContainer(BaseRulesSubType::pfoptions,
                         {TRVRule::makeOptionRule(TargetAnchor::root, blockPolicy, true),
                          TRVRule::makeOptionRule(TargetAnchor::root, "fingerprints '/etc/pf.os'", true),
                          TRVRule::makeOptionRule(TargetAnchor::root, "skip on lo0", true),
                          TRVRule::makeScrubRule(TargetAnchor::root, QString(), 0, true)});
}

// The 18 rule texts expected with every preference on, compared literally and in this order,
// spacing included. The tags array in filteringPreferences() runs parallel to this list, so an
// entry added or moved here needs the same change there.
const QStringList kAllOn{
    "block in quick from no-route to any",
    "block in quick from urpf-failed",
    "pass proto icmp",
    "block in quick inet proto icmp all icmp-type echoreq",
    "pass out quick proto {tcp, udp} from any port {68} to any port {67}",
    "pass in quick proto {tcp, udp} from any port {67} to any port {68}",
    "pass out quick inet6 proto udp from any to any port {546}",
    "pass in quick inet6 proto udp from any to any port {547}",
    "pass quick inet6 proto ipv6-icmp icmp6-type {1, 2, 3, 4, 128, 129, 130, 131, 132,133, 134, 135, 136, 143} "
    "allow-opts",
    "pass quick inet6 proto ipv6-frag",
    "pass quick inet6 proto ipv6",
    "pass proto igmp allow-opts",
    "pass quick from any to {224.0.0.0/4 ff00::/8} allow-opts",
    "pass in quick proto udp from any port {5353} to any port {5353} allow-opts",
    "pass out quick proto udp from any port {5353} to any port {5353} allow-opts",
    "pass proto {esp, gre} from any to any",
    "anchor 'com.apple/*'",
    "load anchor 'com.apple' from '/etc/pf.anchors/com.apple'",
};

} // namespace

class BaseRulesControlsTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before each slot, so a rules view left in the pane slot by one test is not
    // carried into the next.
    void init() { editorRulesPane().clear(); }

    void pagesFollowTheSubtype()
    {
        // Expected page for each subtype. System anchors and a container without a subtype share
        // the page none, which is why the subtype column is optional.
        const struct {
            std::optional<BaseRulesSubType> subtype;
            TRVBaseRulesLogic::Page page;
        } cases[] = {
            {BaseRulesSubType::pfoptions, TRVBaseRulesLogic::Page::pfoptions},
            {BaseRulesSubType::systemanchors, TRVBaseRulesLogic::Page::none},
            {BaseRulesSubType::passinterfaces, TRVBaseRulesLogic::Page::passinterfaces},
            {BaseRulesSubType::filteringpreferences, TRVBaseRulesLogic::Page::filteringpreferences},
            {std::nullopt, TRVBaseRulesLogic::Page::none},
        };
        for (const auto &c : cases) {
            auto container = std::make_shared<TRVBaseRuleContainer>();
            container->subtype = c.subtype;
            QCOMPARE(TRVBaseRulesLogic(container).page(), c.page);
        }
        // A null container is a valid argument and gives the page none, as a container without a
        // subtype does.
        QCOMPARE(TRVBaseRulesLogic(nullptr).page(), TRVBaseRulesLogic::Page::none);
    }

    // Reads the four options from the rules, then changes three of them and follows the rule
    // strings, the posts and the view reloads after each step.
    void pfOptionsFillAndChange()
    {
        // The options are read back as choice indexes: for the block policy 0 is drop and 1 is
        // return.
        QCOMPARE(TRVBaseRulesLogic(pfOptionsContainer("block-policy return")).pfOptions()->blockPolicy,
                 std::optional<int>(1));
        auto container = pfOptionsContainer();
        TRVBaseRulesLogic logic(container);
        auto options = logic.pfOptions();
        QVERIFY(options);
        QCOMPARE(options->blockPolicy, std::optional<int>(0));
        QCOMPARE(options->fingerprints, std::optional<QString>("/etc/pf.os"));
        // Loopback 0 stands for "set skip on lo0" and 1 for "pass quick on lo0".
        QCOMPARE(options->loopback, std::optional<int>(0));
        // Scrub 0 stands for the plain scrub rule and 1 for the scrub anchor of com.apple.
        QCOMPARE(options->scrub, std::optional<int>(0));

        auto view = installFakeRulesView(container);
        NeedsUpdateCounter posted;
        // Copies the list but not the rules, so comparing its elements later compares pointers and
        // shows whether a rule object was replaced.
        const auto untouched = container->rules;
        QVERIFY(logic.setBlockPolicy(1));
        QCOMPARE(container->rules[0]->string, QString("set block-policy return"));
        QCOMPARE(logic.pfOptions()->blockPolicy, std::optional<int>(1));
        // A block policy change is posted once but leaves the rules view alone, unlike the
        // loopback change further down.
        QCOMPARE(view->reloads, 0);
        QCOMPARE(posted.count, 1);
        QVERIFY(logic.setBlockPolicy(0));
        QCOMPARE(container->rules[0]->string, QString("set block-policy drop"));

        // Loopback pass then skip: still four rules, only position 2 changes.
        QVERIFY(logic.setLoopback(1));
        QCOMPARE(container->rules.size(), 4);
        QCOMPARE(container->rules[2]->string, QString("pass quick on lo0"));
        QCOMPARE(logic.pfOptions()->loopback, std::optional<int>(1));
        QVERIFY(logic.setLoopback(0));
        QCOMPARE(container->rules[2]->string, QString("set skip on lo0"));
        // The rule made on the way back to skip must carry the same comment and hard-coded flag as
        // a PF option rule, not just the right text.
        QCOMPARE(container->rules[2]->comment, QString("PF option rule"));
        QVERIFY(container->rules[2]->isHardcoded);
        // Same pointers as before: changing the loopback rule must not rebuild its neighbours.
        QCOMPARE(container->rules[1], untouched[1]);
        QCOMPARE(container->rules[3], untouched[3]);
        // Both reloads come from the two setLoopback() calls; the two block policy changes added
        // none.
        QCOMPARE(view->reloads, 2);

        // Scrub round trip.
        QVERIFY(logic.setScrub(1));
        QCOMPARE(container->rules[3]->string, QString("scrub-anchor 'com.apple/*'"));
        // A new logic object over the same container reads the new value, so the choice is held in
        // the rules and not in the logic.
        QCOMPARE(TRVBaseRulesLogic(container).pfOptions()->scrub, std::optional<int>(1));
        QVERIFY(logic.setScrub(0));
        QCOMPARE(container->rules[3]->string, QString("scrub in all fragment reassemble"));
        QCOMPARE(TRVBaseRulesLogic(container).pfOptions()->scrub, std::optional<int>(0));
        // Two posts each for block policy, loopback and scrub make six.
        QCOMPARE(posted.count, 6);
    }

    void fingerprintsPostWithoutReloadAndRefuseQuotes()
    {
        auto container = pfOptionsContainer();
        TRVBaseRulesLogic logic(container);
        auto view = installFakeRulesView(container);
        NeedsUpdateCounter posted;
        // A space in the path is accepted, since the path is written between single quotes.
        QVERIFY(logic.setFingerprintsPath("/etc/my os"));
        QCOMPARE(container->rules[1]->string, QString("set fingerprints '/etc/my os'"));
        QCOMPARE(posted.count, 1);
        QCOMPARE(view->reloads, 0);
        // The refused characters are the single quote, which would end the quoted path early, the
        // double quote, a newline and the control character 0x7f.
        for (const QString &bad : {QString("/etc/a'b"), QString("/etc/\"x"), QString("/etc/a\nb"),
                                   QString("/etc/a") + QChar(0x7f)}) {
            QVERIFY2(!logic.setFingerprintsPath(bad), qPrintable(bad));
            QCOMPARE(container->rules[1]->string, QString("set fingerprints '/etc/my os'"));
        }
        // Still the one post of the accepted path: the four refusals announce nothing.
        QCOMPARE(posted.count, 1);
    }

    void pfOptionsAreFoundByTheirPart()
    {
        // A stored container in another order, with the tables include and
        // without a fingerprints rule: the include stays where it is.
        auto stored = baseContainer(BaseRulesSubType::pfoptions,
                                    {TRVRule::makeOptionRule(TargetAnchor::root, "block-policy drop", true),
                                     TRVRule::makeScrubRule(TargetAnchor::root, QString(), 0, true),
                                     std::make_shared<TRVRule>(),
                                     TRVBaseRulesLogic::passInterfaceRule("lo0")});
        // baseContainer() refreshed this rule while it was still blank, so it needs another
        // refresh once its type and include path are set.
        stored->rules[2]->type = RuleType::include;
        stored->rules[2]->include = "/etc/tarvo/tarvo.tables";
        stored->rules[2]->refreshText();
        // Kept so that the list comparison below can show the include text unchanged by the edits
        // around it.
        const QString include = stored->rules[2]->pfText();
        TRVBaseRulesLogic logic(stored);
        NeedsUpdateCounter posted;
        const auto options = logic.pfOptions();
        QVERIFY(options);
        // Each option is recognised by what its rule says: scrub is found at position 1 and the
        // lo0 pass rule at position 3, where pfOptionsContainer() has them at 3 and 2.
        QCOMPARE(options->blockPolicy, std::optional<int>(0));
        QCOMPARE(options->fingerprints, std::nullopt);
        QCOMPARE(options->loopback, std::optional<int>(1));
        QCOMPARE(options->scrub, std::optional<int>(0));
        // With no fingerprints rule to change, the setter refuses and does not add one.
        QVERIFY(!logic.setFingerprintsPath("/etc/pf.os"));
        QVERIFY(logic.setLoopback(0));
        QVERIFY(logic.setScrub(1));
        // The changed rules keep their places: scrub stays at 1, the include at 2 and loopback at
        // 3.
        QCOMPARE(ruleTexts(*stored), QStringList({"set block-policy drop", "scrub-anchor 'com.apple/*'", include,
                                                  "set skip on lo0"}));
        // One post each for loopback and scrub; the refused fingerprints path adds none.
        QCOMPARE(posted.count, 2);

        // Three rules, none for scrubbing; a fingerprints rule without quotes.
        auto broken = pfOptionsContainer();
        broken->rules.removeLast();
        // A replaced rule has not been through baseContainer(), hence the refresh on the next
        // line.
        broken->rules[1] = TRVRule::makeOptionRule(TargetAnchor::root, "fingerprints none", true);
        broken->rules[1]->refreshText();
        const auto before = ruleTexts(*broken);
        TRVBaseRulesLogic brokenLogic(broken);
        // An existing rule without a quoted path gives an empty string, while a missing rule gives
        // no value at all, as in the container above.
        QCOMPARE(brokenLogic.pfOptions()->fingerprints, std::optional<QString>(QString()));
        QCOMPARE(brokenLogic.pfOptions()->scrub, std::nullopt);
        // The scrub rule was removed, so there is nothing to replace and the list must stay as it
        // was.
        QVERIFY(!brokenLogic.setScrub(1));
        QCOMPARE(ruleTexts(*broken), before);
        QCOMPARE(posted.count, 2);
        // Not a PF options container: nothing is shown or changed.
        auto other = baseContainer(BaseRulesSubType::passinterfaces, {TRVBaseRulesLogic::passInterfaceRule("lo0")});
        // This lo0 rule would read as loopback 1 in a PF options container; the subtype alone
        // makes the logic return nothing and refuse the change.
        QVERIFY(!TRVBaseRulesLogic(other).pfOptions());
        QVERIFY(!TRVBaseRulesLogic(other).setLoopback(0));
    }

    void interfaces()
    {
        auto container = baseContainer(BaseRulesSubType::passinterfaces);
        TRVBaseRulesLogic logic(container);
        auto view = installFakeRulesView(container);
        NeedsUpdateCounter posted;
        // Names are split at spaces, with leading, doubled and trailing ones ignored. The order is
        // kept and lo0 is left out.
        QCOMPARE(logic.interfaceMenu(" en0 lo0  en1 bridge0 "), QStringList({"en0", "en1", "bridge0"}));
        for (const char *name : {"en0", "en1", "bridge0", "utun3"})
            logic.addInterface(name);
        QCOMPARE(container->rules[0]->pfText(), QString("pass quick on en0"));
        QCOMPARE(container->rules[0]->comment, QString("Always pass all traffic on network interface en0"));
        QCOMPARE(container->rules[0]->targetAnchor, TargetAnchor::baserules);
        QCOMPARE(logic.interfaces(), QStringList({"en0", "en1", "bridge0", "utun3"}));
        // Interfaces already in the container are not offered again. With the other four added and
        // lo0 always left out, the menu is empty.
        QCOMPARE(logic.interfaceMenu("en0 lo0 en1 bridge0 utun3"), QStringList());
        // Every added interface is posted and reloaded by itself, four of each.
        QCOMPARE(posted.count, 4);
        QCOMPARE(view->reloads, 4);

        // Both numbers are positions before the removal: en1 at 1 and utun3 at 3. Removing 1 first
        // and then 3 from the shortened list would miss utun3.
        logic.removeInterfaces({1, 3});
        QCOMPARE(ruleTexts(*container), QStringList({"pass quick on en0", "pass quick on bridge0"}));
        QCOMPARE(container->rules[1]->string, QString("pass quick on bridge0"));
        QCOMPARE(logic.interfaces(), QStringList({"en0", "bridge0"}));
        // Removing two interfaces in one call is posted once, which takes the count from 4 to 5.
        QCOMPARE(posted.count, 5);
    }

    void filteringPreferences()
    {
        auto container = baseContainer(BaseRulesSubType::filteringpreferences);
        TRVBaseRulesLogic logic(container);
        installFakeRulesView(container);
        NeedsUpdateCounter posted;

        // With every box off the list is not empty: "pass proto icmp" stays, with tag 1. Reading
        // it back must still give all off, so that rule alone does not count as a box switched on.
        logic.setFilteringPreferences({});
        QCOMPARE(ruleTexts(*container), QStringList({"pass proto icmp"}));
        QCOMPARE(container->rules[0]->tag, std::optional<qlonglong>(1));
        QCOMPARE(logic.filteringPreferences(), TRVBaseRulesLogic::Preferences{});

        TRVBaseRulesLogic::Preferences all;
        all.fill(true);
        logic.setFilteringPreferences(all);
        QCOMPARE(ruleTexts(*container), kAllOn);
        QCOMPARE(logic.filteringPreferences(), all);
        // One tag for each entry of kAllOn. Rules of one group share a tag, such as the four at
        // positions 4 to 7 with tag 2. The tags do not simply ascend: 8 comes before 7.
        const qlonglong tags[] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 5, 6, 6, 8, 7, 7};
        for (int i = 0; i < container->rules.size(); ++i) {
            QCOMPARE(container->rules[i]->tag, std::optional<qlonglong>(tags[i]));
            QVERIFY(container->rules[i]->isHardcoded);
        }
        QCOMPARE(container->rules[0]->targetAnchor, TargetAnchor::baserules);
        // The two com.apple anchor lines at the end go to the root anchor, while the first rule
        // goes to the base rules.
        QCOMPARE(container->rules[16]->targetAnchor, TargetAnchor::root);
        QCOMPARE(posted.count, 2);

        // Each box alone comes back alone.
        for (int box = 0; box < TRVBaseRulesLogic::kPreferenceCount; ++box) {
            // Starts from all off in every pass, so a box that also switched on a neighbour, or
            // was read from another box's rules, would show up.
            TRVBaseRulesLogic::Preferences one{};
            one[box] = true;
            logic.setFilteringPreferences(one);
            QCOMPARE(TRVBaseRulesLogic(container).filteringPreferences(), one);
        }

        // The assistant builds without announcing; the container still changes.
        {
            // While the hold lives, the model does not announce the change. The counter is read
            // after the block has ended, so releasing the hold must not add a post for it either.
            const ModelChanges::Hold quiet = firewallModel().modified().hold();
            logic.setFilteringPreferences(all);
        }
        QCOMPARE(container->rules.size(), 18);
        // Two posts from the first two calls and one for each box in the loop; the held change is
        // not among them.
        QCOMPARE(posted.count, 2 + TRVBaseRulesLogic::kPreferenceCount);
    }

    void paneShowsAndWritesItsContainer()
    {
        auto options = pfOptionsContainer("block-policy return");
        TRVBaseRulesEditorControlsViewController pfPane(options);
        QCOMPARE(pfPane.tabview->currentWidget(), pfPane.tab_pfoptions);
        QCOMPARE(pfPane.popupBlockPolicy->currentIndex(), 1);
        QCOMPARE(pfPane.fieldFingerprints->text(), QString("/etc/pf.os"));
        // Setting the text from code does not emit editingFinished, so the handler is called
        // directly on the next line.
        pfPane.fieldFingerprints->setText("/etc/it's");
        pfPane.setFingerprintsFilePath();
        QCOMPARE(options->rules[1]->string, QString("set fingerprints '/etc/pf.os'"));
        // After a refusal the field goes back to the stored path and the problem label tells why
        // the input vanished.
        QCOMPARE(pfPane.fieldFingerprints->text(), QString("/etc/pf.os"));
        // The pane is never shown, so isVisible() would be false whatever the label's state;
        // isHidden() tells whether the label itself was hidden.
        QVERIFY(!pfPane.labelFingerprintsProblem->isHidden());

        auto broken = pfOptionsContainer();
        broken->rules.removeFirst();
        TRVBaseRulesEditorControlsViewController brokenPane(broken);
        // Only the control whose rule is missing is disabled; the scrub rule is still there, so
        // its popup stays usable.
        QVERIFY(!brokenPane.popupBlockPolicy->isEnabled() && brokenPane.popupScrub->isEnabled());

        auto anchors = baseContainer(BaseRulesSubType::systemanchors);
        TRVBaseRulesEditorControlsViewController anchorsPane(anchors);
        // The page none is the empty first tab, without a single child widget.
        QCOMPARE(anchorsPane.tabview->currentIndex(), 0);
        QVERIFY(anchorsPane.tabview->currentWidget()->findChildren<QWidget *>().isEmpty());

        auto passed = baseContainer(BaseRulesSubType::passinterfaces);
        TRVBaseRulesEditorControlsViewController interfacesPane(passed);
        // Replaces the query of the real interfaces, so the result does not depend on the machine
        // running the test.
        interfacesPane.systemInterfaceNames = [] { return QString("en0 lo0 en1 "); };
        QMenu *menu = interfacesPane.btn_addInterface->menu();
        // The menu is filled when it is about to show. Emitting the signal fills it without
        // opening a popup; lo0 is left out, so two actions remain.
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().size(), 2);
        menu->actions()[1]->trigger();
        QCOMPARE(interfacesPane.interfacesArrayController->stringList(), QStringList({"en1"}));
        // Filled afresh on every showing: en1 is now in the container, so only en0 is offered.
        emit menu->aboutToShow();
        QCOMPARE(menu->actions().size(), 1);
        interfacesPane.interfacesTableView->selectionModel()->select(
            interfacesPane.interfacesArrayController->index(0), QItemSelectionModel::Select);
        interfacesPane.clickRemoveInterface();
        QVERIFY(passed->rules.isEmpty());

        auto preferences = baseContainer(BaseRulesSubType::filteringpreferences);
        // The two given values switch on boxes 0 and 1; the rest of the array is false. The rules
        // are in place before the pane is built, which reads them then.
        preferences->rules = TRVBaseRulesLogic::filteringPreferenceRules({true, true});
        TRVBaseRulesEditorControlsViewController preferencesPane(preferences);
        QVERIFY(preferencesPane.filteringBoxes[0]->isChecked() && preferencesPane.filteringBoxes[1]->isChecked());
        QVERIFY(!preferencesPane.filteringBoxes[2]->isChecked());
        // A mixed state counts as off.
        preferencesPane.filteringBoxes[0]->setCheckState(Qt::PartiallyChecked);
        // A partly checked QCheckBox still answers true to isChecked(), so the pane has to compare
        // the check state itself. Box 0 must come out false and box 1 true.
        preferencesPane.changeFilteringPreferences();
        QCOMPARE(TRVBaseRulesLogic(preferences).filteringPreferences(),
                 (TRVBaseRulesLogic::Preferences{false, true}));
    }
};

TARVO_TEST_PROGRAM(BaseRulesControlsTest)
{
    // Widgets need the application object, so it is created first and, as locals are destroyed in
    // reverse order, goes last.
    QApplication app(argc, argv);
    TestRoot root;
    BaseRulesControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BaseRulesControlsTest.moc"
