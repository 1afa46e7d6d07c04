/*
 * Presents the inbound policy of a container in two halves of a borderless splitter, the editor on
 * the left and the options on the right, with one of them filling the width at a time. User
 * actions go from the widgets to the logic object, and refreshControls() reads the logic's state
 * back into the widgets where a change affects more than the control used. Switching halves
 * animates the editor's width. A second, smaller widget at the end edits the main inbound policy
 * and its logging.
 */
#include "TRVInboundEditorControlsViewController.h"

#include "ControlsWidgets.h"
#include "RuleEditorWidgets.h"

#include "ui/common/ImageCatalog.h"
#include "ui/common/SplitSizes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEasingCurve>
#include <QFormLayout>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// The row number is the policy's number: it goes unchanged to changePolicy(), comes back as the
// state's policy and is compared with InboundPolicy values. Reordering these texts without the
// enumeration would select the wrong policy.
const QStringList kPolicyItems{
    QStringLiteral("Pass all inbound connections"),
    QStringLiteral("Block all inbound connections"),
    QStringLiteral("Pass only the listed addresses"),
    QStringLiteral("Block only the listed addresses"),
    QStringLiteral("Hidden service (port knocking)"),
    QStringLiteral("Use my own rules"),
};
// Here too the row number itself is handed to the logic and read back from its state, so the order
// of these texts matters.
const QStringList kLoggingItems{QStringLiteral("No logging"), QStringLiteral("Log passed connections"),
                                QStringLiteral("Log blocked connections"), QStringLiteral("Log all connections")};

} // namespace

