/*
 * Takes in one product's pipe table and pipes file: the table is checked and logged first, then
 * replaced on updatePathsQueue, while the pipes file is loaded in the name of the calling client's
 * user.
 */
#include "CVPFHelper.h"

#include "SiblingProducts.h"
#include "helper/core/HelperProcess.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

void CVPFHelper::updateDummynetDictWithInfo(QVariantMap info)
{
    systemLog(LOG_NOTICE, QStringLiteral("Received new dummynet dictionary:"));
    if (const QString problem = siblings::appPipeTableProblem(info); !problem.isEmpty()) {
        systemLog(LOG_ERR, QStringLiteral("dummynet dictionary refused: ") + problem);
        return;
    }
    systemLog(LOG_NOTICE, QStringLiteral("dict: ") + siblings::appPipeTableText(info));
    // The check comes before the queue is entered, so a refused table waits for nothing queued
    // there.
    updatePathsQueue().sync([&] {
        siblings::replaceAppPipeTable(info);
        systemLog(LOG_NOTICE, QStringLiteral("dummynet rules updated"));
    });
}

void CVPFHelper::updateDummynetPipes()
{
    systemLog(LOG_NOTICE, QStringLiteral("Updating dummynet pipes"));
    siblings::loadStagedPipes(siblings::kCorvelPipes, currentClientUid());
}
