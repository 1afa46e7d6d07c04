#pragma once
#include "protocols/client/BlockListHandoff.h"
#include "ui/common/AlertPresenter.h"

#include <QStringList>

// A viewer's hand-off of addresses to the Main Block List, carried out; when
// no running configurator took the posted addresses (none listened, or none
// believed the viewer) the user reads that they were not added.
void performTellingHandoff(const blocklist::Handoff &handoff, const QStringList &addresses);

// What that alert says.
TRVAlert notTakenAlert(const QStringList &addresses);
