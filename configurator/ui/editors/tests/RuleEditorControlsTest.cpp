// The rule editor's controls: drawn from the rule, and what each writes.
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/editors/RuleEditorControls.h"
#include "configurator/ui/editors/RuleEditorWidgets.h"
#include "configurator/ui/editors/TRVRuleEditorViewController.h"
#include "configurator/ui/editors/TRVRuleEditorWindowController.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"
#include "platform/foundation/testing/TestPrograms.h"
#include "platform/foundation/TestRoot.h"
#include "platform/system/TRVSystemUser.h"
#include "ui/common/PFTextLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <functional>

namespace {

// Positions matter here: the edit cases further down pass the index beside the title, so "tcp and
// udp" must stay at 1, "udp" at 3 and "icmp" at 4. Moving an entry breaks those pairs.
const QStringList kDefaultProtocols{"All Protocols", "tcp and udp", "tcp", "udp", "icmp", "igmp", "esp", "gre"};

// Covers both address families, IPv4 and IPv6. The flag is set after make() because the call does
// not carry it, and it is this flag that marks the group the address-set menus leave out.
TRVGroup::Ptr everyone()
{
    auto group = TRVGroup::make(firewallModel(), "Everyone", QStringList{"0.0.0.0/0", "::/0"}, true, std::nullopt);
    group->isEveryone = true;
    return group;
}

// A loaded model: the built-in Everyone group first, a group whose name PF
// refuses as a table, a user list, a nation, a service and pipe 3 with its
// queues 2 and 3.
void loadRuleControlsFixture()
{
    // Emptied first so that the positions used in the tests hold: allGroups()[0] is Everyone,
    // allGroups()[1] is "Home LAN", and allPipes()[0] is pipe 3.
    emptyModelLists();
    allGroups() << everyone();
    // The name has a blank in it, so the tests compare a rule's table with this group's tableName
    // and would notice if the name were written to the rule instead.
    allGroups() << TRVGroup::make(firewallModel(), "Home LAN", QStringList{"192.168.1.0/24"}, false, std::nullopt);
    auto mine = TRVList::make(TRVList::RunTime);
    mine->name = "Mine";
    mine->tableName = "mine";
    allLists() << mine;
    allNations() << TRVNation::make("it", {"10.1.0.0/16"});
    // Two ports, so that joining and splitting show: they read "80 443" in a ports field and
    // become the list {"80", "443"} in a rule.
    allServices() << TRVService::make("web", {"80", "443"}, QStringList{"tcp", "udp"}, std::nullopt, std::nullopt,
                                      false);
    // Queue 3 has the same number as its pipe. A rule with pipe "3" and queue "3" therefore tells
    // apart a lookup that finds the queue from one that stops at the pipe.
    auto pipe = TRVPipe::makePipe(3, 20, true);
    pipe->queues << TRVPipe::makeQueue(2, 10) << TRVPipe::makeQueue(3, 20);
    allPipes() << pipe;
    // With no accounts, uid 501 belongs to nobody, which the case of the unknown user in
    // stateFromRule depends on.
    allSystemUsers().clear();
    ruleProtocols() = kDefaultProtocols;
}

// Gives the position of the first entry whose title matches exactly, or -1. Entries of each kind
// are searched, headers and separators too, so the result can be compared directly with a menu's
// selected index.
int indexOfTitle(const QList<MenuEntry> &entries, const QString &title)
{
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].title == title)
            return i;
    return -1;
}

// Builds a new rule on each call, so a test may change it freely. It starts with flags, state, a
// typed destination and port 22 because the edit cases need something to clear: switching to block
// must remove flags and state, switching to icmp must remove flags and ports.
TRVRule::Ptr passTcp()
{
    return TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::custom,
                                       .action = RuleAction::pass,
                                       .match = {.protocols = QStringList{"tcp"},
                                                 .sourceAddress = QString("any"),
                                                 .targetAddress = QString("10.0.0.1"),
                                                 .targetPorts = QStringList{"22"}},
                                       .flags = FlagsOption::sSA,
                                       .stateful = StateOption::keepState});
}

} // namespace

