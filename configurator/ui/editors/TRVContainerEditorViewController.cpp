#include "TRVContainerEditorViewController.h"

#include "configurator/engine/editors/ContainerEditorPanes.h"
#include "TRVRulesView.h"
#include "configurator/engine/process/Globals.h"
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

const QString kControlsKey = QStringLiteral("rulesViewerControls");
const QString kRulesKey = QStringLiteral("rulesViewer");

// Stores a pane under the key and shows what the registry then holds, when
// that is the pane; without a pane the entry goes, so nobody acts on a pane
// of an earlier container.
std::shared_ptr<QObject> install(const QString &key, std::shared_ptr<QObject> pane, PaneHost *host)
{
    if (!pane) {
        views().remove(key);
        return nullptr;
    }
    views().store(key, pane);
    const auto stored = views().lookup(key);
    if (stored == pane)
        if (auto *widget = qobject_cast<QWidget *>(stored.get()))
            host->fitSubview(widget);
    return stored;
}

// Takes the entry out when it is still this editor's pane.
void release(const QString &key, const std::weak_ptr<QObject> &pane)
{
    const auto mine = pane.lock();
    if (mine && views().lookup(key) == mine)
        views().remove(key);
}

} // namespace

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

TRVContainerEditorViewController::~TRVContainerEditorViewController()
{
    // A field losing its focus as it goes must not edit a container.
    name->disconnect(this);
    descr->disconnect(this);
    viewControls->clear();
    viewRules->clear();
    release(kControlsKey, m_controlsPane);
    release(kRulesKey, m_rulesPane);
}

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
    viewControls->setMinimumHeight(std::max(m_plan.minimum, needed(viewControls)));
    viewRules->setMinimumHeight(m_plan.rules == RulesPaneKind::none
                                    ? 0
                                    : std::max(ContainerEditorPlan::kRulesPaneMinimum, needed(viewRules)));
    btn_help->setEnabled(!m_plan.helpKey.isEmpty());
}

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
    std::shared_ptr<QObject> pane;
    if (m_plan.controls)
        if (const ContainerPaneMaker maker = containerEditorPaneMaker(*m_plan.controls))
            pane = maker(m_container);
    m_controlsPane = install(kControlsKey, pane, viewControls);
}

void TRVContainerEditorViewController::installRulesView()
{
    std::shared_ptr<QObject> pane;
    switch (m_plan.rules) {
    case RulesPaneKind::none:
        break;
    case RulesPaneKind::rulesView:
        pane = makeRegistered<TRVRulesView>(m_container);
        break;
    case RulesPaneKind::knocking:
        if (const ContainerPaneMaker maker = containerEditorPaneMaker(ContainerPanes::knocking))
            pane = maker(m_container);
        break;
    }
    m_rulesPane = install(kRulesKey, pane, viewRules);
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
    if (!m_plan.divider || m_plan.rules == RulesPaneKind::none) {
        setSplitSizes(splitview, {total, 0});
        return;
    }
    const int controls =
        std::max(viewControls->minimumHeight(), std::min(*m_plan.divider, total - viewRules->minimumHeight()));
    setSplitSizes(splitview, {controls, std::max(0, total - controls)});
}
