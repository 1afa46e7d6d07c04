/*
 * Turns the firewall model into a PF ruleset in two stages: a tree of lines and anchors, then the
 * text of the files. In the first stage one method per section appends to a shared root list, and
 * the order of those calls is the order of the main file. The second stage writes the root lines
 * to pf.conf and the children of named anchors to their own files, and adds the tables and
 * dummynet files. Both stages report to the same list of warnings. Rules and tables are written
 * apart, so the tests that leave a list out must agree in both.
 */
#include "RulesetRenderer.h"

#include "BuiltInDefaults.h"
#include "GeneratedTables.h"
#include "KnockSequence.h"
#include "NameValidators.h"
#include "PFTableEntry.h"
#include "model/RuleWriteProblems.h"
#include "TRVBaseRuleContainer.h"
#include "TRVCustomContainer.h"
#include "TRVGroup.h"
#include "TRVInboundContainer.h"
#include "TRVList.h"
#include "TRVNATContainer.h"
#include "TRVNation.h"
#include "TRVOutboundContainer.h"
#include "TRVPipe.h"
#include "TRVUtils.h"
#include "TVAddress.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QVarLengthArray>
#include <algorithm>
#include <syslog.h>

namespace {

using Item = TRVOverviewItem;
using Items = QList<TRVOverviewItem::Ptr>;

// What the generator had to leave out so that PF can load the rest; the
// apply shows it, the system log keeps it.
void addWarning(QStringList *warnings, const QString &text)
{
    // The text is logged whether or not the caller passed a list, so a null list loses nothing but
    // the display.
    systemLogf(LOG_WARNING, "Ruleset: %s", qPrintable(text));
    if (warnings)
        warnings->append(text);
}

QString loadLine(const QString &anchor)
{
    // The directory is followed directly by the anchor name, so workingDirectory has to end with a
    // slash. Both values go into one arg call, which keeps a "%1" inside one of them from being
    // replaced again.
    return QStringLiteral("load anchor '%1' from '%2%1'").arg(anchor, workingDirectory);
}

QList<TRVNation::Ptr> referencedNationSet(const FirewallModel &m);

// The entries the tables file loads: every group's, every list's that can
// fill a table, every referenced nation's.
qsizetype tablesFileEntries(const FirewallModel &m)
{
    // This counts what renderTables is about to write, so a list with a validation problem counts
    // as nothing here too. Entries left out later as unreadable are still counted, which makes the
    // result an upper bound for the file.
    qsizetype entries = 0;
    for (const TRVGroup::Ptr &group : m.groups)
        entries += group ? group->addresses.size() : 0;
    for (const TRVList::Ptr &list : m.lists)
        entries += list && list->validationProblem(m).isEmpty() ? list->addresses.size() : 0;
    for (const TRVNation::Ptr &nation : referencedNationSet(m))
        entries += nation->nationAddresses.size();
    return entries;
}

void addRule(Items &list, const TRVRule::Ptr &rule)
{
    list.append(Item::ruleItem(rule->string, rule->comment));
}

void addRules(Items &list, const TRVRuleList &rules)
{
    for (const TRVRule::Ptr &rule : rules)
        addRule(list, rule);
}

// A custom container's rules; one PF would refuse is left out with a
// warning, so that it never breaks the whole ruleset. It stays stored.
void addWritableRules(Items &list, const TRVRuleList &rules, const QString &container, QStringList *warnings)
{
    // Used for dummynet and redirection containers, the two kinds ruleWriteProblem can object to.
    // The check runs at each rendering, so a rule that is completed later appears without further
    // steps.
    for (const TRVRule::Ptr &rule : rules) {
        if (const QString problem = ruleWriteProblem(*rule); !problem.isEmpty()) {
            addWarning(warnings, QStringLiteral("%1: the rule \"%2\" is left out. %3").arg(container, rule->string, problem));
            continue;
        }
        addRule(list, rule);
    }
}

void addRulesWithInfo(Items &list, const TRVRuleList &rules, const QString &info)
{
    // The given text stands in for the rule's own comment, so a line shows which container it came
    // from.
    for (const TRVRule::Ptr &rule : rules)
        list.append(Item::ruleItem(rule->string, info));
}

// A declaration line ("<keyword> '<anchor>'", labelled when a label is
// given) followed by the anchor node that loads its file.
void addAnchor(Items &root, const QString &keyword, const QString &anchor, const QString &label, const Items &children,
               const QString &info)
{
    QString declaration = keyword + QStringLiteral(" '") + anchor + QLatin1Char('\'');
    if (!label.isEmpty())
        declaration += QStringLiteral(" label \"") + label + QLatin1Char('"');
    root.append(Item::ruleItem(declaration, QString()));
    // Both lines are written even when there are no children. renderRulesetFiles then makes an
    // empty file for the anchor, so the load line still finds one.
    root.append(Item::anchorItem(loadLine(anchor), children, info, anchor));
}

TRVRule::Ptr listRule(bool block, bool out, const QString &table, bool log, const QString &comment)
{
    TRVRule::FilteringFields f;
    f.targetAnchor = block ? TargetAnchor::blacklist : TargetAnchor::whitelist;
    f.action = block ? RuleAction::block : RuleAction::pass;
    f.direction = out;
    f.log = log;
    // With quick the first match decides, so the default policies and later rules no longer count
    // for a listed address.
    f.quick = true;
    // The table holds the remote side: it is the source of an inbound connection and the target of
    // an outbound one.
    if (out)
        f.match.targetTable = table;
    else
        f.match.sourceTable = table;
    f.comment = comment;
    return TRVRule::makeFilteringRule(f);
}

// Builds the policy rules of the inbound and outbound anchors. They pass false for quick, and
// since PF lets the last matching rule win, later rules can override them. Empty protocols or
// flags leave that clause unset.
TRVRule::Ptr defaultRule(TargetAnchor anchor, RuleAction action, bool out, bool log, bool quick,
                         std::optional<QStringList> protocols, std::optional<FlagsOption> flags,
                         const QString &comment)
{
    TRVRule::FilteringFields f;
    f.targetAnchor = anchor;
    f.action = action;
    f.direction = out;
    f.log = log;
    f.quick = quick;
    f.match.protocols = std::move(protocols);
    f.flags = flags;
    f.comment = comment;
    return TRVRule::makeFilteringRule(f);
}

const QStringList kTcpUdp{QStringLiteral("tcp"), QStringLiteral("udp")};

// One rendering: the model, what the machine says, and the base-rule
// containers as the ruleset uses them.
class Renderer {
public:
    Renderer(const FirewallModel &model, const RulesetSystem &system, QStringList *warnings)
        : m(model), prefs(model.preferences), system(system), warnings(warnings)
    {
    }

