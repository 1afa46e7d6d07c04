/*
 * Keeps handles that hold administrator rights and obtains missing rights by having the user prove
 * to be an administrator. AuthorizationCreate and AuthorizationCopyRights both go through
 * AuthorizationRightsCopier::copy, which works out which rights the handle lacks and calls
 * AuthorizationAuthenticateAdministrator once for all of them. That function gets a password from
 * the installed prompt handler and has AdministratorCheck test it, so a handler must be set before
 * a right that takes a password can be granted. The blessing right also leaves the password in the
 * handle until it is wiped, freed or destroyed.
 */
#include "Authorization.h"

#include "AdministratorCheck.h"

#include "platform/foundation/Bundle.h"

#include <QCoreApplication>
#include <QMutex>
#include <cerrno>

namespace {

// Guards promptHandler. currentHandler copies the handler out under the lock and callers run the
// copy afterwards, so a prompt that stays open for long does not block
// AuthorizationSetPromptHandler.
QMutex handlerMutex;
AuthorizationPromptHandler promptHandler;

// The names that can be granted at all; copy refuses a request containing any other.
bool knownRight(const QString &name)
{
    return name == kSMRightBlessPrivilegedHelper || name == kAuthorizationRightAuthenticateAdmin;
}

AuthorizationPromptHandler currentHandler()
{
    QMutexLocker lock(&handlerMutex);
    return promptHandler;
}

// What the prompt for a right says: why the program asks, with the caller's
// details under it. The lock's right keeps the prompt's own words unless
// there are details to add.
QString rightPrompt(const QString &rightName, const QString &details)
{
    // The blank line sets the details apart. AuthorizationPromptMessage rewrites just the first
    // line of its reason, so the details pass through it unchanged.
    const QString more = details.isEmpty() ? QString() : QStringLiteral("\n\n") + details;
    if (rightName == kSMRightBlessPrivilegedHelper)
        return AuthorizationPromptMessage(QStringLiteral("install a new helper tool") + more);
    if (more.isEmpty())
        return {};
    return QStringLiteral("An administrator's password is needed to make changes.") + more;
}

} // namespace

// The common path of AuthorizationCopyRights, which passes no details, and AuthorizationCreate,
// which passes the prompt texts of its environment.
struct AuthorizationRightsCopier {
    static OSStatus copy(const AuthorizationRef &authorization, const AuthorizationRights &rights,
                         const QString &details, AuthorizationFlags flags, AuthorizationRights *granted);
};

// Builds the sentence from the first line of the reason and appends the rest as it is. For a
// program named Editor, "change settings.\n\nMore" becomes "Editor is trying to change
// settings.\n\nMore". An empty reason stays empty. The name comes from the bundle, then the
// application, then the executable.
QString AuthorizationPromptMessage(const QString &reason)
{
    if (reason.isEmpty())
        return reason;
    QString name = Bundle::main().objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QString::fromLocal8Bit(program_invocation_short_name);
    // Without a line break end is -1; left(-1) then returns the whole string, and rest has to be
    // set to empty separately.
    const qsizetype end = reason.indexOf(QLatin1Char('\n'));
    QString first = reason.left(end).trimmed();
    // The template adds its own full stop, so those at the end of the reason are removed first.
    while (first.endsWith(QLatin1Char('.')))
        first.chop(1);
    const QString rest = end < 0 ? QString() : reason.mid(end);
    return QStringLiteral("%1 is trying to %2.").arg(name, first) + rest;
}

Authorization::~Authorization()
{
    wipePassword();
}

void Authorization::wipePassword()
{
    AdministratorCheck::wipe(m_blessingPassword);
}

// Goes through hasRight, so a freed handle or one without the blessing right gives an empty array.
QByteArray Authorization::blessingPassword() const
{
    return hasRight(kSMRightBlessPrivilegedHelper) ? m_blessingPassword : QByteArray();
}

// AuthorizationFree may leave the list of rights in place, so the freed flag has to be tested as
// well.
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
    return user && AdministratorCheck::isAdministrator(*user);
}

// Answers true when the accounts do not name the user; authentication then denies that user before
// any prompt appears.
bool AuthorizationAsksPassword()
{
    const auto user = AdministratorCheck::realUser();
    return !user || AdministratorCheck::asksPassword(*user);
}

