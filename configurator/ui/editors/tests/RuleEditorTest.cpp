// The rule editor's window, default rules, typed-rule tab and adding.
#include "ControlsTestSupport.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/editors/RuleEditorDefaults.h"
#include "configurator/engine/editors/RuleEditorFields.h"
#include "configurator/engine/editors/RuleEditorMenus.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVPipe.h"
#include "model/state/Preferences.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/system/TRVSystemUser.h"
#include "configurator/ui/editors/RuleEditorWidgets.h"
#include "configurator/ui/editors/TRVRuleEditorViewController.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVService.h"
#include "model/state/AppNotifications.h"
#include "platform/foundation/TestRoot.h"
#include "ui/common/PFTextLabel.h"
#include "ui/common/PaneHost.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QWindow>

namespace {

// Gives a container for a service with two ports and two protocols, so that the default rule lines
// have to show the braces of a list: "proto {tcp, udp}" and "port {80, 443}". The service is not
// added to the model's list.
std::shared_ptr<TRVInboundContainer> webContainer()
{
    auto service = TRVService::make("web", {"80", "443"}, QStringList{"tcp", "udp"}, std::nullopt, std::nullopt, false);
    return TRVInboundContainer::make(service, 0);
}

} // namespace

// Follows a rule through the editor: the default it starts from, the window that shows it, the
// typed-rule tab, and the add button that puts it into a container and closes the window. Some
// tests build the view controller alone, others go through openRuleEditor(), which keeps one
// window in a process-wide slot. The posts counter records update notices, so tests can also check
// how often an action announces itself; init() sets it to zero and cleanup() clears the editor's
// leftovers.
class RuleEditorTest : public QObject {
    Q_OBJECT
    NeedsUpdateCounter posts;

private slots:
    void init() { posts.count = 0; }
    void cleanup() { forgetEditorState(); }

    // Passing a null rule makes the view controller build the default for its kind. Anchor,
    // comment and text all follow from the kind and the container, so one table covers them.
    void defaultRules()
    {
        auto inbound = webContainer();
        auto custom = TRVCustomContainer::make(0);
        struct Case {
            RuleEditorKind kind;
            std::shared_ptr<TRVContainer> container;
            // Null means that the text is not compared. The dummynet and rdr defaults are
            // unfinished rules, which still lack a pipe or an address to go to.
            const char *line;
            TargetAnchor anchor;
            const char *comment;
        };
        const Case cases[] = {
            {RuleEditorKind::inbound, inbound, "pass in proto {tcp, udp} from any to any port {80, 443} keep state",
             TargetAnchor::inbound, "web custom rule"},
            {RuleEditorKind::outbound, inbound, "pass out proto {tcp, udp} from any to any port {80, 443} keep state",
             TargetAnchor::outbound, "web custom rule"},
            {RuleEditorKind::nat, custom, "pass from any to any", TargetAnchor::natclients,
             "Custom NAT clients filtering rule"},
            {RuleEditorKind::customFiltering, custom, "pass from any to any", TargetAnchor::custom,
             "Custom filtering rule"},
            {RuleEditorKind::customDummynet, custom, nullptr, TargetAnchor::dummynet, "Custom dummynet rule"},
            {RuleEditorKind::customRdr, custom, nullptr, TargetAnchor::rdr, "Custom forwarding rule"},
            {RuleEditorKind::customOption, custom, "set ", TargetAnchor::root, "Custom option rule"},
        };
        for (const Case &c : cases) {
            // Built without a window, as just the rule and the anchor field are read. It goes out
            // of scope with each round, before the next kind is tried.
            TRVRuleEditorViewController view(c.kind, c.container, nullptr);
            QVERIFY(view.isNewRule());
            const TRVRule &rule = *view.rule();
            QCOMPARE(rule.type, ruleTypeOf(c.kind));
            QCOMPARE(rule.targetAnchor, c.anchor);
            QCOMPARE(rule.comment, QString(c.comment));
            QVERIFY(!rule.log && !rule.interface && !rule.user && !rule.args && !rule.isHardcoded);
            if (c.line)
                QCOMPARE(rule.pfText(), QString(c.line));
            // Option rules are edited as text only.
            if (c.kind != RuleEditorKind::customOption)
                QCOMPARE(view.txt_anchor->text(), rawValue(c.anchor));
        }
        // A dummynet rule starts "in" for tcp; the option comment is forced on existing rules too.
        TRVRuleEditorViewController dummynet(RuleEditorKind::customDummynet, custom, nullptr);
        // "In" and tcp are set because the dummynet menus hide the items for both directions and
        // for all protocols; a default without them would have no item to select.
        QCOMPARE(dummynet.rule()->direction, std::optional<QString>("in"));
        QCOMPARE(dummynet.rule()->protocols, std::optional<QStringList>(QStringList{"tcp"}));
        // Its text ends in a bare "pipe" until one is chosen: it cannot be added.
        QVERIFY(!dummynet.mainButton->isEnabled());
        QCOMPARE(dummynet.label_problem->text(), QString("A dummynet rule needs a pipe or a queue."));
        auto option = TRVRule::makeOptionRule(TargetAnchor::root, "skip on lo0", false);
        // Opening the editor is enough to overwrite this comment: it reads "Custom option rule"
        // afterwards, without a single edit.
        option->comment = "mine";
        TRVRuleEditorViewController existing(RuleEditorKind::customOption, custom, option);
        QVERIFY(!existing.isNewRule());
        QCOMPARE(option->comment, QString("Custom option rule"));
        // Assembled by hand with just its type set. It has no text, yet since a rule was passed,
        // the editor must treat it as existing.
        auto manual = std::make_shared<TRVRule>();
        manual->type = RuleType::manual;
        TRVRuleEditorViewController typed(RuleEditorKind::customManual, custom, manual);
        QVERIFY(!typed.isNewRule());
    }