    TRVOverviewItem::Ptr tree();

private:
    std::shared_ptr<TRVBaseRuleContainer> baseRules(qsizetype position) const;
    std::shared_ptr<TRVNATContainer> natConfiguration() const;
    void customOptionLines(Items &root) const;
    bool baseOptionLines(Items &root) const;
    void clampLine(Items &root) const;
    void bandwidthAnchor(Items &root) const;
    void redirectionAnchor(Items &root) const;
    void natAnchor(Items &root) const;
    void listAnchors(Items &root) const;
    void serverFirewallLines(Items &root) const;
    void optionsAnchor(Items &root) const;
    void inboundAnchor(Items &root) const;
    void outboundAnchor(Items &root) const;
    void customAnchor(Items &root) const;
    void natClientsAnchor(Items &root) const;
    void knockingAnchor(Items &root) const;
    QStringList hiddenServicePorts() const;

    // References, not copies: the model and the system record must outlive the renderer, and prefs
    // points into the model. renderRulesetTree uses the renderer as a temporary, which keeps to
    // this.
    const FirewallModel &m;
    const FirewallPreferences &prefs;
    const RulesetSystem &system;
    QStringList *warnings;
};

// The base-rule container at a position; the build leaves its lines out
// (with a log line) when a damaged configuration lacks it.
std::shared_ptr<TRVBaseRuleContainer> Renderer::baseRules(qsizetype position) const
{
    const auto &list = m.baseRuleContainers;
    if (position < list.size() && list[position])
        return list[position];
    systemLogf(LOG_WARNING, "Ruleset: base rule container %lld is missing, its rules are left out",
               static_cast<long long>(position));
    return nullptr;
}

std::shared_ptr<TRVNATContainer> Renderer::natConfiguration() const
{
    // The first container alone is the NAT configuration. The result is null for an empty list and
    // also for a null first element, so callers test it.
    return m.natContainers.isEmpty() ? nullptr : m.natContainers[0];
}

void Renderer::customOptionLines(Items &root) const
{
    for (const auto &container : m.customContainers)
        if (container && container->subtype() == CustomRuleSubtype::option)
            addRulesWithInfo(root, container->rules, QStringLiteral("Custom option rule"));
}

// The options of the first base-rule container; the exact loopback pass
// rule is held back for behind the redirections (answered true).
bool Renderer::baseOptionLines(Items &root) const
{
    bool passLoopback = false;
    if (const auto options = baseRules(0)) {
        for (const TRVRule::Ptr &rule : options->rules) {
            // The whole text must match; a loopback rule written in another way stays among the
            // options. tree() writes a "no state" version of this rule after the redirection
            // anchor.
            if (rule->string == QLatin1String("pass quick on lo0")) {
                passLoopback = true;
                continue;
            }
            root.append(Item::ruleItem(rule->string, options->name));
        }
    }
    return passLoopback;
}

void Renderer::clampLine(Items &root) const
{
    // Clamping needs NAT switched on, a WAN and at least one LAN interface, and the option itself.
    if (!prefs.natEnable || prefs.natWan.isEmpty() || prefs.natLan.isEmpty() || !prefs.natClampMSS)
        return;
    const auto conf = natConfiguration();
    if (!conf) {
        systemLogf(LOG_WARNING, "Ruleset: no NAT configuration, the clamp rule is left out");
        return;
    }
    // The rules of the NAT container are divided by type: the first scrub rule goes here into the
    // main file, nat rules go to natAnchor and filtering rules to natClientsAnchor.
    for (const TRVRule::Ptr &rule : conf->rules) {
        if (rule->type == RuleType::scrub) {
            root.append(Item::ruleItem(rule->string, QStringLiteral("Clamp Max Segment Size")));
            break;
        }
    }
}

void Renderer::bandwidthAnchor(Items &root) const
{
    Items bw;
    bw.append(Item::ruleItem(QStringLiteral("no dummynet on lo0"), QStringLiteral("Ignore loopback interface")));
    for (const auto &container : m.inboundContainers)
        if (container)
            addRules(bw, container->makeDummynetRules(m.pipes));
    for (const auto &container : m.outboundContainers)
        if (container)
            addRules(bw, container->makeDummynetRules(m.pipes));
    // Custom rules are entered by hand and may be unfinished, so they go through the check; the
    // ones above are made by their containers from the current pipes.
    for (const auto &container : m.customContainers)
        if (container && container->subtype() == CustomRuleSubtype::dummynet)
            addWritableRules(bw, container->rules, container->name, warnings);
    addAnchor(root, QStringLiteral("dummynet-anchor"), AnchorFile::bandwidth, QStringLiteral("Dummynet"), bw,
              QStringLiteral("Dummynet Rules Anchor"));
}

void Renderer::redirectionAnchor(Items &root) const
{
    Items rdr;
    for (const auto &container : m.customContainers)
        if (container && container->subtype() == CustomRuleSubtype::redirection)
            addWritableRules(rdr, container->rules, container->name, warnings);
    addAnchor(root, QStringLiteral("rdr-anchor"), AnchorFile::redirection, QString(), rdr,
              QStringLiteral("Redirection Rules Anchor"));
}

void Renderer::natAnchor(Items &root) const
{
    Items nat;
    if (const auto conf = natConfiguration()) {
        for (const TRVRule::Ptr &rule : conf->rules)
            if (rule->type == RuleType::nat)
                addRule(nat, rule);
    } else {
        // The anchor is still declared below, so a missing configuration costs its rules but not
        // the structure of the file.
        systemLogf(LOG_WARNING, "Ruleset: no NAT configuration, the NAT anchor is empty");
    }
    addAnchor(root, QStringLiteral("nat-anchor"), AnchorFile::nat, QString(), nat, QStringLiteral("NAT Rules Anchor"));
}

void Renderer::listAnchors(Items &root) const
{
    // One walk over the lists fills both anchors. The pass anchor is added first and its rules are
    // quick, so an address in both a pass list and a block list is let through.
    Items pass, block;
    for (const TRVList::Ptr &list : m.lists) {
        if (!list)
            continue;
        const bool mainBlock = list->type == TRVList::MainBlockList;
        if (mainBlock || list->type == TRVList::MainPassList) {
            Items &into = mainBlock ? block : pass;
            // The main lists use fixed names and not list->tableName. They are the names
            // currentListTableName maps the older ones to, so rule and table line agree for a
            // model that still holds "_blacklist" or "_whitelist".
            const QString table = mainBlock ? QStringLiteral("_blocklist") : QStringLiteral("_passlist");
            const QString verb = mainBlock ? QStringLiteral("Block") : QStringLiteral("Pass");
            const QString listName = mainBlock ? QStringLiteral("Main Block List") : QStringLiteral("Main Pass List");
            // The pass list's inbound comment carries its stray ")" as the
            // configurator has always shown it.
            const QString inTail = mainBlock ? QStringLiteral(" IP addresses") : QStringLiteral(" IP addresses)");
            addRule(into, listRule(mainBlock, false, table, list->log,
                                   verb + " inbound connections from " + listName + inTail));
            addRule(into, listRule(mainBlock, true, table, list->log,
                                   verb + " outbound connections to " + listName + " IP addresses"));
            // A listed group or nation keeps its own table and gets its own pair of rules, so its
            // addresses need not be copied into the table of the main list.
            for (const TRVAddressesContainer::Ptr &entry : list->listedContainers) {
                if (!entry)
                    continue;
                const QString kind = entry->isNation ? QStringLiteral("nation") : QStringLiteral("group");
                addRule(into, listRule(mainBlock, false, entry->tableName, list->log,
                                       verb + " inbound connections from " + listName + " " + kind + " " + entry->name));
                addRule(into, listRule(mainBlock, true, entry->tableName, list->log,
                                       verb + " outbound connections to " + listName + " " + kind + " " + entry->name));
            }
            for (const QVariantMap &reference : list->unresolvedListedContainers) {
                // The ISO code is used when the reference has no "name" key; a name that is
                // present but empty is shown as it is.
                const QString named = reference.value(QStringLiteral("name"),
                                                      reference.value(QStringLiteral("_NATION_ISO_CODE_")))
                                          .toString();
                addWarning(warnings, QStringLiteral("%1: the listed %2 \"%3\" cannot be found; its addresses are not "
                                                    "in the list's rules. The reference is kept.")
                                         .arg(listName,
                                              reference.value(QStringLiteral("tarvoClassName")) == QStringLiteral("TRVNation")
                                                  ? QStringLiteral("nation")
                                                  : QStringLiteral("group"),
                                              named));
            }
            // The main lists end here: their policy and validation are not looked at, and their
            // rules are written even when the list has no addresses.
            continue;
        }
        // renderTables leaves out a list by the same test. Change both together, or a rule will
        // name a table that the tables file does not define.
        if (!list->validationProblem(m).isEmpty())
            continue;
        // An empty list gets no rules, except one of type RunTime. Its table line is written in
        // either case.
        if (list->addresses.isEmpty() && list->type != TRVList::RunTime)
            continue;
        if (list->policy == TRVList::PassAll) {
            addRule(pass, listRule(false, false, list->tableName, list->log,
                                   "Pass inbound connections from custom white list " + list->name));
            addRule(pass, listRule(false, true, list->tableName, list->log,
                                   "Pass outbound connections to custom white list " + list->name));
        } else if (list->policy == TRVList::BlockAll) {
            addRule(block, listRule(true, false, list->tableName, list->log,
                                    "Block inbound connections from custom black list " + list->name));
            addRule(block, listRule(true, true, list->tableName, list->log,
                                    "Block outbound connections to custom black list " + list->name));
        }
    }
    addAnchor(root, QStringLiteral("anchor"), AnchorFile::passLists, QStringLiteral("Pass Lists"), pass,
              QStringLiteral("Pass Lists Anchor"));
    addAnchor(root, QStringLiteral("anchor"), AnchorFile::blockLists, QStringLiteral("Block Lists"), block,
              QStringLiteral("Block Lists Anchor"));
}

void Renderer::serverFirewallLines(Items &root) const
{
    if (!system.serverFirewallPresent)
        return;
    root.append(Item::ruleItem(QStringLiteral("anchor 'com.apple.server-firewall/*'"), QString()));
    // The last argument is empty, so this node has no filename and renderRulesetFiles makes no
    // file for it: the rules come from the system's own file.
    root.append(Item::anchorItem(
        QStringLiteral("load anchor 'com.apple.server-firewall' from '/etc/pf.anchors/com.apple.server-firewall'"), {},
        QStringLiteral("Apple Server.app anchor"), QString()));
}

// The options anchor from the second and third base-rule containers; the
// system's own anchor lines of the third stay in the main file, right
// after the options anchor.
void Renderer::optionsAnchor(Items &root) const
{
    Items options, appleLines;
    // Position 0 was used up by baseOptionLines. A container that is missing costs its own lines
    // and leaves the other one's in place.
    if (const auto first = baseRules(1))
        addRulesWithInfo(options, first->rules, first->name);
    if (const auto second = baseRules(2)) {
        for (const TRVRule::Ptr &rule : second->rules) {
            // The slash and the closing quote are part of the prefixes, so a longer name such as
            // 'com.apple.server-firewall' does not count as the system's own anchor.
            const bool apple = rule->string.startsWith(QLatin1String("anchor 'com.apple/"))
                || rule->string.startsWith(QLatin1String("load anchor 'com.apple'"));
            (apple ? appleLines : options).append(Item::ruleItem(rule->string, second->name));
        }
    }
    addAnchor(root, QStringLiteral("anchor"), AnchorFile::options, QStringLiteral("Options Rules"), options,
              QStringLiteral("Options Rules Anchor"));
    root.append(appleLines);
}

void Renderer::inboundAnchor(Items &root) const
{
    Items children;
    // Just the value 1 blocks; another stored value, even an unknown one, passes.
    const RuleAction action = prefs.mainInboundPolicy == 1 ? RuleAction::block : RuleAction::pass;
    addRule(children, defaultRule(TargetAnchor::inbound, action, false, prefs.mainInboundPolicyLogging == 1, false,
                                  kTcpUdp, std::nullopt, QStringLiteral("Default Inbound policy rule")));
    TRVRule::FilteringFields f;
    f.targetAnchor = TargetAnchor::inbound;
    f.action = RuleAction::block;
    f.direction = false;
    // Being quick and ahead of the containers' rules, this block cannot be undone by a service
    // rule below. An address in a pass list has already been let through by the earlier list
    // anchor.
    f.quick = true;
    f.match.sourceTable = kBruteforceTableName;
    f.comment = QStringLiteral("Block connections from <%1> pf table").arg(kBruteforceTableName);
    addRule(children, TRVRule::makeFilteringRule(f));
    for (const auto &container : m.inboundContainers)
        if (container)
            addRules(children, container->rules);
    addAnchor(root, QStringLiteral("anchor"), AnchorFile::inbound, QStringLiteral("Inbound"), children,
              QStringLiteral("Tarvo Inbound Rules Anchor"));
}

void Renderer::outboundAnchor(Items &root) const
{
    Items children;
    const bool block = prefs.mainOutboundPolicy == 1;
    const bool onlySyn = prefs.mainOutboundOnlySyn == 1;
    const bool log = prefs.mainOutboundPolicyLogging == 1;
    // No protocols means that the rule has no protocol clause and covers all of them, not just TCP
    // and UDP.
    const std::optional<QStringList> protocols =
        prefs.mainOutboundAllProtocols == 1 ? std::nullopt : std::optional<QStringList>(kTcpUdp);
    const QString comment = QStringLiteral("Default Outbound policy rule");
    // A pass policy for SYN packets alone needs two rules. This block matches everything the
    // policy covers, then the pass rule with S/SA overrides it for new TCP connections, because
    // the last match wins. A packet that belongs to no state and opens no connection stays
    // blocked.
    if (!block && onlySyn)
        addRule(children, defaultRule(TargetAnchor::outbound, RuleAction::block, true, log, false, protocols,
                                      std::nullopt, comment));
    std::optional<FlagsOption> flags;
    // A block policy leaves the flags unset, so the rule has no flags clause.
    if (!block)
        flags = onlySyn ? FlagsOption::sSA : FlagsOption::any;
    addRule(children, defaultRule(TargetAnchor::outbound, block ? RuleAction::block : RuleAction::pass, true, log,
                                  false, protocols, flags, comment));
    // This rule and the LAN rule below are quick and stand before the containers' rules, so what
    // they match is settled before a container can block it.
    if (prefs.mainOutboundPassDynamic == 1) {
        TRVRule::FilteringFields f;
        f.targetAnchor = TargetAnchor::outbound;
        f.direction = true;
        f.quick = true;
        f.match.protocols = kTcpUdp;
        f.match.sourceAddress = QStringLiteral("any");
        f.match.targetAddress = QStringLiteral("any");
        f.match.targetPorts = QStringList{QStringLiteral("49152:65535")};
        f.flags = FlagsOption::any;
        f.comment = QStringLiteral("Always pass dynamic ports");
        addRule(children, TRVRule::makeFilteringRule(f));
    }
    if (prefs.mainOutboundPassLAN == 1) {
        TRVRule::FilteringFields f;
        f.targetAnchor = TargetAnchor::outbound;
        f.direction = true;
        f.quick = true;
        f.match.sourceAddress = QStringLiteral("any");
        f.match.targetTable = kAllLocalNetsGroupName;
        f.flags = FlagsOption::any;
        f.comment = QStringLiteral("Always pass LAN");
        addRule(children, TRVRule::makeFilteringRule(f));
    }
    for (const auto &container : m.outboundContainers)
        if (container)
            addRules(children, container->rules);
    addAnchor(root, QStringLiteral("anchor"), AnchorFile::outbound, QStringLiteral("Outbound"), children,
              QStringLiteral("Tarvo Outbound Rules Anchor"));
}

void Renderer::customAnchor(Items &root) const
{
    // These rules come after the inbound and outbound anchors, so one that is not quick still
    // overrides an earlier match that was not quick either. They are not screened, because
    // ruleWriteProblem has no objection to filtering rules.
    Items custom;
    for (const auto &container : m.customContainers)
        if (container && container->subtype() == CustomRuleSubtype::filtering)
            addRules(custom, container->rules);
    addAnchor(root, QStringLiteral("anchor"), AnchorFile::custom, QStringLiteral("Custom"), custom,
              QStringLiteral("Custom Rules Anchor"));
}

void Renderer::natClientsAnchor(Items &root) const
{
    QStringList entries;
    for (const QString &name : prefs.natLan) {
        // An interface goes in by name unless lazy interfaces are on or it is a vlan; then its
        // present IPv4 address is written. With the option off, en1 and vlan0 give "en1" and the
        // address of vlan0. An address written this way stays as it is until the next rendering.
        if (!prefs.natLazyInterfaces && !name.startsWith(QStringLiteral("vlan"))) {
            entries << name;
            continue;
        }
        // An interface without an IPv4 address gives nothing to put in the
        // table; an empty entry would only be a stray blank.
        const QString address = system.interfaceAddress ? system.interfaceAddress(name) : QString();
        if (address.isEmpty())
            systemLogf(LOG_WARNING, "Ruleset: NAT LAN interface %s has no IPv4 address", qPrintable(name));
        else
            entries << address;
    }
    Items children;
    // The line is written even without entries; persist keeps the empty table in place, so rules
    // that name it still load.
    children.append(Item::ruleItem(QStringLiteral("table <%1> { %2 } persist").arg(kNatLanInterfacesTableName, entries.join(' ')),
                                   QStringLiteral("NAT LAN interfaces")));
    // All NAT containers are read here, while the nat and scrub rules come from the first one
    // alone.
    for (const auto &container : m.natContainers) {
        if (!container)
            continue;
        for (const TRVRule::Ptr &rule : container->rules)
            if (rule->type == RuleType::filtering)
                addRule(children, rule);
    }
    addAnchor(root, QStringLiteral("anchor"), AnchorFile::natClients, QStringLiteral("NAT Clients"), children,
              QStringLiteral("NAT Clients Rules Anchor"));
}

// The ports of the hidden services that PF can take; the others are named
// in `warnings` and left out.
QStringList Renderer::hiddenServicePorts() const
{
    QStringList ports;
    for (const auto &container : m.hiddenContainers) {
        if (!container || !container->service)
            continue;
        for (const QString &port : container->service->ports) {
            // Stored files may hold a port as it was typed ("+22", "022").
            if (const std::optional<QString> plain = plainPortText(port))
                ports << *plain;
            else
                addWarning(warnings, QStringLiteral("Port knocking: the port \"%1\" of the hidden service %2 is not a "
                                                    "port or port range and was left out")
                                         .arg(port, container->service->name));
        }
    }
    // Two services may share a port. Duplicates are removed after plainPortText, so spellings it
    // brings to the same text count as one.
    ports.removeDuplicates();
    return ports;
}

// The knocking anchor, or nothing when no hidden service has a port. Whatever
// is wrong with the knock settings, the hidden services' ports (and the knock
// ports that are ports) stay blocked: a step that cannot be written is left
// out, and a sequence that lost a step, or cannot be built at all, lets
// nobody in.
void Renderer::knockingAnchor(Items &root) const
{
    // No hidden container is an ordinary setup and gives no warning; hidden containers without a
    // usable port do give one, just below.
    if (m.hiddenContainers.isEmpty())
        return;
    const QStringList hidden = hiddenServicePorts();
    if (hidden.isEmpty()) {
        addWarning(warnings, QStringLiteral("Port knocking: the hidden services have no ports, so there is nothing to "
                                            "hide; the knocking rules are left out"));
        return;
    }
    const AccessCode &code = prefs.portKnockingAccessCode;
    // Three ports belong to the knock; further stored ones are ignored, and mid copes with a
    // shorter list.
    const QStringList stored = code.value(QStringLiteral("ports")).mid(0, 3);
    QStringList ports;
    for (const QString &port : stored)
        if (isKnockPortNumber(port))
            ports << port;
    // With two usable ports, for example, both are kept and stay blocked below, but no step is
    // written, because the letters of the sequence need all three.
    const bool knockPortsUsable = ports.size() == 3;
    if (!knockPortsUsable)
        addWarning(warnings, QStringLiteral("Port knocking: three knock ports are needed (%1 stored: %2); nobody can "
                                            "knock, the hidden services stay closed")
                                 .arg(stored.size())
                                 .arg(stored.join(' ')));
    const QStringList sequence = code.value(QStringLiteral("sequence"));
    // This is the stored length and is not lowered when a step turns out unreadable. The loop
    // below relies on that to keep a damaged sequence from being completed.
    const qsizetype stepCount = sequence.size();
    // A single step would be first and last at once, and the closing rule would then read from
    // step table 0, which is not declared.
    if (stepCount < 2)
        addWarning(warnings, QStringLiteral("Port knocking: a knock sequence needs at least two steps; nobody can "
                                            "knock, the hidden services stay closed"));
    const bool stepsWritten = knockPortsUsable && stepCount >= 2;
    const QString knockList = ports.join(' ');
    const QString hiddenList = hidden.join(' ');
    const QString logAuthorized = prefs.portKnockingLogAuthorized ? QStringLiteral("log ") : QString();
    const QString logBlocked = prefs.portKnockingLogBlocked ? QStringLiteral("log ") : QString();
    const QString logHidden = prefs.portKnockingLogHidden ? QStringLiteral("log ") : QString();

    Items c;
    // A sequence of n steps needs n - 1 tables, since the last step fills the table of authorized
    // clients. Three steps use tables 1 and 2.
    if (stepsWritten)
        for (qsizetype i = 1; i < stepCount; ++i)
            c.append(Item::ruleItem(QStringLiteral("table <%1> {} persist").arg(knockStepTableName(i)), "Define port knocking table"));
    // These two are declared even when no step can be written, because the pass and block rules
    // below name them.
    c.append(Item::ruleItem(QStringLiteral("table <%1> {} persist").arg(kKnockAuthorizedTableName), "Authorized clients table"));
    c.append(Item::ruleItem(QStringLiteral("table <%1> {} persist").arg(kKnockBlockedTableName), "Banned clients table"));
    // A brace list of nothing would make pfctl refuse the whole ruleset.
    QStringList lists;
    if (!ports.isEmpty())
        lists << knockList;
    // The hidden list cannot be empty here, since the method has returned in that case. The knock
    // ports and the hidden ports get separate rules.
    lists << hiddenList;
    // The pass rules stand before the ban and both are quick, so a client found in both tables is
    // let in.
    for (const QString &list : lists)
        c.append(Item::ruleItem("pass in quick " + logAuthorized + "proto {tcp,udp} from <" + kKnockAuthorizedTableName + "> to any port {" + list
                                    + "} flags S/SA keep state",
                                "Pass authorized clients"));
    for (const QString &list : lists)
        c.append(Item::ruleItem("block in quick " + logBlocked + "proto {tcp,udp} from <" + kKnockBlockedTableName + "> to any port {" + list + "}",
                                "Block banned clients"));
    // Not quick on purpose of the steps below: they match later and override this block for a
    // source that is at the right stage. Other TCP connections to a knock port stay blocked.
    for (const QString &port : ports)
        c.append(Item::ruleItem("block in proto tcp from any to any port " + port, QString()));

    // Counts the steps written so far, not the position in the sequence. If one of four steps is
    // unreadable, k takes the values 1, 2 and 3 and the closing branch for 4 is not reached.
    qsizetype k = 1;
    for (const QString &step : stepsWritten ? sequence : QStringList()) {
        const KnockStep parsed = parseKnockStep(step, ports);
        if (parsed.count == 0) {
            // The step is left out and the ones after it move up, so the
            // last step is never reached: nobody is let in.
            addWarning(warnings, QStringLiteral("Port knocking: the knock step \"%1\" is not a port letter A, B or C "
                                                "and a count from 1 to 9 and was left out; nobody can complete the "
                                                "sequence, the hidden services stay closed")
                                     .arg(step));
            continue;
        }
        const QString p = parsed.port;
        // PF moves a source to the overload table when it exceeds max-src-conn, so a step is
        // completed by one connection more than the limit. For a count of 3 the limit is 2 and the
        // third connection completes the step.
        const QString max = QString::number(parsed.count - 1);
        // On overload PF also drops the states of that source, including those made by other
        // rules, so the connections of a finished step do not linger.
        const QString tail = QStringLiteral(" flush global)");
        // For three steps the path is: step 1 fills table 1, step 2 takes sources from table 1 and
        // fills table 2, step 3 takes sources from table 2 and fills the authorized table.
        if (k == stepCount) {
            c.append(Item::ruleItem(QStringLiteral("pass in inet proto tcp from <%1> to any port ").arg(knockStepTableName(stepCount - 1)) + p
                                        + " synproxy state (max-src-conn " + max + ", overload <" + kKnockAuthorizedTableName + ">" + tail,
                                    "End port knocking sequence"));
        } else if (k == 1) {
            // The first step is open to sources that are not yet in table 1. Once there, a source
            // no longer matches this rule but the next one.
            c.append(Item::ruleItem("pass in inet proto tcp from ! <" + knockStepTableName(1) + "> to any port " + p
                                        + " synproxy state (max-src-conn " + max + ", overload <" + knockStepTableName(1) + ">" + tail,
                                    "Start port knocking sequence"));
            // A source that has finished the first step and goes on knocking at the same port is
            // banned when it exceeds one connection.
            c.append(Item::ruleItem("pass in inet proto tcp from <" + knockStepTableName(1) + "> to any port " + p
                                        + " synproxy state (max-src-conn 1, overload <" + kKnockBlockedTableName + ">" + tail,
                                    QString()));
        } else {
            c.append(Item::ruleItem(QStringLiteral("pass in inet proto tcp from <%1> to any port ").arg(knockStepTableName(k - 1)) + p
                                        + " synproxy state (max-src-conn " + max
                                        + QStringLiteral(", overload <%1>").arg(knockStepTableName(k)) + tail,
                                    QString()));
            // Must follow the rule above. A source that has finished this step is still in the
            // previous table too, so both rules match it, and the later one has to win for the
            // extra knocks to lead to a ban.
            c.append(Item::ruleItem(QStringLiteral("pass in inet proto tcp from <%1> to any port ").arg(knockStepTableName(k)) + p
                                        + " synproxy state (max-src-conn 1, overload <" + kKnockBlockedTableName + ">" + tail,
                                    QString()));
        }
        ++k;
    }
    // Last in the last anchor that tree() adds, so it overrides earlier passes that were not
    // quick, custom rules among them. Authorized clients have left through the quick pass above.
    c.append(Item::ruleItem("block in " + logHidden + "proto {tcp,udp} from any to any port {" + hiddenList + "}",
                            "Block access to hidden services from unauthorized clients"));
    addAnchor(root, QStringLiteral("anchor"), AnchorFile::knocking, QStringLiteral("Hidden Services"), c,
              QStringLiteral("Hidden Services Rules Anchor"));
}

TRVOverviewItem::Ptr Renderer::tree()
{
    // The calls below follow the order of pf.conf. PF reads rules from top to bottom, so moving a
    // call changes which rule decides.
    Items root;
    customOptionLines(root);
    // The limit has to be known before the tables are written, so it comes from a count over the
    // model and not from the finished file.
    root.append(Item::ruleItem(QStringLiteral("set limit table-entries %1").arg(tableEntriesLimit(tablesFileEntries(m))),
                               QStringLiteral("Max number of records in all PF tables")));
    const bool passLoopback = baseOptionLines(root);
    clampLine(root);
    bandwidthAnchor(root);
    redirectionAnchor(root);
    if (passLoopback)
        root.append(Item::ruleItem(QStringLiteral("pass quick on lo0 no state"),
                                   QStringLiteral("Always pass loopback interface")));
    // With NAT off, neither the translation anchor nor the client anchor is declared, and no file
    // is made for them.
    if (prefs.natEnable)
        natAnchor(root);
    listAnchors(root);
    serverFirewallLines(root);
    optionsAnchor(root);
    inboundAnchor(root);
    outboundAnchor(root);
    customAnchor(root);
    if (prefs.natEnable)
        natClientsAnchor(root);
    knockingAnchor(root);

    // The top node stands for pf.conf itself; renderRulesetFiles takes its children and writes
    // that file under its fixed name.
    auto top = Item::anchorItem(QStringLiteral("PF Root"), root,
                                QStringLiteral("Main PF configuration file ") + workingDirectory + "pf.conf",
                                QStringLiteral("pf.conf"));
    top->image = QStringLiteral("NSComputer");
    return top;
}

QString joinFile(QStringList lines)
{
    // The added empty line ends the text with a newline: "a" and "b" give "a\nb\n". A list without
    // lines gives an empty text.
    lines.append(QString());
    return lines.join('\n');
}

// A text written by copying into a buffer grown in large steps: the tables
// file is by far the largest text of a ruleset, and appending its million
// short entries one QString::append at a time costs more than their copy.
// It writes into `storage` when that is large enough: the text of an
// earlier render, whose pages are already there (a fresh text of tens of
// megabytes is fresh pages from the system at every render).
class TextBuffer {
public:
    explicit TextBuffer(qsizetype capacity, QString storage = {}) : m_text(std::move(storage))
    {
        m_text.resize(0);   // keeps the storage, unlike clear()
        // The string is given its full size at once so that append can write straight into it.
        // What lies behind m_next is meaningless until written, and take() cuts it off.
        m_text.resize(std::max(capacity, m_text.capacity()));
        m_next = m_text.data();
    }
    void append(QStringView text)
    {
        const qsizetype size = text.size();
        if (m_text.size() - used() < size)
            grow(size);
        std::copy_n(text.data(), size, m_next);
        m_next += size;
    }
    void append(QLatin1StringView text)
    {
        const qsizetype size = text.size();
        if (m_text.size() - used() < size)
            grow(size);
        // Latin-1 characters are one byte and QString holds two, so they are widened one by one
        // and cannot be copied as a block.
        for (const char c : text)
            *m_next++ = QLatin1Char(c);
    }
    QString take()
    {
        // Cuts the text to what was written and hands the storage over. The write position is gone
        // afterwards, so nothing may be appended after this call.
        m_text.resize(used());
        m_next = nullptr;
        return std::move(m_text);
    }

private:
    qsizetype used() const { return m_next - m_text.constData(); }
    void grow(qsizetype needed)
    {
        // The offset is saved first, because resize may move the text and leave m_next pointing
        // into released memory.
        const qsizetype at = used();
        // With 90 of 100 characters used and 30 needed, the larger of 120 and 200 is taken.
        // Doubling keeps the number of moves small, and the first value covers a long text or an
        // empty buffer.
        m_text.resize(std::max(at + needed, m_text.size() * 2));
        m_next = m_text.data() + at;
    }

