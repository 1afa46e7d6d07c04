#include "TRVRuleEditorWindowController.h"

#include "TRVRuleEditorViewController.h"
#include "configurator/engine/editors/ControlsSteps.h"
#include "model/TRVContainer.h"
#include "model/state/FirewallModel.h"
#include "ui/common/PaneHost.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/WindowKeys.h"

#include <QCloseEvent>

TRVRuleEditorWindowController::TRVRuleEditorWindowController(RuleEditorKind kind,
                                                             std::shared_ptr<TRVContainer> container,
                                                             TRVRule::Ptr rule, QWidget *parent)
    : QMainWindow(parent), m_kind(kind), m_container(std::move(container)), m_rule(std::move(rule))
{
    main = new PaneHost(this);
    setCentralWidget(main);
    resize(500, 570);
    setWindowTitle(ruleEditorTitle(kind, m_container ? m_container->name : QString(), m_rule != nullptr));
    // A dialog of the main window in all but name: Escape closes it as
    // Ctrl+W does, keeping the edits made (they change the rule in place).
    closeWithEscape(this);
    installRuleEditorView();
}

void TRVRuleEditorWindowController::installRuleEditorView()
{
    main->clear();
    m_view.reset();
    // Typed rules are only edited; without a container there is nothing to edit.
    if (!m_container || (m_kind == RuleEditorKind::customManual && !m_rule))
        return;
    m_view = makeRegistered<TRVRuleEditorViewController>(m_kind, m_container, m_rule);
    main->fitSubview(m_view.get());
}

void TRVRuleEditorWindowController::closeEvent(QCloseEvent *event)
{
    // The editor's edits change the rule in place: its close marks them.
    firewallModel().markAsModified();
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    ruleEditorWindow().clearIf(this);
    // The last reference goes with deleteLater, so this close's handling ends first.
    m_keptWhileOpen.reset();
}

std::shared_ptr<TRVRuleEditorWindowController> openRuleEditor(RuleEditorKind kind,
                                                              std::shared_ptr<TRVContainer> container,
                                                              TRVRule::Ptr rule)
{
    closeRuleEditor();
    auto window = makeRegistered<TRVRuleEditorWindowController>(kind, std::move(container), std::move(rule));
    window->m_keptWhileOpen = window;
    ruleEditorWindow().set(window);
    showOnScreen(window.get());
    return window;
}

void installRuleEditorWindow()
{
    ruleEditorOpener() = [](RuleEditorKind kind, std::shared_ptr<TRVContainer> container) {
        openRuleEditor(kind, std::move(container));
    };
}
