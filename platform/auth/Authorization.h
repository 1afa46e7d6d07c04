#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Authorization rights for the suite's two needs: blessing the privileged
// helper ("com.apple.ServiceManagement.blesshelper") and unlocking the
// configurator ("authenticate-admin"). Both are granted only to the real user
// of the process, when that user is an administrator and gives their password
// (AdministratorCheck). Granted rights live in the reference only; nothing is
// cached between references. The one password kept is the one that granted
// the blessing right, in this reference's memory only, because launchd checks
// it again itself before it installs a helper (SMJobBless hands it over); it
// is wiped when the reference is freed or destroyed, and never logged or
// written.
using OSStatus = int32_t;
using AuthorizationFlags = uint32_t;

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidSet = -60001;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationInvalidPointer = -60004;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationInternal = -60008;
inline constexpr OSStatus errAuthorizationInvalidFlags = -60011;

inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1 << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1 << 1;
inline constexpr AuthorizationFlags kAuthorizationFlagPartialRights = 1 << 2;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 1 << 3;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 1 << 4;

inline const QString kSMRightBlessPrivilegedHelper = QStringLiteral("com.apple.ServiceManagement.blesshelper");
inline const QString kAuthorizationRightAuthenticateAdmin = QStringLiteral("authenticate-admin");
// The one item an environment may hold: the caller's words for the prompt
// (why it asks), shown under the prompt's own first line.
inline const QString kAuthorizationEnvironmentPrompt = QStringLiteral("prompt");

struct AuthorizationItem {
    QString name;
    QByteArray value;
    uint32_t flags = 0;
};
using AuthorizationRights = QList<AuthorizationItem>;

class Authorization;
using AuthorizationRef = std::shared_ptr<Authorization>;

class Authorization {
public:
    Authorization() = default;
    Authorization(const Authorization &) = delete;
    Authorization &operator=(const Authorization &) = delete;
    ~Authorization();

    bool hasRight(const QString &name) const;
    QList<QString> rights() const;
    // The password that granted kSMRightBlessPrivilegedHelper; empty when
    // the right is not held.
    QByteArray blessingPassword() const;

private:
    // Authorization.cpp's own: copies rights with the prompt's details.
    friend struct AuthorizationRightsCopier;
    friend OSStatus AuthorizationCopyRights(const AuthorizationRef &, const AuthorizationRights &, AuthorizationFlags,
                                            AuthorizationRights *);
    friend OSStatus AuthorizationFree(const AuthorizationRef &, AuthorizationFlags);
    void wipePassword();
    QList<QString> m_rights;
    QByteArray m_blessingPassword;
    bool m_freed = false;
};

// What a password prompt is told. The answer is the password, or nullopt
// when the person cancels.
struct AuthorizationPromptRequest {
    QString userName;
    QString rightName;
    QString reason;
    int attempt = 1;   // 1 to kAuthorizationMaxAttempts
};
using AuthorizationPromptHandler = std::function<std::optional<QByteArray>(const AuthorizationPromptRequest &)>;
inline constexpr int kAuthorizationMaxAttempts = 3;

// A prompt's text: the system's sentence "<program> is trying to <first
// line>.", with the lines after the first (the caller's details) under it;
// empty for an empty reason.
QString AuthorizationPromptMessage(const QString &reason);

// The program's prompt (a dialog in the windowed programs). Without one,
// rights that need a password are refused with
// errAuthorizationInteractionNotAllowed.
void AuthorizationSetPromptHandler(AuthorizationPromptHandler handler);
bool AuthorizationHasPromptHandler();

// The environment may hold kAuthorizationEnvironmentPrompt items only (their
// values, UTF-8, are the prompt's details); credentials are never taken from
// it (errAuthorizationInvalidSet).
OSStatus AuthorizationCreate(const AuthorizationRights *rights, const AuthorizationRights *environment,
                             AuthorizationFlags flags, AuthorizationRef *authorization);
OSStatus AuthorizationCopyRights(const AuthorizationRef &authorization, const AuthorizationRights &rights,
                                 AuthorizationFlags flags, AuthorizationRights *granted = nullptr);
OSStatus AuthorizationFree(const AuthorizationRef &authorization, AuthorizationFlags flags);
// "The operation couldn't be completed." style text for a status.
QString AuthorizationStatusDescription(OSStatus status);

// Whether the real user is an administrator, the only user asked for a
// password: anybody else is denied a right at once, without a prompt.
bool AuthorizationUserIsAdministrator();
// Whether proving it shows a password prompt (root outside the
// administrators' group is granted without one).
bool AuthorizationAsksPassword();

// Asks for the administrator's password with the prompt handler, up to the
// attempt limit. Shared by the rights above and the local authentication.
// When grantedPassword is given, a granted password is copied there.
OSStatus AuthorizationAuthenticateAdministrator(const QString &rightName, const QString &reason,
                                                QByteArray *grantedPassword = nullptr);