// Builds both halves, connects them and only then fills them from the logic. The connections use
// activated, clicked and editingFinished, which Qt emits for user actions and not for
// setCurrentIndex(), setChecked() or setText(). So refreshControls() can set every widget without
// its values coming back as edits; signals such as currentIndexChanged or toggled would break
// that.
TRVInboundEditorControlsViewController::TRVInboundEditorControlsViewController(
    std::shared_ptr<TRVContainer> container, QWidget *parent)
    : QWidget(parent), container(container), m_logic(container)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    splitview = new QSplitter(Qt::Horizontal, this);
    splitview->setHandleWidth(0);
    // Each half must be able to shrink to a width of 0, past its minimum size, for the other to
    // cover it. The handle width of 0 hides the seam.
    splitview->setChildrenCollapsible(true);
    outer->addWidget(splitview);

    // The editor.
    view_left = new QWidget(splitview);
    auto *left = new QVBoxLayout(view_left);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Policy:"), view_left));
    popup_Policy = new QComboBox(view_left);
    popup_Policy->addItems(kPolicyItems);
    top->addWidget(popup_Policy, 1);
    btn_Options = new QPushButton(QStringLiteral("Options\u2026"), view_left);
    top->addWidget(btn_Options);
    left->addLayout(top);

    // The state names the page by its index, so the three pages have to be added in this order.
    tabview = new QStackedWidget(view_left);
    // Page 0: pass or block everyone.
    auto *passOrBlock = new QWidget(tabview);
    auto *page0 = new QHBoxLayout(passOrBlock);
    btn_Log = new QCheckBox(QStringLiteral("Log connections"), passOrBlock);
    btn_notify = new QCheckBox(QStringLiteral("Notify me"), passOrBlock);
    page0->addWidget(btn_Log);
    page0->addWidget(btn_notify);
    page0->addStretch();
    page0->setAlignment(Qt::AlignTop);
    tabview->addWidget(passOrBlock);
    // Page 1: the listed groups, lists and nations.
    auto *listed = new QWidget(tabview);
    auto *page1 = new QHBoxLayout(listed);
    addressesContainersTableView = new QListView(listed);
    addressesContainersArrayController = new QStandardItemModel(this);
    addressesContainersTableView->setModel(addressesContainersArrayController);
    addressesContainersTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Items of a QStandardItemModel are editable by default, so without this a double click would
    // let the user retype a name in the list alone, without changing the container it stands for.
    addressesContainersTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    page1->addWidget(addressesContainersTableView, 1);
    auto *listButtons = new QVBoxLayout;
    // The first callback ignores the menu it is given and works on menu_addGroupOrList, which is
    // set only after this call returns. It must therefore not run any earlier.
    popup_addGroupOrList = makeAddPullDown(
        listed, [this](QMenu *) { buildAddMenu(); },
        [this](QAction *action) {
            // An action that carries no container yields a null pointer here and adds nothing.
            const auto chosen = action->data().value<TRVAddressesContainer::Ptr>();
            if (chosen)
                m_logic.addAddressContainer(chosen);
            refreshControls();
        });
    menu_addGroupOrList = popup_addGroupOrList->menu();
    btn_removeGroupOrList = makeRemoveButton(listed);
    listButtons->addWidget(popup_addGroupOrList);
    listButtons->addWidget(btn_removeGroupOrList);
    listButtons->addStretch();
    page1->addLayout(listButtons);
    tabview->addWidget(listed);
    // Page 2: the user's own rules.
    auto *own = new QWidget(tabview);
    auto *page2 = new QHBoxLayout(own);
    btn_AddRule = new QPushButton(QStringLiteral("Add Rule"), own);
    btn_DelRule = new QPushButton(QStringLiteral("Delete Rule"), own);
    page2->addWidget(btn_AddRule);
    page2->addWidget(btn_DelRule);
    page2->addStretch();
    page2->setAlignment(Qt::AlignTop);
    tabview->addWidget(own);
    left->addWidget(tabview, 1);

    auto *grid = new QGridLayout;
    label_log = new QLabel(QStringLiteral("Logging:"), view_left);
    popup_log = new QComboBox(view_left);
    popup_log->addItems(kLoggingItems);
    label_log->setBuddy(popup_log);
    label_notifications = new QLabel(QStringLiteral("Notifications:"), view_left);
    popup_notifications = new QComboBox(view_left);
    popup_notifications->addItems(kNotificationItems);
    grid->addWidget(label_log, 0, 0);
    grid->addWidget(popup_log, 0, 1);
    grid->addWidget(label_notifications, 0, 2);
    grid->addWidget(popup_notifications, 0, 3);
    label_upload = new QLabel(QStringLiteral("Upload:"), view_left);
    label_download = new QLabel(QStringLiteral("Download:"), view_left);
    popup_upload = makePipePopup(view_left);
    popup_download = makePipePopup(view_left);
    grid->addWidget(label_upload, 1, 0);
    grid->addWidget(popup_upload, 1, 1);
    grid->addWidget(label_download, 1, 2);
    grid->addWidget(popup_download, 1, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    left->addLayout(grid);

    // The options.
    view_right = new QWidget(splitview);
    auto *right = new QFormLayout(view_right);
    popup_filteringType = new QComboBox(view_right);
    popup_filteringType->addItems({QStringLiteral("Stateful (SYN packets only)"),
                                   QStringLiteral("Stateful (any TCP flags)"), QStringLiteral("Stateless")});
    right->addRow(QStringLiteral("Filtering:"), popup_filteringType);
    btn_traffic = new QCheckBox(QStringLiteral("Count traffic"), view_right);
    right->addRow(QString(), btn_traffic);
    btn_adaptive = new QCheckBox(QStringLiteral("Block sources that open too many connections"), view_right);
    right->addRow(QString(), btn_adaptive);
    auto *rate = new QHBoxLayout;
    adaptive_conns = new QLineEdit(view_right);
    adaptive_secs = new QLineEdit(view_right);
    for (QLineEdit *field : {adaptive_conns, adaptive_secs}) {
        // With a validator set, QLineEdit emits editingFinished only for acceptable text. An empty
        // field or a 0 therefore never reaches the handlers below. The field is the validator's
        // parent and deletes it.
        field->setValidator(new QIntValidator(1, 1000000, field));
        field->setMaximumWidth(80);
    }
    rate->addWidget(adaptive_conns);
    rate->addWidget(new QLabel(QStringLiteral("connections in"), view_right));
    rate->addWidget(adaptive_secs);
    rate->addWidget(new QLabel(QStringLiteral("seconds"), view_right));
    rate->addStretch();
    right->addRow(QStringLiteral("Limit:"), rate);
    btn_OptionsBack = new QPushButton(QStringLiteral("Done"), view_right);
    right->addRow(QString(), btn_OptionsBack);

    // The property is found by its name at run time, so a renamed property would not be caught by
    // the compiler here. resizeEvent() uses the animation without a null check, so it has to exist
    // before the pane gets its first resize.
    m_animation = new QPropertyAnimation(this, "editorWidth", this);
    m_animation->setDuration(200);

    // The policy decides the page and which controls are shown, so everything is read back after a
    // change. Most of the handlers below skip this, because the widget the user touched already
    // shows the new value.
    connect(popup_Policy, &QComboBox::activated, this, [this](int item) {
        m_logic.changePolicy(item);
        refreshControls();
    });
    connect(btn_Log, &QCheckBox::clicked, this, [this] { m_logic.changePassBlockLogging(isOn(btn_Log)); });
    connect(btn_notify, &QCheckBox::clicked, this, [this] { m_logic.changePassBlockNotification(isOn(btn_notify)); });
    connect(popup_log, &QComboBox::activated, this, [this](int item) { m_logic.changePassOnlyLogging(item); });
    connect(popup_notifications, &QComboBox::activated, this,
            [this](int item) { m_logic.changeLogNotifications(item); });
    connect(popup_filteringType, &QComboBox::activated, this, [this](int item) { m_logic.changeFilteringType(item); });
    connect(btn_traffic, &QCheckBox::clicked, this, [this] { m_logic.changeCountTraffic(isOn(btn_traffic)); });
    connect(btn_adaptive, &QCheckBox::clicked, this, [this] { m_logic.changeAdaptive(isOn(btn_adaptive)); });
    // When the logic refuses the number, the refresh puts the stored one back in the field, so the
    // field does not go on showing a value that was not taken.
    connect(adaptive_conns, &QLineEdit::editingFinished, this, [this] {
        if (!m_logic.changeAdaptiveConnections(adaptive_conns->text()))
            refreshControls();
    });
    connect(adaptive_secs, &QLineEdit::editingFinished, this, [this] {
        if (!m_logic.changeAdaptiveSeconds(adaptive_secs->text()))
            refreshControls();
    });
    // Pipes are passed on by the data attached to the chosen row, not by the row number, so the
    // order of the pipe pop-ups does not matter here.
    connect(popup_upload, &QComboBox::activated, this,
            [this](int item) { m_logic.setUpload(popup_upload->itemData(item)); });
    connect(popup_download, &QComboBox::activated, this,
            [this](int item) { m_logic.setDownload(popup_download->itemData(item)); });
    connect(btn_removeGroupOrList, &QToolButton::clicked, this, [this] {
        m_logic.deleteAddressContainers(selectedRows(addressesContainersTableView));
        refreshControls();
    });
    connect(btn_AddRule, &QPushButton::clicked, this, [this] { m_logic.clickAddNewRule(); });
    connect(btn_DelRule, &QPushButton::clicked, this, [this] { m_logic.clickDeleteRule(); });
    connect(btn_Options, &QPushButton::clicked, this, [this] { showOptionsView(); });
    connect(btn_OptionsBack, &QPushButton::clicked, this, [this] { showEditorView(); });

    refreshControls();
    buildAddMenu();
    // The pane opens with the editor across the full width and the options at 0.
    setEditorWidth(width());
}

