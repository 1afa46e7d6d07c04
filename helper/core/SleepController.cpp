/*
 * Ends the process on wake, through an observer that lasts from registration to destruction.
 */
#include "SleepController.h"

#include "HelperProcess.h"
#include "platform/foundation/SystemLog.h"
#include "platform/launchd/LaunchdProtocol.h"
#include "platform/system/Workspace.h"

SleepController::~SleepController()
{
    // The observer's callback captures this, so it must be gone before the object is. Token 0
    // means nothing was registered.
    if (m_token)
        Workspace::sharedWorkspace().removeObserver(m_token);
}

void SleepController::registerForWake()
{
    m_token = Workspace::sharedWorkspace().addObserver(LaunchdNotifications::didWake,
                                                       [this] { didWakeUpFromSleepWithNote(); });
}

void SleepController::didWakeUpFromSleepWithNote()
{
    systemLog(LOG_NOTICE, QStringLiteral("did wake from sleep, quitting pf helper..."));
    helperExit(0);
}
