#pragma once
#include "protocols/client/BlockListHandoff.h"
#include "ui/common/AlertPresenter.h"

#include <QStringList>

// A viewer's hand-off of addresses to the Main Block List, carried out; when
// no running configurator took the posted addresses (none listened, none
// believed the viewer, or none answered while it waited) the user reads
// that they were not added, which stays true: a late answer is never
// confirmed, so nothing of it is carried out.
void performTellingHandoff(const blocklist::Handoff &handoff, const QStringList &addresses);

// What that alert says.
TRVAlert notTakenAlert(const QStringList &addresses);
