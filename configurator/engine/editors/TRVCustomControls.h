#pragma once
#include "configurator/engine/editors/RuleEditorDefaults.h"

#include "model/TRVCustomContainer.h"

#include <memory>
#include <optional>

// What the custom rules pane does: opens the rule editor for a new rule of
// the container's kind, and deletes the rules selected in the rules pane.
class TRVCustomControls {
public:
    explicit TRVCustomControls(std::shared_ptr<TRVContainer> container);

    // The editor of a new rule of the subtype; none outside 0 to 3.
    static std::optional<RuleEditorKind> editorKind(CustomRuleSubtype subtype);

    // Closes an open rule editor in any case.
    void clickAddNewRule();
    void clickDeleteRule();

private:
    TRVCustomContainer::Ptr m_container;
};
