/*
 * Turns the inbound settings of one service into packet filter rules, and moves those settings to
 * and from their stored dictionaries. The factories start from a default container and set the
 * policy first, because the action image and the rules follow from it. Building rules only returns
 * a new list and leaves the settings untouched. Reading a stored container goes in a fixed order:
 * common fields, the hidden state, the service, the listed addresses, then the rules, which need
 * all the earlier parts. Under the custom policy the stored rule list is taken over and none is
 * built.
 */
#include "TRVInboundContainer.h"

#include "AddressContainerLinks.h"
#include "DictionaryValues.h"
#include "ServiceContainerSupport.h"
#include "TRVGroup.h"
#include "TRVNation.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/SystemLog.h"

using namespace ServiceContainer;

namespace {

// The list is created on the first call and the same object is returned afterwards, so the
// reference stays valid. It serves the default policy rule, which has no service to take its
// protocols from.
const QStringList &tcpUdp()
{
    static const QStringList list{QStringLiteral("tcp"), QStringLiteral("udp")};
    return list;
}

} // namespace

TRVInboundContainer::TRVInboundContainer()
    : TRVServiceContainer(ContainerType::inbound, true, QStringLiteral("inbound"))
{
}

TRVInboundContainer::Ptr TRVInboundContainer::make(const TRVService::Ptr &service, InboundPolicy policy,
                                                   LoggingLevel logging)
{
    auto c = std::make_shared<TRVInboundContainer>();
    // The policy is set before configure runs, so that whatever is derived there sees the
    // requested policy and not the default passAll.
    c->policy = policy;
    c->configure(service, logging);
    return c;
}

// The numbers are cast without a range check. A stored policy of 9 stays 9 in the enum:
// buildServiceRules then returns no rules and updateActionImage leaves the image as it was.
TRVInboundContainer::Ptr TRVInboundContainer::make(const TRVService::Ptr &service, std::optional<qlonglong> policy,
                                                   std::optional<qlonglong> logging)
{
    return make(service, static_cast<InboundPolicy>(policy.value_or(0)),
                static_cast<LoggingLevel>(logging.value_or(0)));
}

// Moving between passListed and passAllExceptListed keeps the listed containers, so the same
// entries change from the only ones admitted to the only ones refused.
void TRVInboundContainer::changePolicy(InboundPolicy newPolicy)
{
    policy = newPolicy;
    // Both lists go together. An unresolved reference left behind would block the whole service if
    // the policy later became passAllExceptListed.
    if (policy == InboundPolicy::passAll || policy == InboundPolicy::blockAll) {
        addressesContainers.clear();
        unresolvedAddressContainers.clear();
    }
}

// Policy and isHidden are set as a pair, the same pairing fromDictionary restores when only one of
// them was stored. The image is worked out last, when the policy is in place: number 4 selects
// "ghostTemplate".
TRVInboundContainer::Ptr TRVInboundContainer::makeHidden(const TRVService::Ptr &service)
{
    auto c = std::make_shared<TRVInboundContainer>();
    c->policy = InboundPolicy::hidden;
    c->isHidden = true;
    c->setService(service);
    // Hidden services open no ports until a knock does.
    c->ports.clear();
    c->updateActionImage();
    return c;
}

// The action image is the caller's, or empty when none is given. updateActionImage is not called
// here, since the default passAll policy would replace it with "passeddown".
TRVInboundContainer::Ptr TRVInboundContainer::makeUnmanagedRow(const std::optional<QString> &name,
                                                               const std::optional<QString> &actionImage)
{
    auto c = std::make_shared<TRVInboundContainer>();
    c->isUnmanagedOperPorts = true;
    c->name = name.value_or(QStringLiteral("Unmanaged Open Ports"));
    c->image = QStringLiteral("icon_portrange");
    c->actionImage = actionImage.value_or(QString());
    return c;
}

// The row has no service. What it shows comes from the model's preferences, through the overrides
// mainPolicy and buildPolicyRowRules.
TRVInboundContainer::Ptr TRVInboundContainer::makeMainPolicyRow(const FirewallModel &model)
{
    auto c = std::make_shared<TRVInboundContainer>();
    c->becomePolicyRow(QStringLiteral("Main Inbound Policy"), QStringLiteral("tarvoInboundTemplate"), model);
    return c;
}

