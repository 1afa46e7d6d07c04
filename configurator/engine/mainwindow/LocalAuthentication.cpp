/*
 * Decides how the main window is unlocked and wraps the platform's device-owner authentication
 * behind an interface that can be replaced. The platform's success flag and error are reduced to
 * four outcomes, and the alert for a failed start is worded from the outcome or from the reason
 * the prompt could not be shown. The factory and the administrator check are handed out by
 * reference, so assigning to them changes what later callers get.
 */
#include "configurator/engine/mainwindow/LocalAuthentication.h"

#include "platform/system/TRVSystemUser.h"
#include "platform/auth/LAContext.h"
#include "platform/foundation/SysPath.h"

#include <QFileInfo>

UnlockPath unlockPath(bool currentUserIsAdmin, bool oldAuthMarkerExists)
{
    // Both conditions must hold for local authentication: an administrator with the marker present
    // still gets the lock view.
    return currentUserIsAdmin && !oldAuthMarkerExists ? UnlockPath::localAuthentication : UnlockPath::lockView;
}

bool oldAuthMarkerExists()
{
    // Only the existence of the marker counts; its content is not read.
    return QFileInfo::exists(sysPath(QStringLiteral("/Library/Application Support/Tarvo/useoldauth")));
}

namespace {

class PlatformContext : public LocalAuthenticationContext {
public:
    PlatformContext()
    {
        // The longest reuse allowed; a password is asked every time here anyway.
        m_context.touchIDAuthenticationAllowableReuseDuration = 300;
    }
    bool canEvaluatePolicy(QString *error) override
    {
        std::optional<LAError> failure;
        const bool can = m_context.canEvaluatePolicy(LAPolicy::deviceOwnerAuthentication, &failure);
        // The caller may pass null for the error. When given, it is written only on failure, and
        // set to an empty string if the platform named no cause.
        if (!can && error)
            *error = failure ? LAContext::errorDescription(*failure) : QString();
        return can;
    }
    void evaluatePolicy(const QString &reason, std::function<void(LocalAuthenticationOutcome)> reply) override
    {
        m_context.evaluatePolicy(LAPolicy::deviceOwnerAuthentication, reason,
                                 [reply = std::move(reply)](bool success, std::optional<LAError> error) {
                                     // Success is tested before the error. An empty optional
                                     // equals no LAError value, so a failure without an error
                                     // falls through to refused.
                                     if (success)
                                         reply(LocalAuthenticationOutcome::granted);
                                     else if (error == LAError::userCancel)
                                         reply(LocalAuthenticationOutcome::cancelled);
                                     else if (error == LAError::passwordNotChecked)
                                         reply(LocalAuthenticationOutcome::notChecked);
                                     else
                                         reply(LocalAuthenticationOutcome::refused);
                                 });
    }

private:
    LAContext m_context;
};

} // namespace

LocalAuthenticationFactory &localAuthenticationFactory()
{
    // Built on the first call and kept for the life of the process; each call of the factory makes
    // a new context.
    static LocalAuthenticationFactory factory = [] { return std::make_unique<PlatformContext>(); };
    return factory;
}

QString passwordNotCheckedProblem()
{
    return QStringLiteral("Your password could not be checked this time; it was not found wrong. Type it again, "
                          "or click Cancel to quit Tarvo.");
}

TRVAlert startNotUnlockedAlert(LocalAuthenticationOutcome outcome, const QString &cannotAsk)
{
    TRVAlert alert;
    alert.critical = true;
    alert.message = QStringLiteral("Tarvo can't start without an administrator's password");
    QString why;
    // The reason for not being able to ask wins over the outcome, which means nothing if no prompt
    // appeared. With a cancelled outcome and a reason given, the text states the reason.
    if (!cannotAsk.isEmpty())
        why = QStringLiteral("Tarvo could not ask for the password: %1").arg(cannotAsk);
    else if (outcome == LocalAuthenticationOutcome::cancelled)
        why = QStringLiteral("The password prompt was cancelled.");
    else
        why = QStringLiteral("The password was not accepted.");
    alert.informativeText = why + QStringLiteral("\n\nTarvo Configurator opens only for an administrator who gives "
                                                 "their password, and quits now. Start Tarvo again to be asked again.");
    return alert;
}

std::function<bool()> &currentUserIsAdminCheck()
{
    // Only the function object is kept, not its result, so the user database is asked on every
    // call.
    static std::function<bool()> check = [] { return TRVSystemUserDB::currentUserIsAdmin(); };
    return check;
}