QWidget *TRVInboundEditorControlsViewController::policyPopup() const
{
    return popup_Policy;
}

// Copies the logic's state into the widgets, and is safe to call repeatedly as it triggers no
// edits. Without a state the whole pane is disabled and the widgets keep their last values; a
// later call that finds a state enables it again.
void TRVInboundEditorControlsViewController::refreshControls()
{
    const auto s = m_logic.state();
    setEnabled(s.has_value());
    if (!s)
        return;
    popup_Policy->setCurrentIndex(s->policy);
    tabview->setCurrentIndex(s->page);
    btn_AddRule->setVisible(s->ruleButtonsShown);
    btn_DelRule->setVisible(s->ruleButtonsShown);
    btn_Options->setVisible(s->optionsShown);
    popup_log->setCurrentIndex(s->logging);
    // The pop-up serves where the pass/block check boxes do not.
    popup_log->setVisible(!s->logBoxesShown && s->policy != int(InboundPolicy::hidden));
    // The label follows the pop-up's own hidden flag. isVisible() would not do: it is false as
    // long as a parent is not on screen, as during the call from the constructor, and the label
    // would then stay hidden.
    label_log->setVisible(!popup_log->isHidden());
    btn_notify->setVisible(s->logBoxesShown);
    btn_notify->setChecked(s->notifyBox);
    btn_Log->setVisible(s->logBoxesShown);
    btn_Log->setChecked(s->logBox);
    popup_notifications->setVisible(s->notificationsShown);
    label_notifications->setVisible(s->notificationsShown);
    popup_notifications->setCurrentIndex(s->notifications);
    for (QWidget *w : {static_cast<QWidget *>(popup_upload), static_cast<QWidget *>(popup_download),
                       static_cast<QWidget *>(label_upload), static_cast<QWidget *>(label_download)})
        w->setVisible(s->pipesShown);
    popup_filteringType->setCurrentIndex(s->filteringType);
    // Row 1 is the choice of keeping state on any TCP flags. It is greyed out rather than removed,
    // so the numbers of the other rows stay the same for changeFilteringType(). The cast succeeds
    // for the model QComboBox creates by default.
    if (auto *items = qobject_cast<QStandardItemModel *>(popup_filteringType->model()))
        items->item(1)->setEnabled(s->stateOnAnyFlagsOffered);
    btn_traffic->setChecked(s->traffic);
    btn_adaptive->setChecked(s->adaptive);
    adaptive_conns->setText(QString::number(s->adaptiveConnections));
    adaptive_secs->setText(QString::number(s->adaptiveSeconds));
    showPipe(popup_upload, s->upload);
    showPipe(popup_download, s->download);

    // The list is rebuilt from nothing each time, so a selection in it does not survive a refresh.
    addressesContainersArrayController->clear();
    for (const auto &attached : s->addressesContainers) {
        if (!attached)
            continue;
        auto *row = new QStandardItem(attached->name);
        if (!attached->image.isEmpty())
            row->setIcon(menuEntryIcon(attached->image));
        addressesContainersArrayController->appendRow(row);
    }
}

