/*
 * Reads and edits one base rules container whose subtype decides which of three panes applies: PF
 * options, always-passed interfaces or filtering preferences. page() is the gate: the getters and
 * setters working on the container ask it first, and a null container or another subtype leaves
 * them with an empty answer or no effect. PF options are found by the part a rule plays and then
 * rewritten or replaced at the same index, while the other two panes are rebuilt as whole rule
 * lists. Pane state is derived from the rules themselves, so what the writers produce must stay
 * recognisable to the readers.
 */
#include "configurator/engine/editors/TRVBaseRulesLogic.h"

#include "configurator/engine/editors/ControlsSteps.h"

#include "model/state/FirewallModel.h"

namespace {

// The wildcard stands for the anchors below com.apple. Both the scrub anchor of setScrub and the
// plain anchor of the loadAppleAnchor box use it.
const QString kAppleAnchor = QStringLiteral("com.apple/*");

// Hands back the same pointer it was given, so a factory call can be wrapped in place. Call it
// once the fields are final, since later changes to them need another refreshText().
TRVRule::Ptr refreshed(TRVRule::Ptr rule)
{
    rule->refreshText();
    return rule;
}

} // namespace

// A container of another kind turns into a null pointer here rather than an error; page() then
// answers none and the object stays inert.
TRVBaseRulesLogic::TRVBaseRulesLogic(std::shared_ptr<TRVContainer> container)
    : m_container(std::dynamic_pointer_cast<TRVBaseRuleContainer>(std::move(container)))
{
}

TRVBaseRulesLogic::Page TRVBaseRulesLogic::page() const
{
    // The subtype is optional, so it is tested before the switch reads it. Callers rely on this
    // line too: any answer other than none proves that m_container is set.
    if (!m_container || !m_container->subtype)
        return Page::none;
    switch (*m_container->subtype) {
    case BaseRulesSubType::pfoptions:
        return Page::pfoptions;
    case BaseRulesSubType::passinterfaces:
        return Page::passinterfaces;
    case BaseRulesSubType::filteringpreferences:
        return Page::filteringpreferences;
    // System anchors are base rules without a pane here, so they share the answer of a missing
    // container.
    case BaseRulesSubType::systemanchors:
        break;
    }
    return Page::none;
}

namespace {

// Roles are kept apart from rule types because loopback and scrub can each be played by two
// different kinds of rule.
enum class OptionRole { blockPolicy, fingerprints, loopback, scrub };

// Tells whether a rule currently stands for an option, in either of its forms. Any form a setter
// writes must be matched here, or the option would seem absent after the change and could not be
// switched back.
bool plays(const TRVRule &rule, OptionRole role)
{
    const bool option = rule.type == RuleType::set;
    switch (role) {
    case OptionRole::blockPolicy:
        // Only the start is compared, as the rest is the value: "block-policy drop" and
        // "block-policy return" both play this part.
        return option && rule.setOptions.startsWith(QStringLiteral("block-policy"));
    case OptionRole::fingerprints:
        return option && rule.setOptions.startsWith(QStringLiteral("fingerprints"));
    case OptionRole::loopback:
        // Skipping lo0 is a set option, passing it is a filtering rule on that interface. The
        // option has no variable part, so the whole text must match.
        return (option && rule.setOptions == QStringLiteral("skip on lo0"))
               || (rule.type == RuleType::filtering && rule.interface == QStringLiteral("lo0"));
    case OptionRole::scrub:
        return rule.type == RuleType::scrub
               || (rule.type == RuleType::initAnchor && rule.anchorType == rawValue(AnchorKind::scrubAnchor));
    }
    return false;
}

// Where the rule of an option stands; -1 without one.
qsizetype positionOf(const TRVBaseRuleContainer &container, OptionRole role)
{
    // Null entries are passed over, and with several matching rules the first one counts, for
    // reading as well as for writing.
    for (qsizetype i = 0; i < container.rules.size(); ++i)
        if (container.rules[i] && plays(*container.rules[i], role))
            return i;
    return -1;
}

} // namespace

