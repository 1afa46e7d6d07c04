/*
 * Splits a knock step into its first and last characters for the label.
 */
#include "TRVPKTask.h"

TRVPKTask::TRVPKTask(const QString &step) : value(step)
{
    const QString letter = step.left(1);
    const QString count = step.right(1);
    label = QStringLiteral("Knock port ") + letter + QStringLiteral(" for ") + count + QStringLiteral(" times");
}
