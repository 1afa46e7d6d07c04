#pragma once
#include "ui/common/AlertPresenter.h"

#include <QString>
#include <functional>
#include <memory>

// How the main window opens its lock: local authentication for an
// administrator without the "useoldauth" marker, the lock view otherwise.
enum class UnlockPath { localAuthentication, lockView };
UnlockPath unlockPath(bool currentUserIsAdmin, bool oldAuthMarkerExists);
// The marker file, inside the system root.
bool oldAuthMarkerExists();

// How a device-owner authentication ended: granted; refused (a wrong
// password, or nobody who could give one); cancelled by the person; or a
// password that could not be checked (not found wrong: asked again, it may
// pass).
enum class LocalAuthenticationOutcome { granted, refused, cancelled, notChecked };

// The device-owner authentication the main window asks; tests put a fake here.
class LocalAuthenticationContext {
public:
    virtual ~LocalAuthenticationContext() = default;
    // False with the reason (empty when there is none) when it cannot ask.
    virtual bool canEvaluatePolicy(QString *error) = 0;
    // The reply may come on any thread.
    virtual void evaluatePolicy(const QString &reason, std::function<void(LocalAuthenticationOutcome)> reply) = 0;
};
using LocalAuthenticationFactory = std::function<std::unique_ptr<LocalAuthenticationContext>()>;
// The platform's context unless replaced.
LocalAuthenticationFactory &localAuthenticationFactory();
// What the start's prompt adds when it asks again after a password that
// could not be checked.
QString passwordNotCheckedProblem();
// Why the configurator ends when its start prompt did not open it: the
// prompt was cancelled, or refused, or (with `cannotAsk`, the reason) could
// not be shown at all.
TRVAlert startNotUnlockedAlert(LocalAuthenticationOutcome outcome, const QString &cannotAsk = {});

// Whether the user is an administrator (the real user unless replaced).
std::function<bool()> &currentUserIsAdminCheck();