std::optional<TRVBaseRulesLogic::PFOptions> TRVBaseRulesLogic::pfOptions() const
{
    if (page() != Page::pfoptions)
        return std::nullopt;
    const TRVBaseRuleContainer &c = *m_container;
    // Each field starts without a value and stays so when no rule plays its part, which lets the
    // pane tell a missing option from one set to item 0.
    PFOptions options;
    // Anything that does not end in "drop" is shown as return, item 1.
    if (const auto at = positionOf(c, OptionRole::blockPolicy); at >= 0)
        options.blockPolicy = c.rules[at]->pfText().endsWith(QStringLiteral("drop")) ? 0 : 1;
    if (const auto at = positionOf(c, OptionRole::fingerprints); at >= 0) {
        // The path is the piece between the first two single quotes: a text ending in fingerprints
        // '/etc/pf.os' splits into the part before the quote, /etc/pf.os and an empty rest, so
        // piece 1 is taken. A text without a quote gives one piece, and the answer is then an
        // empty path rather than none.
        const QStringList pieces = c.rules[at]->pfText().split(QLatin1Char('\''));
        options.fingerprints = pieces.size() > 1 ? pieces[1] : QString();
    }
    // The two forms are told apart by their first word: the skip option's line begins with "set",
    // the pass rule's does not.
    if (const auto at = positionOf(c, OptionRole::loopback); at >= 0)
        options.loopback = c.rules[at]->pfText().startsWith(QStringLiteral("set")) ? 0 : 1;
    if (const auto at = positionOf(c, OptionRole::scrub); at >= 0)
        options.scrub = c.rules[at]->pfText().startsWith(QStringLiteral("scrub-anchor")) ? 1 : 0;
    return options;
}

bool TRVBaseRulesLogic::setBlockPolicy(int item)
{
    // The page is tested before the dereference, since only a page other than none guarantees a
    // container. The same guard opens the other PF option setters.
    const auto at = page() == Page::pfoptions ? positionOf(*m_container, OptionRole::blockPolicy) : -1;
    if (at < 0)
        return false;
    TRVRule &rule = *m_container->rules[at];
    // Item 0 means drop and every other number means return, the mirror of how pfOptions() reads
    // the suffix.
    rule.setOptions = item == 0 ? QStringLiteral("block-policy drop") : QStringLiteral("block-policy return");
    rule.refreshText();
    firewallModel().markAsModified();
    return true;
}

bool TRVBaseRulesLogic::setFingerprintsPath(const QString &path)
{
    const auto at = page() == Page::pfoptions ? positionOf(*m_container, OptionRole::fingerprints) : -1;
    if (at < 0)
        return false;
    // The whole path is checked before the rule is touched, so a refused path leaves the old
    // setting intact. A single quote would also mislead pfOptions(), which splits the text at that
    // character.
    for (const QChar c : path)
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c.category() == QChar::Other_Control)
            return false;
    TRVRule &rule = *m_container->rules[at];
    rule.setOptions = QStringLiteral("fingerprints '") + path + QLatin1Char('\'');
    rule.refreshText();
    firewallModel().markAsModified();
    return true;
}

bool TRVBaseRulesLogic::setLoopback(int item)
{
    const auto at = page() == Page::pfoptions ? positionOf(*m_container, OptionRole::loopback) : -1;
    if (at < 0)
        return false;
    // The two forms are different types of rule, so a new rule is made instead of rewriting the
    // old one's fields.
    TRVRule::Ptr rule;
    if (item == 0) {
        rule = TRVRule::makeOptionRule(TargetAnchor::root, QStringLiteral("skip on lo0"), true);
        rule->comment = QStringLiteral("PF option rule");
    } else {
        rule = TRVRule::makeFilteringRule({.targetAnchor = TargetAnchor::root,
                                           .action = RuleAction::pass,
                                           .quick = true,
                                           .match = {.interface = QStringLiteral("lo0")},
                                           .isHardcoded = true});
    }
    // Storing at the same index keeps the rule's place among its neighbours; pf reads a ruleset in
    // order, and the container may hold other rules around it.
    m_container->rules[at] = refreshed(rule);
    commitChange(firewallModel());
    return true;
}

