#include "AlertPresenter.h"

#include "platform/foundation/SystemLog.h"

AlertPresenter &alertPresenter()
{
    // Without windows (headless runs) nobody can answer; the alert is kept
    // in the system log so that its news is not lost.
    static AlertPresenter presenter = [](TRVAlert &alert) {
        systemLog(LOG_NOTICE, alert.message + QLatin1Char(' ') + alert.informativeText);
        return -1;
    };
    return presenter;
}

int showAlert(TRVAlert &alert)
{
    return alertPresenter() ? alertPresenter()(alert) : -1;
}

int showAlert(const TRVAlert &alert)
{
    TRVAlert copy = alert;
    return showAlert(copy);
}

void answerAlertsUnattended()
{
    alertPresenter() = [](TRVAlert &alert) {
        systemLog(LOG_NOTICE, QStringLiteral("alert: ") + alert.message + QLatin1Char(' ') + alert.informativeText);
        return -1;
    };
}
