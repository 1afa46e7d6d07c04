#include "TRVRulesLogic.h"

#include "Globals.h"
#include "Preferences.h"
#include "XPCHelper.h"
#include "model/BuiltInDefaults.h"
#include "model/NameValidators.h"
#include "model/PFTableEntry.h"
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNATContainer.h"
#include "model/TRVNation.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/TRVUtils.h"
#include "model/TVAddress.h"
#include "KnockSequence.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"

#include <QFileInfo>
#include <QSet>
#include <syslog.h>

namespace {

using Item = TRVOverviewItem;
using Items = QList<TRVOverviewItem::Ptr>;

// What the generator had to leave out so that PF can load the rest; the
// apply shows it, the system log keeps it.
void addWarning(QStringList *warnings, const QString &text)
{
    systemLogf(LOG_WARNING, "Ruleset: %s", qPrintable(text));
    if (warnings)
        warnings->append(text);
}

QString loadLine(const QString &anchor)
{
    return QStringLiteral("load anchor '%1' from '%2%1'").arg(anchor, workingDirectory);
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

void addRulesWithInfo(Items &list, const TRVRuleList &rules, const QString &info)
{
    for (const TRVRule::Ptr &rule : rules)
        list.append(Item::ruleItem(rule->string, info));
}

// A declaration line followed by the anchor node that loads its file.
void addAnchor(Items &root, const QString &declaration, const QString &anchor, const Items &children,
               const QString &info)
{
    root.append(Item::ruleItem(declaration, QString()));
    root.append(Item::anchorItem(loadLine(anchor), children, info, anchor));
}

TRVRule::Ptr listRule(bool block, bool out, const QString &table, bool log, const QString &comment)
{
    TRVRule::FilteringFields f;
    f.targetAnchor = block ? TargetAnchor::blacklist : TargetAnchor::whitelist;
    f.action = block ? RuleAction::block : RuleAction::pass;
    f.direction = out;
    f.log = log;
    f.quick = true;
    if (out)
        f.targetTable = table;
    else
        f.sourceTable = table;
    f.comment = comment;
    return TRVRule::makeFilteringRule(f);
}

// The base-rule container at a position; the build leaves its lines out
// (with a log line) when a damaged configuration lacks it.
std::shared_ptr<TRVBaseRuleContainer> baseRules(qsizetype position)
{
    const auto &list = allBaseRuleContainers();
    if (position < list.size() && list[position])
        return list[position];
    systemLogf(LOG_WARNING, "Ruleset: base rule container %lld is missing, its rules are left out",
               static_cast<long long>(position));
    return nullptr;
}

void buildListAnchors(Items &pass, Items &block)
{
    for (const TRVList::Ptr &list : allLists()) {
        if (!list)
            continue;
        const bool mainBlock = list->type == TRVList::MainBlockList;
        if (mainBlock || list->type == TRVList::MainPassList) {
            Items &into = mainBlock ? block : pass;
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
            for (const TRVAddressesContainer::Ptr &entry : list->listedContainers) {
                if (!entry)
                    continue;
                const QString kind = entry->isNation ? QStringLiteral("nation") : QStringLiteral("group");
                addRule(into, listRule(mainBlock, false, entry->tableName, list->log,
                                       verb + " inbound connections from " + listName + " " + kind + " " + entry->name));
                addRule(into, listRule(mainBlock, true, entry->tableName, list->log,
                                       verb + " outbound connections to " + listName + " " + kind + " " + entry->name));
            }
            continue;
        }
        if (!list->isValidList())
            continue;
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
}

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
    f.protocols = std::move(protocols);
    f.flags = flags;
    f.comment = comment;
    return TRVRule::makeFilteringRule(f);
}

const QStringList kTcpUdp{QStringLiteral("tcp"), QStringLiteral("udp")};

Items inboundChildren()
{
    Items children;
    const RuleAction action = prefMainInboundPolicy() == 1 ? RuleAction::block : RuleAction::pass;
    addRule(children, defaultRule(TargetAnchor::inbound, action, false, prefMainInboundPolicyLogging() == 1, false,
                                  kTcpUdp, std::nullopt, QStringLiteral("Default Inbound policy rule")));
    TRVRule::FilteringFields f;
    f.targetAnchor = TargetAnchor::inbound;
    f.action = RuleAction::block;
    f.direction = false;
    f.quick = true;
    f.sourceTable = QStringLiteral("bruteforce");
    f.comment = QStringLiteral("Block connections from <bruteforce> pf table");
    addRule(children, TRVRule::makeFilteringRule(f));
    for (const auto &container : allInboundContainers())
        if (container)
            addRules(children, container->rules);
    return children;
}

Items outboundChildren()
{
    Items children;
    const bool block = prefMainOutboundPolicy() == 1;
    const bool onlySyn = prefMainOutboundOnlySyn() == 1;
    const bool log = prefMainOutboundPolicyLogging() == 1;
    const std::optional<QStringList> protocols =
        prefMainOutboundAllProtocols() == 1 ? std::nullopt : std::optional<QStringList>(kTcpUdp);
    const QString comment = QStringLiteral("Default Outbound policy rule");
    if (!block && onlySyn)
        addRule(children, defaultRule(TargetAnchor::outbound, RuleAction::block, true, log, false, protocols,
                                      std::nullopt, comment));
    std::optional<FlagsOption> flags;
    if (!block)
        flags = onlySyn ? FlagsOption::sSA : FlagsOption::any;
    addRule(children, defaultRule(TargetAnchor::outbound, block ? RuleAction::block : RuleAction::pass, true, log,
                                  false, protocols, flags, comment));
    if (prefMainOutboundPassDynamic() == 1) {
        TRVRule::FilteringFields f;
        f.targetAnchor = TargetAnchor::outbound;
        f.direction = true;
        f.quick = true;
        f.protocols = kTcpUdp;
        f.sourceAddress = QStringLiteral("any");
        f.targetAddress = QStringLiteral("any");
        f.targetPorts = QStringList{QStringLiteral("49152:65535")};
        f.flags = FlagsOption::any;
        f.comment = QStringLiteral("Always pass dynamic ports");
        addRule(children, TRVRule::makeFilteringRule(f));
    }
    if (prefMainOutboundPassLAN() == 1) {
        TRVRule::FilteringFields f;
        f.targetAnchor = TargetAnchor::outbound;
        f.direction = true;
        f.quick = true;
        f.sourceAddress = QStringLiteral("any");
        f.targetTable = kAllLocalNetsGroupName;
        f.flags = FlagsOption::any;
        f.comment = QStringLiteral("Always pass LAN");
        addRule(children, TRVRule::makeFilteringRule(f));
    }
    for (const auto &container : allOutboundContainers())
        if (container)
            addRules(children, container->rules);
    return children;
}

Items natClientsChildren()
{
    QStringList entries;
    TRVUtils utils;
    for (const QString &name : prefNATLan()) {
        if (!prefNATLazyInterfaces() && !name.startsWith(QStringLiteral("vlan"))) {
            entries << name;
            continue;
        }
        // An interface without an IPv4 address gives nothing to put in the
        // table; an empty entry would only be a stray blank.
        const QString address = utils.getInterfaceIP(name);
        if (address.isEmpty())
            systemLogf(LOG_WARNING, "Ruleset: NAT LAN interface %s has no IPv4 address", qPrintable(name));
        else
            entries << address;
    }
    Items children;
    children.append(Item::ruleItem(QStringLiteral("table <NatLanInterfaces> { %1 } persist").arg(entries.join(' ')),
                                   QStringLiteral("NAT LAN interfaces")));
    for (const auto &container : allNATContainers()) {
        if (!container)
            continue;
        for (const TRVRule::Ptr &rule : container->rules)
            if (rule->type == RuleType::filtering)
                addRule(children, rule);
    }
    return children;
}

// The ports of the hidden services that PF can take; the others are named
// in `warnings` and left out.
QStringList hiddenServicePorts(QStringList *warnings)
{
    QStringList ports;
    for (const auto &container : allHiddenContainers()) {
        if (!container || !container->service)
            continue;
        for (const QString &port : container->service->ports) {
            if (isKnockPortNumber(port) || isValidPortRange(port))
                ports << port;
            else
                addWarning(warnings, QStringLiteral("Port knocking: the port \"%1\" of the hidden service %2 is not a "
                                                    "port or port range and was left out")
                                         .arg(port, container->service->name));
        }
    }
    return ports;
}

// The knocking anchor, or nothing when no hidden service has a port. Whatever
// is wrong with the knock settings, the hidden services' ports (and the knock
// ports that are ports) stay blocked: a step that cannot be written is left
// out, and a sequence that lost a step, or cannot be built at all, lets
// nobody in.
std::optional<Items> knockingChildren(QStringList *warnings)
{
    if (allHiddenContainers().isEmpty())
        return std::nullopt;
    const QStringList hidden = hiddenServicePorts(warnings);
    if (hidden.isEmpty()) {
        addWarning(warnings, QStringLiteral("Port knocking: the hidden services have no ports, so there is nothing to "
                                            "hide; the knocking rules are left out"));
        return std::nullopt;
    }
    const AccessCode &code = portKnockingAccessCode();
    const QStringList stored = code.value(QStringLiteral("ports")).mid(0, 3);
    QStringList ports;
    for (const QString &port : stored)
        if (isKnockPortNumber(port))
            ports << port;
    const bool knockPortsUsable = ports.size() == 3;
    if (!knockPortsUsable)
        addWarning(warnings, QStringLiteral("Port knocking: three knock ports are needed (%1 stored: %2); nobody can "
                                            "knock, the hidden services stay closed")
                                 .arg(stored.size())
                                 .arg(stored.join(' ')));
    const QStringList sequence = code.value(QStringLiteral("sequence"));
    const qsizetype n = sequence.size();
    if (n < 2)
        addWarning(warnings, QStringLiteral("Port knocking: a knock sequence needs at least two steps; nobody can "
                                            "knock, the hidden services stay closed"));
    const bool stepsWritten = knockPortsUsable && n >= 2;
    const QString knockList = ports.join(' ');
    const QString hiddenList = hidden.join(' ');
    const QString l1 = portKnockingLogAuthorized() ? QStringLiteral("log ") : QString();
    const QString l2 = portKnockingLogBlocked() ? QStringLiteral("log ") : QString();
    const QString l3 = portKnockingLogHidden() ? QStringLiteral("log ") : QString();

    Items c;
    if (stepsWritten)
        for (qsizetype i = 1; i < n; ++i)
            c.append(Item::ruleItem(QStringLiteral("table <pk%1> {} persist").arg(i), "Define port knocking table"));
    c.append(Item::ruleItem(QStringLiteral("table <authorized_ips> {} persist"), "Authorized clients table"));
    c.append(Item::ruleItem(QStringLiteral("table <blocked_ips> {} persist"), "Banned clients table"));
    // A brace list of nothing would make pfctl refuse the whole ruleset.
    QStringList lists;
    if (!ports.isEmpty())
        lists << knockList;
    lists << hiddenList;
    for (const QString &list : lists)
        c.append(Item::ruleItem("pass in quick " + l1 + "proto {tcp,udp} from <authorized_ips> to any port {" + list
                                    + "} flags S/SA keep state",
                                "Pass authorized clients"));
    for (const QString &list : lists)
        c.append(Item::ruleItem("block in quick " + l2 + "proto {tcp,udp} from <blocked_ips> to any port {" + list + "}",
                                "Block banned clients"));
    for (const QString &port : ports)
        c.append(Item::ruleItem("block in proto tcp from any to any port " + port, QString()));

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
        const QString max = QString::number(parsed.count - 1);
        const QString tail = QStringLiteral(" flush global)");
        if (k == n) {
            c.append(Item::ruleItem(QStringLiteral("pass in inet proto tcp from <pk%1> to any port ").arg(n - 1) + p
                                        + " synproxy state (max-src-conn " + max + ", overload <authorized_ips>" + tail,
                                    "End port knocking sequence"));
        } else if (k == 1) {
            c.append(Item::ruleItem("pass in inet proto tcp from ! <pk1> to any port " + p
                                        + " synproxy state (max-src-conn " + max + ", overload <pk1>" + tail,
                                    "Start port knocking sequence"));
            c.append(Item::ruleItem("pass in inet proto tcp from <pk1> to any port " + p
                                        + " synproxy state (max-src-conn 1, overload <blocked_ips>" + tail,
                                    QString()));
        } else {
            c.append(Item::ruleItem(QStringLiteral("pass in inet proto tcp from <pk%1> to any port ").arg(k - 1) + p
                                        + " synproxy state (max-src-conn " + max
                                        + QStringLiteral(", overload <pk%1>").arg(k) + tail,
                                    QString()));
            c.append(Item::ruleItem(QStringLiteral("pass in inet proto tcp from <pk%1> to any port ").arg(k) + p
                                        + " synproxy state (max-src-conn 1, overload <blocked_ips>" + tail,
                                    QString()));
        }
        ++k;
    }
    c.append(Item::ruleItem("block in " + l3 + "proto {tcp,udp} from any to any port {" + hiddenList + "}",
                            "Block access to hidden services from unauthorized clients"));
    return c;
}

bool serverFirewallPresent()
{
    return QFileInfo::exists(sysPath(QStringLiteral("/etc/pf.anchors/com.apple.server-firewall")))
        && QFileInfo::exists(sysPath(QStringLiteral("/Library/Server/Firewall/Anchors/default_anchor.txt")));
}

QString joinFile(QStringList lines)
{
    lines.append(QString());
    return lines.join('\n');
}

// One table line; the entries are appended in place, tables being by far
// the largest text of a ruleset. `text` answers an entry's text, or nullptr
// to leave it out; `scratch` holds a text made for the entry.
template <class Entries, class Text>
void appendTableLine(QString &out, const QString &table, const Entries &entries, QLatin1StringView separator,
                     Text text)
{
    out += QLatin1String("table <") + table + QLatin1String("> { ");
    bool first = true;
    QString scratch;
    for (const auto &entry : entries) {
        const QString *value = text(entry, scratch);
        if (!value)
            continue;
        if (!first)
            out += separator;
        out += *value;
        first = false;
    }
    out += QLatin1String(" } persist\n");
}

// An entry as pfctl reads it, or nullptr (with a warning) when it has no
// such form: one unreadable entry would make pfctl refuse the whole ruleset.
auto pfEntryText(QString container, QStringList *warnings)
{
    return [container = std::move(container), warnings](const TVAddress::Ptr &address, QString &scratch) -> const QString * {
        if (!address)
            return nullptr;
        if (isPFEntryText(address->address))
            return &address->address;
        if (std::optional<QString> text = pfTableEntryText(*address)) {
            scratch = std::move(*text);
            return &scratch;
        }
        addWarning(warnings, QStringLiteral("The entry \"%1\" of %2 is no address PF can read and was left out")
                                 .arg(address->address, container));
        return nullptr;
    };
}

const QString *plainText(const QString &text, QString &)
{
    return &text;
}

// Every nation a rule or a list of the model refers to, once, in the order
// first met.
QList<TRVNation::Ptr> referencedNationSet()
{
    QList<TRVNation::Ptr> nations;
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
            for (const TRVNation::Ptr &nation : referencedNations(*rule))
                add(nation);
    };
    for (const auto &container : allInboundContainers())
        if (container)
            addEntries(container->addressesContainers);
    for (const auto &container : allInboundContainers())
        if (container)
            addRules(container->rules);
    for (const auto &container : allOutboundContainers())
        if (container)
            addRules(container->rules);
    for (const auto &container : allCustomContainers())
        if (container)
            addRules(container->rules);
    for (const auto &container : allNATContainers())
        if (container)
            addRules(container->rules);
    for (const auto &list : allLists())
        if (list)
            addEntries(list->listedContainers);
    return nations;
}

