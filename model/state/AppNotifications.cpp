#include "AppNotifications.h"

NotificationCenter &appNotificationCenter()
{
    static NotificationCenter center;
    return center;
}

void postNeedsUpdate()
{
    if (assistantRunning())
        return;
    appNotificationCenter().post(kTarvoNeedsUpdate);
}

std::atomic<bool> &assistantRunning()
{
    static std::atomic<bool> flag{false};
    return flag;
}
