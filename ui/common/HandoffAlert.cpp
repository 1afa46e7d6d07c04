/*
 * Refuses an empty address list with an alert, and otherwise starts the hand-off and leaves the
 * outcome to its callback: taken ends silently, not taken is logged and shown to the user.
 */
#include "ui/common/HandoffAlert.h"

#include "platform/foundation/SystemLog.h"

void performTellingHandoff(const blocklist::Handoff &handoff, const QStringList &addresses, HandoffBeside beside)
{
    if (addresses.isEmpty()) {
        showAlert(nothingToAddAlert());
        return;
    }
    // The addresses and beside are captured by value, so the callback can still read them if it
    // runs after this function has returned.
    blocklist::performBlockListHandoff(handoff, [addresses, beside](bool taken) {
        if (taken)
            return;
        systemLog(LOG_WARNING, QStringLiteral("block list: no Tarvo took %1 addresses").arg(addresses.size()));
        showAlert(notTakenAlert(addresses, beside));
    });
}

TRVAlert notTakenAlert(const QStringList &addresses, HandoffBeside beside)
{
    TRVAlert alert;
    alert.critical = true;
    alert.activateApplication = true;
    alert.message = QStringLiteral("No address has been added to Tarvo Main Block List");
    const QString listed = addresses.join(QStringLiteral(", "));
    // After StatesEnded the text must say that connections were cut, since "nothing was blocked"
    // alone would hide a change already made.
    alert.informativeText =
        beside == HandoffBeside::StatesEnded
            ? QStringLiteral("Tarvo did not take %1. Their states were ended, but new connections from and to them "
                             "are not blocked. Open Tarvo and try again.")
                  .arg(listed)
            : QStringLiteral("Tarvo did not take %1, so nothing was blocked. Open Tarvo and try again.").arg(listed);
    return alert;
}

TRVAlert nothingToAddAlert()
{
    TRVAlert alert;
    alert.message = QStringLiteral("There is nothing to add to Tarvo Main Block List");
    alert.informativeText = QStringLiteral("Select the rows whose addresses to block, then try again.");
    return alert;
}
