/*
 * Builds the editor of one container: a header with image, name and description above a vertical
 * splitter, whose upper half hosts the controls pane and whose lower half hosts the rules or
 * knocking pane. The plan computed in the constructor decides what is shown, which texts may be
 * edited and where the divider starts. Loading creates the panes, puts them in their hosts and
 * publishes them in two slots shared between editors. Text edits run back through the firewall
 * model, and the destructor withdraws this editor's panes from the slots.
 */
#include "TRVContainerEditorViewController.h"

#include "configurator/engine/editors/ContainerEditorPanes.h"
#include "TRVRulesView.h"
#include "configurator/engine/process/ViewSeams.h"
#include "model/TRVContainer.h"
#include "model/state/FirewallModel.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PaneHost.h"
#include "ui/common/SplitSizes.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

// Shows the editor's pane in its host and points the slot at it; without a
// pane the slot empties, so nobody acts on a pane of an earlier container.
template <class Interface>
void install(WindowSlot<Interface> &slot, const std::shared_ptr<QObject> &pane, PaneHost *host)
{
    // A slot may still hold the pane of the previous editor, so a kind of container without a pane
    // must empty it actively rather than just return.
    if (!pane) {
        slot.clear();
        return;
    }
    // A pane that is no widget is still published in the slot; it merely gets no place in the
    // host.
    if (auto *widget = qobject_cast<QWidget *>(pane.get()))
        host->fitSubview(widget);
    slot.set(pane);
}

} // namespace

// The plan is computed from m_container because the parameter has already been moved from by then.
// This relies on m_container being declared before m_plan: members are initialized in the order of
// their declaration, whatever the order written here.
TRVContainerEditorViewController::TRVContainerEditorViewController(std::shared_ptr<TRVContainer> container,
                                                                   QWidget *parent)
    : QWidget(parent), m_container(std::move(container)), m_plan(containerEditorPlan(m_container.get()))
{
    image = new QLabel(this);
    image->setFixedSize(32, 32);
    name = new QLineEdit(this);
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 2);
    name->setFont(bold);
    descr = new QLineEdit(this);
    btn_help = new QPushButton(QStringLiteral("?"), this);
    btn_help->setFixedWidth(28);
    btn_help->setToolTip(tr("Help"));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(name);
    texts->addWidget(descr);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 6, 8, 6);
    header->addWidget(image, 0, Qt::AlignTop);
    header->addLayout(texts, 1);
    header->addWidget(btn_help, 0, Qt::AlignTop);

    splitview = new QSplitter(Qt::Vertical, this);
    viewControls = new PaneHost(splitview);
    viewRules = new PaneHost(splitview);
    splitview->addWidget(viewControls);
    splitview->addWidget(viewRules);
    // Resizing goes to the rules; only the rules pane can be collapsed.
    splitview->setStretchFactor(0, 0);
    splitview->setStretchFactor(1, 1);
    splitview->setCollapsible(0, false);
    splitview->setCollapsible(1, true);
    splitview->setHandleWidth(1);
    // This sets only the default for the halves. The explicit choice made for index 0 above still
    // holds, so the controls half cannot be dragged shut.
    splitview->setChildrenCollapsible(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(splitview, 1);

    connect(name, &QLineEdit::editingFinished, this, [this] { editContainerName(); });
    connect(descr, &QLineEdit::editingFinished, this, [this] { editContainerDescription(); });
    connect(btn_help, &QPushButton::clicked, this, [this] { showHelp(); });

    loadContainer();
}

// The panes are still alive throughout this body: their shared pointers are released after it, and
// the child widgets, hosts included, are deleted later still by the QWidget destructor. That is
// why hosts and slots can be cleared here with the pane pointers still valid.
TRVContainerEditorViewController::~TRVContainerEditorViewController()
{
    // A field losing its focus as it goes must not edit a container.
    name->disconnect(this);
    descr->disconnect(this);
    viewControls->clear();
    viewRules->clear();
    // Another editor's panes stay where they are.
    editorControlsPane().clearIf(m_controlsPane.get());
    editorRulesPane().clearIf(m_rulesPane.get());
}

