/*
 * Keeps one notification centre for the whole process, built on first use.
 */
#include "AppNotifications.h"

NotificationCenter &appNotificationCenter()
{
    static NotificationCenter center;
    return center;
}