// Carries the same policy and isHidden flag as the hidden containers themselves; isHiddenTitle is
// what tells the title from them.
TRVInboundContainer::Ptr TRVInboundContainer::makeHiddenServicesTitleRow()
{
    auto c = std::make_shared<TRVInboundContainer>();
    c->name = QStringLiteral("Hidden Services:");
    c->policy = InboundPolicy::hidden;
    c->isHidden = true;
    c->isHiddenTitle = true;
    // The model's roles have no secondary label colour; grey is its role.
    c->labelColor = TextColour::systemGray;
    return c;
}

// The images are indexed by the policy number, so their order must follow InboundPolicy, and a new
// policy needs both an entry and a higher bound. Numbers 2 and 3 share "yellowdown". A number
// outside 0 to 5 keeps the current image instead of reading past the array. For a policy row
// showMainPolicy runs last and so has the final say.
void TRVInboundContainer::updateActionImage()
{
    static const char *const images[] = {"passeddown", "blockeddown", "yellowdown",
                                         "yellowdown", "ghostTemplate", "greydown"};
    const auto number = static_cast<qlonglong>(policy);
    if (number >= 0 && number <= 5)
        actionImage = QString::fromLatin1(images[number]);
    if (isPolicy)
        showMainPolicy();
}

qlonglong TRVInboundContainer::mainPolicy(const FirewallPreferences &preferences) const
{
    return preferences.mainInboundPolicy;
}

// Gives one rule. Only the preference value 1 blocks and any other number passes; logging likewise
// needs exactly 1. The rule is not quick, and PF lets the last matching rule win, so rules placed
// after it can override this default. It covers TCP and UDP only.
TRVRuleList TRVInboundContainer::buildPolicyRowRules(const FirewallPreferences &preferences) const
{
    return {TRVRule::makeFilteringRule({
        .targetAnchor = TargetAnchor::inbound,
        .action = preferences.mainInboundPolicy == 1 ? RuleAction::block : RuleAction::pass,
        .direction = false,
        .log = preferences.mainInboundPolicyLogging == 1,
        .quick = false,
        .match = {.protocols = tcpUdp()},
        .comment = QStringLiteral("Default Inbound policy rule"),
        .isHardcoded = false,
    })};
}