bool TRVBaseRulesLogic::setScrub(int item)
{
    const auto at = page() == Page::pfoptions ? positionOf(*m_container, OptionRole::scrub) : -1;
    if (at < 0)
        return false;
    // As with loopback, the choice swaps one rule type for another: item 0 a scrub rule, any other
    // item an anchor of the scrubAnchor kind. OptionRole::scrub matches both, so the next switch
    // finds the rule again.
    TRVRule::Ptr rule;
    if (item == 0) {
        rule = TRVRule::makeScrubRule(TargetAnchor::root, QString(), 0, true);
    } else {
        rule = TRVRule::makeAnchorRule(TargetAnchor::root, kAppleAnchor, AnchorKind::scrubAnchor, true, std::nullopt);
        rule->comment = QStringLiteral("Anchor ") + kAppleAnchor;
    }
    m_container->rules[at] = refreshed(rule);
    commitChange(firewallModel());
    return true;
}

// The positions in this list are the row numbers removeInterfaces() expects. Rules that are null
// or name no interface take up no row: with a null rule, en0 and en1 in the container, row 0 is
// en0.
QStringList TRVBaseRulesLogic::interfaces() const
{
    QStringList names;
    if (page() != Page::passinterfaces)
        return names;
    for (const auto &rule : m_container->rules)
        if (rule && rule->interface)
            names << *rule->interface;
    return names;
}

QStringList TRVBaseRulesLogic::interfaceMenu(const QString &systemNames) const
{
    // interfaces() returns a list of its own, so appending lo0 extends only the list of names to
    // leave out and never the container.
    return offeredInterfaces(systemNames, interfaces() << QStringLiteral("lo0"));
}

TRVRule::Ptr TRVBaseRulesLogic::passInterfaceRule(const QString &name)
{
    // Made apart: a match built inside the record below misleads GCC 12's
    // uninitialised-use warning about its empty optionals.
    RuleMatch match;
    match.interface = name;
    return refreshed(TRVRule::makeFilteringRule({
        .targetAnchor = TargetAnchor::baserules,
        .action = RuleAction::pass,
        .log = false,
        .quick = true,
        .match = match,
        .comment = QStringLiteral("Always pass all traffic on network interface ") + name,
        .isHardcoded = false,
    }));
}

// Appends at the end, so the rows already shown keep their numbers.
void TRVBaseRulesLogic::addInterface(const QString &name)
{
    if (page() != Page::passinterfaces || name.isEmpty())
        return;
    m_container->rules.append(passInterfaceRule(name));
    commitChange(firewallModel());
}

void TRVBaseRulesLogic::removeInterfaces(const QList<int> &rows)
{
    if (page() != Page::passinterfaces)
        return;
    QStringList names = interfaces();
    QStringList kept;
    // Rows are matched against the positions before the removal, so their order and repeats do not
    // matter: from en0, en1, en2 the rows 2 and 0 leave en1. Rows beyond the end match nothing.
    for (int i = 0; i < names.size(); ++i)
        if (!rows.contains(i))
            kept << names[i];
    // The remaining rules are made anew from their names alone, so anything else a stored rule
    // carried, such as an edited comment, is not kept.
    TRVRuleList rules;
    for (const QString &name : kept)
        rules << passInterfaceRule(name);
    m_container->rules = rules;
    commitChange(firewallModel());
}

