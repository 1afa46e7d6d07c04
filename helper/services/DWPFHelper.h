#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.dorskmonitor", for the network-monitor product's monitor, which only reads
// the state table.
class DWPFHelper : public PFHelperService {
public:
    DWPFHelper() : PFHelperService(DWPFHelperClass, QStringLiteral("tarvoapp.pf.helper.dorskmonitor")) {}
    // The monitor may not end the helper this way: an empty body.
    void quitHelperAndDisablePf() override;
    void getPFStatesWithReply(DictionaryReply reply) override;
};
