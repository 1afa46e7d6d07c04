/*
 * Turns the NAT preferences and the NAT clients containers into PF rules, and converts the clients
 * containers to and from their stored maps. buildRules() is the entry point: it gives nothing
 * until NAT is on with a WAN and a LAN interface, then branches on isNATConf. The configuration
 * branch works from the preferences and, in lazy mode, from the client addresses of the whole
 * model, so its result goes stale when another container's groups change. The clients branch uses
 * the container's own groups, services, policy and name. Rule order matters throughout, because in
 * PF the last matching rule decides unless a quick rule matches first.
 */
#include "TRVNATContainer.h"

#include "AddressContainerLinks.h"
#include "DictionaryValues.h"
#include "GeneratedTables.h"
#include "ServiceContainerSupport.h"
#include "TRVGroup.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/SystemLog.h"

#include <QSet>

namespace {

const QStringList &udpTcp()
{
    static const QStringList list{QStringLiteral("udp"), QStringLiteral("tcp")};
    return list;
}

// The address texts of every NAT clients container's groups, in order.
QStringList natClientAddresses(const FirewallModel &model)
{
    // Repeats are kept: an address held by two groups comes out twice, and each WAN interface then
    // gets its rules twice.
    QStringList out;
    for (const TRVNATContainer::Ptr &container : model.natContainers) {
        // The same list holds the configuration row, which is no source of clients.
        if (!container || container->isNATConf)
            continue;
        for (const TRVAddressesContainer::Ptr &group : container->addressesContainers) {
            if (!group)
                continue;
            for (const TVAddress::Ptr &address : group->addresses) {
                if (address)
                    out.append(address->address);
            }
        }
    }
    return out;
}

// Fills in what the NAT filter rules share. Action, log, quick, protocols and anchor are
// overwritten, so a caller's own values for them in `f` are lost; callers supply the rest of the
// match and the comment.
TRVRule::Ptr natFilteringRule(RuleAction action, bool quick, TRVRule::FilteringFields f)
{
    f.targetAnchor = TargetAnchor::natclients;
    f.action = action;
    f.log = false;
    f.quick = quick;
    f.match.protocols = udpTcp();
    f.isHardcoded = true;
    return TRVRule::makeFilteringRule(f);
}

} // namespace

TRVNATContainer::Ptr TRVNATContainer::makeClients(const std::optional<QString> &name, NATPolicy policy)
{
    auto c = std::make_shared<TRVNATContainer>();
    c->name = name.value_or(QStringLiteral("NAT Clients"));
    c->isNATConf = false;
    c->policy = policy;
    c->image = QStringLiteral("NSComputer");
    return c;
}

TRVNATContainer::Ptr TRVNATContainer::makeClients(const std::optional<QString> &name,
                                                  std::optional<qlonglong> policy)
{
    // The cast accepts any number. 7, for example, becomes a NATPolicy without a name, which
    // buildClientsRules() sends to its default case.
    return makeClients(name, static_cast<NATPolicy>(policy.value_or(0)));
}

TRVNATContainer::Ptr TRVNATContainer::makeConfiguration()
{
    auto c = std::make_shared<TRVNATContainer>();
    c->name = QStringLiteral("NAT Configuration");
    c->isNATConf = true;
    c->image = QStringLiteral("tarvoNATTemplate");
    return c;
}

TRVRuleList TRVNATContainer::buildRules(const FirewallModel &model) const
{
    const FirewallPreferences &prefs = model.preferences;
    // buildConfigurationRules() relies on this test, since its wans.first() needs a list that is
    // not empty.
    if (!prefs.natEnable || prefs.natWan.isEmpty() || prefs.natLan.isEmpty())
        return {};
    return isNATConf ? buildConfigurationRules(model) : buildClientsRules();
}

