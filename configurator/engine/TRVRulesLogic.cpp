/*
 * Renders the process model into a ruleset and either returns it as a tree or sends it as files to
 * the helper. For an apply, buildRuleset() renames the list tables, renders, takes a proxy and
 * makes one request; the reply goes to handleApplyReply() with the files and warnings of that
 * request. When no proxy is there or the connection fails, the spinner is stopped and the PF error
 * shown.
 */
#include "TRVRulesLogic.h"

#include "Globals.h"
#include "HelperProxy.h"
#include "ViewSeams.h"
#include "model/RulesetRenderer.h"
#include "platform/foundation/SystemLog.h"

namespace {

// A failed send leaves nobody to stop the spinner but us.
void stopSpinnerWithError()
{
    if (auto control = views().lookup<TRVApplyControlSeam>(QStringLiteral("maincontrolview"))) {
        control->stopSpinner();
        control->showPFError();
    }
    showPFErrorBesideStrip();
}

} // namespace

TRVOverviewItem::Ptr TRVRulesLogic::buildRuleset(bool apply, QStringList *warnings)
{
    // A preview leaves here, before this method renames any list table.
    if (!apply)
        return renderRulesetTree(firewallModel(), RulesetSystem::current(), warnings);

    renameOldListTables(firewallModel());
    const RulesetFiles ruleset = renderRuleset(firewallModel());
    if (warnings)
        warnings->append(ruleset.warnings);
    const QMap<QString, QString> files = ruleset.files;
    const QStringList sent = ruleset.warnings;
    printLine(QStringLiteral("sending pf configuration to XPC helper..."));
    const std::shared_ptr<PFHelperProtocol> helper =
        helperProxyWithErrorHandler([](const XPCError &error) {
            xpcServiceErrorHandler(error);
            stopSpinnerWithError();
        });
    if (!helper) {
        printLine(QStringLiteral("XPCService error: no connection to the helper"));
        stopSpinnerWithError();
        return nullptr;
    }
    QVariantMap filesDict;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        filesDict.insert(it.key(), it.value());
    // The reply needs its own copies: the locals are gone by then, and an error line must be
    // looked up in the text that was sent, even if the model has changed since.
    helper->updateTarvoPFFilesAndRuntimeRulesWithPath(workingDirectory, filesDict, false,
                                                      [files, sent](const QVariantList &reply) {
                                                          rulesLogic().handleApplyReply(reply, files, sent);
                                                      });
    return nullptr;
}

QStringList TRVRulesLogic::rulesetLines()
{
    QStringList lines;
    const TRVOverviewItem::Ptr root = buildRuleset(false);
    if (!root)
        return lines;
    // Two levels are walked. An anchor with the rules a and b gives its load line, then a, then b,
    // before the next child of the root.
    for (const TRVOverviewItem::Ptr &child : root->rules) {
        lines << child->string.text;
        if (child->isAnchor)
            for (const TRVOverviewItem::Ptr &rule : child->rules)
                lines << rule->string.text;
    }
    return lines;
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
