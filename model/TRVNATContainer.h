#pragma once
#include "TRVAddressesContainer.h"
#include "TRVContainer.h"
#include "TRVService.h"

#include <QVariantMap>
#include <memory>
#include <optional>

class FirewallModel;

// Which outbound connections a NAT clients container passes, by its stored
// "policy" number. A stored number outside these is kept as it is and gives
// no rules.
enum class NATPolicy : qlonglong {
    passAll = 0,
    passServices = 1,           // only to the services' ports
    passAllExceptServices = 2,  // everything but the services' ports
    noRules = 3,
};

// The policies that act on the container's services (and store them).
inline bool usesServices(NATPolicy policy)
{
    return policy == NATPolicy::passServices || policy == NATPolicy::passAllExceptServices;
}

// Network address translation. The one NAT configuration (isNATConf) holds
// the translation rules from the LAN interfaces, or the NAT clients'
// addresses, to each WAN interface, the MSS clamp and the LAN-to-WAN
// blocking, all from the NAT preferences; it is never stored. NAT clients
// containers hold address groups, a policy and services deciding which
// outbound connections the clients may make through the NAT.
class TRVNATContainer : public TRVContainer {
public:
    using Ptr = std::shared_ptr<TRVNATContainer>;

    bool isNATConf = false;
    // The NAT clients: library groups.
    QList<TRVAddressesContainer::Ptr> addressesContainers;
    // The services the policy acts on (see usesServices): library services.
    QList<TRVService::Ptr> services;
    NATPolicy policy = NATPolicy::passAll;

    TRVNATContainer() { type = ContainerType::nat; }

    // A NAT clients container; its rules are not built here. The number
    // form takes the stored number; absent is 0.
    static Ptr makeClients(const std::optional<QString> &name, NATPolicy policy);
    static Ptr makeClients(const std::optional<QString> &name = std::nullopt,
                           std::optional<qlonglong> policy = std::nullopt);
    // A NAT clients container from its stored form. nullptr (with a line in
    // the system log) without text "name" or "descr", or when a used
    // container carries no "tarvoClassName". Groups and services no longer
    // in the model it is read into are dropped.
    // The "NAT Configuration" row of a model, without rules: every model
    // has one (FirewallModel::natConfiguration), first of its NAT list.
    static Ptr makeConfiguration();
    static Ptr fromDictionary(const QVariantMap &dictionary, const FirewallModel &model);

    // The container's rules from its fields and the NAT preferences of the
    // model given; nothing is stored (callers set `rules`).
    TRVRuleList buildRules(const FirewallModel &model) const;
    virtual QVariantMap toDictionary() const;

private:
    TRVRuleList buildConfigurationRules(const FirewallModel &model) const;
    TRVRuleList buildClientsRules() const;
};
