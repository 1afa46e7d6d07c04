#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.tarvomonitor", for the state watcher.
class TVMPFHelper : public PFHelperService {
public:
    TVMPFHelper() : PFHelperService(TVMPFHelperClass, QStringLiteral("tarvoapp.pf.helper.tarvomonitor")) {}
};
