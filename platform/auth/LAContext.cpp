/*
 * Offers device owner authentication on top of the administrator password prompt.
 * canEvaluatePolicy tells in advance, without prompting, whether asking makes sense;
 * evaluatePolicy does not depend on that call, and turns the status of the prompt into an LAError
 * on its own thread.
 */
#include "LAContext.h"

#include "AdministratorCheck.h"
#include "Authorization.h"

#include <thread>

bool LAContext::canEvaluatePolicy(LAPolicy policy, std::optional<LAError> *error) const
{
    auto answer = [error](std::optional<LAError> e) {
        if (error)
            *error = e;
        return !e.has_value();
    };
    if (policy != LAPolicy::deviceOwnerAuthentication)
        return answer(LAError::biometryNotAvailable);
    // Checked before the prompt handler, so a user who is no administrator gets
    // authenticationFailed even in a program that cannot ask.
    const auto user = AdministratorCheck::realUser();
    if (!user || !AdministratorCheck::isAdministrator(*user))
        return answer(LAError::authenticationFailed);
    if (!AuthorizationHasPromptHandler())
        return answer(LAError::notInteractive);
    return answer(std::nullopt);
}

void LAContext::evaluatePolicy(LAPolicy policy, const QString &localizedReason, Reply reply) const
{
    // The thread holds its own copies of the policy, the reason and the reply, and not this
    // object, so the context may be gone before the answer comes. Nobody joins it: whatever the
    // reply refers to must live until it has run.
    std::thread([policy, localizedReason, reply = std::move(reply)] {
        if (policy != LAPolicy::deviceOwnerAuthentication) {
            reply(false, LAError::biometryNotAvailable);
            return;
        }
        const OSStatus status =
            AuthorizationAuthenticateAdministrator(kAuthorizationRightAuthenticateAdmin,
                                                  AuthorizationPromptMessage(localizedReason));
        switch (status) {
        case errAuthorizationSuccess:
            reply(true, std::nullopt);
            break;
        case errAuthorizationCanceled:
            reply(false, LAError::userCancel);
            break;
        case errAuthorizationInteractionNotAllowed:
            reply(false, LAError::notInteractive);
            break;
        case errAuthorizationInternal:
            reply(false, LAError::passwordNotChecked);
            break;
        // A denial lands here, whether the attempts ran out or the user may not be asked at all.
        default:
            reply(false, LAError::authenticationFailed);
        }
    }).detach();
}

QString LAContext::errorDescription(LAError error)
{
    switch (error) {
    case LAError::authenticationFailed: return QStringLiteral("Authentication failed.");
    case LAError::userCancel: return QStringLiteral("Canceled by user.");
    case LAError::systemCancel: return QStringLiteral("Canceled by system.");
    case LAError::biometryNotAvailable: return QStringLiteral("Biometry is not available on this device.");
    case LAError::notInteractive: return QStringLiteral("User interaction is required.");
    case LAError::passwordNotChecked: return QStringLiteral("The password could not be checked.");
    }
    return QStringLiteral("Unknown error.");
}
