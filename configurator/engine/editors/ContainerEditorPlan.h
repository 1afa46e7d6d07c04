#pragma once
#include <QString>
#include <optional>

class TRVContainer;

// The class names of the panes the container editor installs.
namespace ContainerPanes {
inline const QString baseRulesControls = QStringLiteral("TRVBaseRulesEditorControlsViewController");
inline const QString openPorts = QStringLiteral("TRVOpenPortsMonitorViewController");
inline const QString inboundPolicy = QStringLiteral("TRVInboundPolicyViewController");
inline const QString inboundControls = QStringLiteral("TRVInboundEditorControlsViewController");
inline const QString outboundPolicy = QStringLiteral("TRVOutboundPolicyViewController");
inline const QString outboundControls = QStringLiteral("TRVOutboundEditorControlsViewController");
inline const QString natControls = QStringLiteral("TRVNATEditorControlsViewController");
inline const QString customControls = QStringLiteral("TRVCustomEditorControlsViewController");
inline const QString knocking = QStringLiteral("TRVKnockingViewController");
} // namespace ContainerPanes

enum class RulesPaneKind { none, rulesView, knocking };

// What the container editor shows for a container.
struct ContainerEditorPlan {
    // The controls pane's class; none: no controls pane.
    std::optional<QString> controls;
    RulesPaneKind rules = RulesPaneKind::rulesView;
    // The controls pane's starting height; none: the editor's full height
    // (the rules pane is collapsed).
    std::optional<int> divider;
    // The controls pane is never lower than this; the rules pane keeps at
    // least kRulesPaneMinimum below it.
    int minimum = 350;
    static constexpr int kRulesPaneMinimum = 100;
    // showHelpSection's key; empty: no help.
    QString helpKey;
    bool editable = false;
    // Shown in place of the container's name.
    std::optional<QString> shownName;

    bool operator==(const ContainerEditorPlan &) const = default;
};

// The plan of a container (none: an editor without container). The
// unmanaged-open-ports flag wins over the hidden and policy flags.
ContainerEditorPlan containerEditorPlan(const TRVContainer *container);
