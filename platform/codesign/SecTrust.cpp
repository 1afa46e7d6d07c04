/*
 * Decides whether a certificate chain leads to a trusted anchor. The free functions fill a shared,
 * mutable SecTrust, and evaluate() then climbs from the first certificate to its issuer and
 * onwards, using the anchors chosen by the setters. Setters therefore have to run before
 * SecTrustEvaluate(), and their order matters, as setting the anchors also turns anchorsOnly on.
 */
#include "SecTrust.h"

#include "TrustStore.h"

namespace {

constexpr int kMaxChain = 8;
constexpr OSStatus errSecParam = -50;

bool sameCertificate(const SecCertificateRef &a, const SecCertificateRef &b)
{
    return a && b && *a == *b;
}

} // namespace

SecTrustResultType SecTrust::evaluate() const
{
    if (certificates.isEmpty() || !certificates.first())
        return kSecTrustResultInvalid;
    QList<SecCertificateRef> anchors;
    if (hasCustomAnchors)
        anchors = customAnchors;
    // anchorsOnly takes effect only together with custom anchors; without them the trust store is
    // used regardless.
    if (!hasCustomAnchors || !anchorsOnly)
        anchors += TrustStore::anchors();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    SecCertificateRef current = certificates.first();
    for (int depth = 0; depth < kMaxChain; ++depth) {
        // Dates are checked before the anchor match, so an expired anchor fails too.
        if (!current->isValidAt(now))
            return kSecTrustResultRecoverableTrustFailure;
        for (const SecCertificateRef &anchor : anchors) {
            if (sameCertificate(anchor, current))
                return kSecTrustResultUnspecified;
        }
        // The issuer among the anchors or the certificates supplied.
        SecCertificateRef issuer;
        // The current certificate is passed over, so a self-signed one cannot be picked as its own
        // issuer and repeat until the depth limit.
        for (const SecCertificateRef &candidate : anchors + certificates) {
            if (candidate && !sameCertificate(candidate, current) && candidate->isCertificateAuthority()
                && current->isSignedBy(*candidate)) {
                issuer = candidate;
                break;
            }
        }
        if (!issuer)
            return kSecTrustResultRecoverableTrustFailure;
        current = issuer;
    }
    return kSecTrustResultRecoverableTrustFailure;
}

SecPolicyRef SecPolicyCreateBasicX509()
{
    return std::make_shared<SecPolicy>(SecPolicy{QStringLiteral("basicX509")});
}

OSStatus SecTrustCreateWithCertificates(const QList<SecCertificateRef> &certificates, const SecPolicyRef &policy,
                                        SecTrustRef *trust)
{
    if (!trust || !policy || certificates.isEmpty())
        return errSecParam;
    auto t = std::make_shared<SecTrust>();
    t->certificates = certificates;
    *trust = t;
    return errSecSuccess;
}

OSStatus SecTrustSetAnchorCertificates(const SecTrustRef &trust, const QList<SecCertificateRef> &anchors)
{
    if (!trust)
        return errSecParam;
    trust->customAnchors = anchors;
    trust->hasCustomAnchors = true;
    // An empty list still counts as custom, which leaves no anchors at all until anchorsOnly is
    // turned off.
    trust->anchorsOnly = true;
    return errSecSuccess;
}

OSStatus SecTrustSetAnchorCertificatesOnly(const SecTrustRef &trust, bool anchorsOnly)
{
    if (!trust)
        return errSecParam;
    trust->anchorsOnly = anchorsOnly;
    return errSecSuccess;
}

// errSecSuccess means that the evaluation ran; the verdict on the chain is in *result alone.
OSStatus SecTrustEvaluate(const SecTrustRef &trust, SecTrustResultType *result)
{
    if (!trust || !result)
        return errSecParam;
    *result = trust->evaluate();
    return errSecSuccess;
}
