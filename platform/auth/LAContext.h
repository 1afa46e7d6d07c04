#pragma once
#include <QString>
#include <functional>
#include <optional>

// Local authentication of the device owner. There is no biometric path here:
// the owner proves who they are with the same administrator password check
// as the "authenticate-admin" right (AdministratorCheck).
enum class LAPolicy {
    deviceOwnerAuthenticationWithBiometrics = 1,
    deviceOwnerAuthentication = 2,
};

enum class LAError {
    authenticationFailed = -1,
    userCancel = -2,
    systemCancel = -4,
    biometryNotAvailable = -6,
    notInteractive = -1004,
    // The password was given but could not be tested (the checker did not
    // answer): it was not found wrong, and asked again it may pass.
    passwordNotChecked = -1100,
};

class LAContext {
public:
    using Reply = std::function<void(bool success, std::optional<LAError> error)>;

    // Accepted for the callers' sake; a password is asked every time.
    double touchIDAuthenticationAllowableReuseDuration = 0;

    // Biometrics never; the owner policy when the real user is an
    // administrator and the program can ask for a password.
    bool canEvaluatePolicy(LAPolicy policy, std::optional<LAError> *error = nullptr) const;
    // Asks and checks on a background thread; the reply comes there too.
    // The reason completes the prompt's sentence (AuthorizationPromptMessage).
    void evaluatePolicy(LAPolicy policy, const QString &localizedReason, Reply reply) const;

    static QString errorDescription(LAError error);
};