// Checks the rule editor in three layers. stateFromRule turns rules into a view state and reads
// what the controls would show; controlsChangeTheRule applies RuleEdits functions to a rule and
// reads the rule back; the remaining window tests press real keys and look at both the widgets and
// the rule. They share the process-wide model lists and the protocol list, which init() fills and
// cleanup() resets around each test, so no test may count on what another left there.
class RuleEditorControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function, so a test starts from the same lists even if
    // the one before it failed halfway.
    void init() { loadRuleControlsFixture(); }
    void cleanup()
    {
        // The order counts: the editor goes first, then pending deletions are carried out, and the
        // lists are emptied last, so no open editor is left over when the model objects it shows
        // are dropped.
        closeRuleEditor();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        emptyModelLists();
        // widgetsOffscreen adds "ospf" to this shared list, which would otherwise remain for
        // whatever runs next.
        ruleProtocols() = kDefaultProtocols;
    }

    // Words are split at blanks, lowered, given a capital and joined. The doubled blank in "RDR
    // PASS" adds no empty word, and "no dummynet" gives the "NoDummynet" that stateFromRule
    // expects among the action titles.
    void camelCase()
    {
        QCOMPARE(camelCaseJoined("no dummynet"), QString("NoDummynet"));
        QCOMPARE(camelCaseJoined("block"), QString("Block"));
        QCOMPARE(camelCaseJoined("RDR  PASS"), QString("RdrPass"));
        QCOMPARE(camelCaseJoined(""), QString());
    }

    // Runs viewState() on prepared rules without opening a window. The expected numbers are menu
    // positions: for an address kind 0 is any, 1 an address set and 2 a typed address; for a port
    // kind 0 is any, 1 a service and 2 listed ports.
    void stateFromRule()
    {
        // A snapshot of the menus as the lists stand now. Expected positions are looked up in this
        // same snapshot, so they stay right when the fixture gains entries.
        const RuleEditorMenuContents menus = currentMenuContents();
        // A queue's menu title is put together from the pipe's name, the queue's name and the
        // queue's info, so the same text is built here to find it.
        const int queue3 = indexOfTitle(menus.pipes, allPipes()[0]->name() + " " + allPipes()[0]->queues[1]->name()
                                                         + " " + allPipes()[0]->queues[1]->info());
        // Rules out -1, a title that was not found, and also the first two positions, where the
        // leading entry and the pipe itself stand. Without this a wrong title could make the later
        // comparison meaningless.
        QVERIFY(queue3 > 1);

        auto block = TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::custom,
                                                 .action = RuleAction::block,
                                                 .match = {.protocols = QStringList{"udp"}}});
        // The source is given as a table name alone, with no hint that it is a nation's. Pipe and
        // queue are both "3", so the expected selection must come from the queue number and not
        // from the pipe's.
        auto dummynet = TRVRule::makeDummynetRule(
            {.direction = false,
             .match = {.protocols = QStringList{"tcp"}, .sourceTable = allNations()[0]->pfTableName()},
             .pipe = "3",
             .queue = "3"});
        // Two ports are stored on purpose. The state must still show them as "80 8080" while it
        // reports the problem, so the user can see what to correct.
        auto rdr =
            TRVRule::makeRedirectionRule({.targetAnchor = TargetAnchor::rdr,
                                          .match = {.protocols = QStringList{"tcp"}, .targetAddress = QString("any")},
                                          .redirectToAddress = "10.0.0.9",
                                          .redirectToPorts = {"80", "8080"}});
        auto unknownUser = passTcp();
        unknownUser->user = "501";
        // The address is cleared before the table is set because the two are alternatives: the
        // source is either an address or a table.
        unknownUser->sourceAddress.reset();
        unknownUser->sourceTable = allGroups()[1]->tableName;

        struct Case {
            const char *name;
            TRVRule::Ptr rule;
            RuleType type;
            RuleEditorType editor;
            // Held as std::function because some checks capture menus and queue3 by reference and
            // others capture nothing; plain lambdas of different types could not share one array.
            std::function<void(const RuleEditorViewState &)> check;
        };
        const Case cases[] = {
            {"pass tcp S/SA keep state", passTcp(), RuleType::filtering, RuleEditorType::customContainer,
             [&](const RuleEditorViewState &s) {
                 QCOMPARE(s.actionTitles, QStringList({"Pass", "Block"}));
                 // Pass is at 0 and Block at 1, the same positions that setAction() takes in
                 // controlsChangeTheRule.
                 QCOMPARE(s.action.selected, std::optional<int>(0));
                 QCOMPARE(s.protocol.selected, std::optional<int>(int(kDefaultProtocols.indexOf("tcp"))));
                 QCOMPARE(s.flags.visible, std::optional<bool>(true));
                 // Flags S/SA sit at position 2 of the flags menu, and "keep state" at position 1
                 // of the states menu.
                 QCOMPARE(s.flags.selected, std::optional<int>(2));
                 QCOMPARE(s.states.visible, std::optional<bool>(true));
                 QCOMPARE(s.states.selected, std::optional<int>(1));
                 QCOMPARE(s.source.kind.selected, std::optional<int>(0));
                 QCOMPARE(s.source.address.visible, std::optional<bool>(false));
                 QCOMPARE(s.source.notVisible, std::optional<bool>(false));
                 QCOMPARE(s.destination.kind.selected, std::optional<int>(2));
                 QCOMPARE(s.destination.address.text, std::optional<QString>("10.0.0.1"));
                 QCOMPARE(s.destination.portKind.selected, std::optional<int>(2));
                 QCOMPARE(s.destination.ports.text, std::optional<QString>("22"));
                 // The rule has no direction, which the menu shows as its third item, both
                 // directions. Writing that item back clears the direction, as the case "both
                 // directions" checks below.
                 QCOMPARE(s.direction.selected, std::optional<int>(2));
                 QVERIFY(s.quickAndLogVisible && s.user.enabled && s.flags.enabled && !s.redirectionVisible);
                 // The custom editor offers no service ports.
                 QCOMPARE(s.source.portKind.hiddenItems, QList<int>{1});
                 QCOMPARE(s.destination.portKind.hiddenItems, QList<int>{1});
                 QVERIFY(s.destination.portKind.enabled);
             }},
            {"block udp", block, RuleType::filtering, RuleEditorType::customContainer,
             [](const RuleEditorViewState &s) {
                 QCOMPARE(s.action.selected, std::optional<int>(1));
                 // A block rule has neither flags nor state, so both menus are hidden, while the
                 // port controls remain because udp has ports.
                 QCOMPARE(s.states.visible, std::optional<bool>(false));
                 QCOMPARE(s.flags.visible, std::optional<bool>(false));
                 QCOMPARE(s.source.portKind.visible, std::optional<bool>(true));
             }},
            {"dummynet queue 3", dummynet, RuleType::dummynet, RuleEditorType::customContainer,
             [&](const RuleEditorViewState &s) {
                 QCOMPARE(s.actionTitles, QStringList({"Dummynet", "NoDummynet"}));
                 QCOMPARE(s.dummynet.visible, std::optional<bool>(true));
                 QCOMPARE(s.dummynet.selected, std::optional<int>(queue3));
                 // Item 2 is "both directions" and item 0 of the protocols is "All Protocols".
                 // Neither is offered for a dummynet rule, which starts with a direction and a
                 // protocol set.
                 QCOMPARE(s.direction.hiddenItems, QList<int>{2});
                 QCOMPARE(s.protocol.hiddenItems, QList<int>{0});
                 QVERIFY(!s.quickAndLogVisible && !s.user.enabled && !s.flags.enabled);
                 QCOMPARE(s.args.visible, std::optional<bool>(false));
                 // A nation is found by its table.
                 QCOMPARE(s.source.kind.selected, std::optional<int>(1));
                 QCOMPARE(s.source.addressSets.selected,
                          std::optional<int>(indexOfTitle(menus.addressSets, allNations()[0]->name)));
             }},
            {"rdr", rdr, RuleType::rdr, RuleEditorType::customContainer,
             [](const RuleEditorViewState &s) {
                 // Only the first title is checked here, since the point of this case is the
                 // redirection part: its fields are shown, and quick and log are not.
                 QCOMPARE(s.actionTitles.first(), QString("Rdr"));
                 QCOMPARE(s.action.selected, std::optional<int>(0));
                 QVERIFY(s.action.enabled && s.redirectionVisible && !s.quickAndLogVisible);
                 QCOMPARE(s.redirectAddress, QString("10.0.0.9"));
                 QCOMPARE(s.redirectPorts, QString("80 8080"));
                 // Stored so; PF takes one port or range only.
                 QCOMPARE(s.problem, QString("A redirection goes to one port or to one range a:b."));
             }},
            {"user 501, a group", unknownUser, RuleType::filtering, RuleEditorType::customContainer,
             [&](const RuleEditorViewState &s) {
                 // Uid 501 has no account, so the state carries an extra entry for it. Without
                 // that entry the menu would have nothing to select and the rule's user would not
                 // be seen.
                 QVERIFY(s.insertedUser);
                 QCOMPARE(s.insertedUser->title, QString("UID 501"));
                 // Joins the menu's own entries with the extra one, which lands before the closing
                 // separator. In a menu of four entries the separator is at 3 and the user at 4 -
                 // 2 = 2.
                 const QList<MenuEntry> users = userMenuEntries(s, menus);
                 QCOMPARE(users.last().kind, MenuEntry::Kind::separator);
                 QCOMPARE(s.user.selected, std::optional<int>(int(users.size()) - 2));
                 QCOMPARE(users[*s.user.selected].value.toString(), QString("501"));
                 QCOMPARE(s.source.kind.selected, std::optional<int>(1));
                 // The rule holds the group's table name, yet the menu is searched by the group's
                 // name: the state has to map the one to the other.
                 QCOMPARE(s.source.addressSets.selected, std::optional<int>(indexOfTitle(menus.addressSets, "Home LAN")));
                 QCOMPARE(s.source.addressSets.visible, std::optional<bool>(true));
                 QCOMPARE(s.source.address.visible, std::optional<bool>(false));
             }},
            {"inbound editor", passTcp(), RuleType::filtering, RuleEditorType::inboundContainer,
             [](const RuleEditorViewState &s) {
                 // In the inbound editor the service fixes direction, protocol and destination
                 // ports, so these controls are locked. The same rule in the custom editor leaves
                 // the destination port kind enabled.
                 QVERIFY(!s.direction.enabled && !s.protocol.enabled && !s.destination.portKind.enabled);
                 // The port kind is the service, position 1, although the rule itself lists port
                 // 22. The ports stay visible, but there is no service to choose.
                 QCOMPARE(s.destination.portKind.selected, std::optional<int>(1));
                 QCOMPARE(s.destination.portServiceVisible, std::optional<bool>(false));
                 QCOMPARE(s.destination.ports.visible, std::optional<bool>(true));
                 // The service item is hidden for the source but must not be hidden for the
                 // destination, where it is the selected one.
                 QCOMPARE(s.source.portKind.hiddenItems, QList<int>{1});
                 QVERIFY(s.destination.portKind.hiddenItems.isEmpty());
             }},
        };
        // A failed QCOMPARE inside a check returns from that lambda alone, so the later cases
        // still run. The name printed first tells which case a failure belongs to.
        for (const Case &c : cases) {
            qInfo("case: %s", c.name);
            c.check(viewState(*c.rule, c.type, c.editor, menus));
        }
        // A user an account has is selected, nothing is inserted.
        auto account = std::make_shared<TRVSystemUser>();
        account->fullName = "Alice";
        account->posixID = 501;
        allSystemUsers() << account;
        // Taken again because the earlier snapshot was made before Alice had an account. With it,
        // uid 501 is matched to her entry, and the same rule needs no inserted user.
        const RuleEditorMenuContents withAlice = currentMenuContents();
        const RuleEditorViewState s = viewState(*unknownUser, RuleType::filtering, RuleEditorType::customContainer,
                                                withAlice);
        QVERIFY(!s.insertedUser);
        QCOMPARE(s.user.selected, std::optional<int>(indexOfTitle(withAlice.users, "Alice")));
        allSystemUsers().clear();
    }

    // Applies one edit to a fresh passTcp() rule per case and reads the rule back, with no
    // widgets. What is left unset in the result matters as much as what is set, as an edit may
    // have to clear fields that no longer fit.
    void controlsChangeTheRule()
    {
        // The values are wrapped as the menu entries hold them: a shared pointer to the model
        // object, from which the edit takes the number, table or ports it needs.
        const QVariant queue2 = QVariant::fromValue(allPipes()[0]->queues[0]);
        const QVariant pipe3 = QVariant::fromValue(allPipes()[0]);
        const QVariant nation = QVariant::fromValue(allNations()[0]);
        const QVariant web = QVariant::fromValue(allServices()[0]);
        const QList<TRVGroup::Ptr> none;
        const QList<TRVGroup::Ptr> onlyEveryone{allGroups()[0]};
        // These two groups are not put into the model's list. setAddressKind() is given its groups
        // as an argument, so its choice is tested apart from the fixture.
        auto lan = TRVGroup::make(firewallModel(), "lan", QStringList{"10.0.0.0/8"}, false, std::nullopt);
        auto wan = TRVGroup::make(firewallModel(), "wan", QStringList{"100.64.0.0/10"}, false, std::nullopt);
        const QList<TRVGroup::Ptr> three{allGroups()[0], lan, wan};
        using E = RuleEndpoint;
        struct Case {
            const char *name;
            std::function<bool(TRVRule &)> change;
            std::function<void(const TRVRule &)> check;
            // The expected return value of the edit. It is false where the input is refused or
            // empty, such as "80-90" as a port range. True does not promise a changed rule: the
            // unknown flags title "X/Y" returns true and leaves "S/SA".
            bool refreshes = true;
        };
        // Numbers passed to the edits are menu positions. A position past the end is accepted too:
        // setStates() with 7 gives "no state". Where a title is passed along, as in setFlags(), it
        // is the title "S/SAFR" that ends up in the rule.
        const Case cases[] = {
            {"block clears flags and state", [](TRVRule &r) { return RuleEdits::setAction(r, RuleType::filtering, 1); },
             [](const TRVRule &r) {
                 QCOMPARE(r.action, QString("block"));
                 QVERIFY(!r.flags && !r.stateful);
             }},
            {"pass keeps state", [](TRVRule &r) { return RuleEdits::setAction(r, RuleType::filtering, 0); },
             [](const TRVRule &r) { QCOMPARE(r.stateful, std::optional<QString>("keep state")); }},
            {"no dummynet", [](TRVRule &r) { return RuleEdits::setAction(r, RuleType::dummynet, 1); },
             [](const TRVRule &r) { QCOMPARE(r.action, QString("no dummynet")); }},
            {"icmp clears flags and ports", [](TRVRule &r) { return RuleEdits::setProtocol(r, 4, "icmp"); },
             [](const TRVRule &r) {
                 // Icmp knows neither ports nor TCP flags, so port 22 and S/SA from the starting
                 // rule must both go. Udp, in the next case, loses the flags but keeps port 22.
                 QCOMPARE(r.protocols, std::optional<QStringList>(QStringList{"icmp"}));
                 QVERIFY(!r.flags && !r.sourcePorts && !r.targetPorts);
             }},
            {"udp clears only flags", [](TRVRule &r) { return RuleEdits::setProtocol(r, 3, "udp"); },
             [](const TRVRule &r) {
                 QVERIFY(!r.flags);
                 QCOMPARE(r.targetPorts, std::optional<QStringList>(QStringList{"22"}));
             }},
            {"tcp and udp", [](TRVRule &r) { return RuleEdits::setProtocol(r, 1, "tcp and udp"); },
             [](const TRVRule &r) {
                 // One menu item stands for two protocols and is stored as a list of two. The
                 // flags stay because tcp is among them.
                 QCOMPARE(r.protocols, std::optional<QStringList>(QStringList({"tcp", "udp"})));
                 QCOMPARE(r.flags, std::optional<QString>("S/SA"));
             }},
            {"all protocols", [](TRVRule &r) { return RuleEdits::setProtocol(r, 0, "All Protocols"); },
             [](const TRVRule &r) { QVERIFY(!r.protocols && !r.flags); }},
            {"flags by title", [](TRVRule &r) { return RuleEdits::setFlags(r, 5, "S/SAFR"); },
             [](const TRVRule &r) { QCOMPARE(r.flags, std::optional<QString>("S/SAFR")); }},
            {"unknown flags title", [](TRVRule &r) { return RuleEdits::setFlags(r, 6, "X/Y"); },
             [](const TRVRule &r) { QCOMPARE(r.flags, std::optional<QString>("S/SA")); }},
            {"states past the end", [](TRVRule &r) { return RuleEdits::setStates(r, 7); },
             [](const TRVRule &r) { QCOMPARE(r.stateful, std::optional<QString>("no state")); }},
            {"both directions", [](TRVRule &r) { return RuleEdits::setDirection(r, 2); },
             [](const TRVRule &r) { QVERIFY(!r.direction); }},
            {"inet6", [](TRVRule &r) { return RuleEdits::setVersion(r, 2); },
             [](const TRVRule &r) { QCOMPARE(r.inet, std::optional<QString>("inet6")); }},
            {"address set, no groups", [&](TRVRule &r) { return RuleEdits::setAddressKind(r, E::source, 1, none); },
             [](const TRVRule &r) { QVERIFY(!r.sourceAddress && !r.sourceTable); }},
            {"address set, Everyone only",
             [&](TRVRule &r) { return RuleEdits::setAddressKind(r, E::source, 1, onlyEveryone); },
             [](const TRVRule &r) { QVERIFY(!r.sourceAddress && !r.sourceTable); }},
            {"address set, three groups",
             [&](TRVRule &r) { return RuleEdits::setAddressKind(r, E::destination, 1, three); },
             [](const TRVRule &r) {
                 // Everyone comes first in the list but is passed over, so "lan" is taken. This is
                 // also why a list holding Everyone alone gives the same result as an empty one:
                 // neither address nor table.
                 QCOMPARE(r.targetTable, std::optional<QString>("lan"));
                 QVERIFY(!r.targetAddress);
             }},
            {"any address clears the not", [](TRVRule &r) {
                 // Set beforehand so that the clearing can be seen. "Not any" would match nothing,
                 // so choosing any address has to drop the negation.
                 r.sourceNot = true;
                 return RuleEdits::setAddressKind(r, E::source, 0, {});
             },
             [](const TRVRule &r) {
                 QCOMPARE(r.sourceAddress, std::optional<QString>("any"));
                 QVERIFY(!r.sourceNot);
             }},
            {"typed address kind", [](TRVRule &r) { return RuleEdits::setAddressKind(r, E::destination, 2, {}); },
             [](const TRVRule &r) { QCOMPARE(r.targetAddress, std::optional<QString>("")); }},
            {"a nation's table", [&](TRVRule &r) { return RuleEdits::setAddressSet(r, E::source, nation); },
             [](const TRVRule &r) { QCOMPARE(r.sourceTable, std::optional<QString>(allNations()[0]->pfTableName())); }},
            {"a group's table, not its name",
             [&](TRVRule &r) { return RuleEdits::setAddressSet(r, E::source, addressSetEntries()[1].value); },
             [](const TRVRule &r) { QCOMPARE(r.sourceTable, std::optional<QString>(allGroups()[1]->tableName)); }},
            {"ports of a service", [&](TRVRule &r) { return RuleEdits::setPortService(r, E::source, web); },
             [](const TRVRule &r) { QCOMPARE(r.sourcePorts, std::optional<QStringList>(QStringList({"80", "443"}))); }},
            {"any port", [](TRVRule &r) { return RuleEdits::setPortKind(r, E::destination, 0); },
             [](const TRVRule &r) { QVERIFY(!r.targetPorts); }},
            {"listed ports", [](TRVRule &r) { return RuleEdits::setPortKind(r, E::source, 2); },
             [](const TRVRule &r) { QCOMPARE(r.sourcePorts, std::optional<QStringList>(QStringList())); }},
            {"a queue gives its pipe", [&](TRVRule &r) { return RuleEdits::setDummynet(r, queue2); },
             [](const TRVRule &r) {
                 // The user picks queue 2 and the edit fills in pipe 3 as its parent, so the rule
                 // names both.
                 QCOMPARE(r.queue, QString("2"));
                 QCOMPARE(r.pipe, QString("3"));
             }},
            {"a pipe clears the queue", [&](TRVRule &r) {
                 // A queue is set first to show that choosing the pipe itself removes it;
                 // otherwise the rule would still point at queue 2.
                 r.queue = "2";
                 return RuleEdits::setDummynet(r, pipe3);
             },
             [](const TRVRule &r) {
                 QCOMPARE(r.queue, QString());
                 QCOMPARE(r.pipe, QString("3"));
             }},
            {"a redirection port range", [](TRVRule &r) { return RuleEdits::setRdrPorts(r, " 8080:8090 "); },
             [](const TRVRule &r) { QCOMPARE(r.redirectToPorts, QStringList({"8080:8090"})); }},
            {"two redirection ports", [](TRVRule &r) { return RuleEdits::setRdrPorts(r, "80  8080 "); },
             [](const TRVRule &r) { QVERIFY(r.redirectToPorts.isEmpty()); }, false},
            {"a redirection range PF does not read", [](TRVRule &r) { return RuleEdits::setRdrPorts(r, "80-90"); },
             [](const TRVRule &r) { QVERIFY(r.redirectToPorts.isEmpty()); }, false},
            {"all local users", [](TRVRule &r) {
                 // Starts from a rule with a user, since an unset one would pass without the edit
                 // doing anything. The empty QVariant is the value that stands for "all local
                 // users".
                 r.user = "0";
                 return RuleEdits::setUser(r, QVariant());
             },
             [](const TRVRule &r) { QVERIFY(!r.user); }},
            {"typed user", [](TRVRule &r) { return RuleEdits::setUserUID(r, "501"); },
             [](const TRVRule &r) { QCOMPARE(r.user, std::optional<QString>("501")); }},
            {"empty user field", [](TRVRule &r) { return RuleEdits::setUserUID(r, ""); },
             [](const TRVRule &r) { QVERIFY(!r.user); }, false},
            {"a line break in an address", [](TRVRule &r) { return RuleEdits::setAddress(r, E::destination, "any\npass all"); },
             [](const TRVRule &r) { QCOMPARE(r.targetAddress, std::optional<QString>("10.0.0.1")); }, false},
            {"a line break in the arguments", [](TRVRule &r) { return RuleEdits::setArgs(r, "label x\rblock"); },
             [](const TRVRule &r) { QVERIFY(!r.args); }, false},
        };
        for (const Case &c : cases) {
            qInfo("case: %s", c.name);
            // A new rule for each case keeps the cases independent of their order. The edit must
            // run before the check, and its return value is compared in between.
            auto rule = passTcp();
            QCOMPARE(c.change(*rule), c.refreshes);
            c.check(*rule);
        }
    }

    // The real controls of an editor window, driven as a user would.
    void widgetsOffscreen()
    {
        auto custom = TRVCustomContainer::make(0);
        // No rule is passed, so the editor makes a new one. It reaches the container only when it
        // is added, which happens near the end of this test.
        auto window = openRuleEditor(RuleEditorKind::customFiltering, custom);
        auto view = window->view();
        QVERIFY(view);
        // Waits until the window is on screen, because isVisible() is false for a child as long as
        // its window is not shown.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(view->source.portKind->isVisible());
        // Kept so that the change of protocol can be shown to redraw the preview and not just
        // alter the rule.
        const QString before = view->preview->attributedText().text;

        // A protocol without ports hides the port controls.
        MenuButton *protocol = view->popup_protocol;
        const int icmp = int(kDefaultProtocols.indexOf("icmp"));
        // Triggers the menu's own action, which takes the same path as a click on the item. Rule,
        // button text, port controls and preview must then follow.
        protocol->item(icmp)->trigger();
        QCOMPARE(view->rule()->protocols, std::optional<QStringList>(QStringList{"icmp"}));
        QCOMPARE(protocol->text(), QString("icmp"));
        QVERIFY(!view->source.portKind->isVisible() && !view->destination.portKind->isVisible());
        QVERIFY(view->preview->attributedText().text != before);
        QVERIFY(view->preview->attributedText().text.contains("proto icmp"));

        // A uid typed into the user menu's field.
        QMenu *users = view->popup_user->menu();
        // popup() returns at once, whereas exec() would block until the menu closed and the keys
        // below could not be sent.
        users->popup(view->popup_user->mapToGlobal(QPoint(0, view->popup_user->height())));
        QVERIFY(QTest::qWaitFor([&] { return users->isVisible(); }, 5000));
        QTest::keyClicks(view->field_customuser, "501");
        QTest::keyClick(view->field_customuser, Qt::Key_Return);
        QCOMPARE(view->rule()->user, std::optional<QString>("501"));
        // Return in the field has to close the menu as well. The button then shows the inserted
        // "UID 501" entry, and the field is emptied for the next use.
        QVERIFY(QTest::qWaitFor([&] { return !users->isVisible(); }, 5000));
        QCOMPARE(view->popup_user->text(), QString("UID 501"));
        QVERIFY(view->field_customuser->text().isEmpty());

        // A custom protocol: refused as typed with a blank, else stored in lower case.
        view->field_customproto->setText("my proto");
        QTest::keyClick(view->field_customproto, Qt::Key_Return);
        // Still icmp from the step above: a refused name leaves the rule alone, and the style
        // sheet set on the field marks the refusal.
        QCOMPARE(view->rule()->protocols, std::optional<QStringList>(QStringList{"icmp"}));
        QVERIFY(!view->field_customproto->styleSheet().isEmpty());
        view->field_customproto->setText("OSPF");
        QTest::keyClick(view->field_customproto, Qt::Key_Return);
        QCOMPARE(view->rule()->protocols, std::optional<QStringList>(QStringList{"ospf"}));
        // The name joins the shared protocol list once, which is what lets the protocol button
        // show it as a selected item.
        QCOMPARE(ruleProtocols().count("ospf"), 1);
        QVERIFY(view->preview->attributedText().text.contains("proto ospf"));
        QCOMPARE(protocol->text(), QString("ospf"));

        // The address-set kind takes the first group the menu offers; the
        // menu is rebuilt when it opens.
        QTest::keyClick(view->source.kind, Qt::Key_Down);
        // One key press moves the kind from any to address set, and the edit picks "Home LAN",
        // since Everyone at position 0 is not offered.
        QCOMPARE(view->rule()->sourceTable, std::optional<QString>(allGroups()[1]->tableName));
        QVERIFY(view->source.groups->isVisible() && !view->source.address->isVisible());
        QCOMPARE(view->source.groups->currentText(), QString("Home LAN"));
        allGroups() << TRVGroup::make(firewallModel(), "dmz", QStringList{"172.16.0.0/12"}, false, std::nullopt);
        // The model has the new group but the closed menu does not know it yet. Opening it
        // rebuilds the entries, and the selected group must survive that although positions may
        // have moved.
        QCOMPARE(view->source.groups->findText("dmz"), -1);
        view->source.groups->showPopup();
        QVERIFY(view->source.groups->findText("dmz") > 0);
        QCOMPARE(view->source.groups->currentText(), QString("Home LAN"));
        view->source.groups->hidePopup();

        // Typed address: the field shows and what is typed goes in on Return
        // (which then adds the rule, below).
        QTest::keyClick(view->destination.kind, Qt::Key_Down);
        // Two presses go from kind 0 over 1 to 2. The kind in between sets a table for a moment,
        // which the typed address must replace.
        QTest::keyClick(view->destination.kind, Qt::Key_Down);
        QVERIFY(view->destination.address->isVisible());
        QTest::keyClicks(view->destination.address, "10.9.9.9");
        QTest::keyClick(view->destination.address, Qt::Key_Return);
        QCOMPARE(view->rule()->targetAddress, std::optional<QString>("10.9.9.9"));

        // Every one-word field refuses control characters as they are typed or pasted.
        for (QLineEdit *field : {view->source.address, view->destination.address, view->txt_args,
                                 view->field_customuser, view->txt_rdrAddress, view->txt_rdrPorts}) {
            QVERIFY(field->validator());
            // The text a paste could bring in. Invalid, unlike Intermediate, makes a QLineEdit
            // refuse the edit at once, so the second line never gets into the field or the rule.
            QString text = "10.0.0.1\npass all";
            int pos = 0;
            QCOMPARE(field->validator()->validate(text, pos), QValidator::Invalid);
        }
        // Return in the field pressed the window's default, "Add Rule": the
        // rule reached the container with the address typed.
        QCOMPARE(custom->rules.size(), 1);
        QCOMPARE(custom->rules.first()->targetAddress, std::optional<QString>("10.9.9.9"));
    }

    // Opens the editor on a rule that is already in its container. Both hold the same object, so
    // edits take effect at once: there is nothing to add, and the add and edit buttons are hidden.
    void existingRuleChangesInPlace()
    {
        auto custom = TRVCustomContainer::make(0);
        auto rule = passTcp();
        custom->rules = {rule};
        auto view = openRuleEditor(RuleEditorKind::customFiltering, custom, rule)->view();
        QVERIFY(view->mainButton->isHidden() && view->editButton->isHidden());
        // isHidden() is asked here, not isVisible(), because it tells what the editor decided for
        // the control without waiting for the window to be exposed.
        QVERIFY(!view->popup_states->isHidden());
        QTest::keyClick(view->popup_action, Qt::Key_Down);
        QCOMPARE(rule->action, QString("block"));
        QVERIFY(!rule->flags && !rule->stateful);
        // The text shows that nothing is left of "flags S/SA" and "keep state", while protocol,
        // address and port are untouched.
        QCOMPARE(rule->pfText(), QString("block proto tcp from any to 10.0.0.1 port {22}"));
        QVERIFY(view->popup_states->isHidden());
        // The keyboard passes over the hidden service-ports item.
        QVERIFY(view->source.portKind->isItemHidden(1));
        QTest::keyClick(view->source.portKind, Qt::Key_Down);
        // An empty list, not an unset one: "listed ports" is chosen but none is typed yet, while
        // an unset value would mean any port.
        QCOMPARE(rule->sourcePorts, std::optional<QStringList>(QStringList()));
        // One press goes from 0 to 2, as item 1 is hidden.
        QCOMPARE(view->source.portKind->currentIndex(), 2);
        QVERIFY(!view->source.portService->isHidden());
        // Still one rule: the edits changed it where it stands and appended no copy.
        QCOMPARE(custom->rules.size(), 1);
    }

    // The same facts as the "inbound editor" case, read from the real widgets of a new rule. The
    // destination shows the ports of the container's service, and the user can change neither them
    // nor protocol nor direction.
    void inboundDestinationPortsAreTheService()
    {
        auto container = TRVInboundContainer::make(allServices()[0]);
        auto view = openRuleEditor(RuleEditorKind::inbound, container)->view();
        QCOMPARE(view->destination.portKind->currentIndex(), 1);
        QVERIFY(!view->destination.portKind->isEnabled());
        QVERIFY(view->destination.portService->isHidden());
        QCOMPARE(view->destination.ports->text(), QString("80 443"));
        QVERIFY(!view->popup_protocol->isEnabled() && !view->popup_direction->isEnabled());
        QVERIFY(view->source.portKind->isItemHidden(1));
    }
};

TARVO_TEST_PROGRAM(RuleEditorControlsTest)
{
    // Widgets need a QApplication, so it is made first and, by reverse order of destruction, goes
    // last. qExec() returns 0 when no test failed, which becomes the program's exit code.
    QApplication app(argc, argv);
    TestRoot root;
    RuleEditorControlsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RuleEditorControlsTest.moc"
