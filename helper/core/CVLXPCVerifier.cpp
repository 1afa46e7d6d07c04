/*
 * Decides from a connection's audit token whether the client at its other end is served. check()
 * runs a chain of tests in which the first failure ends the work and names its Step: the user and
 * group in the token, the running code found from it, how that code was signed, and last the
 * suite's requirement. The guest code is used twice, to reach the static code that supplies
 * signing details and paths, and as the subject of the final validity check. validateConnection()
 * reduces the result to yes or no.
 */
#include "CVLXPCVerifier.h"

#include "XPCauditToken.h"
#include "platform/auth/ClientGroup.h"
#include "platform/codesign/ClientSigning.h"
#include "platform/codesign/SecCode.h"
#include "platform/codesign/SecRequirement.h"
#include "platform/foundation/PropertyList.h"

#ifndef TARVO_TEAM_IDENTIFIER
#error "TARVO_TEAM_IDENTIFIER names the team whose programs the helper serves"
#endif

// isSuiteCode() extends this text with an "and identifier" clause, so it has to stay a plain
// conjunction: an "or" added here would group differently once extended.
QString CVLXPCVerifier::requirementText()
{
    return QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = ") +
           QStringLiteral(TARVO_TEAM_IDENTIFIER);
}

bool CVLXPCVerifier::validateConnection(const std::shared_ptr<XPCConnection> &connection)
{
    return check(XPCauditToken::auditTokenData(connection)).accepted();
}

CVLXPCVerifier::Result CVLXPCVerifier::check(const QByteArray &auditToken)
{
    Result result;
    // Returns a copy of the result with the step set. The paths are filled in only after the last
    // test, so a refused result has both empty.
    auto refuse = [&](Step step) {
        result.refusedAt = step;
        return result;
    };
    const std::optional<XPCAuditToken> token = XPCAuditToken::fromData(auditToken);
    if (!token)
        return refuse(Step::AuditToken);
    // First the kernel's word: what follows reads the process from outside,
    // which code hidden inside a signed program can walk around.
    if (!ClientGroup::peerProblem(token->effectiveUserIdentifier(), token->effectiveGroupIdentifier()).isEmpty())
        return refuse(Step::ClientGroup);

    // The running code: a pid reused since the connection was made has
    // another start time and is not found.
    SecCodeRef guest;
    if (SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, auditToken}}, kSecCSDefaultFlags, &guest)
            != errSecSuccess
        || !guest)
        return refuse(Step::GuestCode);
    SecStaticCodeRef staticCode;
    if (SecCodeCopyStaticCode(guest, kSecCSDefaultFlags, &staticCode) != errSecSuccess || !staticCode)
        return refuse(Step::StaticCode);
    QVariantMap info;
    if (SecCodeCopySigningInformation(staticCode, kSecCSDynamicInformation, &info) != errSecSuccess)
        return refuse(Step::SigningInformation);

    // Only None goes on to the requirement; the other outcomes return at once, each with a step of
    // its own.
    switch (clientSigningProblem(info)) {
    case ClientSigningProblem::NoHardenedRuntime:
        return refuse(Step::HardenedRuntime);
    case ClientSigningProblem::NoEntitlements:
        return refuse(Step::Entitlements);
    case ClientSigningProblem::RefusedEntitlement:
        return refuse(Step::RefusedEntitlement);
    case ClientSigningProblem::None:
        break;
    }

    SecRequirementRef requirement;
    // A null requirement is refused too, because the validity check below would then have no team
    // to hold the client to.
    if (SecRequirementCreateWithString(requirementText(), kSecCSDefaultFlags, &requirement) != errSecSuccess
        || !requirement)
        return refuse(Step::Requirement);
    // The running code, not the file now at its path.
    if (SecCodeCheckValidity(guest, kSecCSDefaultFlags, requirement) != errSecSuccess)
        return refuse(Step::RequirementCheck);

    result.executablePath = staticCode->executablePath();
    result.bundlePath = staticCode->bundlePath();
    return result;
}

QString CVLXPCVerifier::stepName(Step step)
{
    switch (step) {
    case Step::None: return QStringLiteral("accepted");
    case Step::AuditToken: return QStringLiteral("audit token");
    case Step::ClientGroup: return QStringLiteral("client group");
    case Step::GuestCode: return QStringLiteral("guest code");
    case Step::StaticCode: return QStringLiteral("static code");
    case Step::SigningInformation: return QStringLiteral("signing information");
    case Step::HardenedRuntime: return QStringLiteral("hardened runtime");
    case Step::Entitlements: return QStringLiteral("entitlements");
    case Step::RefusedEntitlement: return QStringLiteral("refused entitlement");
    case Step::Requirement: return QStringLiteral("requirement");
    case Step::RequirementCheck: return QStringLiteral("requirement check");
    }
    return {};
}
