// The shape of the generated ruleset under the conditions that change it.
#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/tests/RulesetTestSupport.h"

#include "configurator/engine/apply/TRVRulesLogic.h"
#include "model/ListLineParser.h"
#include "platform/foundation/SysPath.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Renders small configurations and checks the resulting PF lines, anchor contents, tables and
// warnings as text. The tests fill one shared model through accessors such as prefNATLan() and
// allNATContainers(); loops that build a new set of base rules for each case call clearModel()
// first. mainLines() and anchorLines() render afresh on each call, so a changed preference shows
// at once. mainLines() sees only the top level of the tree, so rules inside an anchor have to be
// asked for by file name. anchorLines() keeps a missing anchor (nullopt) apart from an anchor
// without rules (an empty list), and several tests rest on that difference.
class RulesetShape : public RulesetModel {
protected:
    // pf.conf's lines.
    QStringList mainLines()
    {
        QStringList lines;
        const auto root = rulesLogic().renderTree();
        // Without a tree the result is an empty list, so a later contains() is false and indexOf()
        // gives -1 instead of the test crashing.
        if (root)
            for (const auto &child : root->rules)
                lines << child->string.text;
        return lines;
    }
    // The lines of one anchor file, or nullopt when the ruleset has none.
    std::optional<QStringList> anchorLines(const QString &filename)
    {
        const auto root = rulesLogic().renderTree();
        for (const auto &child : root->rules) {
            // The bare file name is compared, such as tarvo.nat, not the full /etc/tarvo path that
            // the load line shows.
            if (child->isAnchor && child->filename == filename) {
                QStringList lines;
                for (const auto &rule : child->rules)
                    lines << rule->string.text;
                return lines;
            }
        }
        return std::nullopt;
    }
    QString tables() { return TRVRulesLogic::tablesText(); }
};

TEST_F(RulesetShape, TheRootNodeDescribesTheMainFile)
{
    addBaseRules({}, {}, {});
    const auto root = rulesLogic().renderTree();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->filename, "pf.conf");
    EXPECT_EQ(root->info, "Main PF configuration file /etc/tarvo/pf.conf");
    EXPECT_EQ(root->image, "NSComputer");
    EXPECT_EQ(root->string.text, "PF Root");
    // Counted from the end because the number of entries in front depends on the base rules. The
    // outbound and custom entries follow the inbound anchor, so a new entry behind it shifts this
    // index.
    const auto inbound = root->rules[root->rules.size() - 5];
    EXPECT_TRUE(inbound->isAnchor);
    EXPECT_EQ(inbound->info, "Tarvo Inbound Rules Anchor");
    // Index 1, since the default inbound policy line stands at index 0.
    EXPECT_EQ(inbound->rules[1]->info, "Block connections from <bruteforce> pf table");
}

TEST_F(RulesetShape, OnlyTheExactLoopbackRuleMovesBehindTheRedirections)
{
    const struct {
        QString rule;
        // True when the rule leaves its place among the base rules and turns up, with "no state"
        // added, right behind the load line of tarvo.rdr. The second case already has that final
        // text and still stays put, so only the position tells the two outcomes apart.
        bool moved;
    } cases[] = {{"pass quick on lo0", true}, {"pass quick on lo0 no state", false}, {"pass quick on lo0 all", false}};
    for (const auto &c : cases) {
        clearModel();
        auto rule = TRVRule::makeFilteringRule({});
        // A manual rule is written from its own string, which lets the test feed exact spellings.
        // "pass quick on lo0 all" means the same to PF as the first case, yet the comparison is by
        // text and leaves it in place.
        rule->type = RuleType::manual;
        rule->string = c.rule;
        addBaseRules({rule}, {}, {});
        const QStringList lines = mainLines();
        const qsizetype rdrLoad = lines.indexOf("load anchor 'tarvo.rdr' from '/etc/tarvo/tarvo.rdr'");
        // Index 1 is where the first base rule lands, behind one leading line; -1 means the
        // original text is gone from the main file.
        EXPECT_EQ(lines.indexOf(c.rule), c.moved ? -1 : 1) << c.rule.toStdString();
        EXPECT_EQ(lines.value(rdrLoad + 1) == "pass quick on lo0 no state", c.moved) << c.rule.toStdString();
    }
}

