/*
 * Judges a client's signing information and returns the first problem found, in a fixed order:
 * hardened runtime, entitlements, refused entitlements.
 */
#include "ClientSigning.h"

#include "SecCode.h"
#include "platform/foundation/PropertyList.h"

namespace {

// True (1) under either key refuses the client.
const char *const kRefusedEntitlements[] = {
    "com.apple.security.cs.disable-library-validation",
    "com.apple.security.cs.allow-dyld-environment-variables",
};

} // namespace

ClientSigningProblem clientSigningProblem(const QVariantMap &info)
{
    const QVariant flags = info.value(kSecCodeInfoFlags);
    // Missing flags give an invalid variant, which is no integer type and so counts as no hardened
    // runtime.
    if (!PropertyList::isIntegerType(flags.typeId()) || !(quint32(flags.toLongLong()) & kSecCodeSignatureRuntime))
        return ClientSigningProblem::NoHardenedRuntime;
    const QVariant entitlements = info.value(kSecCodeInfoEntitlementsDict);
    // An empty dictionary is accepted here; an absent one is not.
    if (entitlements.typeId() != QMetaType::QVariantMap)
        return ClientSigningProblem::NoEntitlements;
    for (const char *key : kRefusedEntitlements) {
        const QVariant value = entitlements.toMap().value(QLatin1String(key));
        // Only a number or a Boolean can read as 1; any other kind passes.
        const bool numeric = value.typeId() == QMetaType::Bool || PropertyList::isIntegerType(value.typeId());
        // True or 1 refuses; false, 0, 2 or an absent key passes.
        if (numeric && value.toLongLong() == 1)
            return ClientSigningProblem::RefusedEntitlement;
    }
    return ClientSigningProblem::None;
}
