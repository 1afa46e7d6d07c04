#pragma once
#include "PFHelperService.h"

// The service of "tarvoapp.pf.helper.glent", for the bandwidth product and
// its extension: per-port dummynet rules kept in the helper's anchor, the
// LAN exemption rules, the product's reset at its start, and its pipes.
//
// A rule request names exactly one rule per port and direction: a new one
// replaces the old one's kernel rule, and a removal deletes exactly the
// rules of the port's entries. Ports above 65535 are refused with a line.
class GLNPFHelper : public PFHelperService {
public:
    GLNPFHelper() : PFHelperService(GLNPFHelperClass, QStringLiteral("tarvoapp.pf.helper.glent")) {}

    void addDummynetRuleWithDirection(int direction, unsigned int port, int proto, int pipe, QString label) override;
    void removeDummynetRuleWithPort(unsigned int port) override;
    void removeAllKnowPort() override;
    void glentAsStarted() override;
    void addDummynetLan() override;
    void delDummynetLan() override;
    // Loads the pipes file the product staged, taken over as its user's.
    void updateDummynetPipes() override;
};
