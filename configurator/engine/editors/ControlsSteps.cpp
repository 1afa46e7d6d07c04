/*
 * Applies what the controls panes change to the firewall model and keeps the rules pane and the
 * rule editor in step with it. Deleting and moving rules work on a copy of the list and hand it to
 * the model whole. The rest decides which rules survive a rebuild and translates between menu
 * items and stored values. The slot of the open editor and its opener are process-wide and start
 * empty, so the steps that use them do nothing until the windows fill them.
 */
#include "configurator/engine/editors/ControlsSteps.h"

#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "configurator/engine/editors/RulesViewLogic.h"
#include "model/state/FirewallModel.h"

void reloadRulesPane()
{
    if (auto rules = editorRulesPane().get())
        rules->reloadRules();
}

void commitChange(FirewallModel &model)
{
    reloadRulesPane();
    model.markAsModified();
}

bool deleteRuleAndNotify(FirewallModel &model, TRVContainer &container)
{
    auto rules = editorRulesPane().get();
    if (!rules || !rulesViewDeletes(&container))
        return false;
    TRVRuleList kept = rulesWithout(container.rules, rules->selectedRules());
    // When nothing was taken out the lists compare equal, and leaving here keeps the model from
    // being marked for a delete that changed nothing.
    if (kept == container.rules)
        return false;
    model.replaceRules(container, std::move(kept));
    rules->reloadRules();
    return true;
}

void appendRuleAndClose(FirewallModel &model, TRVContainer *container, TRVRule::Ptr rule)
{
    if (!container) {
        model.markAsModified();
        return;
    }
    model.appendRule(*container, std::move(rule));
    reloadRulesPane();
    // Closing the editor marks the model once more, as every close does.
    closeRuleEditor();
}

bool moveRule(FirewallModel &model, TRVContainer &container, int from, int dropRow)
{
    if (!rulesViewReorders(&container))
        return false;
    TRVRuleList rules = container.rules;
    // QList::move needs valid indexes, so a row that no longer exists is refused before the copy
    // is touched.
    if (from < 0 || from >= rules.size())
        return false;
    rules.move(from, moveTargetIndex(from, dropRow, int(rules.size())));
    // Rule order is ruleset order: the rules need applying again.
    model.replaceRules(container, std::move(rules));
    return true;
}

WindowSlot<TRVRuleEditorWindowSeam> &ruleEditorWindow()
{
    static WindowSlot<TRVRuleEditorWindowSeam> slot;
    return slot;
}

void closeRuleEditor()
{
    if (auto open = ruleEditorWindow().get())
        open->closeEditorWindow();
}

RuleEditorOpener &ruleEditorOpener()
{
    static RuleEditorOpener opener;
    return opener;
}

void openRuleEditorWindow(RuleEditorKind kind, std::shared_ptr<TRVContainer> container)
{
    // Calling an empty std::function throws, hence the test before the call.
    if (ruleEditorOpener())
        ruleEditorOpener()(kind, std::move(container));
}

namespace {

// Policy containers are always rebuilt, even when their policy value is the custom one, so that
// test comes first. A service container of neither class is rebuilt too.
bool holdsUserRules(const TRVServiceContainer &container)
{
    if (container.isPolicy)
        return false;
    if (auto inbound = dynamic_cast<const TRVInboundContainer *>(&container))
        return inbound->policy == InboundPolicy::custom;
    if (auto outbound = dynamic_cast<const TRVOutboundContainer *>(&container))
        return outbound->policy == OutboundPolicy::custom;
    return false;
}

} // namespace

TRVRuleList rebuiltRules(TRVServiceContainer &container, const FirewallModel &model)
{
    return holdsUserRules(container) ? container.rules : container.buildRules(model);
}

TRVRuleList rebuiltRules(const TRVNATContainer &container, const FirewallModel &model)
{
    // The isNATConf container is built whatever its policy says; the others keep their own rules
    // under noRules.
    if (!container.isNATConf && container.policy == NATPolicy::noRules)
        return container.rules;
    return container.buildRules(model);
}

void rebuildServiceContainer(TRVServiceContainer &container, const FirewallModel &model)
{
    container.rules = rebuiltRules(container, model);
    container.updateActionImage();
}

QList<MenuEntry> pipesMenuEntries()
{
    return pipeEntries(QStringLiteral("Unlimited Bandwidth"));
}

std::optional<int> pipeMenuItem(const QList<MenuEntry> &entries, qlonglong value)
{
    if (value == 0)
        return std::nullopt;
    // Pipes hold their number as text, so the sign is split off first: -3 looks for a queue
    // numbered "3", and 3 for a pipe numbered "3".
    const QString number = QString::number(value > 0 ? value : -value);
    const bool queue = value < 0;
    for (int i = 0; i < entries.size(); ++i) {
        const auto pipe = entries[i].value.value<TRVPipe::Ptr>();
        if (pipe && pipe->queue() == queue && pipe->number() == number)
            return i;
    }
    return std::nullopt;
}

std::optional<qlonglong> pipeValue(const QVariant &itemValue)
{
    const auto pipe = itemValue.value<TRVPipe::Ptr>();
    if (!pipe)
        return std::nullopt;
    bool ok = false;
    const qlonglong number = pipe->number().toLongLong(&ok);
    // This 0 differs from the empty answer above: a pipe was chosen but its number is unusable,
    // and pipeMenuItem later finds no item for 0.
    if (!ok)
        return 0;
    return pipe->queue() ? -number : number;
}

QStringList offeredInterfaces(const QString &interfaceNames, const QStringList &leftOut)
{
    QStringList offered;
    for (const QString &name : interfaceNames.split(QLatin1Char(' ')))
        if (!name.isEmpty() && !leftOut.contains(name))
            offered << name;
    return offered;
}
