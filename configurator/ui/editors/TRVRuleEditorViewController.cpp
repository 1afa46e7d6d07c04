/*
 * Edits or creates one firewall rule on two tabs, one with controls and one with the rule as text.
 * A rule passed in is edited in place; without one a default rule is made, and an add button hands
 * the result to the container. setupControls picks the tab by the rule's type, and
 * refreshAfterEdit renews the rule's text, the controls and the preview together. Typed text comes
 * in through typedRuleDidChange, where m_settingText tells the code's own writes from the user's.
 */
#include "TRVRuleEditorViewController.h"

#include "TRVRuleEditorWindowController.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/PFSyntaxColouring.h"
#include "model/TRVContainer.h"
#include "configurator/engine/editors/ControlsSteps.h"
#include "model/state/FirewallModel.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/PFTextLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// The trailing space belongs to the prefix: the startsWith test and the mid() calls both count
// these four characters, so "set skip on lo" leaves "skip on lo" as the options.
const QString kSetPrefix = QStringLiteral("set ");
}

TRVRuleEditorViewController::TRVRuleEditorViewController(RuleEditorKind kind, std::shared_ptr<TRVContainer> container,
                                                         TRVRule::Ptr rule, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_container(std::move(container)), m_rule(std::move(rule))
{
    // m_rule can stay null: for customManual, without a container, or when defaultRule gives
    // nothing. That is why the methods below test it first. A rule made here is marked as new,
    // which decides about the add buttons and the window size.
    if (!m_rule && m_kind != RuleEditorKind::customManual && m_container) {
        m_rule = defaultRule(m_kind, *m_container);
        m_isNewRule = m_rule != nullptr;
    }
    // Option rules always carry this comment, also when they are only edited.
    if (m_rule && m_kind == RuleEditorKind::customOption)
        m_rule->comment = QStringLiteral("Custom option rule");

    // Tab 0: the controls, then the rule as PF reads it and where it goes.
    auto *controls = new QWidget;
    QWidget *fields = buildControls();
    fields->setParent(controls);
    preview = new PFTextLabel(controls);
    preview->setObjectName(QStringLiteral("preview"));
    txt_anchor = new QLabel(controls);
    txt_anchor->setTextFormat(Qt::PlainText);
    txt_anchor->setEnabled(false);
    mainButton = new QPushButton(tr("Add Rule"), controls);
    setDefaultButton(mainButton);
    editButton = new QPushButton(tr("Edit as Text"), controls);
    auto *controlButtons = new QHBoxLayout;
    controlButtons->addWidget(editButton);
    controlButtons->addStretch();
    controlButtons->addWidget(mainButton);
    auto *controlsLayout = new QVBoxLayout(controls);
    controlsLayout->addWidget(fields);
    auto *previewTitle = new QLabel(tr("Preview"), controls);
    controlsLayout->addWidget(previewTitle);
    controlsLayout->addWidget(preview);
    controlsLayout->addWidget(txt_anchor);
    controlsLayout->addStretch();
    controlsLayout->addLayout(controlButtons);

    // Tab 1: the rule typed by hand.
    auto *typed = new QWidget;
    field_typedrule = new QPlainTextEdit(typed);
    field_typedrule->setObjectName(QStringLiteral("field_typedrule"));
    QFont bold = field_typedrule->font();
    bold.setBold(true);
    bold.setPointSizeF(12);
    field_typedrule->setFont(bold);
    m_highlighter = new PFSyntaxHighlighter(field_typedrule->document());
    addManualRuleButton = new QPushButton(tr("Add Rule"), typed);
    templateButton = new QPushButton(tr("Use Controls"), typed);
    auto *typedButtons = new QHBoxLayout;
    typedButtons->addWidget(templateButton);
    typedButtons->addStretch();
    typedButtons->addWidget(addManualRuleButton);
    auto *typedLayout = new QVBoxLayout(typed);
    typedLayout->addWidget(field_typedrule, 1);
    typedLayout->addLayout(typedButtons);

    tabview = new QStackedWidget(this);
    tabview->addWidget(controls);
    tabview->addWidget(typed);
    // Only the shown tab sizes the window: the typed-rule tab is much lower.
    typed->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // The stack takes its size hint from its pages but counts nothing for one with an Ignored
    // policy. This slot runs only on a change of tab, and the first tab is already current when it
    // is connected, which is why the starting policy is set by hand above.
    connect(tabview, &QStackedWidget::currentChanged, this, [this](int current) {
        for (int i = 0; i < tabview->count(); ++i)
            tabview->widget(i)->setSizePolicy(i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                              i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    });
    // The help button at the top right, where the panes have theirs.
    helpButton = new QPushButton(QStringLiteral("?"), this);
    helpButton->setFixedWidth(28);
    auto *top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(helpButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(tabview, 1);

    connect(mainButton, &QPushButton::clicked, this, [this] { addRuleToContainer(); });
    connect(addManualRuleButton, &QPushButton::clicked, this, [this] { addTypedRuleToContainer(); });
    connect(editButton, &QPushButton::clicked, this, [this] { showTypedRuleTab(); });
    connect(templateButton, &QPushButton::clicked, this, [this] { showControlsTab(); });
    connect(helpButton, &QPushButton::clicked, this, [this] { showHelp(); });
    connect(field_typedrule, &QPlainTextEdit::textChanged, this, [this] { typedRuleDidChange(); });

    tabview->setCurrentIndex(0);
    // Comes last because it may switch the tab, hide buttons and fill the text field, so these
    // must already exist.
    setupControls();
}

// Writes the field without it counting as typing. setPlainText emits textChanged before it
// returns, so the flag has to be up around the call; otherwise typedRuleDidChange would take the
// text for user input. The cursor goes to the end so that typing continues after the text.
void TRVRuleEditorViewController::setTypedText(const QString &text)
{
    m_settingText = true;
    field_typedrule->setPlainText(text);
    field_typedrule->moveCursor(QTextCursor::End);
    m_settingText = false;
}

void TRVRuleEditorViewController::setupControls()
{
    if (!m_rule)
        return;
    // Manual and set rules are edited as text alone, so the way back to the controls is hidden and
    // the function ends here.
    if (m_rule->type == RuleType::manual || m_rule->type == RuleType::set) {
        templateButton->hide();
        addManualRuleButton->setVisible(m_isNewRule);
        tabview->setCurrentIndex(1);
        // A new set rule starts from its generated text; the other cases show the string stored in
        // the rule.
        setTypedText(m_rule->type == RuleType::set && m_isNewRule ? m_rule->pfText() : m_rule->string);
        return;
    }
    tabview->setCurrentIndex(0);
    mainButton->setVisible(m_isNewRule);
    editButton->setVisible(m_isNewRule && ruleEditorType() == RuleEditorType::customContainer);
    rebuildMenus();
    // The controls are drawn from the rule, with the container's restrictions.
    loadRule();
}

// Draws the stored string and doesn't rebuild it, so the rule's refreshText has to run first, as
// it does in refreshAfterEdit.
void TRVRuleEditorViewController::updatePreview()
{
    if (!m_rule)
        return;
    preview->setAttributedText(pfSyntaxColouring(true, std::nullopt, true, m_rule->string, 12));
    txt_anchor->setText(rawValue(m_rule->targetAnchor));
}

void TRVRuleEditorViewController::refreshAfterEdit()
{
    if (!m_rule)
        return;
    m_rule->refreshText();
    setupControls();
    updatePreview();
}

void TRVRuleEditorViewController::showTypedRuleTab()
{
    tabview->setCurrentIndex(1);
    templateButton->show();
    addManualRuleButton->show();
    // Changes the height and keeps position and width. If this widget is itself the top-level
    // window, window() returns it and the size is left alone.
    if (QWidget *w = window(); w != this)
        w->setGeometry(w->x(), w->y(), w->width(), 200);
    if (m_rule)
        setTypedText(m_rule->string);
}

// Just switches back: typed text isn't parsed into the controls. The height 570 here and 200 for
// the text tab also appear in windowSizeForRule, so change them together.
void TRVRuleEditorViewController::showControlsTab()
{
    if (QWidget *w = window(); w != this)
        w->setGeometry(w->x(), w->y(), w->width(), 570);
    tabview->setCurrentIndex(0);
}

void TRVRuleEditorViewController::typedRuleDidChange()
{
    if (m_settingText)
        return;
    const QString text = field_typedrule->toPlainText();
    // An existing rule follows each keystroke. For a new one, the text is picked up when the add
    // button is pressed.
    if (m_rule && !m_isNewRule) {
        m_rule->string = text;
        m_rule->refreshText();
    }
    if (ruleType() != RuleType::set)
        return;
    // The prefix can't be removed. Deleting the "t" of "set skip on lo" leaves "se skip on lo",
    // which fails the test, so the field goes back to a bare "set " and the rest is dropped.
    if (!text.startsWith(kSetPrefix)) {
        setTypedText(kSetPrefix);
        return;
    }
    if (m_rule) {
        m_rule->setOptions = text.mid(kSetPrefix.size());
        m_rule->refreshText();
    }
}

void TRVRuleEditorViewController::appendToContainer(const TRVRule::Ptr &rule)
{
    appendRuleAndClose(firewallModel(), m_container.get(), rule);
}

void TRVRuleEditorViewController::addRuleToContainer()
{
    if (m_rule)
        appendToContainer(m_rule);
}

// Makes a fresh rule from the text instead of overwriting m_rule, which supplies the target anchor
// and decides whether the result is a set rule or a manual one.
void TRVRuleEditorViewController::addTypedRuleToContainer()
{
    if (!m_rule)
        return;
    auto typed = std::make_shared<TRVRule>();
    typed->type = RuleType::manual;
    typed->isManuallyTyped = true;
    typed->targetAnchor = m_rule->targetAnchor;
    typed->string = field_typedrule->toPlainText();
    typed->refreshText();
    if (m_rule->type == RuleType::set) {
        typed->type = RuleType::set;
        typed->setOptions = typed->string.mid(kSetPrefix.size());
    }
    appendToContainer(typed);
}

void TRVRuleEditorViewController::showHelp()
{
    showHelpSection(QStringLiteral("ruleeditor"));
}

// Set rules and existing manual rules get the small window for text. Other new rules return a
// default QSize, which is -1 by -1 and so invalid; showEvent takes that as a sign to leave the
// size alone. The rest get 500 by 570. The set test must come first, or a new set rule would fall
// under the second case.
QSize TRVRuleEditorViewController::windowSizeForRule() const
{
    if (m_rule && (m_rule->type == RuleType::set || (!m_isNewRule && m_rule->type == RuleType::manual)))
        return {400, 200};
    if (m_isNewRule)
        return {};
    return {500, 570};
}

// The size is applied on showing rather than in the constructor, because the widget may not yet
// sit in its window at that point.
void TRVRuleEditorViewController::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // adjustWindowSize: Qt's origin is the top-left corner, so the top edge stays.
    const QSize size = windowSizeForRule();
    if (size.isValid())
        if (QWidget *w = window(); w != this)
            w->resize(size);
}
