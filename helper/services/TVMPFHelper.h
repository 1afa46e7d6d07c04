#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.tarvomonitor", for the state watcher:
// it reads the state table and kills states. Its kills take updatePathsQueue
// like the configurator's, so they never run inside a ruleset load.
class TVMPFHelper : public PFHelperService {
public:
    TVMPFHelper() : PFHelperService(TVMPFHelperClass, QStringLiteral("tarvoapp.pf.helper.tarvomonitor")) {}

    void getPFStatesWithReply(DictionaryReply reply) override;
    void flushStatesWithSource(QString source, QString destination) override;
    void flushAllStates() override;
    // The state watcher kills a single state this way.
    void flushStateWithState(unsigned int state) override;
};