TRVBaseRulesLogic::Preferences TRVBaseRulesLogic::filteringPreferences() const
{
    // The braces matter: they set every box to false, which is also the answer for another page.
    Preferences boxes{};
    if (page() != Page::filteringpreferences)
        return boxes;
    std::array<int, kPreferenceCount> counts{};
    // The range test protects the array index, since a tag read from a stored rule may be absent,
    // negative or beyond the last box.
    for (const auto &rule : m_container->rules)
        if (rule && rule->tag && *rule->tag >= 0 && *rule->tag < kPreferenceCount)
            ++counts[*rule->tag];
    // Tag 1 is blockICMPPings, whose general ICMP rule is written even with the box off. One rule
    // therefore means off, and only the second, the block on echo requests, means on. For the
    // other tags a single rule is enough, though some boxes write up to four.
    for (int tag = 0; tag < kPreferenceCount; ++tag)
        boxes[tag] = counts[tag] >= (tag == 1 ? 2 : 1);
    return boxes;
}

void TRVBaseRulesLogic::setFilteringPreferences(const Preferences &boxes)
{
    if (page() != Page::filteringpreferences)
        return;
    // The whole list is replaced, so rules the boxes do not generate do not survive a change here.
    m_container->rules = filteringPreferenceRules(boxes);
    commitChange(firewallModel());
}

namespace {

// The values serve both as index into Preferences and as the tag stored in the rules. Reordering
// them would make rules already tagged count for another box, and filteringPreferences() names tag
// 1 by its number.
enum Box {
    blockMalformedPackets,
    blockICMPPings,
    allowDHCP,
    allowIPv6Protocols,
    allowIGMP,
    allowMulticast,
    allowMDNS,
    loadAppleAnchor,
    allowESPGRE,
};

QStringList list(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *text : texts)
        out << QString::fromLatin1(text);
    return out;
}

} // namespace