    QString m_text;
    QChar *m_next = nullptr;
};

// One table line, "table <name> { entry, entry } persist", written as the
// entries come.
class TableLine {
public:
    // Writes the opening of the line at once. The buffer is held by reference and must outlive
    // this object, and the caller has to finish with end(), as there is no destructor to do it.
    TableLine(TextBuffer &out, const QString &table, QLatin1StringView separator) : m_out(out), m_separator(separator)
    {
        out.append(QLatin1StringView("table <"));
        out.append(table);
        out.append(QLatin1StringView("> { "));
    }
    template <class Text>
    void put(const Text &entry)
    {
        // The separator goes before an entry and not after it, so an entry that was left out
        // leaves no stray comma behind.
        if (!m_first)
            m_out.append(m_separator);
        m_out.append(entry);
        m_first = false;
    }
    void end() { m_out.append(QLatin1StringView(" } persist\n")); }

private:
    TextBuffer &m_out;
    QLatin1StringView m_separator;
    bool m_first = true;
};

// How many entries ahead a table line asks for an entry's memory: the
// entries' texts (and typed entries' objects) lie apart on the heap, and
// asking early lets those misses overlap the copying of the entries before.
constexpr qsizetype kAhead = 8;

// One table line of texts written as they stand.
void appendTableLine(TextBuffer &out, const QString &table, const QStringList &entries, QLatin1StringView separator)
{
    TableLine line(out, table, separator);
    const qsizetype n = entries.size();
    for (qsizetype i = 0; i < n; ++i) {
        // The request is a mere hint and does not change the output. The bound keeps the index
        // inside the list, so the last eight rounds ask for nothing.
        if (i + kAhead < n)
            __builtin_prefetch(entries[i + kAhead].constData());
        line.put(entries[i]);
    }
    line.end();
}

// An entry as pfctl reads it, or nullptr (with a warning) when it has no
// such form: one unreadable entry would make pfctl refuse the whole ruleset.
auto pfEntryText(QString container, QStringList *warnings)
{
    // The returned function owns the container's name, since the caller's string is a temporary.
    // It answers with a pointer to the entry's own text or to scratch, so the result must be used
    // before the next call that shares the same scratch.
    return [container = std::move(container), warnings](const TVAddress::Ptr &address, QString &scratch) -> const QString * {
        // A null entry is skipped without a warning, as there is no text to name in it.
        if (!address)
            return nullptr;
        // A single address was read by inet_pton itself (see TVAddress::parse),
        // which is the form pfctl reads.
        if ((!address->isRange && address->version != 0) || isPFEntryText(address->address))
            return &address->address;
        // Reached by blocks in another notation and by entries without a version. A rewritten
        // block goes into scratch, which avoids a lasting string per entry.
        if (std::optional<QString> text = pfTableEntryText(*address)) {
            scratch = std::move(*text);
            return &scratch;
        }
        addWarning(warnings, QStringLiteral("The entry \"%1\" of %2 is no address PF can read and was left out")
                                 .arg(address->address, container));
        return nullptr;
    };
}

// The table line of a container's entries. A read entry is written from
// its stored text as it stands when pfctl reads that (a single address was
// read by inet_pton; a block is checked); otherwise, and for typed entries,
// `text` decides as for any entry.
template <class Text>
void appendTableLine(TextBuffer &out, const QString &table, const AddressEntries &entries, QLatin1StringView separator,
                     Text text)
{
    TableLine line(out, table, separator);
    QString scratch;
    // isPFEntryText wants UTF-16, so a Latin-1 text is widened here first. The buffer is reused
    // for all read entries and needs no heap memory up to 64 characters.
    QVarLengthArray<char16_t, 64> wide;
    const qsizetype readCount = entries.readCount();
    for (qsizetype i = 0; i < readCount; ++i) {
        QLatin1StringView read;
        entries.readText(i, &read);
        bool asItStands = !entries.bounds(i).isRange;
        if (!asItStands) {
            wide.resize(read.size());
            std::copy(read.begin(), read.end(), wide.begin());
            asItStands = isPFEntryText(QStringView(wide.constData(), wide.size()));
        }
        if (asItStands) {
            line.put(read);
            continue;
        }
        // The slow path: an entry object is made just for a block whose text pfctl would not read
        // as it stands.
        const TVAddress::Ptr made = entries.at(i);
        if (const QString *value = text(made, scratch))
            line.put(*value);
    }
    // The typed entries in a loop of their own, taken by reference: an
    // entry pointer made (even empty) and released for each of a million
    // entries cost more than writing them.
    const QList<TVAddress::Ptr> &typed = entries.typed();
    const qsizetype n = typed.size();
    // Two requests at different distances: the object is asked for 16 entries ahead and its text 8
    // ahead. Finding the text means reading the object, which should have arrived by then.
    for (qsizetype j = 0; j < n; ++j) {
        if (j + 2 * kAhead < n)
            __builtin_prefetch(typed[j + 2 * kAhead].get());
        // An entry pointer may be null, and unlike the request above this one reads through it,
        // hence the test.
        if (j + kAhead < n && typed[j + kAhead])
            __builtin_prefetch(typed[j + kAhead]->address.constData());
        if (const QString *value = text(typed[j], scratch))
            line.put(*value);
    }
    line.end();
}

// Every nation a rule or a list of the model refers to, once, in the order
// first met.
QList<TRVNation::Ptr> referencedNationSet(const FirewallModel &m)
{
    QList<TRVNation::Ptr> nations;
    // Nations are told apart by object and not by name; the set answers quickly whether one was
    // met, while the list keeps the order.
    QSet<const TRVNation *> seen;
    auto add = [&](const TRVNation::Ptr &nation) {
        if (nation && !seen.contains(nation.get())) {
            seen.insert(nation.get());
            nations << nation;
        }
    };
    auto addEntries = [&](const QList<TRVAddressesContainer::Ptr> &entries) {
        for (const auto &entry : entries)
            if (entry && entry->isNation)
                add(std::dynamic_pointer_cast<TRVNation>(entry));
    };
    auto addRules = [&](const TRVRuleList &rules) {
        for (const TRVRule::Ptr &rule : rules)
            for (const TRVNation::Ptr &nation : referencedNations(m.nations, *rule))
                add(nation);
    };
    // Only the policies that list addresses use (and store) them.
    for (const auto &container : m.inboundContainers)
        if (container && listsAddresses(container->policy))
            addEntries(container->addressesContainers);
    for (const auto &container : m.inboundContainers)
        if (container)
            addRules(container->rules);
    for (const auto &container : m.outboundContainers)
        if (container)
            addRules(container->rules);
    for (const auto &container : m.customContainers)
        if (container)
            addRules(container->rules);
    for (const auto &container : m.natContainers)
        if (container)
            addRules(container->rules);
    for (const auto &list : m.lists)
        if (list)
            addEntries(list->listedContainers);
    return nations;
}

} // namespace

