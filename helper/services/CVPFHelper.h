#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.corvel", for the application-firewall product.
class CVPFHelper : public PFHelperService {
public:
    CVPFHelper() : PFHelperService(CVPFHelperClass, QStringLiteral("tarvoapp.pf.helper.corvel")) {}
};
