/*
 * Translates between a firewall rule and the controls of the rule editor, in both directions.
 * viewState reads a rule and the current menus and works out what each control shows; the
 * functions in RuleEdits take one control's new value and write it to the rule. The two sides
 * share item positions, so the title lists, the value tables and the indexes tested in the code
 * must change together. An edit answers false when it refuses the input, and then the rule is as
 * it was; true does not promise that anything changed.
 */
#include "configurator/engine/editors/RuleEditorControls.h"

#include "configurator/engine/editors/RuleEditorFields.h"
#include "model/RuleWriteProblems.h"
#include "model/TRVGroup.h"
#include "model/TRVNation.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"
#include "model/TVCInterface.h"
#include "platform/system/TRVSystemUser.h"

// Blanks separate the words and disappear: "no dummynet" becomes "NoDummynet", and a double blank
// adds nothing.
QString camelCaseJoined(const QString &text)
{
    QString joined;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString lower = word.toLower();
        joined += lower.left(1).toUpper() + lower.mid(1);
    }
    return joined;
}

RuleEditorMenuContents currentMenuContents()
{
    // The braces fill the members by position, so the order here must follow the order in which
    // RuleEditorMenuContents declares them.
    return {
        interfaceEntries(TVCInterface().interfacce()),
        userEntries(localUserEntries(allSystemUsers())),
        addressSetEntries(),
        serviceEntries(),
        pipeEntries(QStringLiteral("Please select a pipe...")),
        protocolEntries(),
    };
}

namespace RuleEditorItems {

// viewState uses the number of the RuleType as the type's index, so the order here must follow the
// enum.
QStringList ruleTypeTitles()
{
    return {QStringLiteral("Filtering"), QStringLiteral("Anchor"),   QStringLiteral("Load Anchor"),
            QStringLiteral("Include"),   QStringLiteral("Dummynet"), QStringLiteral("Redirection"),
            QStringLiteral("NAT"),       QStringLiteral("Option"),   QStringLiteral("Scrub"),
            QStringLiteral("Typed")};
}

// setAction stores the entry at the chosen index, and viewState makes the shown titles from the
// same list. A type without entries has an empty action menu, and setAction leaves its action
// alone.
QStringList actionValues(RuleType type)
{
    switch (type) {
    case RuleType::filtering: return {QStringLiteral("pass"), QStringLiteral("block")};
    case RuleType::dummynet: return {QStringLiteral("dummynet"), QStringLiteral("no dummynet")};
    case RuleType::rdr: return {QStringLiteral("rdr"), QStringLiteral("rdr pass")};
    default: return {};
    }
}

QStringList versionTitles()
{
    return {QStringLiteral("IPv4 and IPv6"), QStringLiteral("inet"), QStringLiteral("inet6")};
}

QStringList directionTitles()
{
    return {QStringLiteral("in"), QStringLiteral("out"), QStringLiteral("in and out")};
}

// Loading selects by title, so from index 2 on the titles are the flags.
QStringList flagsTitles()
{
    return {QStringLiteral("No flags"), QStringLiteral("any"),  QStringLiteral("S/SA"),
            QStringLiteral("SA/SA"),    QStringLiteral("A/SA"), QStringLiteral("S/SAFR")};
}

// These titles pair by index with statesValues, where "Default" stands for an empty text.
QStringList statesTitles()
{
    return {QStringLiteral("Default"), QStringLiteral("keep state"), QStringLiteral("modulate state"),
            QStringLiteral("no state")};
}

// endpointState and setAddressKind use these positions as plain numbers: 0 any, 1 a table, 2 a
// typed address.
QStringList addressKindTitles()
{
    return {QStringLiteral("any"), QStringLiteral("Address set"), QStringLiteral("Address")};
}

QStringList portKindTitles()
{
    return {QStringLiteral("any port"), QStringLiteral("Service ports"), QStringLiteral("Ports")};
}

} // namespace RuleEditorItems

