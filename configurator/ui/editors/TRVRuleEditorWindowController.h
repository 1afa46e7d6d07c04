#pragma once
#include "configurator/engine/editors/RuleEditorDefaults.h"
#include "configurator/engine/editors/ControlsSteps.h"

#include <QMainWindow>
#include <memory>

class PaneHost;
class TRVContainer;

// The window of the rule editor (window controller "ruleEditor"); at most
// one is open. Its content area `main` shows the editor view made for the
// container and rule it was opened with.
class TRVRuleEditorWindowController : public QMainWindow, public TRVRuleEditorWindowSeam {
    Q_OBJECT
public:
    TRVRuleEditorWindowController(RuleEditorKind kind, std::shared_ptr<TRVContainer> container, TRVRule::Ptr rule,
                                  QWidget *parent = nullptr);

    void installRuleEditorView();

    RuleEditorKind kind() const { return m_kind; }
    void closeEditorWindow() override { close(); }
    PaneHost *main = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    RuleEditorKind m_kind;
    std::shared_ptr<TRVContainer> m_container;
    TRVRule::Ptr m_rule;
};

// Closes the open rule editor, opens one for the container and rule (none:
// a new rule), registers it as "ruleEditor" and brings it to the front.
std::shared_ptr<TRVRuleEditorWindowController> openRuleEditor(RuleEditorKind kind,
                                                              std::shared_ptr<TRVContainer> container,
                                                              TRVRule::Ptr rule = nullptr);

// Lets the controls panes' logic open this window (ruleEditorOpener).
void installRuleEditorWindow();
