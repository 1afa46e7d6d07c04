/*
 * Answers, from an audit token alone, whether the process behind it runs the suite's signed code.
 * The yes-or-no check and the client check both turn the token into a guest code object and test
 * it against the requirement text built here. The client check then also judges the signing
 * information and hands back the code on disk. A separate probe asks the kernel whether the
 * program can be looked at, and proves nothing about who signed it.
 */
#include "SuiteCode.h"

#include "ClientSigning.h"
#include "SecCode.h"
#include "SecRequirement.h"
#include "platform/xpc/XPCAuditToken.h"

#include <cerrno>
#include <unistd.h>

#ifndef TARVO_TEAM_IDENTIFIER
#define TARVO_TEAM_IDENTIFIER "A1B2C3D4E5"
#endif

bool auditTokenRunsSuiteCode(const QByteArray &auditToken)
{
    SecCodeRef guest;
    if (SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, auditToken}}, 0, &guest) != errSecSuccess
        || !guest)
        return false;
    SecRequirementRef requirement;
    if (SecRequirementCreateWithString(suiteRequirementText(), 0, &requirement) != errSecSuccess)
        return false;
    return SecCodeCheckValidity(guest, 0, requirement) == errSecSuccess;
}

QString suiteRequirementText()
{
    // The team goes in without quotes: the default team gives "... certificate leaf[subject.OU] =
    // A1B2C3D4E5".
    return QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = %1")
        .arg(QLatin1String(TARVO_TEAM_IDENTIFIER));
}

// The checks run from cheapest knowledge to most specific, and the first failure supplies the
// text. *code is written only on success, so callers may use it only when the returned string is
// empty.
QString suiteClientProblem(const QByteArray &auditToken, SecStaticCodeRef *code)
{
    SecCodeRef guest;
    if (SecCodeCopyGuestWithAttributes(nullptr, {{kSecGuestAttributeAudit, auditToken}}, kSecCSDefaultFlags, &guest)
            != errSecSuccess
        || !guest)
        return QStringLiteral("its process has gone, or its program cannot be looked at");
    const SecStaticCodeRef staticCode = guest->staticCode();
    const QString program = staticCode->executablePath();
    SecRequirementRef requirement;
    if (SecRequirementCreateWithString(suiteRequirementText(), kSecCSDefaultFlags, &requirement) != errSecSuccess)
        return QStringLiteral("the suite's requirement cannot be read");
    // The running image, not the file now at its path.
    if (const OSStatus status = SecCodeCheckValidity(guest, kSecCSDefaultFlags, requirement); status != errSecSuccess)
        return QStringLiteral("its program %1 does not run the suite's signed code: %2")
            .arg(program, SecCopyErrorMessageString(status));
    QVariantMap info;
    SecCodeCopySigningInformation(staticCode, kSecCSDefaultFlags, &info);
    if (clientSigningProblem(info) != ClientSigningProblem::None)
        return QStringLiteral("its program %1 is not signed with the hardened runtime and the entitlements of the "
                              "suite's programs")
            .arg(program);
    *code = staticCode;
    return {};
}

bool auditTokenCodeIsHidden(const QByteArray &auditToken)
{
    const auto token = XPCAuditToken::fromData(auditToken);
    // A malformed token or a process number below 1 counts as not hidden.
    if (!token || token->processIdentifier() <= 0)
        return false;
    const QByteArray link = "/proc/" + QByteArray::number(token->processIdentifier()) + "/exe";
    // Only success or failure matters, so a short buffer will do: readlink cuts a long target off
    // instead of failing. The bytes are not null-terminated and must not be used as a string.
    // Other errors, such as ENOENT for a process that has gone, do not count as hidden.
    char target[16];
    const bool hidden = ::readlink(link.constData(), target, sizeof target) < 0 && (errno == EACCES || errno == EPERM);
    // Asked of the process the token was taken of, not of a successor.
    return hidden && auditTokenIsCurrent(*token);
}
