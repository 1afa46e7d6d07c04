#pragma once
#include "NotificationCenter.h"

#include <QString>
#include <atomic>

// In-application notifications: "tarvoNeedsUpdate" and "openPorts".
NotificationCenter &appNotificationCenter();
inline const QString kTarvoNeedsUpdate = QStringLiteral("tarvoNeedsUpdate");
inline const QString kOpenPorts = QStringLiteral("openPorts");
// Posts "tarvoNeedsUpdate" unless the assistant is building a configuration.
void postNeedsUpdate();

// Set while the first-run assistant builds a configuration; silences
// postNeedsUpdate and the container lists' change reports.
std::atomic<bool> &assistantRunning();