    void windowsAndTitles()
    {
        auto inbound = webContainer();
        // The service is called "web" but the container "ssh", and the titles say "ssh": they are
        // taken from the container.
        inbound->name = "ssh";
        auto custom = TRVCustomContainer::make(0);
        custom->name = "mine";
        // One filtering rule serves the rdr and option cases as well, because the title depends on
        // the kind the editor is opened with and not on the rule's own type.
        auto rule = TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::custom});
        struct Case {
            RuleEditorKind kind;
            std::shared_ptr<TRVContainer> container;
            bool withRule;
            const char *title;
            bool hasView;
        };
        auto manual = std::make_shared<TRVRule>();
        manual->type = RuleType::manual;
        manual->string = "pass all";
        // The last column tells whether the window gets a view. A manual rule cannot be started
        // from nothing, so that kind without a rule opens an empty window, still titled "Edit".
        const Case cases[] = {
            {RuleEditorKind::inbound, inbound, false, "New ssh inbound rule", true},
            {RuleEditorKind::inbound, inbound, true, "Edit ssh inbound rule", true},
            {RuleEditorKind::outbound, inbound, false, "New ssh outbound rule", true},
            {RuleEditorKind::nat, custom, false, "New mine custom rule", true},
            {RuleEditorKind::customFiltering, custom, true, "Edit mine custom rule", true},
            {RuleEditorKind::customDummynet, custom, false, "New mine custom dummynet rule", true},
            {RuleEditorKind::customRdr, custom, true, "Edit mine custom rdr rule", true},
            {RuleEditorKind::customOption, custom, false, "New custom option rule", true},
            {RuleEditorKind::customOption, custom, true, "Edit custom option rule", true},
            {RuleEditorKind::customManual, custom, false, "Edit mine custom rule", false},
            {RuleEditorKind::customManual, custom, true, "Edit mine custom rule", true},
        };
        for (const Case &c : cases) {
            // The manual kind needs a manual rule; the other kinds take the shared filtering rule,
            // or null for a new one.
            TRVRule::Ptr given = c.withRule ? (c.kind == RuleEditorKind::customManual ? manual : rule) : nullptr;
            auto window = openRuleEditor(c.kind, c.container, given);
            QVERIFY(window);
            QCOMPARE(window->windowTitle(), QString(c.title));
            QCOMPARE(window->main->subview() != nullptr, c.hasView);
            QCOMPARE(window->view() != nullptr, c.hasView);
        }
        // Each opening closed the one before: one post per earlier window.
        QCOMPARE(posts.count, int(std::size(cases)) - 1);
        // While this object lives, the model announces nothing. Opening one more editor closes the
        // eleventh window, yet the count stays at ten.
        const ModelChanges::Hold quiet = firewallModel().modified().hold();
        openRuleEditor(RuleEditorKind::customFiltering, custom);
        QCOMPARE(posts.count, int(std::size(cases)) - 1);
    }

    // One window at a time, kept by nothing but itself while open: opening
    // another closes it and lets it go; closed from its title bar it leaves
    // the slot and goes with its view.
    void anOpenWindowKeepsItselfUntilClosed()
    {
        // Two passes, because an object deleted in the first may itself post the deletion of
        // another, which then goes in the second.
        const auto deleteLeftOvers = [] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        auto custom = TRVCustomContainer::make(0);
        // A QPointer does not own the window and turns null when it is deleted. The test thus
        // keeps nothing alive, and what survives the next line survives by the editor's own doing.
        const QPointer<TRVRuleEditorWindowController> first = openRuleEditor(RuleEditorKind::customFiltering, custom).get();
        deleteLeftOvers();
        QVERIFY(first && first->isVisible());
        QVERIFY(ruleEditorWindow().holds(first));

        const QPointer<TRVRuleEditorWindowController> second = openRuleEditor(RuleEditorKind::customRdr, custom).get();
        QVERIFY(ruleEditorWindow().holds(second));
        deleteLeftOvers();
        // Null shows that the first window was really deleted and not just hidden when the second
        // one took the slot.
        QVERIFY(!first);
        QVERIFY(second && second->isVisible());

        const QPointer<QWidget> view = second->view().get();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(second));
        // Closes through the native window, the path a click in the title bar takes. The slot is
        // empty straight away, while window and view are deleted later, when the posted deletions
        // run.
        QVERIFY(second->windowHandle()->close());
        QVERIFY(ruleEditorWindow().empty());
        deleteLeftOvers();
        QVERIFY(!second);
        QVERIFY(!view);
    }

    // Sends Escape to a line edit, which does not use the key itself, so that it travels up to the
    // window. Focus needs an active window, hence both waits before the key is sent.
    void escapeClosesTheEditorAsADialog()
    {
        auto custom = TRVCustomContainer::make(0);
        const QPointer<TRVRuleEditorWindowController> window =
            openRuleEditor(RuleEditorKind::customFiltering, custom).get();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // From a field of the editor, as a person types.
        auto *field = window->findChild<QLineEdit *>();
        QVERIFY(field);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(ruleEditorWindow().empty());
        // Both outcomes are allowed: the window may already be deleted, or hidden and waiting for
        // its deletion.
        QVERIFY(!window || !window->isVisible());
    }

    // Covers three uses of the typed tab: a new option rule, an existing one, and a filtering rule
    // switched to text. They differ in when the text reaches the rule: option rules take it while
    // it is typed, the filtering rule waits for the add button.
    void typedTab()
    {
        auto custom = TRVCustomContainer::make(0);
        // A new option rule starts at "set " and keeps the prefix.
        TRVRuleEditorViewController option(RuleEditorKind::customOption, custom, nullptr);
        QCOMPARE(option.tabview->currentIndex(), 1);
        QCOMPARE(option.field_typedrule->toPlainText(), QString("set "));
        QVERIFY(!option.addManualRuleButton->isHidden());
        QCOMPARE(option.windowSizeForRule(), QSize(400, 200));
        // Text without the prefix is dropped as a whole and the field falls back to "set ". It is
        // not turned into "set skip on lo0".
        option.field_typedrule->setPlainText("skip on lo0");
        QCOMPARE(option.field_typedrule->toPlainText(), QString("set "));
        option.field_typedrule->setPlainText("set block-policy drop");
        // The rule stores what follows the prefix: "set block-policy drop" gives "block-policy
        // drop", and pfText() puts the "set " back.
        QCOMPARE(option.rule()->setOptions, QString("block-policy drop"));

        // An existing option rule is rewritten as it is typed.
        auto existing = TRVRule::makeOptionRule(TargetAnchor::root, "skip on lo0", false);
        TRVRuleEditorViewController edit(RuleEditorKind::customOption, custom, existing);
        // No add button for a rule that already exists, as the typed text goes straight into it.
        QVERIFY(edit.addManualRuleButton->isHidden());
        edit.field_typedrule->setPlainText("set limit states 100");
        QCOMPARE(existing->setOptions, QString("limit states 100"));
        QCOMPARE(existing->pfText(), QString("set limit states 100"));

        // A new custom filtering rule typed by hand becomes a manual rule in its anchor.
        auto rulesView = installFakeRulesView();
        auto window = openRuleEditor(RuleEditorKind::customFiltering, custom);
        auto view = window->view();
        QVERIFY(!view->editButton->isHidden());
        view->editButton->click();
        QCOMPARE(view->tabview->currentIndex(), 1);
        QCOMPARE(view->field_typedrule->toPlainText(), QString("pass from any to any"));
        view->field_typedrule->setPlainText("block in quick on en0 all");
        // The typed text differs from the rule by now, but the rule keeps its own until the add
        // button is pressed.
        QCOMPARE(view->rule()->pfText(), QString("pass from any to any"));
        view->addManualRuleButton->click();
        QCOMPARE(custom->rules.size(), 1);
        // Typed text is not parsed back into a filtering rule. It is stored as it stands in a rule
        // of type manual, which still goes to the custom anchor of the editor it came from.
        QCOMPARE(custom->rules[0]->type, RuleType::manual);
        QCOMPARE(custom->rules[0]->targetAnchor, TargetAnchor::custom);
        QCOMPARE(custom->rules[0]->string, QString("block in quick on en0 all"));
        QCOMPARE(rulesView->reloads, 1);
        QVERIFY(ruleEditorWindow().empty());
    }

    void addingAppendsLastAndFinishes()
    {
        auto custom = TRVCustomContainer::make(0);
        // A rule that is there beforehand, so that the new one can be seen to go behind it, at
        // index 1.
        custom->rules = {TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::custom, .action = RuleAction::block})};
        auto rulesView = installFakeRulesView();
        auto window = openRuleEditor(RuleEditorKind::customRdr, custom);
        QVERIFY(window->isVisible());
        auto view = window->view();
        QVERIFY(!view->mainButton->isHidden());
        QVERIFY(view->preview->attributedText().text.startsWith("rdr"));
        // Nowhere to redirect to yet: it cannot be added, and says why.
        QVERIFY(!view->mainButton->isEnabled());
        QCOMPARE(view->label_problem->text(), QString("A redirection needs the address it goes to."));
        // A disabled button ignores click(), so the container keeps its one rule.
        view->mainButton->click();
        QCOMPARE(custom->rules.size(), 1);
        // Two ports are refused beside the field, one is taken.
        view->txt_rdrPorts->setText("8080 8081");
        // setText() does not send editingFinished, which the editor waits for, so the signal is
        // sent by hand. The two ports are then refused and the rule's list stays empty.
        emit view->txt_rdrPorts->editingFinished();
        QCOMPARE(view->label_problem->text(), QString("A redirection goes to one port or to one range a:b."));
        QVERIFY(view->rule()->redirectToPorts.isEmpty());
        view->txt_rdrAddress->setText("10.0.0.9");
        emit view->txt_rdrAddress->editingFinished();
        view->txt_rdrPorts->setText("8080");
        emit view->txt_rdrPorts->editingFinished();
        // Address and port are both in, so the problem is gone: the button is enabled, the label
        // hidden, and the preview ends in the full target.
        QVERIFY(view->mainButton->isEnabled());
        QVERIFY(view->label_problem->isHidden());
        QVERIFY(view->preview->attributedText().text.endsWith("-> 10.0.0.9 port 8080"));
        // Set to zero so that the count below covers the click alone and not the posts of the
        // steps before it.
        posts.count = 0;
        view->mainButton->click();
        QCOMPARE(custom->rules.size(), 2);
        // The same object, not a copy: the rule the editor was showing is the one that is now in
        // the container.
        QCOMPARE(custom->rules[1], view->rule());
        QCOMPARE(rulesView->reloads, 1);
        QVERIFY(!window->isVisible());
        QVERIFY(ruleEditorWindow().empty());
        // The window's close and the change step.
        QCOMPARE(posts.count, 2);
    }

    // The add button clicked as a user clicks it: the rule reaches the
    // container through the process model, which announces it after the
    // rule is in; held, as while the assistant builds, it announces nothing.
    void aClickedAddReachesTheModel()
    {
        auto custom = TRVCustomContainer::make(0);
        const auto rulesView = installFakeRulesView();
        int announced = 0;
        TRVRuleList rulesAtFirstAnnouncement;
        // Keeps a copy of the container's rules at the first notice. Had the model announced
        // before appending, that copy would be empty and the comparison below would fail. The
        // observer must stay in scope for as long as notices are to be counted.
        const ModelChanges::Observer observer = firewallModel().modified().observe([&] {
            if (announced++ == 0)
                rulesAtFirstAnnouncement = custom->rules;
        });
        // Opened after the observer is in place. With no earlier editor to close, the opening
        // itself adds nothing to the count of two checked below.
        auto view = openRuleEditor(RuleEditorKind::customFiltering, custom)->view();
        QVERIFY(view && view->mainButton->isVisible() && view->mainButton->isEnabled());
        QTest::mouseClick(view->mainButton, Qt::LeftButton);
        QCOMPARE(custom->rules, TRVRuleList{view->rule()});
        QCOMPARE(rulesAtFirstAnnouncement, custom->rules);
        // The add, then the close of the editor it ends with.
        QCOMPARE(announced, 2);
        QVERIFY(ruleEditorWindow().empty());

        // From here on the model is held. The second add must still put its rule in, making two,
        // while the number of notices stays at two.
        const ModelChanges::Hold quiet = firewallModel().modified().hold();
        view = openRuleEditor(RuleEditorKind::customFiltering, custom)->view();
        QVERIFY(view && view->mainButton->isVisible());
        QTest::mouseClick(view->mainButton, Qt::LeftButton);
        QCOMPARE(custom->rules.size(), 2);
        QCOMPARE(custom->rules.last(), view->rule());
        QCOMPARE(announced, 2);
    }

    void menuContents()
    {
        // Turns a menu into plain strings for comparison: a separator becomes "---", a header
        // stands in brackets, and other entries join title and secondary text, as in "web (80
        // 443)".
        auto titles = [](const QList<MenuEntry> &entries) {
            QStringList list;
            for (const MenuEntry &e : entries)
                list << (e.kind == MenuEntry::Kind::separator ? QString("---")
                         : e.kind == MenuEntry::Kind::header  ? "[" + e.title + "]"
                                                               : e.title + e.secondary);
            return list;
        };
        // Loopback and pflog interfaces are left out, the order of the others is kept, and the
        // blank at the end of the text makes no empty entry.
        QCOMPARE(titles(interfaceEntries("lo0 gif0 en0 pflog0 ")), QStringList({"All Interfaces", "gif0", "en0"}));

        // Root first, then every account, pictures or not, ids from the accounts.
        auto alice = std::make_shared<TRVSystemUser>();
        alice->fullName = "Alice";
        alice->posixName = "alice";
        alice->posixID = 1001;
        alice->isAdmin = true;
        // Bob has no full name, so the menu calls him "Unknown User", although his short name is
        // known. His picture path is taken over as the image.
        auto bob = std::make_shared<TRVSystemUser>();
        bob->posixName = "bob";
        bob->posixID = 1002;
        bob->picturePath = "/pictures/bob.png";
        const auto users = localUserEntries({alice, bob});
        // Two accounts give three entries, as root is put in front without being among them.
        QCOMPARE(users.size(), 3);
        QCOMPARE(users[0].posixName, QString("root"));
        QCOMPARE(users[0].image, QString("grp_root2"));
        QCOMPARE(users[1].admin, std::optional<bool>(true));
        QCOMPARE(users[2].image, QString("/pictures/bob.png"));
        const auto userMenu = userEntries(users);
        QCOMPARE(titles(userMenu), QStringList({"All Local Users", "root", "Alice", "Unknown User", "---"}));
        // The entry's value is the uid as text, the form in which a rule stores its user.
        QCOMPARE(userMenu[3].value.toString(), QString("1002"));

        // This class loads no shared model fixture, so the lists are emptied before the entries
        // are counted and compared by position.
        emptyModelLists();
        allGroups() << TRVGroup::make(firewallModel(), "Everyone", QStringList{"0.0.0.0/0"}, true, std::nullopt)
                    << TRVGroup::make(firewallModel(), "lan", QStringList{"10.0.0.0/8"}, false, std::nullopt);
        allGroups()[0]->isEveryone = true;
        auto mine = TRVList::make(TRVList::RunTime);
        mine->name = "Mine";
        mine->tableName = "mine";
        mine->policy = TRVList::UserDefined;
        // Neither this list nor the two main lists below may show up: of the four lists, just the
        // one with the UserDefined policy is offered. Everyone is missing among the groups in the
        // same way.
        auto blocked = TRVList::make(TRVList::RunTime);
        blocked->policy = TRVList::BlockAll;
        allLists() << TRVList::make(TRVList::MainBlockList) << TRVList::make(TRVList::MainPassList) << mine << blocked;
        allNations() << TRVNation::make("it", {"10.1.0.0/16"});
        const auto sets = addressSetEntries();
        QCOMPARE(titles(sets), QStringList({"[GROUPS]", "lan", "---", "[USER-DEFINED LISTS]", "Mine", "---", "[NATIONS]",
                                            allNations()[0]->name}));
        // Positions count headers and separators: "Mine" is entry 4 and the nation entry 7. The
        // value of a list is its table name, while a nation's is the object itself.
        QCOMPARE(sets[4].value.toString(), QString("mine"));
        QCOMPARE(sets[7].value.value<std::shared_ptr<TRVNation>>(), allNations()[0]);

        allPipes() << TRVPipe::makePipe(3, 20, true);
        allPipes()[0]->queues << TRVPipe::makeQueue(2, 10) << TRVPipe::makeQueue(3, 20);
        // The caller chooses the wording of the first entry, and nothing else may depend on it.
        // The five entries are that one, the pipe, its two queues and a separator.
        for (const QString &first : {QString("Please select a pipe..."), QString("Unlimited Bandwidth")}) {
            const auto pipes = pipeEntries(first);
            QCOMPARE(pipes.size(), 5);
            QCOMPARE(pipes[0].title, first);
            QCOMPARE(pipes[4].kind, MenuEntry::Kind::separator);
            QCOMPARE(pipes[2].value.value<TRVPipe::Ptr>(), allPipes()[0]->queues[0]);
        }

        allServices() << TRVService::make("web", {"80", "443"}, std::nullopt, std::nullopt, std::nullopt, false);
        QCOMPARE(titles(serviceEntries()), QStringList({"[ SERVICES]", "web (80 443)"}));

        // A custom protocol: a name or number only, stored in lower case once.
        const int before = int(ruleProtocols().size());
        auto rule = TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::custom});
        QVERIFY(!addCustomProtocol(*rule, "my proto"));
        QVERIFY(!addCustomProtocol(*rule, "ospf\npass"));
        // After two refusals the rule must still have no protocol at all, so a refused name leaves
        // nothing half done.
        QCOMPARE(rule->protocols, std::nullopt);
        QVERIFY(addCustomProtocol(*rule, "OSPF"));
        QCOMPARE(rule->protocols, std::optional<QStringList>(QStringList{"ospf"}));
        QVERIFY(rule->string.contains("proto ospf"));
        // Adding the same protocol again succeeds but must not list it twice: the size is one more
        // than before, not two.
        QVERIFY(addCustomProtocol(*rule, "ospf"));
        QCOMPARE(int(ruleProtocols().size()), before + 1);
        QCOMPARE(titles(protocolEntries()).last(2), QStringList({"ospf", "---"}));
        // Taken out again because the list outlives this test and other tests expect its default
        // entries.
        ruleProtocols().removeAll("ospf");
        emptyModelLists();
    }

    // Splitting takes blanks, tabs and line breaks as separators and drops empty pieces. The field
    // check is stricter: quotes, angle brackets and an empty text pass, but a tab, a line break or
    // another control character is refused.
    void fieldTexts()
    {
        QCOMPARE(redirectionPorts("80  8080 "), QStringList({"80", "8080"}));
        QCOMPARE(redirectionPorts(""), QStringList());
        QCOMPARE(redirectionPorts("\t22\n"), QStringList({"22"}));
        for (const char *good : {"10.0.0.1", "<bruteforce>", "label \"x y\"", ""})
            QVERIFY2(isRuleFieldText(QString::fromUtf8(good)), good);
        for (const char *bad : {"any\npass all", "a\rb", "tab\there", "nul\x01"})
            QVERIFY2(!isRuleFieldText(QString::fromUtf8(bad)), bad);
        // The Unicode line separator is not a control character by category, so a check for
        // control characters alone would let it through; it needs its own test.
        QVERIFY(!isRuleFieldText(QString(QChar::LineSeparator)));
        RuleFieldValidator validator;
        // validate() takes text and position by reference, so both have to be variables and not
        // literals.
        QString text = "any\npass";
        int pos = 0;
        QCOMPARE(validator.validate(text, pos), QValidator::Invalid);
    }
};

TARVO_TEST_PROGRAM(RuleEditorTest)
{
    // Made before the tests because they build widgets. The exit code comes from qExec(), which
    // returns 0 when no test failed.
    QApplication app(argc, argv);
    TestRoot root;
    RuleEditorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RuleEditorTest.moc"
