#pragma once
#include "platform/xpc/XPCError.h"
#include "ui/common/AlertPresenter.h"

#include <QString>
#include <functional>

// How every program tells a user that a service refused what they asked:
// an alert in the words of ServiceRefusal (protocols/client).

// "Only an administrator can <action>", with what became of the request.
TRVAlert refusalAlert(const QString &action);

// The error handler of the requests one thing the user did makes: the first
// refusal among them is told in an alert on the main queue (one alert,
// however many requests it took), shown by `tell` (showAlert when none);
// every error, refusal or not, also goes to `alsoOnError`. Any thread.
std::function<void(const XPCError &)> tellingRefusal(const QString &action,
                                                     std::function<void(const XPCError &)> alsoOnError = {},
                                                     std::function<void(const TRVAlert &)> tell = {});