TEST_F(RulesetShape, MissingBaseRuleContainersLeaveTheirLinesOut)
{
    for (int count = 0; count < 3; ++count) {
        clearModel();
        addBaseRules({TRVRule::makeOptionRule(TargetAnchor::root, "block-policy drop", true)},
                     {TRVRule::makeOptionRule(TargetAnchor::root, "skip on lo0", true)}, {});
        // addBaseRules() makes three containers, and they are cut from the back. With count 1 only
        // the first is left, so the block-policy line is still in pf.conf while the skip line,
        // held by the second, is missing from tarvo.options.
        while (allBaseRuleContainers().size() > count)
            allBaseRuleContainers().removeLast();
        const QStringList lines = mainLines();
        EXPECT_EQ(lines.contains("set block-policy drop"), count >= 1);
        // The options anchor is dereferenced even for count 0: it has to exist without any base
        // rule container.
        EXPECT_EQ(anchorLines("tarvo.options")->contains("set skip on lo0"), count >= 2);
        EXPECT_TRUE(lines.contains("load anchor 'tarvo.custom' from '/etc/tarvo/tarvo.custom'"));
    }
}

TEST_F(RulesetShape, NatLinesFollowTheNatSettings)
{
    addBaseRules({}, {}, {});
    prefNATWan() = {"en0"};
    prefNATLan() = {"en1"};
    prefNATClampMSS() = 1400;
    auto conf = std::make_shared<TRVNATContainer>();
    conf->isNATConf = true;

    prefNATEnable() = false;
    // buildRules() works from the preferences as they are at this moment and the container keeps
    // the result, so the rules are built again below once NAT is switched on.
    conf->rules = conf->buildRules(firewallModel());
    allNATContainers() = {conf};
    EXPECT_FALSE(mainLines().contains("scrub on en0 all max-mss 1400"));
    // With NAT off the anchors must be missing altogether, not merely empty.
    EXPECT_FALSE(anchorLines("tarvo.nat"));
    EXPECT_FALSE(anchorLines("tarvo.natclients"));

    prefNATEnable() = true;
    conf->rules = conf->buildRules(firewallModel());
    // The clamp comes at index 1, ahead of the other generated lines, as PF wants scrub rules
    // before translation and filter rules.
    EXPECT_EQ(mainLines().indexOf("scrub on en0 all max-mss 1400"), 1);

    // No NAT configuration: the anchor is there, empty, and nothing fails.
    allNATContainers().clear();
    EXPECT_FALSE(mainLines().contains("scrub on en0 all max-mss 1400"));
    // An optional without a value does not equal an empty list, so this also proves that the
    // anchor exists.
    EXPECT_EQ(anchorLines("tarvo.nat"), QStringList());
    EXPECT_EQ(anchorLines("tarvo.natclients"), QStringList({"table <NatLanInterfaces> { en1 } persist"}));

    // Empty LAN interfaces: no clamp, but the NAT anchor stays.
    allNATContainers() = {conf};
    // The container's rules are left as built with en1. The clamp line still goes away, which
    // shows that rendering itself looks at the LAN list.
    prefNATLan() = {};
    const QStringList lines = mainLines();
    EXPECT_FALSE(lines.contains("scrub on en0 all max-mss 1400"));
    EXPECT_TRUE(lines.contains("nat-anchor 'tarvo.nat'"));
    // An empty list leaves two spaces between the braces, one from each side of the text around
    // the entries.
    EXPECT_EQ(anchorLines("tarvo.natclients")->value(0), "table <NatLanInterfaces> {  } persist");
}

TEST_F(RulesetShape, LazyNatInterfacesAreWrittenAsTheirAddresses)
{
    addBaseRules({}, {}, {});
    prefNATEnable() = true;
    prefNATLan() = {"lo0", "vlan-absent-9"};
    prefNATLazyInterfaces() = true;
    // An interface without an address adds nothing rather than a blank.
    EXPECT_EQ(anchorLines("tarvo.natclients")->value(0), "table <NatLanInterfaces> { 127.0.0.1 } persist");
    prefNATLazyInterfaces() = false;
    // Now the interface name is written instead of its address, and the absent interface is
    // dropped here as well.
    EXPECT_EQ(anchorLines("tarvo.natclients")->value(0), "table <NatLanInterfaces> { lo0 } persist");
}

