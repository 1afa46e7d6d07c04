/*
 * Turns the two buttons of the custom rules pane into calls on its container. Adding maps the
 * container's subtype to an editor kind and opens that editor; deleting hands the container to the
 * shared delete step. Without a custom container, adding only closes the open editor and deleting
 * does nothing.
 */
#include "configurator/engine/editors/TRVCustomControls.h"

#include "configurator/engine/editors/ControlsSteps.h"

TRVCustomControls::TRVCustomControls(std::shared_ptr<TRVContainer> container)
    : m_container(std::dynamic_pointer_cast<TRVCustomContainer>(std::move(container)))
{
}

std::optional<RuleEditorKind> TRVCustomControls::editorKind(CustomRuleSubtype subtype)
{
    switch (subtype) {
    case CustomRuleSubtype::filtering:
        return RuleEditorKind::customFiltering;
    case CustomRuleSubtype::dummynet:
        return RuleEditorKind::customDummynet;
    case CustomRuleSubtype::redirection:
        return RuleEditorKind::customRdr;
    case CustomRuleSubtype::option:
        return RuleEditorKind::customOption;
    }
    // Reached when the value is none of the enumerators; clickAddNewRule() then opens nothing.
    return std::nullopt;
}

void TRVCustomControls::clickAddNewRule()
{
    closeRuleEditor();
    if (!m_container)
        return;
    if (const auto kind = editorKind(m_container->subtype()))
        openRuleEditorWindow(*kind, m_container);
}

void TRVCustomControls::clickDeleteRule()
{
    if (m_container)
        deleteRuleAndNotify(firewallModel(), *m_container);
}
