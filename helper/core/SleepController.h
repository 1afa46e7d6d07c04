#pragma once
#include <QtGlobal>

// Ends the helper when the machine wakes from sleep; launchd starts a fresh
// instance on the next client message.
class SleepController {
public:
    SleepController() = default;
    ~SleepController();
    SleepController(const SleepController &) = delete;
    SleepController &operator=(const SleepController &) = delete;

    // Observes the workspace's did-wake notification (any sender).
    void registerForWake();
    void didWakeUpFromSleepWithNote();

private:
    quint64 m_token = 0;
};
