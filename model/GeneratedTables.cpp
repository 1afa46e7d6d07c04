/*
 * Builds the knock tables' names and tells which names belong to the generator; the check rebuilds
 * a name with the builder, so both keep one spelling.
 */
#include "GeneratedTables.h"

namespace {
const QString kKnockStepPrefix = QStringLiteral("pk");
}

QString knockStepTableName(qsizetype step)
{
    return kKnockStepPrefix + QString::number(step);
}

bool isGeneratedTableName(const QString &name)
{
    if (name == kBruteforceTableName || name == kNatLanInterfacesTableName || name == kKnockAuthorizedTableName
        || name == kKnockBlockedTableName)
        return true;
    if (!name.startsWith(kKnockStepPrefix) || name.size() == kKnockStepPrefix.size())
        return false;
    bool isNumber = false;
    // "pk07" reads as step 7, rebuilds as "pk7" and so is refused.
    const qlonglong step = name.mid(kKnockStepPrefix.size()).toLongLong(&isNumber);
    // Only the form the generator writes: no sign, no leading zero.
    return isNumber && step >= 1 && knockStepTableName(step) == name;
}
