/*
 * Error values and authorization statuses become sentences for the user here, with no state kept
 * between calls. Each function tests its special cases first and ends in a general sentence that
 * takes whatever is left. onlyAdministratorCan supplies the shared wording for both service
 * refusals and failed helper installs.
 */
#include "protocols/client/ServiceRefusal.h"

#include "platform/auth/AdministratorCheck.h"

#include <unistd.h>

namespace ServiceRefusal {

QString onlyAdministratorCan(const QString &action)
{
    return QStringLiteral("Only an administrator can ") + action;
}

bool userMayChange()
{
    // The services ask of the peer's user what is asked here of ours; the
    // client programs are set-group-ID only, so the two are one.
    return AdministratorCheck::isRootOrAdministrator(::getuid());
}

// `action` must be a bare verb phrase, since it follows "can", "to" and "could not": "pfrecordd"
// and "read the PF log" with ReplyInvalid give "pfrecordd could not read the PF log". The two
// refusal flags are tested before the code, so a refusal is not reported as a connection problem.
QString plainText(const XPCError &error, const QString &service, const QString &action)
{
    if (isRefusal(error))
        return onlyAdministratorCan(action);
    if (error.refused)
        return QStringLiteral("%1 refused this program's request to %2").arg(service, action);
    switch (error.code) {
    case XPCError::ConnectionInterrupted:
        return QStringLiteral("%1 stopped before it answered").arg(service);
    case XPCError::ReplyInvalid:
        return QStringLiteral("%1 could not %2").arg(service, action);
    default:
        return QStringLiteral("%1 is not running or cannot be reached").arg(service);
    }
}

QString logReadProblem(const XPCError &error)
{
    return plainText(error, QStringLiteral("pfrecordd"), QStringLiteral("read the PF log"));
}

namespace {

// Denied without a prompt: no password of this user's could help.
bool deniedToANonAdministrator(OSStatus status)
{
    return status == errAuthorizationDenied && !AuthorizationUserIsAdministrator();
}

} // namespace

// The test for a user who is not an administrator must stay above the plain errAuthorizationDenied
// one: both match the same status, and in the other order such a user would read that the password
// was not accepted.
QString helperNotAuthorized(OSStatus status)
{
    if (status == errAuthorizationCanceled)
        return QStringLiteral("Installing Tarvo Helper needs an administrator's password, and the password prompt "
                              "was cancelled.");
    if (deniedToANonAdministrator(status))
        return onlyAdministratorCan(QStringLiteral("install Tarvo Helper")) +
               QStringLiteral(", and this user is not an administrator of this computer.");
    if (status == errAuthorizationDenied)
        return onlyAdministratorCan(QStringLiteral("install Tarvo Helper")) +
               QStringLiteral(": the password was not accepted.");
    if (status == errAuthorizationInternal)
        return QStringLiteral("Installing Tarvo Helper needs an administrator's password, and the password could "
                              "not be checked this time.");
    return QStringLiteral("Tarvo Helper could not be installed: ") + AuthorizationStatusDescription(status);
}

// Uses the same test as helperNotAuthorized, so for one status the advice fits the reason given.
QString helperInstallNext(OSStatus status, const QString &program)
{
    if (deniedToANonAdministrator(status))
        return QStringLiteral("Ask an administrator of this computer to start %1, which installs it.").arg(program);
    return QStringLiteral("Start %1 again to install it.").arg(program);
}

} // namespace ServiceRefusal