RulesetSystem RulesetSystem::current()
{
    RulesetSystem system;
    // Both files must exist; with one of them missing the server's anchor lines are left out of
    // the ruleset.
    system.serverFirewallPresent =
        QFileInfo::exists(sysPath(QStringLiteral("/etc/pf.anchors/com.apple.server-firewall")))
        && QFileInfo::exists(sysPath(QStringLiteral("/Library/Server/Firewall/Anchors/default_anchor.txt")));
    // A function and not a stored value, so the address is looked up while the ruleset is
    // rendered, and a caller can put another lookup in its place.
    system.interfaceAddress = [](const QString &name) { return TRVUtils().getInterfaceIP(name); };
    return system;
}

TRVOverviewItem::Ptr renderRulesetTree(const FirewallModel &model, const RulesetSystem &system,
                                       QStringList *warnings)
{
    return Renderer(model, system, warnings).tree();
}

qint64 tableEntriesLimit(qint64 entries)
{
    // Rounded up to whole thousands, so that a few addresses more or less
    // leave the line as it was.
    const qint64 wanted = (entries + kTableEntriesHeadroom + 999) / 1000 * 1000;
    // If entries and headroom come to 200001, the rounding gives 201000, while exactly 200000
    // stays. A small configuration gets the floor instead.
    return std::max(kTableEntriesFloor, wanted);
}