// Tries for a password up to kAuthorizationMaxAttempts times. On success grantedPassword, if
// given, receives the accepted password; when no password was needed it is left untouched, so
// callers must expect it to be empty.
OSStatus AuthorizationAuthenticateAdministrator(const QString &rightName, const QString &reason,
                                                QByteArray *grantedPassword)
{
    // A non-administrator cannot succeed; asking for a password would only
    // invite guessing.
    const auto user = AdministratorCheck::realUser();
    if (!user || !AuthorizationUserIsAdministrator())
        return errAuthorizationDenied;
    // Comes before the handler lookup, so a root user who is not asked for a password succeeds
    // even with no handler installed.
    if (!AdministratorCheck::asksPassword(*user))
        return errAuthorizationSuccess;
    const AuthorizationPromptHandler handler = currentHandler();
    if (!handler)
        return errAuthorizationInteractionNotAllowed;
    // Just a wrong password leads to another round; cancelling, a denial or a service error ends
    // the loop at once. The attempt number, counted from 1, is passed to the handler.
    for (int attempt = 1; attempt <= kAuthorizationMaxAttempts; ++attempt) {
        std::optional<QByteArray> password = handler({user->name, rightName, reason, attempt});
        if (!password)
            return errAuthorizationCanceled;
        // The check wipes what it is given; a copy is kept only if it grants.
        QByteArray kept;
        // Copies the bytes instead of sharing the array. With a shared array, the wipe inside
        // authenticate would detach and zero a fresh copy, leaving the real bytes in memory.
        if (grantedPassword)
            kept = QByteArray(password->constData(), password->size());
        const AdministratorCheck::Result result = AdministratorCheck::authenticate(*password);
        // After the swap kept holds whatever the caller's array contained before, and the wipe
        // below clears that. Without a grant the same wipe clears the copy of the refused
        // password.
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
    return AuthorizationRightsCopier::copy(authorization, rights, QString(), flags, granted);
}

OSStatus AuthorizationRightsCopier::copy(const AuthorizationRef &authorization, const AuthorizationRights &rights,
                                         const QString &details, AuthorizationFlags flags,
                                         AuthorizationRights *granted)
{
    // A handle can outlive AuthorizationFree while somebody still shares it, so the flag is tested
    // besides the pointer.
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
        // One unknown name refuses the whole request, before any prompt is shown.
        if (!knownRight(item.name))
            return errAuthorizationDenied;
        // Rights already held are skipped and a name given twice is collected once, so m_rights
        // gains no duplicates.
        if (!authorization->m_rights.contains(item.name) && !missing.contains(item.name))
            missing.append(item.name);
    }
    // When nothing is missing the request succeeds without a prompt, and neither the extend nor
    // the interaction flag is required.
    if (!missing.isEmpty()) {
        if (!(flags & kAuthorizationFlagExtendRights))
            return errAuthorizationDenied;
        if (!(flags & kAuthorizationFlagInteractionAllowed))
            return errAuthorizationInteractionNotAllowed;
        // One password covers every right asked for at once.
        QByteArray password;
        // The first missing right chooses the wording of the prompt, so the order of the request
        // matters when several are missing.
        const OSStatus status =
            AuthorizationAuthenticateAdministrator(missing.first(), rightPrompt(missing.first(), details), &password);
        if (status != errAuthorizationSuccess)
            return status;
        // The handle changes just after success, so a failed or cancelled prompt leaves its rights
        // as they were.
        authorization->m_rights += missing;
        if (missing.contains(kSMRightBlessPrivilegedHelper)) {
            // Zeroes a password kept earlier before it is replaced. The new one is stored for the
            // blessing right alone; for other rights the wipe below destroys it. It is empty if
            // root was let through without a prompt.
            authorization->wipePassword();
            authorization->m_blessingPassword = std::move(password);
        }
        AdministratorCheck::wipe(password);
    }
    // Lists every requested right, including those the handle held before, with empty values and
    // flags.
    if (granted) {
        for (const AuthorizationItem &item : rights)
            granted->append(AuthorizationItem{item.name, {}, 0});
    }
    return errAuthorizationSuccess;
}

// Sets the caller's pointer to null first and fills it at the very end, so a failure does not hand
// out a half-prepared handle.
OSStatus AuthorizationCreate(const AuthorizationRights *rights, const AuthorizationRights *environment,
                             AuthorizationFlags flags, AuthorizationRef *authorization)
{
    if (!authorization)
        return errAuthorizationInvalidPointer;
    *authorization = nullptr;
    // Credentials handed in through the environment are not accepted: the
    // password comes from the person, through the prompt.
    QStringList details;
    // Prompt texts are the one kind of entry accepted; any other name fails the call before a
    // handle is made. Several texts are joined with blank lines.
    for (const AuthorizationItem &item : environment ? *environment : AuthorizationRights()) {
        if (item.name != kAuthorizationEnvironmentPrompt)
            return errAuthorizationInvalidSet;
        details << QString::fromUtf8(item.value);
    }
    auto ref = std::make_shared<Authorization>();
    // Without the extend flag the rights are not examined, and the new handle starts with none.
    if (rights && !rights->isEmpty() && (flags & kAuthorizationFlagExtendRights)) {
        const OSStatus status =
            AuthorizationRightsCopier::copy(ref, *rights, details.join(QStringLiteral("\n\n")), flags, nullptr);
        if (status != errAuthorizationSuccess)
            return status;
    }
    *authorization = ref;
    return errAuthorizationSuccess;
}

// Ends the use of the handle for everybody who shares it, while the object itself lives until the
// last reference goes. The password is wiped whatever the flags say; the destroy flag also clears
// the list of rights.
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
