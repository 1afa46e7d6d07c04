#pragma once
#include "configurator/engine/apply/ApplyController.h"

// The control strip's requests as the configurator sends them: to the
// privileged helper (through the configurator's proxies), to the logging
// daemon, and to the other programs by distributed notification. Answers
// come back on the main queue, where the strip lives.
class HelperApplyRequests : public ApplyController::HelperRequests {
public:
    void flushAllStates() override;
    void applyRuleset(ApplyDone done) override;
    void disablePF() override;
    void askPFStatus(std::function<void(bool enabled)> answer) override;
    void sendLogNotificationPorts() override;
    void postManagedPorts() override;
    void saveConfiguration(std::function<void()> saved) override;
    void postReloadFileObserver() override;
};