// The general rule comes first and the rules for single tables follow. None is quick, so for an
// address in a listed table the later, narrower rule decides; reversing the order would let the
// general rule win. For example, passListed with two usable tables gives 3 rules, or 5 when
// stateless, as each pass rule then brings a reply rule.
TRVRuleList TRVInboundContainer::buildServiceRules()
{
    TRVRuleList built;
    const auto policyNumber = static_cast<qlonglong>(policy);
    // A missing service or a number outside the known ranges gives an empty list, not a guess at a
    // policy.
    if (!service || policyNumber < 0 || policyNumber > 5 || logging() < 0 || logging() > 3)
        return built;
    // Neither policy has rules that follow from the settings: hidden services are opened by
    // knocking, and custom rules are the state themselves.
    if (policy == InboundPolicy::hidden || policy == InboundPolicy::custom)
        return built;

    const QStringList &serviceProtocols = service->proto;
    const QStringList &servicePorts = service->ports;
    const QString &serviceName = service->name;
    const bool logPass = logsPassed(loggingLevel());
    const bool logBlock = logsBlocked(loggingLevel());
    const std::optional<FlagsOption> flags = passFlags();
    const StateOption state = passState();
    // Without state entries PF does not let replies through by itself, so the passing branches
    // below add an outgoing rule for them.
    const bool stateless = filteringType == 2;

    QString passArgs;
    // With 3 connections and 30 seconds the text begins "(max-src-conn-rate 3/30, overload <",
    // then the table name. A source that exceeds the rate is put in that table, and "flush global"
    // also ends its states made by other rules. The space at the end separates these options from
    // the label.
    if (adaptive) {
        passArgs += QStringLiteral("(max-src-conn-rate ") + QString::number(adaptive_conns) + QLatin1Char('/')
                    + QString::number(adaptive_secs) + QStringLiteral(", overload <") + bruteforceTableName
                    + QStringLiteral("> flush global) ");
    }
    passArgs += labelOption(traffic, name);
    // Source tracking lives in state entries: PF refuses the limits on a
    // stateless rule, so a protected service keeps state on its incoming
    // pass rules even under stateless filtering (the reply rules stay
    // stateless).
    const StateOption passInState = (stateless && adaptive) ? StateOption::keepState : state;

    const QString any = QStringLiteral("any");
    // Fills in what the rules of one service share. The fields arrive by value, so the caller's
    // copy stays as it was. Flags and state are set on pass rules only.
    const auto rule = [&](RuleAction action, bool outgoing, bool logged, TRVRule::FilteringFields fields) {
        fields.targetAnchor = TargetAnchor::inbound;
        fields.action = action;
        fields.direction = outgoing;
        fields.log = logged;
        fields.quick = false;
        fields.match.protocols = serviceProtocols;
        fields.isHardcoded = true;
        if (action == RuleAction::pass) {
            fields.flags = flags;
            fields.stateful = outgoing ? state : passInState;
            // The connection limits and the label belong to incoming connections; reply rules and
            // block rules carry neither.
            if (!outgoing)
                fields.args = passArgs;
        }
        return TRVRule::makeFilteringRule(fields);
    };
    // Connections to the service: from `source` (address or table) to its ports.
    const auto toService = [&](RuleAction action, const QString &comment, const std::optional<QString> &table) {
        TRVRule::FilteringFields fields;
        // Exactly one source is set, the table or "any". An empty name would still count as a
        // table here, so the callers rule out empty names beforehand.
        if (table)
            fields.match.sourceTable = table;
        else
            fields.match.sourceAddress = any;
        fields.match.targetAddress = any;
        fields.match.targetPorts = servicePorts;
        fields.comment = comment;
        return rule(action, false, action == RuleAction::pass ? logPass : logBlock, fields);
    };
    // Replies of a stateless service: from its ports back to `target`.
    const auto replies = [&](const QString &comment, const std::optional<QString> &table) {
        // Mirrors toService: the service's ports become the source and the peer becomes the
        // target.
        TRVRule::FilteringFields fields;
        fields.match.sourceAddress = any;
        fields.match.sourcePorts = servicePorts;
        if (table)
            fields.match.targetTable = table;
        else
            fields.match.targetAddress = any;
        fields.comment = comment;
        return rule(RuleAction::pass, true, logPass, fields);
    };

    switch (policy) {
    case InboundPolicy::passAll:
        built.append(toService(RuleAction::pass, QStringLiteral("Pass all inbound connections to service ") + serviceName, {}));
        if (stateless)
            built.append(replies(QStringLiteral("Pass all inbound connections outgoing replies from service ") + serviceName, {}));
        break;
    case InboundPolicy::blockAll:
        built.append(toService(RuleAction::block, QStringLiteral("Block all inbound connections to service ") + serviceName, {}));
        break;
    case InboundPolicy::passListed:
        built.append(toService(RuleAction::block, QStringLiteral("Block by default all connections to service ") + serviceName, {}));
        for (const TRVAddressesContainer::Ptr &listed : addressesContainers) {
            const QString table = listed ? pfTableOf(*listed) : QString();
            // Without a table there is nobody to pass.
            if (table.isEmpty())
                continue;
            built.append(toService(RuleAction::pass,
                                   QStringLiteral("Pass inbound connections to service ") + serviceName
                                       + QStringLiteral(" from addresses in PF table ") + table,
                                   table));
            if (stateless)
                built.append(replies(QStringLiteral("Pass inbound connections outgoing replies from service ") + serviceName
                                         + QStringLiteral(" to addresses in PF table ") + table,
                                     table));
        }
        break;
    case InboundPolicy::passAllExceptListed: {
        // One exception without a table is enough. If A has a table and B does not, blocking only
        // A would let B in. An empty list of exceptions is not a problem and passes everyone.
        const bool unwritable = !unresolvedAddressContainers.isEmpty()
                                || std::any_of(addressesContainers.cbegin(), addressesContainers.cend(),
                                               [](const TRVAddressesContainer::Ptr &listed) {
                                                   return !listed || pfTableOf(*listed).isEmpty();
                                               });
        if (unwritable) {
            systemLog(LOG_WARNING, QStringLiteral("WARNING: an address group excepted from service %1 cannot be "
                                                  "found; all inbound connections to the service are blocked")
                                       .arg(serviceName));
            built.append(toService(RuleAction::block, QStringLiteral("Block all inbound connections to service ") + serviceName, {}));
            break;
        }
        built.append(toService(RuleAction::pass, QStringLiteral("Pass by default all connections to service ") + serviceName, {}));
        if (stateless)
            built.append(replies(
                QStringLiteral("Pass by default inbound connections outgoing replies from service ") + serviceName, {}));
        for (const TRVAddressesContainer::Ptr &listed : addressesContainers) {
            // The check above has already left this branch for a null container or an empty table
            // name, so each name here can be written.
            const QString table = listed ? pfTableOf(*listed) : QString();
            built.append(toService(RuleAction::block,
                                   QStringLiteral("Block inbound connections to service ") + serviceName
                                       + QStringLiteral(" from PF table ") + table,
                                   table));
        }
        break;
    }
    default:
        break;
    }
    return built;
}

