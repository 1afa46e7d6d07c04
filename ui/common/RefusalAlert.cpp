/*
 * Builds the refusal alert and an error handler that shows it at most once. The handler runs on
 * the caller's thread, and only the alert is passed to the main queue.
 */
#include "ui/common/RefusalAlert.h"

#include "platform/foundation/DispatchQueue.h"
#include "protocols/client/ServiceRefusal.h"

#include <atomic>
#include <memory>

TRVAlert refusalAlert(const QString &action)
{
    TRVAlert alert;
    alert.message = ServiceRefusal::onlyAdministratorCan(action);
    alert.informativeText = QStringLiteral("You are not an administrator of this computer, so nothing was changed. "
                                           "Ask an administrator, or log in as one.");
    alert.critical = true;
    return alert;
}

std::function<void(const XPCError &)> tellingRefusal(const QString &action,
                                                     std::function<void(const XPCError &)> alsoOnError,
                                                     std::function<void(const TRVAlert &)> tell)
{
    if (!tell)
        tell = [](const TRVAlert &alert) { showAlert(alert); };
    // Shared, because copies of the returned std::function must see one flag.
    auto told = std::make_shared<std::atomic<bool>>(false);
    return [action, alsoOnError = std::move(alsoOnError), tell = std::move(tell), told](const XPCError &error) {
        if (alsoOnError)
            alsoOnError(error);
        // The refusal test comes first, so another kind of error does not use up the one alert;
        // exchange lets a single thread through.
        if (!ServiceRefusal::isRefusal(error) || told->exchange(true))
            return;
        DispatchQueue::main().async([tell, alert = refusalAlert(action)] { tell(alert); });
    };
}
