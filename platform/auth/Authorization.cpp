#include "Authorization.h"

#include "AdministratorCheck.h"

#include <QMutex>

namespace {

QMutex handlerMutex;
AuthorizationPromptHandler promptHandler;

bool knownRight(const QString &name)
{
    return name == kSMRightBlessPrivilegedHelper || name == kAuthorizationRightAuthenticateAdmin;
}

AuthorizationPromptHandler currentHandler()
{
    QMutexLocker lock(&handlerMutex);
    return promptHandler;
}

} // namespace

Authorization::~Authorization()
{
    wipePassword();
}

void Authorization::wipePassword()
{
    AdministratorCheck::wipe(m_blessingPassword);
}

QByteArray Authorization::blessingPassword() const
{
    return hasRight(kSMRightBlessPrivilegedHelper) ? m_blessingPassword : QByteArray();
}

bool Authorization::hasRight(const QString &name) const
{
    return !m_freed && m_rights.contains(name);
}

QList<QString> Authorization::rights() const
{
    return m_freed ? QList<QString>() : m_rights;
}

void AuthorizationSetPromptHandler(AuthorizationPromptHandler handler)
{
    QMutexLocker lock(&handlerMutex);
    promptHandler = std::move(handler);
}

bool AuthorizationHasPromptHandler()
{
    return bool(currentHandler());
}

bool AuthorizationUserIsAdministrator()
{
    const auto user = AdministratorCheck::realUser();
    return user && AdministratorCheck::isAdministrator(user->name, AdministratorCheck::settings().adminGroup);
}

OSStatus AuthorizationAuthenticateAdministrator(const QString &rightName, const QString &reason,
                                                QByteArray *grantedPassword)
{
    // A non-administrator cannot succeed; asking for a password would only
    // invite guessing.
    const auto user = AdministratorCheck::realUser();
    if (!user || !AuthorizationUserIsAdministrator())
        return errAuthorizationDenied;
    const AuthorizationPromptHandler handler = currentHandler();
    if (!handler)
        return errAuthorizationInteractionNotAllowed;
    for (int attempt = 1; attempt <= kAuthorizationMaxAttempts; ++attempt) {
        std::optional<QByteArray> password = handler({user->name, rightName, reason, attempt});
        if (!password)
            return errAuthorizationCanceled;
        // The check wipes what it is given; a copy is kept only if it grants.
        QByteArray kept;
        if (grantedPassword)
            kept = QByteArray(password->constData(), password->size());
        const AdministratorCheck::Result result = AdministratorCheck::authenticate(*password);
        if (result == AdministratorCheck::Result::Granted && grantedPassword)
            std::swap(*grantedPassword, kept);
        AdministratorCheck::wipe(kept);
        switch (result) {
        case AdministratorCheck::Result::Granted:
            return errAuthorizationSuccess;
        case AdministratorCheck::Result::NotAdministrator:
            return errAuthorizationDenied;
        case AdministratorCheck::Result::ServiceError:
            return errAuthorizationInternal;
        case AdministratorCheck::Result::WrongPassword:
            break;
        }
    }
    return errAuthorizationDenied;
}

OSStatus AuthorizationCopyRights(const AuthorizationRef &authorization, const AuthorizationRights &rights,
                                 AuthorizationFlags flags, AuthorizationRights *granted)
{
    if (!authorization || authorization->m_freed)
        return errAuthorizationInvalidRef;
    constexpr AuthorizationFlags known = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights
        | kAuthorizationFlagPartialRights | kAuthorizationFlagDestroyRights | kAuthorizationFlagPreAuthorize;
    if (flags & ~known)
        return errAuthorizationInvalidFlags;
    if (granted)
        granted->clear();
    QList<QString> missing;
    for (const AuthorizationItem &item : rights) {
        if (!knownRight(item.name))
            return errAuthorizationDenied;
        if (!authorization->m_rights.contains(item.name) && !missing.contains(item.name))
            missing.append(item.name);
    }
    if (!missing.isEmpty()) {
        if (!(flags & kAuthorizationFlagExtendRights))
            return errAuthorizationDenied;
        if (!(flags & kAuthorizationFlagInteractionAllowed))
            return errAuthorizationInteractionNotAllowed;
        // One password covers every right asked for at once.
        QByteArray password;
        const OSStatus status = AuthorizationAuthenticateAdministrator(missing.first(), QString(), &password);
        if (status != errAuthorizationSuccess)
            return status;
        authorization->m_rights += missing;
        if (missing.contains(kSMRightBlessPrivilegedHelper)) {
            authorization->wipePassword();
            authorization->m_blessingPassword = std::move(password);
        }
        AdministratorCheck::wipe(password);
    }
    if (granted) {
        for (const AuthorizationItem &item : rights)
            granted->append(AuthorizationItem{item.name, {}, 0});
    }
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCreate(const AuthorizationRights *rights, const AuthorizationRights *environment,
                             AuthorizationFlags flags, AuthorizationRef *authorization)
{
    if (!authorization)
        return errAuthorizationInvalidPointer;
    *authorization = nullptr;
    // Credentials handed in through the environment are not accepted: the
    // password comes from the person, through the prompt.
    if (environment && !environment->isEmpty())
        return errAuthorizationInvalidSet;
    auto ref = std::make_shared<Authorization>();
    if (rights && !rights->isEmpty() && (flags & kAuthorizationFlagExtendRights)) {
        const OSStatus status = AuthorizationCopyRights(ref, *rights, flags);
        if (status != errAuthorizationSuccess)
            return status;
    }
    *authorization = ref;
    return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(const AuthorizationRef &authorization, AuthorizationFlags flags)
{
    if (!authorization)
        return errAuthorizationInvalidRef;
    if (flags & kAuthorizationFlagDestroyRights)
        authorization->m_rights.clear();
    authorization->wipePassword();
    authorization->m_freed = true;
    return errAuthorizationSuccess;
}

QString AuthorizationStatusDescription(OSStatus status)
{
    return QStringLiteral("The operation couldn\u2019t be completed. (OSStatus error %1.)").arg(status);
}