// A failed send leaves nobody to stop the spinner but us.
void reportSendFailure(const QString &reason)
{
    printLine(QStringLiteral("XPCService error: ") + reason);
    if (auto control = views().lookup<TRVApplyControlSeam>(QStringLiteral("maincontrolview"))) {
        control->stopSpinner();
        control->showPFError();
    }
}

} // namespace

TRVRulesLogic::HelperSource &TRVRulesLogic::helperSource()
{
    static HelperSource source = [](XPCConnection::ErrorHandler handler) -> std::shared_ptr<PFHelperProtocol> {
        const std::shared_ptr<XPCConnection> connection = xpcHelper().connection();
        if (!connection)
            return nullptr;
        return connection->remoteObjectProxyWithErrorHandler<PFHelperProtocol>(std::move(handler));
    };
    return source;
}

TRVOverviewItem::Ptr TRVRulesLogic::buildRuleset(bool apply, QStringList *warnings)
{
    QStringList found;
    if (!warnings)
        warnings = &found;
    Items root;

    for (const auto &container : allCustomContainers())
        if (container && container->subtype() == 3)
            addRulesWithInfo(root, container->rules, QStringLiteral("Custom option rule"));

    root.append(Item::ruleItem(QStringLiteral("set limit table-entries 300000"),
                               QStringLiteral("Max number of records in all PF tables")));

    bool passLoopback = false;
    if (const auto options = baseRules(0)) {
        for (const TRVRule::Ptr &rule : options->rules) {
            if (rule->string == QLatin1String("pass quick on lo0")) {
                passLoopback = true;
                continue;
            }
            root.append(Item::ruleItem(rule->string, options->name));
        }
    }

    const bool natOn = prefNATEnable();
    if (natOn && !prefNATWan().isEmpty() && !prefNATLan().isEmpty() && prefNATClampMSS()) {
        if (allNATContainers().isEmpty() || !allNATContainers()[0]) {
            systemLogf(LOG_WARNING, "Ruleset: no NAT configuration, the clamp rule is left out");
        } else {
            for (const TRVRule::Ptr &rule : allNATContainers()[0]->rules) {
                if (rule->type == RuleType::scrub) {
                    root.append(Item::ruleItem(rule->string, QStringLiteral("Clamp Max Segment Size")));
                    break;
                }
            }
        }
    }

    Items bw;
    bw.append(Item::ruleItem(QStringLiteral("no dummynet on lo0"), QStringLiteral("Ignore loopback interface")));
    for (const auto &container : allInboundContainers())
        if (container)
            addRules(bw, container->makeDummynetRules());
    for (const auto &container : allOutboundContainers())
        if (container)
            addRules(bw, container->makeDummynetRules());
    for (const auto &container : allCustomContainers())
        if (container && container->subtype() == 1)
            addRules(bw, container->rules);
    addAnchor(root, QStringLiteral("dummynet-anchor 'tarvo.bw' label \"Dummynet\""), QStringLiteral("tarvo.bw"), bw,
              QStringLiteral("Dummynet Rules Anchor"));

    Items rdr;
    for (const auto &container : allCustomContainers())
        if (container && container->subtype() == 2)
            addRules(rdr, container->rules);
    addAnchor(root, QStringLiteral("rdr-anchor 'tarvo.rdr'"), QStringLiteral("tarvo.rdr"), rdr,
              QStringLiteral("Redirection Rules Anchor"));

    if (passLoopback)
        root.append(Item::ruleItem(QStringLiteral("pass quick on lo0 no state"),
                                   QStringLiteral("Always pass loopback interface")));

    if (natOn) {
        Items nat;
        if (!allNATContainers().isEmpty() && allNATContainers()[0]) {
            for (const TRVRule::Ptr &rule : allNATContainers()[0]->rules)
                if (rule->type == RuleType::nat)
                    addRule(nat, rule);
        } else {
            systemLogf(LOG_WARNING, "Ruleset: no NAT configuration, the NAT anchor is empty");
        }
        addAnchor(root, QStringLiteral("nat-anchor 'tarvo.nat'"), QStringLiteral("tarvo.nat"), nat,
                  QStringLiteral("NAT Rules Anchor"));
    }

    Items passLists, blockLists;
    buildListAnchors(passLists, blockLists);
    addAnchor(root, QStringLiteral("anchor 'tarvo.passlists' label \"Pass Lists\""), QStringLiteral("tarvo.passlists"),
              passLists, QStringLiteral("Pass Lists Anchor"));
    addAnchor(root, QStringLiteral("anchor 'tarvo.blocklists' label \"Block Lists\""),
              QStringLiteral("tarvo.blocklists"), blockLists, QStringLiteral("Block Lists Anchor"));

    if (serverFirewallPresent()) {
        root.append(Item::ruleItem(QStringLiteral("anchor 'com.apple.server-firewall/*'"), QString()));
        root.append(Item::anchorItem(
            QStringLiteral("load anchor 'com.apple.server-firewall' from '/etc/pf.anchors/com.apple.server-firewall'"),
            {}, QStringLiteral("Apple Server.app anchor"), QString()));
    }

    Items options, appleLines;
    if (const auto first = baseRules(1))
        addRulesWithInfo(options, first->rules, first->name);
    if (const auto second = baseRules(2)) {
        for (const TRVRule::Ptr &rule : second->rules) {
            const bool apple = rule->string.startsWith(QLatin1String("anchor 'com.apple/"))
                || rule->string.startsWith(QLatin1String("load anchor 'com.apple'"));
            (apple ? appleLines : options).append(Item::ruleItem(rule->string, second->name));
        }
    }
    addAnchor(root, QStringLiteral("anchor 'tarvo.options' label \"Options Rules\""), QStringLiteral("tarvo.options"),
              options, QStringLiteral("Options Rules Anchor"));
    root.append(appleLines);

    addAnchor(root, QStringLiteral("anchor 'tarvo.inbound' label \"Inbound\""), QStringLiteral("tarvo.inbound"),
              inboundChildren(), QStringLiteral("Tarvo Inbound Rules Anchor"));
    addAnchor(root, QStringLiteral("anchor 'tarvo.outbound' label \"Outbound\""), QStringLiteral("tarvo.outbound"),
              outboundChildren(), QStringLiteral("Tarvo Outbound Rules Anchor"));
    Items custom;
    for (const auto &container : allCustomContainers())
        if (container && container->subtype() == 0)
            addRules(custom, container->rules);
    addAnchor(root, QStringLiteral("anchor 'tarvo.custom' label \"Custom\""), QStringLiteral("tarvo.custom"), custom,
              QStringLiteral("Custom Rules Anchor"));
    if (natOn)
        addAnchor(root, QStringLiteral("anchor 'tarvo.natclients' label \"NAT Clients\""),
                  QStringLiteral("tarvo.natclients"), natClientsChildren(), QStringLiteral("NAT Clients Rules Anchor"));
    if (const std::optional<Items> knocking = knockingChildren(warnings))
        addAnchor(root, QStringLiteral("anchor 'tarvo.knocking' label \"Hidden Services\""),
                  QStringLiteral("tarvo.knocking"), *knocking, QStringLiteral("Hidden Services Rules Anchor"));

    auto top = Item::anchorItem(QStringLiteral("PF Root"), root,
                                QStringLiteral("Main PF configuration file ") + workingDirectory + "pf.conf",
                                QStringLiteral("pf.conf"));
    top->image = QStringLiteral("NSComputer");
    if (!apply)
        return top;

    const QMap<QString, QString> files = filesForTree(*top, warnings);
    const QStringList sent = *warnings;
    printLine(QStringLiteral("sending pf configuration to XPC helper..."));
    const std::shared_ptr<PFHelperProtocol> helper =
        helperSource()([](const XPCError &error) { reportSendFailure(error.description()); });
    if (!helper) {
        reportSendFailure(QStringLiteral("no connection to the helper"));
        return nullptr;
    }
    QVariantMap filesDict;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        filesDict.insert(it.key(), it.value());
    helper->updateTarvoPFFilesAndRuntimeRulesWithPath(workingDirectory, filesDict, false,
                                                      [files, sent](const QVariantList &reply) {
                                                          rulesLogic().handleApplyReply(reply, files, sent);
                                                      });
    return nullptr;
}