QString withRoomForTablesInUse(const QString &pfConf, qint64 inUse)
{
    // A rendered limit already includes this headroom, so tables in use up to that size need no
    // change to the text.
    if (inUse <= kTableEntriesHeadroom)
        return pfConf;
    // The pattern covers a whole line, so a limit inside a longer line or with a trailing comment
    // is left alone.
    static const QRegularExpression limitLine(QStringLiteral("^set limit table-entries (\\d+)$"),
                                              QRegularExpression::MultilineOption);
    QString raised;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = limitLine.globalMatch(pfConf); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Copies the text since the last number unchanged, and then the raised number follows. A
        // limit of 200000 with 150000 in use, where that exceeds the headroom, becomes 350000.
        raised += QStringView(pfConf).mid(at, match.capturedStart(1) - at);
        raised += QString::number(match.captured(1).toLongLong() + inUse);
        at = match.capturedEnd(1);
    }
    // Zero means that no line matched: the digits of a match stand behind the words of the line,
    // so their end is greater than zero.
    if (at == 0)
        return pfConf;
    raised += QStringView(pfConf).mid(at);
    return raised;
}

QString currentListTableName(const QString &tableName)
{
    // Two old names are translated and other names come back unchanged, so applying this twice
    // does no harm.
    if (tableName == QLatin1String("_blacklist"))
        return QStringLiteral("_blocklist");
    if (tableName == QLatin1String("_whitelist"))
        return QStringLiteral("_passlist");
    return tableName;
}

