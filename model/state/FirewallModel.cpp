/*
 * Keeps the firewall's configuration and marks it as modified when rules or containers change. The
 * container lists report changes through callbacks, while changes to a container's rules go
 * through appendRule() and replaceRules().
 */
#include "FirewallModel.h"

// Complete types for the lists' element destructors.
#include "model/TRVBaseRuleContainer.h"
#include "model/TRVCustomContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVHostsRecord.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNATContainer.h"
#include "model/TRVNation.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/TRVService.h"

// The callbacks hold this, so the model must stay at its address.
FirewallModel::FirewallModel()
    : inboundContainers([this] { markAsModified(); }),
      outboundContainers([this] { markAsModified(); }),
      customContainers([this] { markAsModified(); }),
      natContainers([this] { markAsModified(); }),
      hiddenContainers([this] { markAsModified(); }),
      natConfiguration(TRVNATContainer::makeConfiguration())
{
}

void FirewallModel::appendRule(TRVContainer &container, TRVRule::Ptr rule)
{
    container.rules.append(std::move(rule));
    markAsModified();
}

void FirewallModel::replaceRules(TRVContainer &container, TRVRuleList rules)
{
    container.rules = std::move(rules);
    markAsModified();
}

// Leaves preferences and natConfiguration as they are.
void FirewallModel::clearConfiguration()
{
    groups.clear();
    services.clear();
    lists.clear();
    baseRuleContainers.clear();
    inboundContainers.clear();
    outboundContainers.clear();
    customContainers.clear();
    natContainers.clear();
    pipes.clear();
    hiddenContainers.clear();
    hostsRecords.clear();
}

// Moves a decoded configuration into this model and leaves decoded with empty lists. The container
// lists take just the elements, through list(), so that their callbacks still lead to this model.
void FirewallModel::replaceConfiguration(FirewallModel &decoded)
{
    groups = std::exchange(decoded.groups, {});
    services = std::exchange(decoded.services, {});
    lists = std::exchange(decoded.lists, {});
    baseRuleContainers = std::exchange(decoded.baseRuleContainers, {});
    pipes = std::exchange(decoded.pipes, {});
    hostsRecords = std::exchange(decoded.hostsRecords, {});
    preferences = decoded.preferences;
    inboundContainers = decoded.inboundContainers.list();
    outboundContainers = decoded.outboundContainers.list();
    customContainers = decoded.customContainers.list();
    // This model keeps its own natConfiguration object and takes over the rules alone, so pointers
    // to it stay good.
    natConfiguration->rules = decoded.natConfiguration->rules;
    QList<std::shared_ptr<TRVNATContainer>> nat = decoded.natContainers.list();
    // Where the decoded list holds its own natConfiguration, this model's object takes that place,
    // so the list and the member still share one container.
    for (std::shared_ptr<TRVNATContainer> &container : nat)
        if (container == decoded.natConfiguration)
            container = natConfiguration;
    natContainers = nat;
    hiddenContainers = decoded.hiddenContainers.list();
    decoded.clearConfiguration();
}

FirewallModel &firewallModel()
{
    static FirewallModel model;
    return model;
}