TEST_F(RulesetShape, ServerFirewallAnchorNeedsBothFiles)
{
    addBaseRules({}, {}, {});
    QTemporaryDir root;
    const QByteArray oldRoot = qgetenv("TARVO_ROOT");
    // Set before the sysPath() calls below, so that the files are made in the private root and the
    // rendering looks for them there.
    qputenv("TARVO_ROOT", root.path().toUtf8());
    const QString anchorFile = sysPath("/etc/pf.anchors/com.apple.server-firewall");
    const QString defaultFile = sysPath("/Library/Server/Firewall/Anchors/default_anchor.txt");
    QDir().mkpath(QFileInfo(anchorFile).path());
    QDir().mkpath(QFileInfo(defaultFile).path());
    // An empty file is enough, since only its presence counts. The temporary QFile creates it and
    // closes it at the end of the statement.
    QFile(anchorFile).open(QIODevice::WriteOnly);
    EXPECT_FALSE(mainLines().contains("anchor 'com.apple.server-firewall/*'"));
    QFile(defaultFile).open(QIODevice::WriteOnly);
    const QStringList lines = mainLines();
    const qsizetype at = lines.indexOf("anchor 'com.apple.server-firewall/*'");
    ASSERT_GT(at, 0);
    // The load line names the real system path, without the private root, because it is meant for
    // pfctl.
    EXPECT_EQ(lines[at + 1], "load anchor 'com.apple.server-firewall' from '/etc/pf.anchors/com.apple.server-firewall'");
    EXPECT_EQ(lines[at + 2], "anchor 'tarvo.options' label \"Options Rules\"");
    // No file is written for it.
    const auto files = TRVRulesLogic::filesForTree(*rulesLogic().renderTree());
    EXPECT_FALSE(files.contains("/etc/tarvo/com.apple.server-firewall"));
    // This key would appear if an anchor with an empty file name were written out like the others.
    EXPECT_FALSE(files.contains("/etc/tarvo/"));
    if (oldRoot.isNull())
        qunsetenv("TARVO_ROOT");
    else
        qputenv("TARVO_ROOT", oldRoot);
}

TEST_F(RulesetShape, AppleAnchorLinesLeaveOnlyTheSecondContainer)
{
    const auto apple = [] {
        return TRVRule::makeAnchorRule(TargetAnchor::baserules, "com.apple/*", AnchorKind::anchor, true, std::nullopt);
    };
    addBaseRules({}, {apple()}, {apple()});
    // Both containers hold the same line, so the whole list is compared: exactly one copy belongs
    // in the options anchor, and the other is expected in pf.conf just behind that anchor's load
    // line.
    EXPECT_EQ(anchorLines("tarvo.options"), QStringList({"anchor 'com.apple/*'"}));
    const QStringList lines = mainLines();
    EXPECT_EQ(lines.value(lines.indexOf("load anchor 'tarvo.options' from '/etc/tarvo/tarvo.options'") + 1),
              "anchor 'com.apple/*'");
}

TEST_F(RulesetShape, ListsThatCannotFillATableAreLeftOut)
{
    addBaseRules({}, {}, {});
    list(TRVList::RemoteURL, TRVList::BlockAll, "Downloaded", "downloaded", {});
    list(TRVList::RunTime, TRVList::BlockAll, "New List", "newlist", {"10.0.0.1"});
    list(TRVList::LocalFile, TRVList::UserDefined, "Nothing", "nothing", {"10.0.0.2"});
    list(TRVList::RunTime, TRVList::BlockAll, "Filled later", "later", {});
    // Being empty does not decide it: "newlist" has an address and is dropped, while "later" has
    // none and stays, because a run-time table can be filled after loading. A kept block list
    // gives two lines, one for each direction.
    EXPECT_EQ(anchorLines("tarvo.blocklists"), QStringList({"block in quick from <later>", "block out quick to <later>"}));
    EXPECT_EQ(anchorLines("tarvo.passlists"), QStringList());
}