namespace {

const QString kAny = QStringLiteral("any");
const QString kTcp = QStringLiteral("tcp");
const QString kUdp = QStringLiteral("udp");

// The value each index of the fixed pop-ups writes; none stands for a
// cleared field.
const QList<std::optional<QString>> &versionValues()
{
    static const QList<std::optional<QString>> values{std::nullopt, QStringLiteral("inet"), QStringLiteral("inet6")};
    return values;
}

const QList<std::optional<QString>> &directionValues()
{
    static const QList<std::optional<QString>> values{QStringLiteral("in"), QStringLiteral("out"), std::nullopt};
    return values;
}

const QStringList &statesValues()
{
    static const QStringList values{QString(), QStringLiteral("keep state"), QStringLiteral("modulate state"),
                                    QStringLiteral("no state")};
    return values;
}

// Indexes past the end of a table stand for its last value.
template <class T>
const T &valueAt(const QList<T> &values, int index)
{
    // A negative index gives the first value: in a table of three, -1 reads entry 0 and 7 reads
    // entry 2. The table must not be empty, since clamp needs an upper bound that is not below the
    // lower one.
    return values[std::clamp<qsizetype>(index, 0, values.size() - 1)];
}

std::optional<int> indexOfTitle(const QList<MenuEntry> &entries, const QString &title)
{
    // Only real items can match, so a separator or heading with the same title is passed over.
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].kind == MenuEntry::Kind::item && entries[i].title == title)
            return int(i);
    return std::nullopt;
}

std::optional<int> indexOf(const QStringList &titles, const QString &title)
{
    const qsizetype i = titles.indexOf(title);
    return i < 0 ? std::nullopt : std::optional<int>(int(i));
}

// The table an address-set item stands for: a group or list table, or a
// nation's.
std::optional<QString> tableOf(const QVariant &value)
{
    // The exact type is tested because a QVariant can convert other types to text, and such a text
    // is no table name.
    if (value.metaType() == QMetaType::fromType<QString>())
        return value.toString();
    if (auto nation = value.value<TRVNation::Ptr>())
        return nation->pfTableName();
    return std::nullopt;
}

bool matchesPipe(const QVariant &value, const TRVRule &rule)
{
    const auto pipe = value.value<TRVPipe::Ptr>();
    if (!pipe)
        return false;
    // A rule sent to a queue also carries the number of the parent pipe, so the queue decides
    // first. With queue "2" and pipe "1" the item of queue 2 matches and that of pipe 1 does not.
    if (rule.queue.isEmpty())
        return !pipe->queue() && pipe->number() == rule.pipe;
    return pipe->queue() && pipe->number() == rule.queue;
}

// This and the next three helpers return references into the rule, so one edit function can write
// either end.
std::optional<QString> &addressOf(TRVRule &rule, RuleEndpoint end)
{
    return end == RuleEndpoint::source ? rule.sourceAddress : rule.targetAddress;
}

std::optional<QString> &tableOf(TRVRule &rule, RuleEndpoint end)
{
    return end == RuleEndpoint::source ? rule.sourceTable : rule.targetTable;
}

std::optional<QStringList> &portsOf(TRVRule &rule, RuleEndpoint end)
{
    return end == RuleEndpoint::source ? rule.sourcePorts : rule.targetPorts;
}

bool &negationOf(TRVRule &rule, RuleEndpoint end)
{
    return end == RuleEndpoint::source ? rule.sourceNot : rule.targetNot;
}

// Works out one end of the rule. The table is handled before the address, so when a rule has both,
// the address decides what is selected and shown. With neither, the address controls keep the
// defaults of EndpointState.
EndpointState endpointState(bool negated, const std::optional<QString> &address, const std::optional<QString> &table,
                            const std::optional<QStringList> &ports, bool portsAllowed,
                            const QList<MenuEntry> &addressSets)
{
    EndpointState s;
    s.negated = negated;
    if (table) {
        s.notVisible = true;
        s.kind.selected = 1;
        for (qsizetype i = 0; i < addressSets.size(); ++i)
            if (addressSets[i].kind == MenuEntry::Kind::item && tableOf(addressSets[i].value) == *table) {
                s.addressSets.selected = int(i);
                break;
            }
        s.addressSets.visible = true;
        s.address.visible = false;
    }
    if (address) {
        s.addressSets.visible = false;
        const bool any = *address == kAny;
        // The negation box is hidden for "any"; setAddressKind clears the negation in the same
        // case, so no hidden negation stays behind.
        s.notVisible = !any;
        s.address.visible = !any;
        s.kind.selected = any ? 0 : 2;
        if (!any)
            s.address.text = *address;
    }
    s.portKind.visible = portsAllowed;
    // A list that is present but empty still selects "Ports" and shows the field. setPortKind
    // relies on this to open an empty field for typing.
    s.portKind.selected = ports ? 2 : 0;
    s.portServiceVisible = ports.has_value();
    s.ports.visible = ports.has_value();
    if (ports)
        s.ports.text = ports->join(QLatin1Char(' '));
    return s;
}

} // namespace

