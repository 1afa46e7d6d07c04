#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.tarvomenulet", for the menu-bar companion.
class TVXPFHelper : public PFHelperService {
public:
    TVXPFHelper() : PFHelperService(TVXPFHelperClass, QStringLiteral("tarvoapp.pf.helper.tarvomenulet")) {}
    // A dotted-quad IPv4 address.
    static inline const QString validIpAddressRegex = QStringLiteral("(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)");
};
