#include "SuiteCode.h"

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
    const QString text = QStringLiteral("anchor apple generic and certificate leaf[subject.OU] = %1")
                             .arg(QLatin1String(TARVO_TEAM_IDENTIFIER));
    if (SecRequirementCreateWithString(text, 0, &requirement) != errSecSuccess)
        return false;
    return SecCodeCheckValidity(guest, 0, requirement) == errSecSuccess;
}

bool auditTokenCodeIsHidden(const QByteArray &auditToken)
{
    const auto token = XPCAuditToken::fromData(auditToken);
    if (!token || token->processIdentifier() <= 0)
        return false;
    const QByteArray link = "/proc/" + QByteArray::number(token->processIdentifier()) + "/exe";
    char target[16];
    const bool hidden = ::readlink(link.constData(), target, sizeof target) < 0 && (errno == EACCES || errno == EPERM);
    // Asked of the process the token was taken of, not of a successor.
    return hidden && auditTokenIsCurrent(*token);
}