TRVRuleList TRVNATContainer::buildConfigurationRules(const FirewallModel &model) const
{
    TRVRuleList out;
    const FirewallPreferences &prefs = model.preferences;
    const QStringList &wans = prefs.natWan;
    const QStringList &lans = prefs.natLan;
    const bool lazy = prefs.natLazyInterfaces;
    // One clamp for the uplink; the first WAN interface is the uplink.
    if (const std::optional<qlonglong> mss = prefs.natClampMSS)
        out.append(TRVRule::makeScrubRule(TargetAnchor::root, wans.first(), *mss, false));

    const QStringList clients = lazy ? natClientAddresses(model) : QStringList();
    // One translation rule per pair: two WAN and three LAN interfaces give six rules, while in
    // lazy mode two WAN interfaces and five client addresses give ten. Lazy rules name the
    // client's address and no LAN interface, so without clients there is no translation at all.
    for (const QString &wan : wans) {
        if (lazy) {
            for (const QString &address : clients)
                out.append(TRVRule::makeNATRule(TargetAnchor::nat, wan, std::nullopt, address, true, prefs.natForceIPv4));
        } else {
            for (const QString &lan : lans)
                out.append(TRVRule::makeNATRule(TargetAnchor::nat, wan, lan, std::nullopt, true, prefs.natForceIPv4));
        }
    }
    if (!prefs.natBlockLANtoWAN)
        return out;
    for (const QString &wan : wans) {
        // In PF an interface name in parentheses stands for the interface's current addresses, so
        // the rule stays right when the address changes. For en0 the text is (en0).
        const QString target = QLatin1Char('(') + wan + QLatin1Char(')');
        if (lazy) {
            for (const QString &address : clients) {
                // Quick ends the evaluation at this match, so the pass rules of
                // buildClientsRules(), which are not quick and share the anchor, cannot undo the
                // block.
                out.append(natFilteringRule(RuleAction::block, true,
                                            {.match = {.sourceAddress = address, .targetAddress = target},
                                             .comment = QStringLiteral("Block connections from NAT clients to WAN ") +
                                                        wan + QStringLiteral(" services")}));
            }
        } else {
            for (const QString &lan : lans) {
                // The source is the whole network attached to the LAN interface: en1 gives
                // (en1:network). It needs no client addresses, so it also covers machines that are
                // in no group.
                out.append(
                    natFilteringRule(RuleAction::block, true,
                                     {.match = {.sourceAddress = QLatin1Char('(') + lan + QStringLiteral(":network)"),
                                                .targetAddress = target},
                                      .comment = QStringLiteral("Block connections from NAT clients on ") + lan +
                                                 QStringLiteral(" to WAN ") + wan + QStringLiteral(" services")}));
            }
        }
    }
    return out;
}

TRVRuleList TRVNATContainer::buildClientsRules() const
{
    TRVRuleList out;
    QStringList ports;
    QSet<QString> seen;
    // Services may share ports. The set drops repeats while the list keeps the order of first
    // sight: 80, 443 and then 443, 8080 give 80, 443, 8080. Ports are compared as text, so a range
    // and a single port inside it both stay.
    for (const TRVService::Ptr &service : services) {
        if (!service)
            continue;
        for (const QString &port : service->ports) {
            if (!seen.contains(port)) {
                seen.insert(port);
                ports.append(port);
            }
        }
    }
    // Adds one rule per group, from the group's table to any destination outside the LAN
    // interfaces table. Absent ports leave the rule without a port limit. A container without
    // groups therefore gets no rules under any policy.
    const auto forEachGroup = [&](RuleAction action, const std::optional<QStringList> &targetPorts,
                                  const QString &comment) {
        for (const TRVAddressesContainer::Ptr &group : addressesContainers) {
            if (!group)
                continue;
            out.append(natFilteringRule(action, false,
                                        {.match = {.sourceTable = group->tableName,
                                                   .targetNot = true,
                                                   .targetTable = kNatLanInterfacesTableName,
                                                   .targetPorts = targetPorts},
                                         .comment = comment}));
        }
    };
    switch (policy) {
    case NATPolicy::passAll:
        forEachGroup(RuleAction::pass, std::nullopt,
                     QStringLiteral("Pass all outbound connections from NAT clients ") + name);
        break;
    case NATPolicy::passServices:
        // A pass rule without ports would open every port, so without ports no rule is made.
        if (!ports.isEmpty())
            forEachGroup(RuleAction::pass, ports,
                         QStringLiteral("Pass some outbound connections from NAT clients ") + name);
        break;
    case NATPolicy::passAllExceptServices:
        // The general pass has to come before the block. Neither is quick, so the last match
        // decides: with port 25 among the services, a connection to 25 matches both and is
        // blocked, and one to 443 matches only the pass. In the other order the pass would win for
        // both.
        forEachGroup(RuleAction::pass, std::nullopt,
                     QStringLiteral("Pass outbound connections from NAT clients ") + name
                         + QStringLiteral(" by default"));
        if (!ports.isEmpty())
            forEachGroup(RuleAction::block, ports,
                         QStringLiteral("Block some outbound connections from NAT clients ") + name);
        break;
    // Reached by noRules and by stored numbers that have no name.
    default:
        break;
    }
    return out;
}

