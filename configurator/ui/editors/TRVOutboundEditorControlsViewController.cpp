/*
 * Lays out and drives two outbound policy widgets, one for a service container and one for the
 * main policy row. Each constructor builds the controls, connects them to the logic object and
 * ends with refreshControls, which copies the logic's state into the widgets. A policy change
 * refreshes again, because the state also says which controls are visible; the other handlers just
 * call the logic. Edits arrive by clicked and activated, which Qt doesn't emit when code sets a
 * value, so a refresh writes nothing back.
 */
#include "TRVOutboundEditorControlsViewController.h"

#include "ControlsWidgets.h"
#include "RuleEditorWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The order carries meaning: the chosen index goes to changeFilteringType and returns as the
// state's filteringType, so 2 stands for "Stateless" on both ways.
const QStringList kFilteringTypeItems{QStringLiteral("Stateful (SYN packets only)"),
                                      QStringLiteral("Stateful (any TCP flags)"), QStringLiteral("Stateless")};

} // namespace

TRVOutboundEditorControlsViewController::TRVOutboundEditorControlsViewController(
    std::shared_ptr<TRVContainer> container, QWidget *parent)
    : QWidget(parent), container(container), m_logic(container)
{
    auto *grid = new QGridLayout(this);
    popup_Policy = new QComboBox(this);
    // One policy more than on the main row below: index 2 leaves the decision to the container's
    // own rules.
    popup_Policy->addItems({QStringLiteral("Pass all outbound connections"),
                            QStringLiteral("Block all outbound connections"), QStringLiteral("Use my own rules")});
    grid->addWidget(new QLabel(QStringLiteral("Policy:"), this), 0, 0);
    grid->addWidget(popup_Policy, 0, 1, 1, 3);

    label_filteringType = new QLabel(QStringLiteral("Filtering:"), this);
    popup_filteringType = new QComboBox(this);
    popup_filteringType->addItems(kFilteringTypeItems);
    grid->addWidget(label_filteringType, 1, 0);
    grid->addWidget(popup_filteringType, 1, 1);
    btn_Log = new QCheckBox(QStringLiteral("Log connections"), this);
    btn_traffic = new QCheckBox(QStringLiteral("Count traffic"), this);
    grid->addWidget(btn_Log, 1, 2);
    grid->addWidget(btn_traffic, 1, 3);
    // This box has no cell in the grid, so it has to stay hidden: a visible child outside the
    // layout would sit over the other controls. The explicit hide() also keeps it from appearing
    // when the parent is shown, and refreshControls repeats it.
    btn_notifications = new QCheckBox(QStringLiteral("Notify"), this);
    btn_notifications->hide();

    label_notifications = new QLabel(QStringLiteral("Notifications:"), this);
    popup_notifications = new QComboBox(this);
    popup_notifications->addItems(kNotificationItems);
    grid->addWidget(label_notifications, 2, 0);
    grid->addWidget(popup_notifications, 2, 1);
    btn_AddRule = new QPushButton(QStringLiteral("Add Rule"), this);
    btn_DelRule = new QPushButton(QStringLiteral("Delete Rule"), this);
    grid->addWidget(btn_AddRule, 2, 2);
    grid->addWidget(btn_DelRule, 2, 3);

    popup_upload = makePipePopup(this);
    popup_download = makePipePopup(this);
    grid->addWidget(new QLabel(QStringLiteral("Upload:"), this), 3, 0);
    grid->addWidget(popup_upload, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("Download:"), this), 3, 2);
    grid->addWidget(popup_download, 3, 3);
    // The empty row 4 takes the spare height, which keeps the controls together at the top.
    // Columns 1 and 3, where the pop-ups for the pipes sit, share the spare width equally.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    connect(popup_Policy, &QComboBox::activated, this, [this](int item) {
        m_logic.changePolicy(item);
        refreshControls();
    });
    connect(btn_Log, &QCheckBox::clicked, this, [this] { m_logic.changeLogging(isOn(btn_Log)); });
    connect(btn_traffic, &QCheckBox::clicked, this, [this] { m_logic.changeCountTraffic(isOn(btn_traffic)); });
    connect(btn_notifications, &QCheckBox::clicked, this,
            [this] { m_logic.changeNotifications(isOn(btn_notifications)); });
    connect(popup_filteringType, &QComboBox::activated, this, [this](int item) { m_logic.changeFilteringType(item); });
    connect(popup_notifications, &QComboBox::activated, this,
            [this](int item) { m_logic.changeLogNotifications(item); });
    // The pipe pop-ups pass on the item's data instead of its index, so the entries may change in
    // number or order without changing what a choice means.
    connect(popup_upload, &QComboBox::activated, this,
            [this](int item) { m_logic.setUpload(popup_upload->itemData(item)); });
    connect(popup_download, &QComboBox::activated, this,
            [this](int item) { m_logic.setDownload(popup_download->itemData(item)); });
    connect(btn_AddRule, &QPushButton::clicked, this, [this] { m_logic.clickAddNewRule(); });
    connect(btn_DelRule, &QPushButton::clicked, this, [this] { m_logic.clickDeleteRule(); });
    refreshControls();
}

