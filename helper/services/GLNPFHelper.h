#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.glent", for the bandwidth product and its extension.
class GLNPFHelper : public PFHelperService {
public:
    GLNPFHelper() : PFHelperService(GLNPFHelperClass, QStringLiteral("tarvoapp.pf.helper.glent")) {}
};
