#pragma once
#include "configurator/engine/editors/RuleEditorControls.h"

#include <QWidget>
#include <functional>
#include <memory>

class MenuButton;
class MenuComboBox;
class PFSyntaxHighlighter;
class PFTextLabel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QWidgetAction;
class TRVContainer;

// The editor of one PF rule of a container: a new rule starts as the kind's
// default rule. Tab 0 edits it control by control above a coloured preview
// and its anchor; tab 1 edits the rule as typed text. Every change is
// written into the rule at once and the controls are drawn again from the
// rule (refreshAfterEdit). Held and shown by its window.
class TRVRuleEditorViewController : public QWidget {
    Q_OBJECT
public:
    // For a typed rule without a rule nothing is edited (rule() is null).
    TRVRuleEditorViewController(RuleEditorKind kind, std::shared_ptr<TRVContainer> container, TRVRule::Ptr rule,
                                QWidget *parent = nullptr);

    RuleEditorType ruleEditorType() const { return editorTypeOf(m_kind); }
    RuleEditorKind kind() const { return m_kind; }
    RuleType ruleType() const { return ruleTypeOf(m_kind); }
    const TRVRule::Ptr &rule() const { return m_rule; }
    bool isNewRule() const { return m_isNewRule; }
    const std::shared_ptr<TRVContainer> &container() const { return m_container; }

    void setupControls();
    // Draws the controls from the rule (over the menus as last built).
    void loadRule();
    void updatePreview();
    void refreshAfterEdit();
    void showTypedRuleTab();
    void showControlsTab();
    void typedRuleDidChange();
    void addRuleToContainer();
    void addTypedRuleToContainer();
    void showHelp();
    // The window's size for the rule (top edge kept).
    QSize windowSizeForRule() const;

    QStackedWidget *tabview = nullptr;
    PFTextLabel *preview = nullptr;
    QLabel *txt_anchor = nullptr;
    QPlainTextEdit *field_typedrule = nullptr;
    QPushButton *mainButton = nullptr;
    QPushButton *editButton = nullptr;
    QPushButton *addManualRuleButton = nullptr;
    QPushButton *templateButton = nullptr;
    QPushButton *helpButton = nullptr;

    // The controls tab.
    MenuComboBox *popup_ruleType = nullptr;
    MenuComboBox *popup_action = nullptr;
    QCheckBox *btn_quick = nullptr;
    QCheckBox *btn_log = nullptr;
    MenuComboBox *popup_direction = nullptr;
    MenuComboBox *popup_version = nullptr;
    MenuComboBox *popup_interface = nullptr;
    MenuButton *popup_protocol = nullptr;
    QLineEdit *field_customproto = nullptr;
    MenuComboBox *popup_flags = nullptr;
    QLabel *label_flags = nullptr;
    MenuComboBox *popup_states = nullptr;
    QLabel *label_states = nullptr;
    MenuButton *popup_user = nullptr;
    QLineEdit *field_customuser = nullptr;
    struct Endpoint {
        QCheckBox *notButton = nullptr;
        MenuComboBox *kind = nullptr;
        MenuComboBox *groups = nullptr;
        QLineEdit *address = nullptr;
        QLabel *portLabel = nullptr;
        MenuComboBox *portKind = nullptr;
        QLineEdit *ports = nullptr;
        MenuComboBox *portService = nullptr;
    };
    Endpoint source;
    Endpoint destination;
    QLineEdit *txt_args = nullptr;
    QLabel *label_args = nullptr;
    MenuComboBox *popup_dummynet = nullptr;
    QLabel *label_rdr = nullptr;
    QLineEdit *txt_rdrAddress = nullptr;
    QLineEdit *txt_rdrPorts = nullptr;
    // Why the rule cannot be written yet.
    QLabel *label_problem = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildControls();
    void buildEndpoint(Endpoint &end, RuleEndpoint which, QWidget *parent);
    void connectControls();
    void connectEndpoint(Endpoint &end, RuleEndpoint which);
    void rebuildMenus();
    void applyViewState(const RuleEditorViewState &state);
    // Runs a control's change on the rule, then the refresh step when the
    // change asks for it; nothing while the controls are being drawn.
    void edit(const std::function<bool(TRVRule &)> &change);
    void addCustomProtocolFromField();
    void appendToContainer(const TRVRule::Ptr &rule);
    void setTypedText(const QString &text);

    RuleEditorMenuContents m_menus;
    bool m_applying = false;

    RuleEditorKind m_kind;
    std::shared_ptr<TRVContainer> m_container;
    TRVRule::Ptr m_rule;
    bool m_isNewRule = false;
    bool m_settingText = false;
    PFSyntaxHighlighter *m_highlighter = nullptr;
};
