#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.tarvologviewer", for no program of the suite (named for the log viewer).
class TVLPFHelper : public PFHelperService {
public:
    TVLPFHelper() : PFHelperService(TVLPFHelperClass, QStringLiteral("tarvoapp.pf.helper.tarvologviewer")) {}
};