// The state is optional. When there is none, the widget is greyed out and the function returns
// before reading it, leaving the last values on screen. Controls that the state hides still get
// their values, so they are right when they appear again.
void TRVOutboundEditorControlsViewController::refreshControls()
{
    const auto state = m_logic.state();
    setEnabled(state.has_value());
    if (!state)
        return;
    btn_AddRule->setVisible(state->ruleButtonsShown);
    btn_DelRule->setVisible(state->ruleButtonsShown);
    // The filtering pop-up, its label and the two boxes share one flag and appear or vanish
    // together. The casts give the braced list a common element type.
    for (QWidget *w : {static_cast<QWidget *>(popup_filteringType), static_cast<QWidget *>(label_filteringType),
                       static_cast<QWidget *>(btn_Log), static_cast<QWidget *>(btn_traffic)})
        w->setVisible(state->filteringShown);
    popup_notifications->setVisible(state->notificationsShown);
    label_notifications->setVisible(state->notificationsShown);
    btn_notifications->setVisible(false);
    popup_Policy->setCurrentIndex(state->policy);
    popup_filteringType->setCurrentIndex(state->filteringType);
    btn_Log->setChecked(state->log);
    btn_notifications->setChecked(state->notificationsBox);
    btn_traffic->setChecked(state->traffic);
    popup_notifications->setCurrentIndex(state->notifications);
    showPipe(popup_upload, state->upload);
    showPipe(popup_download, state->download);
}

TRVOutboundPolicyViewController::TRVOutboundPolicyViewController(std::shared_ptr<TRVContainer> container,
                                                                 QWidget *parent)
    : QWidget(parent), container(container), m_logic(container)
{
    auto *layout = new QVBoxLayout(this);
    // Created without a parent, because addLayout below hands it to the outer layout, which then
    // owns it.
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Main outbound policy:"), this));
    popup = new QComboBox(this);
    popup->addItems({QStringLiteral("Pass all outbound connections"), QStringLiteral("Block all outbound connections")});
    row->addWidget(popup, 1);
    layout->addLayout(row);
    log = new QCheckBox(QStringLiteral("Log the default rules"), this);
    dynamic = new QCheckBox(QStringLiteral("Always pass outbound connections to dynamic ports (49152-65535)"), this);
    syn = new QCheckBox(QStringLiteral("Pass only TCP packets that open a connection (SYN)"), this);
    passlan = new QCheckBox(QStringLiteral("Always pass outbound traffic to the local networks"), this);
    allprotos = new QCheckBox(QStringLiteral("Apply the policy to every protocol, not only TCP and UDP"), this);
    // The order here is the order on screen from top to bottom.
    for (QCheckBox *box : {log, dynamic, syn, passlan, allprotos})
        layout->addWidget(box);
    layout->addStretch();

    // Redrawn after a policy change because the state, read again, also decides whether the SYN
    // box is shown.
    connect(popup, &QComboBox::activated, this, [this](int item) {
        m_logic.setPolicy(item);
        refreshControls();
    });
    connect(log, &QCheckBox::clicked, this, [this] { m_logic.setPolicyLog(isOn(log)); });
    connect(dynamic, &QCheckBox::clicked, this, [this] { m_logic.setDynamicPorts(isOn(dynamic)); });
    connect(syn, &QCheckBox::clicked, this, [this] { m_logic.setOnlySYNPackets(isOn(syn)); });
    connect(passlan, &QCheckBox::clicked, this, [this] { m_logic.setAlwaysPassLAN(isOn(passlan)); });
    connect(allprotos, &QCheckBox::clicked, this, [this] { m_logic.setAllProtocols(isOn(allprotos)); });
    refreshControls();
}

// state() is a static call that returns a plain value, so it doesn't depend on this widget's
// container. There is no empty case to handle and the row is never disabled here, unlike the
// container's controls above.
void TRVOutboundPolicyViewController::refreshControls()
{
    const auto s = TRVOutboundPolicyControls::state();
    popup->setCurrentIndex(s.policy);
    // The one box on this row that can be hidden. The vertical layout leaves no gap for it, and
    // its value is still set below.
    syn->setVisible(s.synShown);
    log->setChecked(s.log);
    dynamic->setChecked(s.dynamic);
    syn->setChecked(s.syn);
    passlan->setChecked(s.passlan);
    allprotos->setChecked(s.allprotos);
}