RuleEditorViewState viewState(const TRVRule &rule, RuleType ruleType, RuleEditorType editorType,
                              const RuleEditorMenuContents &menus)
{
    RuleEditorViewState s;
    const bool dummynet = ruleType == RuleType::dummynet;
    const bool redirection = ruleType == RuleType::rdr;
    const bool pipeAction = dummynet && rule.action == QLatin1String("dummynet");

    // 1, 2: the type is shown only; the action by its title.
    s.ruleTypeIndex = int(ruleType);
    for (const QString &value : RuleEditorItems::actionValues(ruleType))
        s.actionTitles << camelCaseJoined(value);
    // Both sides go through camelCaseJoined, so "rdr pass" is found as "RdrPass". An action
    // outside the list selects nothing.
    s.action.selected = indexOf(s.actionTitles, camelCaseJoined(rule.action));

    // 3: the pipe or queue the rule sends its packets through.
    s.dummynet.visible = pipeAction;
    // The first entry stays selected when no pipe or queue matches the rule.
    s.dummynet.selected = 0;
    for (qsizetype i = 0; i < menus.pipes.size(); ++i)
        if (matchesPipe(menus.pipes[i].value, rule)) {
            s.dummynet.selected = int(i);
            break;
        }

    // 4, 5, 6, 7.
    s.quick = rule.quick;
    s.log = rule.log;
    s.quickAndLogVisible = !dummynet && !redirection;
    s.version.selected = rule.inet == QLatin1String("inet") ? 1 : rule.inet == QLatin1String("inet6") ? 2 : 0;
    if (pipeAction)
        s.direction.hiddenItems << 2;
    if (!rule.direction)
        s.direction.selected = 2;
    else if (*rule.direction == QLatin1String("in"))
        s.direction.selected = 0;
    else if (*rule.direction == QLatin1String("out"))
        s.direction.selected = 1;
    // No interface selects the first item, but an interface that the menu does not list selects
    // nothing, so the two cases stay apart.
    s.interface.selected = rule.interface ? indexOfTitle(menus.interfaces, *rule.interface) : 0;

    // 8: the protocols.
    if (dummynet)
        s.protocol.hiddenItems << 0;
    const QStringList protocols = rule.protocols.value_or(QStringList());
    // No protocols select item 0, except for a dummynet rule, for which that item is hidden. Tcp
    // and udp together, in either order, select item 1. Other combinations, such as tcp with icmp,
    // have no item, and the selection stays empty.
    if (protocols.isEmpty()) {
        if (rule.type != RuleType::dummynet)
            s.protocol.selected = 0;
    } else if (protocols.size() == 1) {
        s.protocol.selected = indexOfTitle(menus.protocols, protocols.first().toLower());
    } else if (protocols.size() == 2 && protocols.contains(kTcp) && protocols.contains(kUdp)) {
        s.protocol.selected = 1;
    }

    // 9, 10: flags only for tcp, states only for pass rules with a state.
    if (!protocols.isEmpty()) {
        s.flags.visible = protocols.contains(kTcp);
        if (*s.flags.visible)
            s.flags.selected = rule.flags ? indexOf(RuleEditorItems::flagsTitles(), *rule.flags) : 0;
    }
    s.flags.enabled = !dummynet && !redirection;
    // A missing state hides the menu, while an empty one shows it on "Default". That is why
    // setStates stores an empty text for index 0 and does not clear the field.
    s.states.visible = rule.action == QLatin1String("pass") && rule.stateful.has_value();
    if (*s.states.visible)
        s.states.selected = indexOf(statesValues(), *rule.stateful);

    // 11 to 14: addresses and ports.
    const bool portsAllowed = protocols.isEmpty() || protocols.contains(kTcp) || protocols.contains(kUdp);
    s.source = endpointState(rule.sourceNot, rule.sourceAddress, rule.sourceTable, rule.sourcePorts, portsAllowed,
                             menus.addressSets);
    s.destination = endpointState(rule.targetNot, rule.targetAddress, rule.targetTable, rule.targetPorts,
                                  portsAllowed, menus.addressSets);

    // 15, 16, 17.
    s.args.text = rule.args.value_or(QString());
    s.args.visible = !dummynet && !redirection;
    s.user.enabled = !dummynet && !redirection;
    if (!rule.user) {
        s.user.selected = 0;
    } else {
        // The loop condition stops at the first user that matches, as soon as the selection is
        // set.
        for (qsizetype i = 0; i < menus.users.size() && !s.user.selected; ++i)
            if (menus.users[i].kind == MenuEntry::Kind::item && menus.users[i].value.toString() == *rule.user)
                s.user.selected = int(i);
        if (!s.user.selected) {
            // A user missing from the menu gets an entry of its own, so that the rule's value is
            // still shown and selected.
            s.insertedUser = MenuEntry{MenuEntry::Kind::item, QStringLiteral("UID ") + *rule.user, {}, {}, *rule.user,
                                       QStringLiteral("NSUser")};
            // This must be the position at which userMenuEntries inserts the entry, just before
            // the last one. With five users the new entry gets index 4 and the former last one
            // moves to 5.
            s.user.selected = int(std::max<qsizetype>(menus.users.size() - 1, 0));
        }
    }
    s.redirectionVisible = redirection;
    s.redirectAddress = rule.redirectToAddress;
    s.redirectPorts = rule.redirectToPorts.join(QLatin1Char(' '));
    s.problem = ruleWriteProblem(rule);

    // The container's restrictions.
    switch (editorType) {
    case RuleEditorType::inboundContainer:
    case RuleEditorType::outboundContainer:
        s.direction.enabled = false;
        s.protocol.enabled = false;
        s.source.portKind.hiddenItems << 1;
        s.destination.portKind.selected = 1;
        s.destination.portKind.enabled = false;
        s.destination.ports.visible = true;
        s.destination.portServiceVisible = false;
        break;
    case RuleEditorType::customContainer:
    case RuleEditorType::natContainer:
        s.source.portKind.hiddenItems << 1;
        s.destination.portKind.hiddenItems << 1;
        break;
    }
    return s;
}