// Runs once from the constructor and again whenever the pull-down button calls its fill callback,
// so that the entries offered can follow the logic's current ones. The nations go in a submenu of
// their own.
void TRVInboundEditorControlsViewController::buildAddMenu()
{
    fillMenu(menu_addGroupOrList, m_logic.addMenuEntries());
    menu_addGroupOrList->addSeparator();
    QMenu *nations = menu_addGroupOrList->addMenu(QStringLiteral("NATIONS"));
    fillMenu(nations, m_logic.nationEntries());
}

// The left half's current width, which is also where a slide starts. Before the splitter has any
// sizes it counts as 0.
int TRVInboundEditorControlsViewController::editorWidth() const
{
    const QList<int> sizes = splitview->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

// Gives the editor the width asked for and the options the rest. In a splitter 500 wide, a width
// of 200 gives 200 and 300. The total is raised to the width where that is larger, so 600 gives
// 600 and 0 and the options' share cannot become negative.
void TRVInboundEditorControlsViewController::setEditorWidth(int width)
{
    const int total = std::max(splitview->width(), width);
    setSplitSizes(splitview, {width, total - width});
}

// The slide starts from the present width, not from an end position, so reversing it halfway does
// not jump: pressing Done when the editor is 120 wide in a splitter of 500 runs from 120 to 500.
// m_optionsShown is set at the start and names the half being moved to, which is what
// resizeEvent() goes by once the slide is over.
void TRVInboundEditorControlsViewController::animateEditorWidth(int width, bool towardsOptions)
{
    m_optionsShown = towardsOptions;
    m_animation->stop();
    m_animation->setEasingCurve(towardsOptions ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    m_animation->setStartValue(editorWidth());
    m_animation->setEndValue(width);
    m_animation->start();
}

// An editor width of 0 leaves the whole splitter to the options.
void TRVInboundEditorControlsViewController::showOptionsView()
{
    animateEditorWidth(0, true);
}

void TRVInboundEditorControlsViewController::showEditorView()
{
    animateEditorWidth(splitview->width(), false);
}

// At rest, the half on show has to be stretched again to the new width: after a change from 500 to
// 600 the editor gets 600, or stays at 0 while the options are shown. During a slide the animation
// sets the width itself, and setting it here too would make the halves jump.
void TRVInboundEditorControlsViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_animation->state() != QAbstractAnimation::Running)
        setEditorWidth(m_optionsShown ? 0 : splitview->width());
}

// Edits the main inbound policy: pass or block, and whether the default rule is logged. The row
// number is the policy value in both directions, so the two texts must keep their order. The
// present values come from static functions of the logic class, not from the container, and are
// read once, here.
TRVInboundPolicyViewController::TRVInboundPolicyViewController(std::shared_ptr<TRVContainer> container,
                                                               QWidget *parent)
    : QWidget(parent), container(container), m_logic(container)
{
    auto *layout = new QFormLayout(this);
    popup = new QComboBox(this);
    popup->addItems({QStringLiteral("Pass all inbound connections"), QStringLiteral("Block all inbound connections")});
    layout->addRow(QStringLiteral("Main inbound policy:"), popup);
    log = new QCheckBox(QStringLiteral("Log the default rule"), this);
    layout->addRow(QString(), log);
    popup->setCurrentIndex(TRVInboundPolicyControls::policy());
    log->setChecked(TRVInboundPolicyControls::log());
    connect(popup, &QComboBox::activated, this, [this](int item) { m_logic.setPolicy(item); });
    connect(log, &QCheckBox::clicked, this, [this] { m_logic.setPolicyLog(isOn(log)); });
}
