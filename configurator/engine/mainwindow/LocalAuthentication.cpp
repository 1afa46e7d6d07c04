#include "configurator/engine/mainwindow/LocalAuthentication.h"

#include "platform/system/TRVSystemUser.h"
#include "platform/auth/LAContext.h"
#include "platform/foundation/SysPath.h"

#include <QFileInfo>

UnlockPath unlockPath(bool currentUserIsAdmin, bool oldAuthMarkerExists)
{
    return currentUserIsAdmin && !oldAuthMarkerExists ? UnlockPath::localAuthentication : UnlockPath::lockView;
}

bool oldAuthMarkerExists()
{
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
        if (!can && error)
            *error = failure ? LAContext::errorDescription(*failure) : QString();
        return can;
    }
    void evaluatePolicy(const QString &reason, std::function<void(bool)> reply) override
    {
        m_context.evaluatePolicy(LAPolicy::deviceOwnerAuthentication, reason,
                                 [reply = std::move(reply)](bool success, std::optional<LAError>) { reply(success); });
    }

private:
    LAContext m_context;
};

} // namespace

LocalAuthenticationFactory &localAuthenticationFactory()
{
    static LocalAuthenticationFactory factory = [] { return std::make_unique<PlatformContext>(); };
    return factory;
}

std::function<bool()> &currentUserIsAdminCheck()
{
    static std::function<bool()> check = [] { return TRVSystemUserDB::currentUserIsAdmin(); };
    return check;
}
