#include "LAContext.h"

#include "AdministratorCheck.h"
#include "Authorization.h"

#include "platform/foundation/Bundle.h"

#include <QCoreApplication>
#include <cerrno>
#include <thread>

namespace {
// The caller's reason completes the system's own sentence, as the owner
// sees it: "Tarvo is trying to start." Lines after the first are the
// caller's details, shown under it.
QString promptMessage(const QString &localizedReason)
{
    if (localizedReason.isEmpty())
        return localizedReason;
    QString name = Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QString::fromLocal8Bit(program_invocation_short_name);
    const qsizetype end = localizedReason.indexOf(QLatin1Char('\n'));
    QString first = localizedReason.left(end).trimmed();
    while (first.endsWith(QLatin1Char('.')))
        first.chop(1);
    const QString rest = end < 0 ? QString() : localizedReason.mid(end);
    return QStringLiteral("%1 is trying to %2.").arg(name, first) + rest;
}
} // namespace

bool LAContext::canEvaluatePolicy(LAPolicy policy, std::optional<LAError> *error) const
{
    auto answer = [error](std::optional<LAError> e) {
        if (error)
            *error = e;
        return !e.has_value();
    };
    if (policy != LAPolicy::deviceOwnerAuthentication)
        return answer(LAError::biometryNotAvailable);
    const auto user = AdministratorCheck::realUser();
    if (!user || !AdministratorCheck::isAdministrator(user->name, AdministratorCheck::settings().adminGroup))
        return answer(LAError::authenticationFailed);
    if (!AuthorizationHasPromptHandler())
        return answer(LAError::notInteractive);
    return answer(std::nullopt);
}

void LAContext::evaluatePolicy(LAPolicy policy, const QString &localizedReason, Reply reply) const
{
    std::thread([policy, localizedReason, reply = std::move(reply)] {
        if (policy != LAPolicy::deviceOwnerAuthentication) {
            reply(false, LAError::biometryNotAvailable);
            return;
        }
        const OSStatus status =
            AuthorizationAuthenticateAdministrator(kAuthorizationRightAuthenticateAdmin, promptMessage(localizedReason));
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
    }
    return QStringLiteral("Unknown error.");
}
