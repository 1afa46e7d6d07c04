#pragma once
#include "platform/auth/Authorization.h"
#include "platform/xpc/XPCError.h"

#include <QString>

// What a user reads when the helper or the logging daemon did not do what
// they asked, in the same words in every program. The services serve
// changes (and the log's rows) only to root and the administrators of the
// root; anybody else's request comes back as an error marked `denied`.
namespace ServiceRefusal {

// "Only an administrator can <action>", e.g. "read the PF log".
QString onlyAdministratorCan(const QString &action);

// Whether the user of this program may ask the services for changes: the
// test they make of a client (root, or an administrator of the root).
bool userMayChange();

// True for a service's no to this user, as opposed to a service that
// cannot be reached or could not answer.
inline bool isRefusal(const XPCError &error) { return error.denied; }

// The error in words a user reads: a refusal as onlyAdministratorCan(action);
// a service that turned this program away as "<service> refused this
// program's request to <action>"; a service that cannot be reached, that
// stopped before it answered, or whose answer could not be used, as that,
// naming it `service` (its name as the user knows it: "pfrecordd", "Tarvo
// Helper").
QString plainText(const XPCError &error, const QString &service, const QString &action);

// A request for the log's rows that the logging daemon did not answer, in
// the words every program that shows the log uses: "Only an administrator
// can read the PF log", or what became of pfrecordd.
QString logReadProblem(const XPCError &error);

// Why the privileged helper could not be installed when the blessing's
// authorization was not given (errAuthorizationCanceled, …Denied, …), in
// the words every program that installs it tells its user. A user who is
// not an administrator, denied without a prompt, reads that only an
// administrator can install it; errAuthorizationInternal, a password the
// check could not test, reads so (the words of launchd's refusal of a
// password it could not check, HelperBlessing::isPasswordNotChecked, too).
QString helperNotAuthorized(OSStatus status);

// What the user of `program` ("Tarvo", "Tarvo Menulet") can do then: start
// it again, which asks again; or, for a user who is not an administrator,
// ask an administrator to start it.
QString helperInstallNext(OSStatus status, const QString &program);

} // namespace ServiceRefusal
