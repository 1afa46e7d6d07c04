#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.corvel", for the application-firewall
// product: its per-application pipe table, which the bandwidth resolver
// turns into rules on the applications' ports, and its pipes file.
class CVPFHelper : public PFHelperService {
public:
    CVPFHelper() : PFHelperService(CVPFHelperClass, QStringLiteral("tarvoapp.pf.helper.corvel")) {}

    // A table of any other shape than text → {"in"/"out": 32-bit whole
    // number} is refused with a line; the table in force stays.
    void updateDummynetDictWithInfo(QVariantMap info) override;
    // Loads the pipes file the product staged, taken over as its user's.
    void updateDummynetPipes() override;
};
