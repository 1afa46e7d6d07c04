#include "FirewallModel.h"

#include "AppNotifications.h"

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

FirewallModel::FirewallModel(std::function<void()> containersChanged)
    : inboundContainers(containersChanged),
      outboundContainers(containersChanged),
      customContainers(containersChanged),
      natContainers(containersChanged),
      hiddenContainers(containersChanged)
{
}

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

FirewallModel &firewallModel()
{
    static FirewallModel model(postNeedsUpdate);
    return model;
}
