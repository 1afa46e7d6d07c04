#include "TRVPurgeLogTimeFormatter.h"

#include "configurator/engine/panes/LogDatabasePane.h"

QValidator::State TRVPurgeLogTimeFormatter::validate(QString &input, int &) const
{
    // Every edit is either taken whole or refused: nothing is left half-typed.
    return LogDatabasePane::purgeTimeTextIsAcceptable(input) ? Acceptable : Invalid;
}
