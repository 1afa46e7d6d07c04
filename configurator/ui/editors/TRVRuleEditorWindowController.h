#pragma once
#include "configurator/engine/editors/RuleEditorDefaults.h"
#include "configurator/engine/editors/ControlsSteps.h"

#include <QMainWindow>
#include <memory>

class PaneHost;
class TRVContainer;
class TRVRuleEditorViewController;

// The window of the rule editor (ruleEditorWindow()); at most one is open.
// Its content area `main` shows the editor view it holds, made for the
// container and rule it was opened with.
class TRVRuleEditorWindowController : public QMainWindow, public TRVRuleEditorWindowSeam {
    Q_OBJECT
public:
    TRVRuleEditorWindowController(RuleEditorKind kind, std::shared_ptr<TRVContainer> container, TRVRule::Ptr rule,
                                  QWidget *parent = nullptr);

    void installRuleEditorView();

    RuleEditorKind kind() const { return m_kind; }
    // The editor view shown, none for a typed rule without a rule.
    std::shared_ptr<TRVRuleEditorViewController> view() const { return m_view; }
    void closeEditorWindow() override { close(); }
    PaneHost *main = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend std::shared_ptr<TRVRuleEditorWindowController> openRuleEditor(RuleEditorKind, std::shared_ptr<TRVContainer>,
                                                                         TRVRule::Ptr);

    RuleEditorKind m_kind;
    std::shared_ptr<TRVContainer> m_container;
    TRVRule::Ptr m_rule;
    std::shared_ptr<TRVRuleEditorViewController> m_view;
    // An opened window keeps itself until it closes: nothing else owns a
    // window the user may leave open while the panes that opened it go.
    std::shared_ptr<QObject> m_keptWhileOpen;
};

// Closes the open rule editor, opens one for the container and rule (none:
// a new rule), puts it in ruleEditorWindow() and brings it to the front.
std::shared_ptr<TRVRuleEditorWindowController> openRuleEditor(RuleEditorKind kind,
                                                              std::shared_ptr<TRVContainer> container,
                                                              TRVRule::Ptr rule = nullptr);

// Lets the controls panes' logic open this window (ruleEditorOpener).
void installRuleEditorWindow();