TEST_F(RulesetShape, MainListsTakeTheirNewTableNames)
{
    addBaseRules({}, {}, {});
    const auto pass = list(TRVList::MainPassList, 0, {}, {}, {"10.0.0.1"});
    pass->tableName = "_whitelist";
    const auto block = list(TRVList::MainBlockList, 0, {}, {}, {});
    block->tableName = "_blacklist";
    // This call also writes the new names back into the lists, so the two checks below hold only
    // after it has run.
    EXPECT_EQ(tables(), "table <_passlist> { 10.0.0.1 } persist\ntable <_blocklist> {  } persist\n");
    EXPECT_EQ(pass->tableName, "_passlist");
    EXPECT_EQ(block->tableName, "_blocklist");
}

TEST_F(RulesetShape, LongTableEntriesAreWrittenWhole)
{
    // Entries longer than the text reserved for them at first.
    QStringList addresses;
    // Starting at 0x1000 keeps the counter at four hex digits, from 1000 to 1027. All 40 entries
    // are thus 38 characters long, about 1,600 characters with the separators.
    for (int i = 0; i < 40; ++i)
        addresses << QStringLiteral("2001:db8:1234:5678:9abc:def0:%1:abcd").arg(i + 0x1000, 0, 16);
    group("v6", addresses);
    EXPECT_EQ(tables(), "table <v6> { " + addresses.join(", ") + " } persist\n");
}

// A list read from a file keeps its read entries apart from those typed
// after them: the table holds both, in order, each as pfctl reads it.
TEST_F(RulesetShape, ReadAndTypedListEntriesShareOneTable)
{
    const auto l = list(TRVList::RunTime, TRVList::BlockAll, "Mixed", "mixed", {});
    l->addresses = parseListText(u"192.0.2.1\n10.1.2.3/8\n010.1.2.0/24\n2001:db8::/32\n").entries;
    ASSERT_EQ(l->addresses.readCount(), 4);
    l->addresses.append(TVAddress::make("198.51.100.7"));
    // The hex digits fill the address from the left: c0, a8 and 01 are 192, 168 and 1, and the
    // missing last byte becomes 0.
    l->addresses.append(TVAddress::make("0xc0a801/24"));
    EXPECT_EQ(tables(), "table <mixed> { 192.0.2.1, 10.1.2.3/8, 10.1.2.0/24, 2001:db8::/32, 198.51.100.7, "
                        "192.168.1.0/24 } persist\n");
}

TEST_F(RulesetShape, ANationIsTabledOnceWhoeverNamesIt)
{
    addBaseRules({}, {}, {});
    const auto nation = TRVNation::make("nl", {"192.0.2.0/24"});
    allNations() = {nation};
    auto inbound = std::make_shared<TRVInboundContainer>();
    inbound->policy = InboundPolicy::passListed;
    inbound->addressesContainers = {nation};
    allInboundContainers() = {inbound};
    const auto blocked = list(TRVList::MainBlockList, 0, {}, {}, {});
    // The same nation object is reached through the inbound container and through the block list,
    // which must still define its table only once.
    blocked->listedContainers = {nation};
    group("twins", {});
    group("twins", {"10.0.0.1"});
    // Every group has a table of its own.
    EXPECT_EQ(tables(), "table <twins> {  } persist\ntable <twins-2> { 10.0.0.1 } persist\n"
                        "table <_blocklist> {  } persist\ntable <_Netherlands> { 192.0.2.0/24 } persist\n");
}