QStringList TRVRulesLogic::rulesetLines()
{
    QStringList lines;
    const TRVOverviewItem::Ptr root = buildRuleset(false);
    if (!root)
        return lines;
    for (const TRVOverviewItem::Ptr &child : root->rules) {
        lines << child->string.text;
        if (child->isAnchor)
            for (const TRVOverviewItem::Ptr &rule : child->rules)
                lines << rule->string.text;
    }
    return lines;
}

QString TRVRulesLogic::tablesText(QStringList *warnings)
{
    const QList<TRVNation::Ptr> nations = referencedNationSet();
    // One allocation for the whole text: growing a text of many megabytes
    // step by step costs more than writing it.
    qsizetype entries = 0;
    for (const TRVGroup::Ptr &group : allGroups())
        entries += group ? group->addresses.size() + 1 : 0;
    for (const TRVList::Ptr &list : allLists())
        entries += list ? list->addresses.size() + 1 : 0;
    for (const TRVNation::Ptr &nation : nations)
        entries += nation->nationAddresses.size() + 1;
    QString out;
    out.reserve(entries * 20);
    const QLatin1StringView comma(", ");
    for (const TRVGroup::Ptr &group : allGroups())
        if (group)
            appendTableLine(out, group->tableName, group->addresses, comma,
                            pfEntryText(QStringLiteral("the group \"%1\"").arg(group->name), warnings));
    for (const TRVList::Ptr &list : allLists()) {
        if (!list || !list->isValidList())
            continue;
        // Tables of older configurations carry their old names.
        if (list->tableName == QLatin1String("_blacklist"))
            list->tableName = QStringLiteral("_blocklist");
        else if (list->tableName == QLatin1String("_whitelist"))
            list->tableName = QStringLiteral("_passlist");
        appendTableLine(out, list->tableName, list->addresses, comma,
                        pfEntryText(QStringLiteral("the list \"%1\"").arg(list->name), warnings));
    }
    for (const TRVNation::Ptr &nation : nations)
        appendTableLine(out, nation->pfTableName(), nation->nationAddresses, QLatin1StringView(" "), plainText);
    return out;
}

QMap<QString, QString> TRVRulesLogic::filesForTree(const TRVOverviewItem &root, QStringList *warnings)
{
    QMap<QString, QString> files;
    QStringList pfconf;
    QList<std::pair<QString, QStringList>> anchors;
    for (const TRVOverviewItem::Ptr &node : root.rules) {
        pfconf << node->string.text;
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
    files.insert(workingDirectory + "tarvo.tables", tablesText(warnings));
    files.insert(workingDirectory + kDummynetFileName, dummynetFileText());
    return files;
}
