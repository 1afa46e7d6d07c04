#pragma once
#include "SecBase.h"
#include "SecCertificate.h"

#include <QList>
#include <memory>

// Trust evaluation of a certificate chain with the basic X.509 policy: every
// certificate in date, each signed by the next, up to an anchor.
enum SecTrustResultType : uint32_t {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,
    kSecTrustResultDeny = 3,
    kSecTrustResultUnspecified = 4,
    kSecTrustResultRecoverableTrustFailure = 5,
    kSecTrustResultFatalTrustFailure = 6,
    kSecTrustResultOtherError = 7,
};

struct SecPolicy {
    QString name;
};
using SecPolicyRef = std::shared_ptr<const SecPolicy>;

class SecTrust {
public:
    QList<SecCertificateRef> certificates;
    QList<SecCertificateRef> customAnchors;
    bool hasCustomAnchors = false;
    bool anchorsOnly = false;
    SecTrustResultType evaluate() const;
};
using SecTrustRef = std::shared_ptr<SecTrust>;

SecPolicyRef SecPolicyCreateBasicX509();
OSStatus SecTrustCreateWithCertificates(const QList<SecCertificateRef> &certificates, const SecPolicyRef &policy,
                                        SecTrustRef *trust);
// With custom anchors the trust store is not consulted unless anchorsOnly
// is turned off again.
OSStatus SecTrustSetAnchorCertificates(const SecTrustRef &trust, const QList<SecCertificateRef> &anchors);
OSStatus SecTrustSetAnchorCertificatesOnly(const SecTrustRef &trust, bool anchorsOnly);
OSStatus SecTrustEvaluate(const SecTrustRef &trust, SecTrustResultType *result);