TEST_F(RulesetShape, RulesetLinesFollowEachLoadLineWithItsAnchor)
{
    addBaseRules({}, {}, {});
    // Unlike mainLines(), this is the flat form, with an anchor's rules placed directly after its
    // load line. The bandwidth and outbound anchors hold one rule each here, so the next top-level
    // line follows two places after the load.
    const QStringList lines = rulesLogic().rulesetLines();
    const qsizetype bw = lines.indexOf("load anchor 'tarvo.bw' from '/etc/tarvo/tarvo.bw'");
    ASSERT_GT(bw, 0);
    EXPECT_EQ(lines[bw + 1], "no dummynet on lo0");
    EXPECT_EQ(lines[bw + 2], "rdr-anchor 'tarvo.rdr'");
    EXPECT_FALSE(lines.contains("nat-anchor 'tarvo.nat'"));
    const qsizetype out = lines.indexOf("load anchor 'tarvo.outbound' from '/etc/tarvo/tarvo.outbound'");
    EXPECT_EQ(lines.value(out + 1), "pass out proto {tcp, udp} flags any");
    EXPECT_EQ(lines.value(out + 2), "anchor 'tarvo.custom' label \"Custom\"");
    // The custom anchor has no rules in this model, so its load line ends the list.
    EXPECT_EQ(lines.last(), "load anchor 'tarvo.custom' from '/etc/tarvo/tarvo.custom'");
}

TEST_F(RulesetShape, DefaultPolicyLinesFollowThePreferences)
{
    addBaseRules({}, {}, {});
    const struct {
        // For both policies 0 passes and 1 blocks. In the second case, passing only SYN packets
        // needs a block line in front: PF takes the last matching rule, so what the S/SA rule
        // misses stays blocked. In the third, the SYN setting has no effect because outbound is
        // blocked anyway. In the fourth, dropping the protocol limit changes the main line but not
        // the dynamic ports rule.
        qlonglong in, inLog, out, outLog, onlySyn, allProtocols, dynamic;
        QStringList inbound, outbound;
    } cases[] = {
        {0, 1, 0, 0, 0, 0, 0, {"pass in log (user) proto {tcp, udp}"}, {"pass out proto {tcp, udp} flags any"}},
        {1, 0, 0, 1, 1, 1, 0, {"block in proto {tcp, udp}"}, {"block out log (user)", "pass out log (user) flags S/SA"}},
        {1, 0, 1, 0, 1, 0, 0, {"block in proto {tcp, udp}"}, {"block out proto {tcp, udp}"}},
        {1, 0, 0, 0, 0, 1, 1, {"block in proto {tcp, udp}"},
         {"pass out flags any", "pass out quick proto {tcp, udp} from any to any port {49152:65535} flags any"}},
    };
    for (const auto &c : cases) {
        prefMainInboundPolicy() = c.in;
        prefMainInboundPolicyLogging() = c.inLog;
        prefMainOutboundPolicy() = c.out;
        prefMainOutboundPolicyLogging() = c.outLog;
        prefMainOutboundOnlySyn() = c.onlySyn;
        prefMainOutboundAllProtocols() = c.allProtocols;
        prefMainOutboundPassDynamic() = c.dynamic;
        // Only the leading lines are compared, as further rules such as the bruteforce block
        // follow them; the outbound anchor is compared whole.
        EXPECT_EQ(anchorLines("tarvo.inbound")->first(c.inbound.size()), c.inbound);
        EXPECT_EQ(*anchorLines("tarvo.outbound"), c.outbound);
    }
}

