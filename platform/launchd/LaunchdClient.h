#pragma once
#include "LaunchdProtocol.h"

#include <QString>
#include <functional>
#include <optional>

// Has this process ask launchd for its user's folders when it needs them
// (see userFolder): the first thing main() does in every program that can
// reach launchd.
void askLaunchdForUserFolders();

// One synchronous request to launchd. Answers launchd's error text (empty
// on success), or why launchd could not be asked.
QString askLaunchd(const std::function<void(LaunchdControlProtocol &launchd, std::function<void(QString)> reply)> &request);

// The process launchd runs for a loaded system job: 0 while the job is
// idle, nullopt when launchd has no such job or cannot be asked. Anyone may
// ask, so it is the answer for a user who cannot look into root's processes.
std::optional<qint64> launchdJobProcess(const QString &label);