QVariantMap TRVNATContainer::toDictionary() const
{
    QVariantList groups;
    for (const TRVAddressesContainer::Ptr &container : addressesContainers) {
        // Null entries and containers that are not groups fail the cast and are not written;
        // fromDictionary() likewise takes up only entries of class TRVGroup.
        if (const auto *group = dynamic_cast<const TRVGroup *>(container.get()))
            groups.append(group->toDictionary());
    }
    QVariantMap d{
        {QStringLiteral("tarvoClassName"), QStringLiteral("TRVNATContainer")},
        {QStringLiteral("name"), name},
        {QStringLiteral("descr"), descr},
        {QStringLiteral("isNATConf"), isNATConf},
        {QStringLiteral("policy"), static_cast<qlonglong>(policy)},
        {QStringLiteral("rules"), rulesToDictionaries()},
        {QStringLiteral("addressesContainers"), groups},
    };
    // Under the other policies the services are not written, so a container saved with passAll
    // comes back without them, even if the policy is changed later.
    if (usesServices(policy)) {
        QVariantList stored;
        for (const TRVService::Ptr &service : services) {
            if (service)
                stored.append(service->toDictionary());
        }
        d.insert(QStringLiteral("services"), stored);
    }
    return d;
}

TRVNATContainer::Ptr TRVNATContainer::fromDictionary(const QVariantMap &d, const FirewallModel &model)
{
    using namespace DictionaryValues;
    const auto refuse = [] {
        systemLog(LOG_WARNING, QStringLiteral("WARNING: a stored NAT clients container is damaged and was left out"));
        return nullptr;
    };
    const std::optional<QString> name = text(d, QStringLiteral("name"));
    const std::optional<QString> descr = text(d, QStringLiteral("descr"));
    if (!name || !descr)
        return refuse();
    // isNATConf keeps its default of false whatever the map says, so reading always gives a
    // clients container.
    auto c = std::make_shared<TRVNATContainer>();
    // An absent policy reads as passAll. An unknown number survives the cast, and toDictionary()
    // writes it back unchanged.
    c->policy = static_cast<NATPolicy>(integer(d, QStringLiteral("policy")).value_or(0));
    c->name = *name;
    c->descr = *descr;
    c->image = QStringLiteral("NSComputer");
    // Stored rules are taken as they are; nothing here rebuilds them from the groups, policy or
    // preferences.
    if (std::optional<TRVRuleList> rules = ServiceContainer::storedRules(d))
        c->rules = std::move(*rules);

    const QVariant used = d.value(QStringLiteral("addressesContainers"));
    if (used.typeId() == QMetaType::QVariantList) {
        const QVariantList elements = used.toList();
        for (const QVariant &element : elements) {
            const QVariantMap entry = element.toMap();
            const std::optional<QString> className = text(entry, QStringLiteral("tarvoClassName"));
            // An element that is not a map, or has no class name, rejects the whole container. An
            // entry of another class, or a group the library does not have, is only skipped.
            if (element.typeId() != QMetaType::QVariantMap || !className)
                return refuse();
            if (*className != QLatin1String("TRVGroup"))
                continue;
            // The stored group only names the library's group.
            const TRVGroup::Ptr stored = TRVGroup::fromDictionary(entry, model);
            if (!stored)
                continue;
            if (TRVAddressesContainer::Ptr group = libraryGroupNamed(stored->name, model))
                c->addressesContainers.append(std::move(group));
        }
    }

    const QVariant services = d.value(QStringLiteral("services"));
    // The policy must be set by now, since it decides whether stored services are read at all.
    if (usesServices(c->policy) && services.typeId() == QMetaType::QVariantList) {
        const QVariantList elements = services.toList();
        for (const QVariant &element : elements) {
            // Milder than for the groups: a damaged service element is passed over and the
            // container kept.
            if (element.typeId() != QMetaType::QVariantMap)
                continue;
            if (TRVService::Ptr service = ServiceContainer::libraryService(element.toMap(), model))
                c->services.append(std::move(service));
        }
    }
    return c;
}