// A knock sequence that cannot be walked as stored lets nobody in, and the
// hidden services' ports stay blocked whatever is wrong; the warnings say
// what.
TEST_F(RulesetShape, FaultyKnockSettingsKeepTheHiddenServicesClosed)
{
    addBaseRules({}, {}, {});
    // A usable code for contrast: a step is a port letter followed by a knock count, and three
    // ports are given. Even so, no anchor appears until there is a hidden service.
    portKnockingAccessCode() = {{"ports", {"1111", "2222", "3333"}}, {"sequence", {"A2", "B3"}}};
    EXPECT_FALSE(anchorLines("tarvo.knocking")) << "no hidden services";
    allHiddenContainers() = {TRVInboundContainer::makeHidden(service("ssh", {"22"}))};
    EXPECT_TRUE(anchorLines("tarvo.knocking"));

    const QString finalBlock = QStringLiteral("block in proto {tcp,udp} from any to any port {22}");
    const struct {
        const char *what;
        AccessCode code;
        // How many knock ports still get a block line of their own. A bad sequence leaves all
        // three; "22 22" is no port number, so two remain; without the ports key there are none.
        int knockPortBlocks;
    } faulty[] = {
        {"one step", {{"ports", {"1111", "2222", "3333"}}, {"sequence", {"A2"}}}, 3},
        {"no digit", {{"ports", {"1111", "2222", "3333"}}, {"sequence", {"A2", "Bx", "C1"}}}, 3},
        {"empty step", {{"ports", {"1111", "2222", "3333"}}, {"sequence", {"A2", "", "C1"}}}, 3},
        {"count 0", {{"ports", {"1111", "2222", "3333"}}, {"sequence", {"A0", "C1"}}}, 3},
        {"unknown port letter", {{"ports", {"1111", "2222", "3333"}}, {"sequence", {"D2", "C1"}}}, 3},
        {"two ports", {{"ports", {"1111", "2222"}}, {"sequence", {"A2", "B1"}}}, 2},
        {"port text", {{"ports", {"1111", "22 22", "3333"}}, {"sequence", {"A2", "B1"}}}, 2},
        {"no ports key", {{"sequence", {"A2", "B1"}}}, 0},
    };
    for (const auto &c : faulty) {
        SCOPED_TRACE(c.what);
        portKnockingAccessCode() = c.code;
        QStringList warnings;
        rulesLogic().renderTree(&warnings);
        EXPECT_FALSE(warnings.isEmpty());
        const std::optional<QStringList> lines = anchorLines("tarvo.knocking");
        ASSERT_TRUE(lines);
        // The block has to come last, because in PF the last matching rule decides when no quick
        // rule has matched.
        EXPECT_EQ(lines->last(), finalBlock);
        // Entry into this table is what a completed knock earns, so no rule may add to it while
        // the settings are faulty.
        EXPECT_FALSE(lines->join('\n').contains("overload <authorized_ips>")) << lines->join('\n').toStdString();
        // The pattern wants plain "proto tcp" and a bare number, which keeps the final block with
        // its braces out of the count.
        EXPECT_EQ(lines->filter(QRegularExpression("^block in proto tcp from any to any port \\d+$")).size(),
                  c.knockPortBlocks);
        EXPECT_FALSE(lines->join(QLatin1Char(10)).contains("port {}")) << "an empty port list";
    }

    // Hidden services without a port have nothing to hide; "port {}" would
    // make pfctl refuse the ruleset.
    portKnockingAccessCode() = {{"ports", {"1111", "2222", "3333"}}, {"sequence", {"A2", "B3"}}};
    // A hidden container made without a service has no ports. The code set above is valid again,
    // so the single warning below can only be about the ports.
    allHiddenContainers() = {TRVInboundContainer::makeHidden(nullptr)};
    QStringList warnings;
    rulesLogic().renderTree(&warnings);
    EXPECT_FALSE(anchorLines("tarvo.knocking"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("the hidden services have no ports"));
}

// A listed group or nation the file names but the configuration lacks
// stays in the list and is named in the apply's answer.
TEST_F(RulesetShape, AMainListNamesWhatItCannotFind)
{
    addBaseRules({}, {}, {});
    const auto blocked = list(TRVList::MainBlockList, 0, {}, {}, {});
    blocked->listedContainers = {group("office", {"10.0.0.1"})};
    // The entries stay as stored dictionaries; a group is identified by its name, a nation by its
    // ISO code, and the warnings below quote those values.
    blocked->unresolvedListedContainers = {QVariantMap{{"tarvoClassName", "TRVGroup"}, {"name", "gone"}},
                                           QVariantMap{{"tarvoClassName", "TRVNation"}, {"_NATION_ISO_CODE_", "zz"}}};
    QStringList warnings;
    rulesLogic().renderTree(&warnings);
    ASSERT_EQ(warnings.size(), 2) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].startsWith("Main Block List: the listed group \"gone\" cannot be found"));
    EXPECT_TRUE(warnings[1].startsWith("Main Block List: the listed nation \"zz\" cannot be found"));
    EXPECT_TRUE(anchorLines("tarvo.blocklists")->join('\n').contains("<office>"));
    // One found group plus two unresolved entries make three, so saving the configuration after a
    // render does not lose the references that could not be found.
    EXPECT_EQ(blocked->toDictionary().value("listedContainers").toList().size(), 3);
}

} // namespace