// Both fields start read-only, so an editor without a container stays uneditable when this returns
// early. The panes have to be installed before the minimum heights are worked out, since those are
// measured on the hosts' subviews.
void TRVContainerEditorViewController::loadContainer()
{
    name->setReadOnly(true);
    descr->setReadOnly(true);
    if (!m_container)
        return;
    image->setPixmap(ImageCatalog::pixmap(m_container->image, 32));
    name->setText(m_plan.shownName.value_or(m_container->name));
    descr->setText(m_container->descr);
    // Read from their start when narrower than their texts.
    name->setCursorPosition(0);
    descr->setCursorPosition(0);
    installControlsView();
    installRulesView();
    // Each half at least as high as its content needs, so no control of
    // either is ever squeezed; the divider and the window follow.
    const auto needed = [](PaneHost *host) {
        return host->subview() ? host->subview()->minimumSizeHint().height() : 0;
    };
    // The larger of the two wins: with a planned minimum of 100 and a pane that needs 140, the
    // half gets 140. Without a pane the need counts as 0 and the planned minimum stands.
    viewControls->setMinimumHeight(std::max(m_plan.minimum, needed(viewControls)));
    viewRules->setMinimumHeight(m_plan.rules == RulesPaneKind::none
                                    ? 0
                                    : std::max(ContainerEditorPlan::kRulesPaneMinimum, needed(viewRules)));
    btn_help->setEnabled(!m_plan.helpKey.isEmpty());
}

// Unlocks the name and description if the plan allows it, then makes the controls pane. The plan
// may name no pane and the table may offer no maker for it; either way m_controlsPane stays null
// and install() empties the slot.
void TRVContainerEditorViewController::installControlsView()
{
    for (QLineEdit *field : {name, descr}) {
        field->setReadOnly(!m_plan.editable);
        // Read-only texts read as labels.
        field->setFrame(m_plan.editable);
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, m_plan.editable ? this->palette().color(QPalette::Base) : QColor(Qt::transparent));
        field->setPalette(palette);
    }
    if (m_plan.controls)
        if (const ContainerPaneMaker maker = containerEditorPaneMaker(*m_plan.controls))
            m_controlsPane = maker(m_container);
    install(editorControlsPane(), m_controlsPane, viewControls);
}

// Makes the lower pane that the plan asks for. The install() call is reached for a plan without
// rules too, so the slot does not keep the rules pane of an earlier editor.
void TRVContainerEditorViewController::installRulesView()
{
    switch (m_plan.rules) {
    case RulesPaneKind::none:
        break;
    case RulesPaneKind::rulesView:
        m_rulesPane = makeRegistered<TRVRulesView>(m_container);
        break;
    case RulesPaneKind::knocking:
        if (const ContainerPaneMaker maker = containerEditorPaneMaker(ContainerPanes::knocking))
            m_rulesPane = maker(m_container);
        break;
    }
    install(editorRulesPane(), m_rulesPane, viewRules);
}

void TRVContainerEditorViewController::editContainerName()
{
    if (m_container)
        editText(m_container->name, name->text());
}

void TRVContainerEditorViewController::editContainerDescription()
{
    if (m_container)
        editText(m_container->descr, descr->text());
}

// QLineEdit reports the end of editing on Return and again when it loses focus, even if nothing
// was typed. The comparison keeps such repeats from reaching the model. The field must be a member
// of the held container, as the reference is written inside the model's change; containerEdited
// runs after that and may be unset.
void TRVContainerEditorViewController::editText(QString &field, const QString &text)
{
    if (!m_plan.editable || field == text)
        return;
    firewallModel().change([&] { field = text; });
    if (containerEdited)
        containerEdited();
}

void TRVContainerEditorViewController::showHelp()
{
    if (!m_plan.helpKey.isEmpty())
        showHelpSection(m_plan.helpKey);
}

int TRVContainerEditorViewController::dividerPosition() const
{
    const QList<int> sizes = splitview->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

// The divider is placed once, at the first resize that finds the splitter with a height, because
// its position is computed from that height. Later resizes leave the division to the stretch
// factors and to the user.
void TRVContainerEditorViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_dividerPlaced && splitview->height() > 0)
        placeDivider();
}

void TRVContainerEditorViewController::placeDivider()
{
    m_dividerPlaced = true;
    const int total = splitview->height();
    // Without a planned divider position the controls take the whole height and the rules half
    // starts at 0, even if it has a pane.
    if (!m_plan.divider || m_plan.rules == RulesPaneKind::none) {
        setSplitSizes(splitview, {total, 0});
        return;
    }
    // The planned position gives way to the rules' minimum, and both give way to the controls'
    // minimum. With a divider at 250, a rules minimum of 120 and a controls minimum of 100, a
    // height of 600 gives 250 and 350, a height of 300 gives 180 and 120, and a height of 200
    // gives 100 and 100. Below 100 the rules' share would turn negative, hence the floor of 0.
    const int controls =
        std::max(viewControls->minimumHeight(), std::min(*m_plan.divider, total - viewRules->minimumHeight()));
    setSplitSizes(splitview, {controls, std::max(0, total - controls)});
}
