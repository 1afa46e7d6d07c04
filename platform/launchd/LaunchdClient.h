#pragma once
#include "LaunchdProtocol.h"

#include <QString>
#include <functional>

// One synchronous request to launchd. Answers launchd's error text (empty
// on success), or why launchd could not be asked.
QString askLaunchd(const std::function<void(LaunchdControlProtocol &launchd, std::function<void(QString)> reply)> &request);