void renameOldListTables(FirewallModel &model)
{
    // Changes the lists of the model in place. renderTables translates the names by itself, so its
    // output is the same with or without this call.
    for (const TRVList::Ptr &list : model.lists)
        if (list)
            list->tableName = currentListTableName(list->tableName);
}

namespace {

QString tablesFileName()
{
    return workingDirectory + "tarvo.tables";
}

QString renderTables(const FirewallModel &model, QStringList *warnings, QString storage)
{
    const QList<TRVNation::Ptr> nations = referencedNationSet(model);
    // One allocation for the whole text as a rule: growing a text of many
    // megabytes step by step costs more than writing it.
    qsizetype entries = 0;
    // The extra one per table makes room for the words around its entries. Lists that will be left
    // out are counted too, since this is just an estimate of the size.
    for (const TRVGroup::Ptr &group : model.groups)
        entries += group ? group->addresses.size() + 1 : 0;
    for (const TRVList::Ptr &list : model.lists)
        entries += list ? list->addresses.size() + 1 : 0;
    for (const TRVNation::Ptr &nation : nations)
        entries += nation->nationAddresses.size() + 1;
    // Twenty characters per entry is a guess: a group of 1000 entries reserves 1001 * 20 = 20020.
    // If the texts are longer, the buffer grows.
    TextBuffer out(entries * 20, std::move(storage));
    const QLatin1StringView comma(", ");
    for (const TRVGroup::Ptr &group : model.groups)
        if (group)
            appendTableLine(out, group->tableName, group->addresses, comma,
                            pfEntryText(QStringLiteral("the group \"%1\"").arg(group->name), warnings));
    for (const TRVList::Ptr &list : model.lists) {
        // The same test as in listAnchors and tablesFileEntries, so rules, limit and tables agree
        // on which lists exist.
        if (!list || !list->validationProblem(model).isEmpty())
            continue;
        appendTableLine(out, currentListTableName(list->tableName), list->addresses, comma,
                        pfEntryText(QStringLiteral("the list \"%1\"").arg(list->name), warnings));
    }
    // Nation addresses are written as stored, without the check the other entries get, and are
    // separated by a blank instead of a comma. PF accepts both forms.
    for (const TRVNation::Ptr &nation : nations)
        appendTableLine(out, nation->pfTableName(), nation->nationAddresses, QLatin1StringView(" "));
    return out.take();
}

QMap<QString, QString> renderRulesetFiles(const TRVOverviewItem &root, const FirewallModel &model,
                                          QStringList *warnings, QString tablesStorage)
{
    QMap<QString, QString> files;
    QStringList pfconf;
    QList<std::pair<QString, QStringList>> anchors;
    // Goes one level deep: children of an anchor become lines of its file, and an anchor nested
    // inside another would get a line but no file.
    for (const TRVOverviewItem::Ptr &node : root.rules) {
        pfconf << node->string.text;
        // An anchor without a filename, such as the server firewall's, gets its line in pf.conf
        // and no file of its own.
        if (node->isAnchor && !node->filename.isEmpty()) {
            QStringList lines;
            for (const TRVOverviewItem::Ptr &child : node->rules)
                lines << child->string.text;
            anchors.append({node->filename, lines});
        }
    }
    files.insert(workingDirectory + "pf.conf", joinFile(pfconf));
    for (const auto &[name, lines] : anchors)
        // An anchor without lines gives an empty file.
        files.insert(workingDirectory + name, joinFile(lines));
    // The tables are rendered here, after the tree, so warnings about single entries follow those
    // about rules.
    files.insert(tablesFileName(), renderTables(model, warnings, std::move(tablesStorage)));
    files.insert(workingDirectory + kDummynetFileName, dummynetFileText(model.pipes));
    return files;
}

} // namespace

