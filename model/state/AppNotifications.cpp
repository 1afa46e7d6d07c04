#include "AppNotifications.h"

#include "FirewallModel.h"

NotificationCenter &appNotificationCenter()
{
    static NotificationCenter center;
    return center;
}

void postNeedsUpdate()
{
    firewallModel().markAsModified();
}

std::atomic<bool> &assistantRunning()
{
    static std::atomic<bool> flag{false};
    return flag;
}
