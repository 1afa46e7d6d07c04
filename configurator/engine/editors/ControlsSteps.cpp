#include "configurator/engine/editors/ControlsSteps.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVNATContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVPipe.h"
#include "model/state/AppNotifications.h"

void reloadRulesPane()
{
    if (auto rules = views().lookup<TRVRulesViewSeam>(QStringLiteral("rulesViewer")))
        rules->reloadRules();
}

void commitChange()
{
    reloadRulesPane();
    postNeedsUpdate();
}

bool deleteRuleAndNotify(TRVContainer &container)
{
    auto rules = views().lookup<TRVRulesViewSeam>(QStringLiteral("rulesViewer"));
    if (!rules)
        return false;
    const TRVRuleList before = container.rules;
    rules->deleteSelectedRules();
    if (container.rules == before)
        return false;
    postNeedsUpdate();
    return true;
}

void closeRuleEditor()
{
    if (auto open = windowControllers().lookup<TRVRuleEditorWindowSeam>(QStringLiteral("ruleEditor")))
        open->closeEditorWindow();
    windowControllers().remove(QStringLiteral("ruleEditor"));
}

RuleEditorOpener &ruleEditorOpener()
{
    static RuleEditorOpener opener;
    return opener;
}

void openRuleEditorWindow(RuleEditorKind kind, std::shared_ptr<TRVContainer> container)
{
    if (ruleEditorOpener())
        ruleEditorOpener()(kind, std::move(container));
}

namespace {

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