// Unresolved references are written after the resolved ones, so A, missing, B comes back as A, B,
// missing. Under policies that list no addresses the key is absent, and the rules are stored only
// under the custom policy.
QVariantMap TRVInboundContainer::toDictionary() const
{
    QVariantMap d = commonDictionary(QStringLiteral("TRVInboundContainer"), static_cast<qlonglong>(policy));
    d.insert(QStringLiteral("adaptive"), adaptive);
    d.insert(QStringLiteral("adaptive_conns"), adaptive_conns);
    d.insert(QStringLiteral("adaptive_secs"), adaptive_secs);
    d.insert(QStringLiteral("isHidden"), isHidden);
    if (listsAddresses(policy)) {
        QVariantList listed;
        for (const TRVAddressesContainer::Ptr &c : addressesContainers) {
            if (const std::optional<QVariantMap> stored = addressContainerReference(c))
                listed.append(*stored);
        }
        for (const QVariantMap &unresolved : unresolvedAddressContainers)
            listed.append(unresolved);
        d.insert(QStringLiteral("addressesContainers"), listed);
    }
    if (policy == InboundPolicy::custom)
        d.insert(QStringLiteral("rules"), rulesToDictionaries());
    return d;
}

// Stores no logging, limits or rules; when fromDictionary reads this form, the limits take their
// defaults of 3 connections in 30 seconds with protection off.
QVariantMap TRVInboundContainer::hiddenToDictionary() const
{
    return {
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVHiddenContainer")},
        {QStringLiteral("service"), service ? QVariant(service->toDictionary()) : DictionaryValues::nullValue()},
        {QStringLiteral("isHidden"), isHidden},
        {QStringLiteral("policy"), static_cast<qlonglong>(policy)},
    };
}

TRVInboundContainer::Ptr TRVInboundContainer::fromDictionary(const QVariantMap &d, const FirewallModel &model)
{
    using namespace DictionaryValues;
    auto c = std::make_shared<TRVInboundContainer>();
    c->policy = static_cast<InboundPolicy>(c->readCommon(d));
    c->adaptive = boolean(d, QStringLiteral("adaptive")).value_or(false);
    c->adaptive_conns = integer(d, QStringLiteral("adaptive_conns")).value_or(3);
    c->adaptive_secs = integer(d, QStringLiteral("adaptive_secs")).value_or(30);
    c->isUnmanagedOperPorts = false;
    c->isHidden = boolean(d, QStringLiteral("isHidden")).value_or(false);
    // The flag wins over the number: a stored policy 0 with isHidden set becomes hidden. The other
    // way round, policy 4 without the flag sets it.
    if (c->isHidden)
        c->policy = InboundPolicy::hidden;
    else if (c->policy == InboundPolicy::hidden)
        c->isHidden = true;

    // A container without its service is dropped whole, unlike a lost address group, which is kept
    // as an unresolved reference.
    if (QString described; !c->readService(d, model, &described)) {
        systemLog(LOG_NOTICE, QStringLiteral("can't init inbound container ") + described
                                  + QStringLiteral(", corresponding service not found"));
        return nullptr;
    }

    if (listsAddresses(c->policy)) {
        const QVariant listed = d.value(QStringLiteral("addressesContainers"));
        const QVariantList elements =
            listed.typeId() == QMetaType::QVariantList ? listed.toList() : QVariantList();
        for (const QVariant &element : elements) {
            // Anything but a dictionary cannot be a reference; it is passed over and will not be
            // stored again.
            if (element.typeId() != QMetaType::QVariantMap)
                continue;
            // A reference that finds nothing is kept in its raw form, so the next save writes it
            // back and passAllExceptListed still counts it as an exception.
            if (TRVAddressesContainer::Ptr found = addressContainerFromReference(element.toMap(), model))
                c->addressesContainers.append(std::move(found));
            else
                c->unresolvedAddressContainers.append(element.toMap());
        }
    }

    // Returns before buildRules, so the user's own rules are not replaced by derived ones.
    if (c->policy == InboundPolicy::custom) {
        if (std::optional<TRVRuleList> rules = storedRules(d))
            c->rules = std::move(*rules);
        c->updateActionImage();
        return c;
    }
    c->updateActionImage();
    // Comes after the listed containers are read, because the rules name their tables.
    c->rules = c->buildRules(model);
    c->updateActionImage();
    return c;
}