TRVRuleList TRVBaseRulesLogic::filteringPreferenceRules(const Preferences &boxes)
{
    // The order of the appends is the order of the rules. In pf the last matching rule wins unless
    // an earlier match is marked quick, so moving a block can change what gets through.
    TRVRuleList rules;
    // Every filtering preference rule goes to the base rules anchor, is the
    // program's own and carries the tag of the box that made it.
    auto add = [&rules](int tag, TRVRule::FilteringFields fields) {
        // These three fields are overwritten for every rule, so the calls below leave them out;
        // setting them there would have no effect.
        fields.targetAnchor = TargetAnchor::baserules;
        fields.isHardcoded = true;
        fields.tag = tag;
        rules << refreshed(TRVRule::makeFilteringRule(fields));
    };
    const QString any = QStringLiteral("any");
    const QStringList tcpUdp = list({"tcp", "udp"});
    // Two separate rules, because each tests the source for a different fault: no-route matches a
    // source without a route, urpf-failed one that fails the reverse path check.
    if (boxes[blockMalformedPackets]) {
        add(blockMalformedPackets, {.action = RuleAction::block,
                                    .direction = false,
                                    .quick = true,
                                    .match = {.sourceAddress = QStringLiteral("no-route"), .targetAddress = any}});
        add(blockMalformedPackets, {.action = RuleAction::block,
                                    .direction = false,
                                    .quick = true,
                                    .match = {.sourceAddress = QStringLiteral("urpf-failed")}});
    }
    // Written whatever the box says, which is why the count for this tag starts at one. It is not
    // quick, so the echo request block after it can still take effect.
    add(blockICMPPings, {.match = {.protocols = list({"icmp"})}});
    if (boxes[blockICMPPings])
        add(blockICMPPings, {.action = RuleAction::block,
                             .direction = false,
                             .quick = true,
                             .match = {.inet = QStringLiteral("inet"), .protocols = list({"icmp"})},
                             .args = QStringLiteral("all icmp-type echoreq")});
    // The IPv4 pair mirrors its ports: one rule goes from client port 68 to server port 67, the
    // other back from 67 to 68 with the opposite direction.
    if (boxes[allowDHCP]) {
        add(allowDHCP, {.direction = true,
                        .quick = true,
                        .match = {.protocols = tcpUdp,
                                  .sourceAddress = any,
                                  .sourcePorts = list({"68"}),
                                  .targetAddress = any,
                                  .targetPorts = list({"67"})}});
        add(allowDHCP, {.direction = false,
                        .quick = true,
                        .match = {.protocols = tcpUdp,
                                  .sourceAddress = any,
                                  .sourcePorts = list({"67"}),
                                  .targetAddress = any,
                                  .targetPorts = list({"68"})}});
        add(allowDHCP, {.direction = true,
                        .quick = true,
                        .match = {.inet = QStringLiteral("inet6"),
                                  .protocols = list({"udp"}),
                                  .sourceAddress = any,
                                  .targetAddress = any,
                                  .targetPorts = list({"546"})}});
        add(allowDHCP, {.direction = false,
                        .quick = true,
                        .match = {.inet = QStringLiteral("inet6"),
                                  .protocols = list({"udp"}),
                                  .sourceAddress = any,
                                  .targetAddress = any,
                                  .targetPorts = list({"547"})}});
    }
    if (boxes[allowIPv6Protocols]) {
        // Multicast listener messages carry a router alert option, and pf drops packets with IP
        // options unless the passing rule says allow-opts.
        add(allowIPv6Protocols,
            {.quick = true,
             .match = {.inet = QStringLiteral("inet6"), .protocols = list({"ipv6-icmp"})},
             .args = QStringLiteral(
                 "icmp6-type {1, 2, 3, 4, 128, 129, 130, 131, 132,133, 134, 135, 136, 143} allow-opts")});
        add(allowIPv6Protocols,
            {.quick = true, .match = {.inet = QStringLiteral("inet6"), .protocols = list({"ipv6-frag"})}});
        add(allowIPv6Protocols,
            {.quick = true, .match = {.inet = QStringLiteral("inet6"), .protocols = list({"ipv6"})}});
    }
    // IGMP messages usually carry the router alert option as well, so without allow-opts pf would
    // drop them even though the protocol is passed.
    if (boxes[allowIGMP])
        add(allowIGMP, {.match = {.protocols = list({"igmp"})}, .args = QStringLiteral("allow-opts")});
    // The braces hold the IPv4 and the IPv6 multicast range in one target, so the rule names no
    // address family.
    if (boxes[allowMulticast])
        add(allowMulticast, {.quick = true,
                             .match = {.sourceAddress = any, .targetAddress = QStringLiteral("{224.0.0.0/4 ff00::/8}")},
                             .args = QStringLiteral("allow-opts")});
    // Multicast DNS uses port 5353 at both ends, so the two rules differ only in direction.
    if (boxes[allowMDNS]) {
        add(allowMDNS, {.direction = false,
                        .quick = true,
                        .match = {.protocols = list({"udp"}),
                                  .sourceAddress = any,
                                  .sourcePorts = list({"5353"}),
                                  .targetAddress = any,
                                  .targetPorts = list({"5353"})},
                        .args = QStringLiteral("allow-opts")});
        add(allowMDNS, {.direction = true,
                        .quick = true,
                        .match = {.protocols = list({"udp"}),
                                  .sourceAddress = any,
                                  .sourcePorts = list({"5353"}),
                                  .targetAddress = any,
                                  .targetPorts = list({"5353"})},
                        .args = QStringLiteral("allow-opts")});
    }
    if (boxes[allowESPGRE])
        add(allowESPGRE, {.match = {.protocols = list({"esp", "gre"}), .sourceAddress = any, .targetAddress = any}});
    // Unlike the rules above, these two go to the root anchor and bypass add(), so they pass the
    // tag themselves. The first is the point where the anchors are evaluated, the second loads
    // their content from the file; both count for the same box.
    if (boxes[loadAppleAnchor]) {
        rules << refreshed(TRVRule::makeAnchorRule(TargetAnchor::root, kAppleAnchor, AnchorKind::anchor, true,
                                                   loadAppleAnchor));
        rules << refreshed(TRVRule::makeLoadAnchorRule(TargetAnchor::root, QStringLiteral("com.apple"),
                                                       QStringLiteral("/etc/pf.anchors/com.apple"), true,
                                                       loadAppleAnchor));
    }
    return rules;
}
