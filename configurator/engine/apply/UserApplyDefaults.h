#pragma once
#include "configurator/engine/apply/ApplyController.h"

// The control strip's defaults in the configurator's user defaults.
class UserApplyDefaults : public ApplyController::Defaults {
public:
    QVariant read(const QString &key) const override;
    void write(const QString &key, const QVariant &value) override;
};
