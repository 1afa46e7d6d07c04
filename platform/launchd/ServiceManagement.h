#pragma once
#include "platform/auth/Authorization.h"
#include "platform/launchd/HelperBlessing.h"

#include <QString>
#include <QVariantMap>

class Bundle;

// Installing the privileged helper and the per-user login item, through
// launchd.
inline const QString kSMDomainSystemLaunchd = QStringLiteral("kSMDomainSystemLaunchd");

// Enables or disables a login item of the calling application: a bundle in
// its "Contents/Library/LoginItems/" whose identifier matches. It starts at
// the user's next login.
bool SMLoginItemSetEnabled(const QString &identifier, bool enabled);

// Blesses the helper that the running application carries in
// "Contents/Library/LaunchServices/<label>": its information and launchd
// property lists come from the helper executable itself. Only the system
// domain exists.
bool SMJobBless(const QString &domain, const QString &label, const AuthorizationRef &authorization,
                QString *error);

namespace ServiceManagement {

// The bless of SMJobBless for an explicit application bundle.
bool blessCarriedHelper(const Bundle &application, const QString &label, const AuthorizationRef &authorization,
                        QString *error);

// Blesses a helper: the authorization must hold the bless right, the caller
// must satisfy one of the helper's "SMAuthorizedClients" requirements and
// the helper the caller's "SMPrivilegedExecutables"[label] requirement.
// Then launchd is asked, with the password that granted the right: it checks
// that password itself, takes the helper from the bundle of the asking
// program (this process) and checks all of it again (see Launchd), copies it
// to "/Library/PrivilegedHelperTools/<label>", writes
// "/Library/LaunchDaemons/<label>.plist" from the helper's own launchd list
// and (re)loads the job. False with a description in *error otherwise.
bool blessHelper(const Program &caller, const QString &label, const Program &helper,
                 const AuthorizationRef &authorization, QString *error);

// SMLoginItemSetEnabled for a given application bundle.
bool setLoginItemEnabled(const Bundle &application, const QString &identifier, bool enabled, QString *error);

} // namespace ServiceManagement
