#pragma once
#include <QString>
#include <functional>
#include <memory>

// How the main window opens its lock: local authentication for an
// administrator without the "useoldauth" marker, the lock view otherwise.
enum class UnlockPath { localAuthentication, lockView };
UnlockPath unlockPath(bool currentUserIsAdmin, bool oldAuthMarkerExists);
// The marker file, inside the system root.
bool oldAuthMarkerExists();

// The device-owner authentication the main window asks; tests put a fake here.
class LocalAuthenticationContext {
public:
    virtual ~LocalAuthenticationContext() = default;
    // False with the reason (empty when there is none) when it cannot ask.
    virtual bool canEvaluatePolicy(QString *error) = 0;
    // The reply may come on any thread.
    virtual void evaluatePolicy(const QString &reason, std::function<void(bool success)> reply) = 0;
};
using LocalAuthenticationFactory = std::function<std::unique_ptr<LocalAuthenticationContext>()>;
// The platform's context unless replaced.
LocalAuthenticationFactory &localAuthenticationFactory();
// Whether the user is an administrator (the real user unless replaced).
std::function<bool()> &currentUserIsAdminCheck();
