#pragma once
#include "NotificationCenter.h"

#include <QString>

// In-application notifications such as "openPorts". Changes of the model
// are announced by the model itself (FirewallModel::modified()).
NotificationCenter &appNotificationCenter();
inline const QString kOpenPorts = QStringLiteral("openPorts");
