#pragma once
#include "RuleEditorDefaults.h"

#include <QWidget>
#include <memory>

class PFSyntaxHighlighter;
class PFTextLabel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class TRVContainer;

// The editor of one PF rule of a container: a new rule starts as the kind's
// default rule. Tab 0 (controls) shows the coloured preview and its anchor;
// tab 1 edits the rule as typed text. Registered in views() as
// "ruleEditorView" by its window.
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

protected:
    void showEvent(QShowEvent *event) override;

private:
    void appendToContainer(const TRVRule::Ptr &rule);
    void setTypedText(const QString &text);

    RuleEditorKind m_kind;
    std::shared_ptr<TRVContainer> m_container;
    TRVRule::Ptr m_rule;
    bool m_isNewRule = false;
    bool m_settingText = false;
    PFSyntaxHighlighter *m_highlighter = nullptr;
};
