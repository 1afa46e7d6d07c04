#pragma once
#include "protocols/client/BlockListHandoff.h"
#include "ui/common/AlertPresenter.h"

#include <QStringList>

// What the viewer did itself beside handing the addresses over.
enum class HandoffBeside {
    Nothing,
    // The state watcher ended the addresses' states first.
    StatesEnded,
};

// A viewer's hand-off of addresses to the Main Block List, carried out; when
// no running configurator took the posted addresses (none listened, none
// believed the viewer, or none answered while it waited) the user reads
// that they were not added, which stays true: a late answer is never
// confirmed, so nothing of it is carried out. No address (an empty table,
// rows without one) hands nothing over and says so.
void performTellingHandoff(const blocklist::Handoff &handoff, const QStringList &addresses,
                           HandoffBeside beside = HandoffBeside::Nothing);

// What that alert says.
TRVAlert notTakenAlert(const QStringList &addresses, HandoffBeside beside = HandoffBeside::Nothing);
// What a hand-off of no address says.
TRVAlert nothingToAddAlert();
