#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.dorsk", for the network-monitor product.
class DRSPFHelper : public PFHelperService {
public:
    DRSPFHelper() : PFHelperService(DRSPFHelperClass, QStringLiteral("tarvoapp.pf.helper.dorsk")) {}
    static inline const QString plistPath = QStringLiteral("/Library/LaunchAgents/tarvoapp.dorsk.plist");

    // Switches PF off first, then ends the helper.
    void quitHelperAndDisablePf() override;
};
