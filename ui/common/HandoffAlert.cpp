#include "ui/common/HandoffAlert.h"

#include "platform/foundation/SystemLog.h"

void performTellingHandoff(const blocklist::Handoff &handoff, const QStringList &addresses)
{
    blocklist::performBlockListHandoff(handoff, [addresses](bool taken) {
        if (taken)
            return;
        systemLog(LOG_WARNING, QStringLiteral("block list: no Tarvo took %1 addresses").arg(addresses.size()));
        showAlert(notTakenAlert(addresses));
    });
}

TRVAlert notTakenAlert(const QStringList &addresses)
{
    TRVAlert alert;
    alert.critical = true;
    alert.activateApplication = true;
    alert.message = QStringLiteral("No address has been added to Tarvo Main Block List");
    alert.informativeText =
        QStringLiteral("Tarvo did not take %1, so nothing was blocked. Open Tarvo and try again.")
            .arg(addresses.join(QStringLiteral(", ")));
    return alert;
}