QString renderTables(const FirewallModel &model, QStringList *warnings)
{
    return renderTables(model, warnings, QString());
}

QMap<QString, QString> renderRulesetFiles(const TRVOverviewItem &root, const FirewallModel &model,
                                          QStringList *warnings)
{
    return renderRulesetFiles(root, model, warnings, QString());
}

RulesetFiles renderRuleset(const FirewallModel &model, const RulesetSystem &system)
{
    RulesetFiles out;
    renderRuleset(model, system, out);
    return out;
}

void renderRuleset(const FirewallModel &model, const RulesetSystem &system, RulesetFiles &out)
{
    // Taken out before the clearing, so that the storage of the earlier tables text survives and
    // can be written into again. Without an earlier text this is an empty string. If the caller
    // still holds a copy, Qt's sharing keeps that copy unchanged and the storage is not reused.
    QString tablesStorage = out.files.take(tablesFileName());
    out.files.clear();
    out.warnings.clear();
    // The tree comes first: the files are made from it, and both steps add to the list of warnings
    // cleared above.
    out.tree = renderRulesetTree(model, system, &out.warnings);
    out.files = renderRulesetFiles(*out.tree, model, &out.warnings, std::move(tablesStorage));
}

QStringList rulesetLines(const FirewallModel &model, const RulesetSystem &system)
{
    QStringList lines;
    // No list is passed for the warnings, so what is left out of these lines shows up in the
    // system log alone.
    const TRVOverviewItem::Ptr root = renderRulesetTree(model, system);
    if (!root)
        return lines;
    // Flattens the tree in file order: the line that loads an anchor is followed by the rules of
    // that anchor. The top node is no line of the ruleset and is not included.
    for (const TRVOverviewItem::Ptr &child : root->rules) {
        lines << child->string.text;
        if (child->isAnchor)
            for (const TRVOverviewItem::Ptr &rule : child->rules)
                lines << rule->string.text;
    }
    return lines;
}
