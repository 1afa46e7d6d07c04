/*
 * Renders the process model's ruleset and sends it to the helper as one map from full path to file
 * text. applyRuleset renames the list tables, renders, and passes the result to applyFiles, which
 * needs no instance and also takes files rendered elsewhere. There the helper's reply, the
 * connection's error and a missing helper all end in one ApplyOutcome given to the same callback.
 * The warnings gathered while rendering travel along into each of these outcomes.
 */
#include "configurator/engine/apply/TRVRulesLogic.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "platform/foundation/SystemLog.h"
#include "protocols/client/ServiceRefusal.h"

#include <atomic>

TRVOverviewItem::Ptr TRVRulesLogic::renderTree(QStringList *warnings)
{
    return renderRulesetTree(firewallModel(), RulesetSystem::current(), warnings);
}

void TRVRulesLogic::applyRuleset(ApplyDone done)
{
    // The rename has to come before rendering, so that the files sent carry the lists' current
    // table names.
    renameOldListTables(firewallModel());
    applyFiles(renderRuleset(firewallModel()), std::move(done));
}

void TRVRulesLogic::applyFiles(const RulesetFiles &ruleset, ApplyDone done)
{
    // Copied because the reply block reads them after this function has returned, when the
    // caller's ruleset may be gone.
    const QMap<QString, QString> files = ruleset.files;
    const QStringList warnings = ruleset.warnings;
    printLine(QStringLiteral("sending pf configuration to XPC helper..."));
    // The reply and the connection's error may both come, on different
    // threads; the caller hears from the first only.
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    // exchange returns the earlier value: the first caller gets false and reports, a later one
    // gets true and is dropped. The flag is held by shared pointer so that each copy of this
    // lambda tests the same one.
    const auto finish = [answered, done](const ApplyOutcome &outcome) {
        if (!answered->exchange(true) && done)
            done(outcome);
    };
    const auto notSent = [warnings](const QString &error) {
        ApplyOutcome outcome;
        outcome.result = ApplyOutcome::Result::notSent;
        outcome.errorText = error;
        outcome.warnings = warnings;
        return outcome;
    };
    const std::shared_ptr<PFHelperProtocol> helper =
        helperProxyWithErrorHandler([finish, notSent](const XPCError &error) {
            xpcServiceErrorHandler(error);
            ApplyOutcome outcome = notSent(error.description());
            // A refusal keeps the result notSent; this flag alone tells it from a broken
            // connection.
            outcome.refused = ServiceRefusal::isRefusal(error);
            finish(outcome);
        });
    if (!helper) {
        printLine(QStringLiteral("XPCService error: no connection to the helper"));
        finish(notSent(QStringLiteral("no connection to the helper")));
        return;
    }
    QVariantMap filesDict;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        filesDict.insert(it.key(), it.value());
    helper->updateTarvoPFFilesAndRuntimeRulesWithPath(workingDirectory, filesDict, false,
                                                      [files, warnings, finish](const QVariantList &reply) {
                                                          // The files sent are handed back in, because the
                                                          // text of a rejected line is looked up in them and
                                                          // not on disk.
                                                          finish(outcomeOfReply(reply, files, warnings));
                                                      });
}

QStringList TRVRulesLogic::rulesetLines()
{
    return ::rulesetLines(firewallModel(), RulesetSystem::current());
}

QString TRVRulesLogic::tablesText(QStringList *warnings)
{
    renameOldListTables(firewallModel());
    return renderTables(firewallModel(), warnings);
}

QMap<QString, QString> TRVRulesLogic::filesForTree(const TRVOverviewItem &root, QStringList *warnings)
{
    renameOldListTables(firewallModel());
    return renderRulesetFiles(root, firewallModel(), warnings);
}