QList<MenuEntry> userMenuEntries(const RuleEditorViewState &state, const RuleEditorMenuContents &menus)
{
    QList<MenuEntry> entries = menus.users;
    // The menus passed in stay unchanged; the extra entry exists only in the returned copy. The
    // lower bound of 0 covers an empty user list.
    if (state.insertedUser)
        entries.insert(std::max<qsizetype>(entries.size() - 1, 0), *state.insertedUser);
    return entries;
}

std::optional<QString> firstOfferedGroupTable(const QList<std::shared_ptr<TRVGroup>> &groups)
{
    for (const auto &group : groups)
        if (isOfferedAddressSet(group))
            return group->tableName;
    return std::nullopt;
}

namespace RuleEdits {

// For a filtering rule the action decides which other fields make sense. Choosing pass sets "keep
// state", replacing any state chosen before, and keeps the flags. Choosing block clears both flags
// and state, which also hides the states menu.
bool setAction(TRVRule &rule, RuleType ruleType, int index)
{
    const QStringList values = RuleEditorItems::actionValues(ruleType);
    if (index < 0 || index >= values.size())
        return true;
    rule.action = values[index];
    if (ruleType == RuleType::filtering) {
        if (index == 0) {
            rule.stateful = statesValues()[1];
        } else {
            rule.flags.reset();
            rule.stateful.reset();
        }
    }
    return true;
}

bool setQuick(TRVRule &rule, bool on)
{
    rule.quick = on;
    return true;
}

bool setLog(TRVRule &rule, bool on)
{
    rule.log = on;
    return true;
}

bool setVersion(TRVRule &rule, int index)
{
    rule.inet = valueAt(versionValues(), index);
    return true;
}

bool setDirection(TRVRule &rule, int index)
{
    rule.direction = valueAt(directionValues(), index);
    return true;
}

bool setInterface(TRVRule &rule, int index, const QString &title)
{
    // The first item stands for no restriction, so its title is not stored.
    if (index == 0)
        rule.interface.reset();
    else
        rule.interface = title;
    return true;
}

// Fields that the new protocol cannot use are cleared along with the change. Item 0 drops the
// flags but keeps the ports, and item 1 keeps both. From item 2 on the title is the protocol: udp
// loses the flags only, while icmp loses the flags and the ports of both ends.
bool setProtocol(TRVRule &rule, int index, const QString &title)
{
    if (index == 0) {
        rule.protocols.reset();
        rule.flags.reset();
    } else if (index == 1) {
        rule.protocols = QStringList{kTcp, kUdp};
    } else {
        const QString protocol = title.toLower();
        rule.protocols = QStringList{protocol};
        if (protocol != kTcp)
            rule.flags.reset();
        if (protocol != kTcp && protocol != kUdp) {
            rule.sourcePorts.reset();
            rule.targetPorts.reset();
        }
    }
    return true;
}

bool setFlags(TRVRule &rule, int index, const QString &title)
{
    if (index == 0)
        rule.flags.reset();
    else if (index == 1)
        rule.flags = kAny;
    else if (title.isEmpty() || RuleEditorItems::flagsTitles().mid(1).contains(title))
        rule.flags = title;
    return true;
}

bool setStates(TRVRule &rule, int index)
{
    rule.stateful = valueAt(statesValues(), index);
    return true;
}

bool setNot(TRVRule &rule, RuleEndpoint end, bool on)
{
    negationOf(rule, end) = on;
    return true;
}

// Keeps at most one of address and table set, because endpointState lets an address win over a
// table.
bool setAddressKind(TRVRule &rule, RuleEndpoint end, int index, const QList<std::shared_ptr<TRVGroup>> &groups)
{
    if (index == 0) {
        addressOf(rule, end) = kAny;
        tableOf(rule, end).reset();
        negationOf(rule, end) = false;
    } else if (index == 1) {
        addressOf(rule, end).reset();
        tableOf(rule, end) = firstOfferedGroupTable(groups);
    } else {
        // The address is empty but present: a cleared one would not bring up the address field
        // when the rule is shown again.
        addressOf(rule, end) = QString();
        tableOf(rule, end).reset();
    }
    return true;
}

bool setAddressSet(TRVRule &rule, RuleEndpoint end, const QVariant &value)
{
    // An item that stands for no table leaves the rule's present table in place.
    if (const auto table = tableOf(value))
        tableOf(rule, end) = *table;
    return true;
}

bool setAddress(TRVRule &rule, RuleEndpoint end, const QString &text)
{
    if (!isRuleFieldText(text))
        return false;
    addressOf(rule, end) = text;
    return true;
}

bool setPortKind(TRVRule &rule, RuleEndpoint end, int index)
{
    // Index 1 changes nothing yet; the ports arrive when setPortService gets the chosen service.
    if (index == 0)
        portsOf(rule, end).reset();
    else if (index == 2)
        portsOf(rule, end) = QStringList();
    return true;
}

bool setPortService(TRVRule &rule, RuleEndpoint end, const QVariant &value)
{
    if (const auto service = value.value<TRVService::Ptr>())
        portsOf(rule, end) = service->ports;
    return true;
}

bool setArgs(TRVRule &rule, const QString &text)
{
    if (!isRuleFieldText(text))
        return false;
    rule.args = text;
    return true;
}

bool setUser(TRVRule &rule, const QVariant &value)
{
    // An item whose value is not a text stands for no particular user and clears the field.
    if (value.metaType() == QMetaType::fromType<QString>())
        rule.user = value.toString();
    else
        rule.user.reset();
    return true;
}

bool setUserUID(TRVRule &rule, const QString &text)
{
    // An empty text is refused here, so typing nothing cannot replace the user; clearing it is the
    // work of setUser.
    if (text.isEmpty() || !isRuleFieldText(text))
        return false;
    rule.user = text;
    return true;
}

bool setDummynet(TRVRule &rule, const QVariant &value)
{
    const auto pipe = value.value<TRVPipe::Ptr>();
    if (!pipe)
        return true;
    // Both fields are written in either case. A queue needs its parent's number beside its own,
    // and a plain pipe must empty the queue, or matchesPipe would go on looking for the old queue.
    if (pipe->queue()) {
        rule.queue = pipe->number();
        rule.pipe = pipe->parentPipeNumber(allPipes());
    } else {
        rule.queue = QString();
        rule.pipe = pipe->number();
    }
    return true;
}

bool setRdrAddress(TRVRule &rule, const QString &text)
{
    if (!isRuleFieldText(text))
        return false;
    rule.redirectToAddress = text;
    return true;
}

bool setRdrPorts(TRVRule &rule, const QString &text)
{
    // The ports are parsed and tested before anything is stored, so a bad list leaves the previous
    // ports in the rule.
    if (!isRuleFieldText(text) || !redirectPortsProblem(redirectionPorts(text)).isEmpty())
        return false;
    rule.redirectToPorts = redirectionPorts(text);
    return true;
}

} // namespace RuleEdits
