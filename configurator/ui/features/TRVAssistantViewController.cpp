/*
 * Builds the assistant pane, a stack of five pages (presets, inbound, outbound, options, finish),
 * and runs it in two modes. Without `info` the pane stays on the presets page; with a string in
 * `info` it rebuilds the factory configuration and walks through the other pages. Policy and log
 * controls write straight into the preferences, while the Next buttons of the inbound and outbound
 * pages turn the chosen services into containers of the shared firewall model. The sheet variant
 * holds the model's change announcements from its opening until endAssistant() or the closing of
 * the dialog. In the inbound table, a cell widget carries the service row and the popup inside it
 * edits that row directly.
 */
#include "TRVAssistantViewController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/TRVStatusController.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/mainwindow/TRVMainControlView.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/state/Preferences.h"
#include "platform/foundation/SystemLog.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVSheetHost.h"
#include "ui/common/TableKeyboard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Serves both to look up the tip's text and as the key handed to showTip(), so the two uses have
// to stay the same string.
const QString kPlayTipKey = QStringLiteral("DoNotDisplayTipForPLAYbuttonAfterAssistant");

// The size is relative to the label's own font: 10 pt becomes 14 pt. This counts on a font sized
// in points, since pointSizeF() gives -1 for one sized in pixels.
QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A page with its heading and explanation on top and `next` at the bottom right.
QVBoxLayout *pageLayout(QWidget *page, const QString &title, const QString &text)
{
    // Giving the page as parent installs the layout on it. The caller adds its controls below the
    // spacing and decides what takes the spare height: a stretch, or the table on the inbound
    // page.
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(heading(title, page));
    layout->addWidget(wrapped(text, page));
    layout->addSpacing(8);
    return layout;
}

// The default-policy row of the inbound and outbound pages: the pop-up with
// its items in the order of the preference's values, and the log box.
void addPolicyRow(QVBoxLayout *layout, QWidget *page, const QStringList &items, QComboBox **popup, QCheckBox **log)
{
    // The two widgets go back through `popup` and `log`, so a caller can connect their signals
    // only after this call. The index of the chosen item is later stored as the policy itself: 0
    // allows, 1 blocks.
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QObject::tr("Default policy:"), page));
    *popup = new QComboBox(page);
    (*popup)->addItems(items);
    row->addWidget(*popup);
    *log = new QCheckBox(QObject::tr("Log"), page);
    row->addWidget(*log);
    row->addStretch();
    layout->addLayout(row);
}

// The leading stretch takes the spare width, which keeps the buttons at the right edge in the
// order given.
void addButtonRow(QVBoxLayout *layout, std::initializer_list<QPushButton *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton *button : buttons)
        row->addWidget(button);
    layout->addLayout(row);
}

// A page scrolls down rather than squeezing its wrapped texts when the window
// is short or narrow; it keeps the width its controls need.
QScrollArea *scrollingDown(QWidget *page)
{
    // Created without a parent; the stacked widget takes ownership when the constructor adds it,
    // and setWidget() below does the same for the page.
    auto *scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(true);
    scroller->setWidget(page);
    // With the horizontal bar switched off, anything wider than the viewport could not be reached.
    // The minimum therefore adds the vertical bar's width to the page's: a page needing 400 pixels
    // and a bar of 15 give 415.
    scroller->setMinimumWidth(page->minimumSizeHint().width() +
                              scroller->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    return scroller;
}

} // namespace

// ---------------------------------------------------------------- slider

TRVSliderCell::TRVSliderCell(QWidget *parent)
    : QSlider(Qt::Horizontal, parent), bgColor(Qt::lightGray), activeColor(Qt::darkGray)
{
    // One tick and one page step per value, because the values are positions in the list of
    // presets.
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setPageStep(1);
    setMinimumHeight(28);
}

// Gives the filled part of the bar for a value. With a range of 0 to 4, value 3 and a control 206
// wide, the fraction is 0.75 and the length 0.75 * 200 = 150. The full length comes from the
// control's width, not from `bar`, which supplies only the left edge.
QRectF TRVSliderCell::activeBarRect(const QRectF &bar, int value, int minimum, int maximum, int controlWidth)
{
    // A range with a single position, as loadPresets() sets for one preset or none, would divide
    // by zero below; it gets an empty bar instead.
    if (maximum <= minimum)
        return QRectF(bar.x(), kBarY, 0, kBarHeight);
    const qreal fraction = qreal(value - minimum) / qreal(maximum - minimum);
    return QRectF(bar.x(), kBarY, fraction * (controlWidth - 6), kBarHeight);
}

// Horizontal position and width follow the style's groove, so the bar lines up with the knob's
// track; vertical position and height are fixed constants.
QRectF TRVSliderCell::barRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    return QRectF(groove.x(), kBarY, groove.width(), kBarHeight);
}

void TRVSliderCell::paintEvent(QPaintEvent *)
{
    // Painting goes from back to front: the background bar, the active part over it, then the knob
    // and ticks, which would be covered if drawn earlier.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF bar = barRect();
    QPainterPath background;
    background.addRoundedRect(bar, kBarRadius, kBarRadius);
    painter.fillPath(background, bgColor);
    const QRectF active = activeBarRect(bar, value(), minimum(), maximum(), width());
    // At the minimum value the active part has no width and is left out.
    if (active.width() > 0) {
        QPainterPath path;
        path.addRoundedRect(active, kBarRadius, kBarRadius);
        painter.fillPath(path, activeColor);
    }
    // The knob and the tick marks are the style's.
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Leaving the groove out of the sub-controls keeps the style from painting its own over the
    // bars just drawn.
    option.subControls = QStyle::SC_SliderHandle | QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

// ---------------------------------------------------------------- rows

TRVAssistantServiceCellView::TRVAssistantServiceCellView(QWidget *parent) : QWidget(parent)
{
    // The layout has to exist before a popup is created in the cell, because the popup's
    // constructor adds itself to it.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
}

// The cell should already carry its row when the popup is created: buildMenu() reads icon and
// title from it, and without a row the button stays blank until a later synchronizeTitle() finds
// one.
TRVAssistantServicePopup::TRVAssistantServicePopup(TRVAssistantServiceCellView *cell) : QPushButton(cell)
{
    m_menu = new QMenu(this);
    setMenu(m_menu);
    if (cell)
        cell->layout()->addWidget(this);
    // The groups may have changed since the menu was built.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        addGroupsItems();
        synchronizeTitle();
    });
    buildMenu();
}

// Asks the parent cell on every call instead of keeping a copy, so a menu action works on the row
// the cell holds at that moment. The result is null for a parent of another type and for a cell
// without a row.
TRVAssistantService::Ptr TRVAssistantServicePopup::objectValue() const
{
    auto *cell = qobject_cast<TRVAssistantServiceCellView *>(parentWidget());
    return cell ? cell->objectValue : nullptr;
}

// Lays out the menu by position: entries 0 to 2 are the fixed policies and entry 3 carries the
// submenu of groups. addGroupsItems() and synchronizeTitle() reach the submenu entry through index
// 3, so a new entry before it would break both.
void TRVAssistantServicePopup::buildMenu()
{
    m_menu->clear();
    if (!qobject_cast<TRVAssistantServiceCellView *>(parentWidget()))
        return;
    const char *images[] = {"NSStatusNone", "NSStatusAvailable", "action_block"};
    using Action = void (TRVAssistantService::*)();
    // Runs parallel to `images` and kItemTitles: the same index has to mean the same policy in all
    // three, and in the `policy` value that synchronizeTitle() reads.
    const Action actions[] = {&TRVAssistantService::set_DefaultPolicy, &TRVAssistantService::set_AlwaysPass,
                              &TRVAssistantService::set_AlwaysBlock};
    for (int i = 0; i < 3; ++i) {
        QAction *item = m_menu->addAction(ImageCatalog::icon(QString::fromLatin1(images[i])), kItemTitles[i]);
        connect(item, &QAction::triggered, this, [this, action = actions[i]] {
            // The row the cell shows now, not the one it showed when the menu was built.
            if (const auto row = objectValue()) {
                ((*row).*action)();
                // The setter changes the row only; the button's icon and text have to be brought
                // up to date separately.
                synchronizeTitle();
            }
        });
    }
    const auto row = objectValue();
    QAction *passOnly = m_menu->addAction(ImageCatalog::icon(QStringLiteral("NSStatusPartiallyAvailable")),
                                          row ? row->itemTitle : QStringLiteral("Pass only..."));
    // The submenu must be attached before addGroupsItems(), which returns without doing anything
    // when entry 3 has no menu.
    passOnly->setMenu(new QMenu(m_menu));
    addGroupsItems();
    synchronizeTitle();
}

// Refills the submenu from the current groups, both when the menu is built and each time it is
// about to show.
void TRVAssistantServicePopup::addGroupsItems()
{
    if (m_menu->actions().size() < 4 || !m_menu->actions()[3]->menu() ||
        !qobject_cast<TRVAssistantServiceCellView *>(parentWidget()))
        return;
    QMenu *groups = m_menu->actions()[3]->menu();
    // Without clearing first, every opening of the menu would append the whole list of groups
    // again.
    groups->clear();
    for (const TRVGroup::Ptr &group : allGroups()) {
        if (!group)
            continue;
        QAction *item = groups->addAction(QIcon(ImageCatalog::pixmap(group->image, 16)), group->name);
        // The action keeps a weak reference, so an entry left in the menu does not keep its group
        // alive. Choosing an entry whose group is gone leaves the row as it was.
        connect(item, &QAction::triggered, this, [this, weak = std::weak_ptr<TRVGroup>(group)] {
            const auto row = objectValue();
            const auto chosen = weak.lock();
            if (!row || !chosen)
                return;
            row->setPassOnly(chosen);
            synchronizeTitle();
        });
    }
}

// Carries the row's state to the button and the submenu entry. Policy 1 shows the second icon with
// kItemTitles[1]; policy 3 shows the fourth icon with the row's own itemTitle, as kItemTitles is
// used for the first three only.
void TRVAssistantServicePopup::synchronizeTitle()
{
    const auto row = objectValue();
    if (!row)
        return;
    if (m_menu->actions().size() > 3)
        m_menu->actions()[3]->setText(row->itemTitle);
    // Keeps the index inside the four icons below: a stored 7 is shown as 3, a -1 as 0. The row
    // itself is not changed.
    const int policy = std::clamp(row->policy, 0, 3);
    const char *images[] = {"NSStatusNone", "NSStatusAvailable", "action_block", "NSStatusPartiallyAvailable"};
    setIcon(ImageCatalog::icon(QString::fromLatin1(images[policy])));
    setText(policy < 3 ? kItemTitles[policy] : row->itemTitle);
}

// ---------------------------------------------------------------- pane

TRVAssistantViewController::TRVAssistantViewController(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabview = new QStackedWidget(this);
    // The order has to match the page constants given to setCurrentIndex(), such as InboundPage,
    // since the stack numbers its pages as they are added.
    for (QWidget *page : {buildPresetsPage(), buildInboundPage(), buildOutboundPage(), buildOptionsPage(),
                          buildFinishPage()})
        tabview->addWidget(scrollingDown(page));
    layout->addWidget(tabview);
}

TRVAssistantViewController::~TRVAssistantViewController() = default;

QWidget *TRVAssistantViewController::buildPresetsPage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *layout = pageLayout(page, tr("Assistant"),
                                     tr("Choose a ready-made configuration, go back to the factory configuration, "
                                        "or let the assistant build one from the services of this computer."));
    auto *presetsBox = new QGroupBox(tr("Presets"), page);
    auto *presetsLayout = new QVBoxLayout(presetsBox);
    slider = new TRVSliderCell(presetsBox);
    // Both colours are read from the palette once, while the page is built.
    slider->bgColor = palette().color(QPalette::Mid);
    slider->activeColor = palette().color(QPalette::Highlight);
    field_presetTitle = new QLabel(presetsBox);
    QFont bold = field_presetTitle->font();
    bold.setBold(true);
    field_presetTitle->setFont(bold);
    field_presetDescr = wrapped(QString(), presetsBox);
    // Holds room for the description even when it is short or empty, so the button below moves
    // less as the slider goes from preset to preset.
    field_presetDescr->setMinimumHeight(48);
    field_presetDescr->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    btn_loadPreset = new QPushButton(tr("Load Selected Preset"), presetsBox);
    presetsLayout->addWidget(slider);
    presetsLayout->addWidget(field_presetTitle);
    presetsLayout->addWidget(field_presetDescr);
    auto *loadRow = new QHBoxLayout;
    loadRow->addStretch();
    loadRow->addWidget(btn_loadPreset);
    presetsLayout->addLayout(loadRow);
    layout->addWidget(presetsBox);

    auto *factoryBox = new QGroupBox(tr("Factory Configuration"), page);
    auto *factoryLayout = new QHBoxLayout(factoryBox);
    factoryLayout->addWidget(wrapped(tr("Blocks every inbound connection and allows every outbound one."), factoryBox), 1);
    btn_restoreDefault = new QPushButton(tr("Restore Default Configuration"), factoryBox);
    factoryLayout->addWidget(btn_restoreDefault);
    layout->addWidget(factoryBox);

    auto *assistantBox = new QGroupBox(tr("Step-by-Step Assistant"), page);
    auto *assistantLayout = new QHBoxLayout(assistantBox);
    assistantLayout->addWidget(wrapped(tr("Answer a few questions about the services this computer offers and uses; "
                                          "your own groups, lists and services are kept."),
                                       assistantBox),
                               1);
    btn_startStepByStepAssistant = new QPushButton(tr("Start Assistant"), assistantBox);
    assistantLayout->addWidget(btn_startStepByStepAssistant);
    layout->addWidget(assistantBox);
    layout->addStretch();

    // Fires for changes made in code as well as by the user, which is why loadPresets() blocks the
    // slider's signals while it sets it up.
    connect(slider, &QSlider::valueChanged, this, [this] { moveSlider(); });
    connect(btn_loadPreset, &QPushButton::clicked, this, [this] { clickLoadSelectedPreset(); });
    connect(btn_restoreDefault, &QPushButton::clicked, this, [this] { clickRestoreDefaultConfiguration(); });
    connect(btn_startStepByStepAssistant, &QPushButton::clicked, this, [this] { clickStartConfigurationAssistant(); });
    return page;
}

QWidget *TRVAssistantViewController::buildInboundPage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *layout = pageLayout(page, tr("Inbound Connections"),
                                     tr("These services listen on this computer now. Choose who may reach each of "
                                        "them; the others follow the default policy."));
    addPolicyRow(layout, page, {tr("Allow incoming connections"), tr("Block incoming connections")}, &popup_inboundPolicy,
                 &btn_inboundLogging);

    // Starts empty; appendServiceRow() adds the rows as listening services are reported. Column 3
    // holds a cell widget with the policy popup, not a text item.
    activeServicesArrayController = new QTableWidget(0, 4, page);
    setUpTableKeyboard(activeServicesArrayController);
    activeServicesArrayController->setHorizontalHeaderLabels({tr("Service"), tr("Port"), tr("Port Name"), tr("Policy")});
    activeServicesArrayController->verticalHeader()->hide();
    activeServicesArrayController->setEditTriggers(QAbstractItemView::NoEditTriggers);
    activeServicesArrayController->setSelectionMode(QAbstractItemView::NoSelection);
    // The service name takes the spare width, while the policy column stays at the width set below
    // so that its popup is not squeezed.
    activeServicesArrayController->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    activeServicesArrayController->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    activeServicesArrayController->setColumnWidth(1, 70);
    activeServicesArrayController->setColumnWidth(2, 120);
    activeServicesArrayController->setColumnWidth(3, 210);
    activeServicesArrayController->verticalHeader()->setDefaultSectionSize(30);
    layout->addWidget(activeServicesArrayController, 1);

    btn_nextInbound = new QPushButton(tr("Next"), page);
    addButtonRow(layout, {btn_nextInbound});
    // QComboBox::activated and QCheckBox::clicked report user actions only. When startStepByStep()
    // sets these controls from the preferences, the handlers do not run and nothing is written
    // back.
    connect(popup_inboundPolicy, &QComboBox::activated, this, [this] { setInboundDefaultPolicy(); });
    connect(btn_inboundLogging, &QCheckBox::clicked, this, [this] { setInboundDefaultPolicyLog(); });
    connect(btn_nextInbound, &QPushButton::clicked, this, [this] { clickNextInInbound(); });
    return page;
}

QWidget *TRVAssistantViewController::buildOutboundPage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *layout = pageLayout(page, tr("Outbound Connections"),
                                     tr("Choose whether programs on this computer may connect anywhere, or only to "
                                        "the services ticked below."));
    addPolicyRow(layout, page, {tr("Allow outgoing connections"), tr("Block outgoing connections")}, &popup_outboundPolicy,
                 &btn_outboundLogging);

    outboundServicesBox = new QGroupBox(tr("Allowed outbound services"), page);
    auto *grid = new QGridLayout(outboundServicesBox);
    // Matched to outboundChoices() by position, so the order counts. A choice beyond the end of
    // this list is labelled with its internal checkbox name.
    const QStringList titles{tr("Web"), tr("Email"), tr("Printers"), tr("AirPlay"), tr("FTP"), tr("Proxy"),
                             tr("Whois"), tr("Time (NTP)"), tr("Remote desktop"), tr("VPN"), tr("File sharing"),
                             tr("Secure Shell")};
    const auto &choices = TRVAssistant::outboundChoices();
    for (int i = 0; i < choices.size(); ++i) {
        auto *box = new QCheckBox(i < titles.size() ? titles[i] : choices[i].checkbox, outboundServicesBox);
        // The object name is the key of the box: outboundCheckbox() searches by it and
        // clickNextInOutbound() passes it on, so neither depends on the translated label.
        box->setObjectName(choices[i].checkbox);
        box->setToolTip(choices[i].services.join(QStringLiteral(", ")));
        outboundServiceBoxes.append(box);
        // Three boxes to a row: index 7 goes to row 2, column 1.
        grid->addWidget(box, i / 3, i % 3);
    }
    // Ticked from the start. All three names must occur in outboundChoices(), because the lookup
    // gives null for an unknown name and its result is used directly.
    for (const char *name : {"srv_web", "srv_email", "srv_ntp"})
        outboundCheckbox(QString::fromLatin1(name))->setChecked(true);
    // Rounds up to the first row below the boxes: 12 choices fill rows 0 to 3 and give (12 + 2) /
    // 3 = 4, while 13 give 5.
    const int nextRow = int((choices.size() + 2) / 3);
    grid->addWidget(wrapped(tr("Name lookups (DNS) are always allowed."), outboundServicesBox), nextRow, 0, 1, 3);
    passlan = new QCheckBox(tr("Allow every connection to the local network"), outboundServicesBox);
    passdynports = new QCheckBox(tr("Allow connections to dynamic ports (49152 and up)"), outboundServicesBox);
    grid->addWidget(passlan, nextRow + 1, 0, 1, 3);
    grid->addWidget(passdynports, nextRow + 2, 0, 1, 3);
    layout->addWidget(outboundServicesBox);
    layout->addStretch();
    // The list matters only when outgoing connections are blocked by default;
    // setOutboundDefaultPolicy() and startStepByStep() show or hide it to suit the policy.
    outboundServicesBox->setVisible(false);

    btn_nextOutbound = new QPushButton(tr("Next"), page);
    addButtonRow(layout, {btn_nextOutbound});
    connect(popup_outboundPolicy, &QComboBox::activated, this, [this] { setOutboundDefaultPolicy(); });
    connect(btn_outboundLogging, &QCheckBox::clicked, this, [this] { setOutboundDefaultPolicyLog(); });
    connect(btn_nextOutbound, &QPushButton::clicked, this, [this] { clickNextInOutbound(); });
    return page;
}

QWidget *TRVAssistantViewController::buildOptionsPage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *layout = pageLayout(page, tr("Options"), tr("A few more choices for the new configuration."));
    btn_blockmalformed = new QCheckBox(tr("Block malformed packets"), page);
    btn_stealth = new QCheckBox(tr("Stealth mode: do not answer closed ports"), page);
    btn_dhcp = new QCheckBox(tr("Allow DHCP address configuration"), page);
    btn_protocols = new QCheckBox(tr("Block protocols other than TCP, UDP and ICMP"), page);
    btn_appleanchor = new QCheckBox(tr("Keep the system's own firewall anchor"), page);
    for (QCheckBox *box : {btn_blockmalformed, btn_stealth, btn_dhcp, btn_protocols, btn_appleanchor})
        layout->addWidget(box);
    layout->addStretch();
    btn_nextOptions = new QPushButton(tr("Next"), page);
    addButtonRow(layout, {btn_nextOptions});
    connect(btn_nextOptions, &QPushButton::clicked, this, [this] { clickNextInOptions(); });
    return page;
}

// Both buttons finish through endAssistant(). Enable Firewall first has the control strip apply
// the rules; Close afterwards shows a tip at the strip instead.
QWidget *TRVAssistantViewController::buildFinishPage()
{
    auto *page = new QWidget(this);
    QVBoxLayout *layout = pageLayout(page, tr("All Done"),
                                     tr("The new configuration is ready. Enable the firewall now to load its rules, "
                                        "or close the assistant and apply them later with the PLAY button."));
    layout->addStretch();
    btn_close = new QPushButton(tr("Close"), page);
    btn_enableFirewall = new QPushButton(tr("Enable Firewall"), page);
    setDefaultButton(btn_enableFirewall);
    addButtonRow(layout, {btn_close, btn_enableFirewall});
    connect(btn_close, &QPushButton::clicked, this, [this] { closeAssistantPanel(); });
    connect(btn_enableFirewall, &QPushButton::clicked, this, [this] { clickEnableFirewall(); });
    return page;
}

// Compares object names, not the visible labels; null when no box has the name.
QCheckBox *TRVAssistantViewController::outboundCheckbox(const QString &name) const
{
    for (QCheckBox *box : outboundServiceBoxes)
        if (box->objectName() == name)
            return box;
    return nullptr;
}

// The popup is a child of the cell widget in column 3, not the cell widget itself. The result is
// null for a row that has no such widget.
TRVAssistantServicePopup *TRVAssistantViewController::servicePopup(int row) const
{
    QWidget *cell = activeServicesArrayController->cellWidget(row, 3);
    return cell ? cell->findChild<TRVAssistantServicePopup *>() : nullptr;
}

// True only while the pane and all its ancestors are shown, so a pane that has been created but
// not yet displayed counts as outside a window.
bool TRVAssistantViewController::inWindow() const
{
    return isVisible();
}

// Chooses the mode by the type of `info`: a string of whatever content starts the step-by-step
// run, anything else leaves the presets page up. `info` therefore has to be set before this call.
void TRVAssistantViewController::viewDidLoad()
{
    tabview->setCurrentIndex(PresetsPage);
    loadPresets();
    if (info.typeId() == QMetaType::QString)
        startStepByStep();
}

// Reads the presets and fits the slider to them. A failed load is only logged and leaves `presets`
// as it was; if that is empty, the slider and the load button are disabled.
void TRVAssistantViewController::loadPresets()
{
    QString error;
    if (const auto list = TRVAssistant::loadAssistantPresets(applicationResourcesFolder(), &error))
        presets = *list;
    else
        printLine(QStringLiteral("Assistant presets: ") + error);
    // Setting the range or value could otherwise emit valueChanged, and moveSlider() would store a
    // position the user did not choose.
    const QSignalBlocker block(slider);
    const bool any = !presets.isEmpty();
    // With no presets there is nothing to select or load.
    slider->setRange(0, any ? int(presets.size()) - 1 : 0);
    // The range has to be set first, as QSlider limits a value to its current range: five presets
    // allow 0 to 4.
    slider->setValue(TRVAssistant::storedPresetPosition(int(presets.size())));
    slider->setEnabled(any);
    btn_loadPreset->setEnabled(any);
    // Called directly because the blocked signal cannot trigger it.
    showPresetInfo();
}

void TRVAssistantViewController::showPresetInfo()
{
    const int position = slider->value();
    field_presetTitle->setText(TRVAssistant::presetText(presets, position, QStringLiteral("name")));
    field_presetDescr->setText(TRVAssistant::presetText(presets, position, QStringLiteral("descr")));
}

// The position is stored at every move, so loadPresets() can restore it even if the preset was
// never loaded.
void TRVAssistantViewController::moveSlider()
{
    TRVAssistant::storePresetPosition(slider->value());
    showPresetInfo();
}

void TRVAssistantViewController::clickLoadSelectedPreset()
{
    // Guards a call that does not come from the button, which is disabled while the list is empty.
    if (presets.isEmpty())
        return;
    TRVAssistant::loadPreset(applicationResourcesFolder(), slider->value(), inWindow());
}

void TRVAssistantViewController::clickRestoreDefaultConfiguration()
{
    TRVAssistant::restoreDefaultConfiguration(applicationResourcesFolder(), inWindow());
}

void TRVAssistantViewController::clickStartConfigurationAssistant()
{
    askStartAssistant();
}

// Asks before anything is changed, since the step-by-step run begins by replacing the current
// rules. A pane that is not visible does not ask and does not start.
void TRVAssistantViewController::askStartAssistant()
{
    if (!inWindow())
        return;
    TRVAlert alert;
    alert.sheet = true;
    alert.message = QStringLiteral("Start Tarvo Firewall Configuration Assistant?");
    alert.informativeText = QStringLiteral("Please note that while custom groups, lists and services will be "
                                           "preserved, all current rules and settings will be lost. Are you sure "
                                           "you want to start the assistant?");
    alert.buttons = {QStringLiteral("Start Assistant"), QStringLiteral("Cancel")};
    // The answer is an index into `buttons`: 0 is Start Assistant, and any other result leaves
    // everything untouched.
    if (showAlert(alert) == 0)
        openAssistantSheet();
}

void TRVAssistantViewController::openAssistantSheet()
{
    printLine(QStringLiteral("Start Assistant..."));
    // The hold silences every change the model announces, so it is taken
    // only once there is a sheet whose end lets it go again.
    const auto main = mainWindow().as<TRVSheetHost>();
    if (!main || !main->sheetWindow(TRVSheetHost::Sheet::assistant))
        return;
    QDialog *sheet = main->sheetWindow(TRVSheetHost::Sheet::assistant);
    main->beginSheet(TRVSheetHost::Sheet::assistant);
    // Taken before the pane runs, because viewDidLoad() below rebuilds the model at once. The pane
    // then owns the hold, so endAssistant() can release it.
    ModelChanges::Hold quiet = firewallModel().modified().hold();
    auto pane = makeRegistered<TRVAssistantViewController>();
    pane->m_quiet = std::move(quiet);
    // A sheet closed any other way than by the finish page (Escape, the
    // window's close button) must not leave the model held.
    QObject::connect(sheet, &QDialog::finished, sheet,
                     [held = QPointer<TRVAssistantViewController>(pane.get())] {
                         // The pane may be destroyed before the dialog finishes; the guarded
                         // pointer is null by then and there is nothing left to release.
                         if (held)
                             held->m_quiet.reset();
                     },
                     Qt::SingleShotConnection);
    // Has to precede viewDidLoad(), which would otherwise stop at the presets page.
    pane->info = QStringLiteral("sbs");
    main->setSheetContent(TRVSheetHost::Sheet::assistant, pane);
    // Comes last, when the sheet is up and has its content: if the rebuild fails, the call shows
    // an alert and ends the sheet before it returns.
    pane->viewDidLoad();
}

// Resets the configuration, then fills the controls from it, then looks for listening services.
void TRVAssistantViewController::startStepByStep()
{
    tabview->setCurrentIndex(InboundPage);
    // Runs before the controls are read, as they would otherwise show the old settings. A returned
    // text means failure: it is shown in an alert, the assistant ends, and neither controls nor
    // services are loaded.
    if (const std::optional<QString> error = TRVAssistant::rebuildFromFactory(applicationResourcesFolder())) {
        TRVAlert alert;
        alert.sheet = true;
        alert.message = QStringLiteral("ERROR LOADING PROFILE!");
        alert.informativeText = *error;
        showAlert(alert);
        endAssistant();
        return;
    }
    // The controls start from what the factory configuration holds.
    {
        const QSignalBlocker a(popup_inboundPolicy), b(popup_outboundPolicy);
        // Only a stored 1 selects the blocking item; any other value, 2 for example, falls back to
        // item 0 so that the popup always has a valid choice.
        popup_inboundPolicy->setCurrentIndex(prefMainInboundPolicy() == 1 ? 1 : 0);
        btn_inboundLogging->setChecked(prefMainInboundPolicyLogging() != 0);
        popup_outboundPolicy->setCurrentIndex(prefMainOutboundPolicy() == 1 ? 1 : 0);
        btn_outboundLogging->setChecked(prefMainOutboundPolicyLogging() != 0);
        passlan->setChecked(prefMainOutboundPassLAN() != 0);
        passdynports->setChecked(prefMainOutboundPassDynamic() != 0);
        // Set by hand because changing the index in code does not run setOutboundDefaultPolicy().
        outboundServicesBox->setVisible(popup_outboundPolicy->currentIndex() != 0);
    }
    loadListeningServices();
}

void TRVAssistantViewController::setInboundDefaultPolicy()
{
    // The item's index is the stored value, so reordering the popup's items would change the
    // meaning of the preference.
    prefMainInboundPolicy() = popup_inboundPolicy->currentIndex();
}

void TRVAssistantViewController::setInboundDefaultPolicyLog()
{
    prefMainInboundPolicyLogging() = btn_inboundLogging->isChecked() ? 1 : 0;
}

void TRVAssistantViewController::clickNextInInbound()
{
    tabview->setCurrentIndex(OutboundPage);
    // Nothing has to be collected from the table: the popups have already set their policies on
    // the row objects.
    TRVAssistant::createInboundContainers(firewallModel(), activeServices);
}

void TRVAssistantViewController::setOutboundDefaultPolicy()
{
    const int index = popup_outboundPolicy->currentIndex();
    // Shows the list of allowed services as soon as blocking is chosen and hides it again for the
    // allow policy. Hiding does not untick its boxes.
    outboundServicesBox->setVisible(index != 0);
    prefMainOutboundPolicy() = index;
}

void TRVAssistantViewController::setOutboundDefaultPolicyLog()
{
    prefMainOutboundPolicyLogging() = btn_outboundLogging->isChecked() ? 1 : 0;
}

void TRVAssistantViewController::clickNextInOutbound()
{
    tabview->setCurrentIndex(OptionsPage);
    QStringList checked;
    // Reads the boxes whether or not their group is visible. Under the allow policy the three
    // boxes ticked at the start are therefore passed on as well.
    for (QCheckBox *box : outboundServiceBoxes)
        if (box->isChecked())
            checked.append(box->objectName());
    TRVAssistant::createOutboundContainers(firewallModel(), checked, btn_outboundLogging->isChecked(),
                                           passlan->isChecked(), passdynports->isChecked());
}

void TRVAssistantViewController::clickNextInOptions()
{
    tabview->setCurrentIndex(FinishPage);
}

void TRVAssistantViewController::clickEnableFirewall()
{
    // The rules are applied while the pane may still hold back the model's announcements;
    // endAssistant() releases them afterwards. Without a control strip the assistant simply ends.
    if (const auto strip = controlStrip().get())
        strip->applyRules(false);
    endAssistant();
}

void TRVAssistantViewController::closeAssistantPanel()
{
    // The sheet is closed first, since the tip points at the control strip of the window beneath
    // it.
    endAssistant();
    if (const auto strip = controlStrip().as<TRVMainControlView>())
        TipService::showTip(strip->segments[2], TipEdge::maxY, TipService::tipText(kPlayTipKey), kPlayTipKey);
}

// The common end of the finish buttons and of a failed rebuild. Each step checks for its window or
// sheet, so it also works for a pane that was not opened as a sheet.
void TRVAssistantViewController::endAssistant()
{
    if (const auto sheets = mainWindow().as<TRVSheetHost>())
        if (sheets->sheetWindow(TRVSheetHost::Sheet::assistant))
            sheets->endSheet(TRVSheetHost::Sheet::assistant);
    if (const auto main = mainWindow().get())
        main->selectSidebarNode(0, 0);
    // Released last, after the sheet is closed and the first sidebar node is selected. The
    // dialog's finished handler may have reset the hold already, and a pane opened without a sheet
    // was never given one, so this must also work with nothing held.
    m_quiet.reset();
}

void TRVAssistantViewController::loadListeningServices()
{
    // The callbacks may outlive the pane. Going through a guarded pointer turns a late one into a
    // no-op instead of a use of a destroyed object.
    QPointer<TRVAssistantViewController> self(this);
    TRVAssistant::loadListeningServices(
        [self] {
            if (!self)
                return;
            // List and table are emptied together, so that a new round of results does not mix
            // with rows of an earlier one.
            self->activeServices.clear();
            self->activeServicesArrayController->setRowCount(0);
        },
        [self](const TRVAssistantService::Ptr &row) {
            if (self)
                self->appendServiceRow(row);
        });
}

void TRVAssistantViewController::appendServiceRow(const TRVAssistantService::Ptr &row)
{
    // The shared list decides first. A row it does not accept gets no table row either, which
    // keeps the two in step.
    if (!TRVAssistant::appendServiceRow(activeServices, row))
        return;
    QTableWidget *table = activeServicesArrayController;
    const int index = table->rowCount();
    table->insertRow(index);
    auto *name = new QTableWidgetItem(ImageCatalog::icon(row->image), row->servicename);
    // Needs a row whose representedService is set; it is used here without a check.
    name->setToolTip(row->representedService->descr);
    table->setItem(index, 0, name);
    table->setItem(index, 1, new QTableWidgetItem(row->port));
    table->setItem(index, 2, new QTableWidgetItem(row->portname));
    auto *cell = new TRVAssistantServiceCellView;
    // Must be set before the popup is created, because its constructor builds the menu and the
    // button's title from this row.
    cell->objectValue = row;
    new TRVAssistantServicePopup(cell);   // owned by the cell
    // The table takes ownership of the cell, and with it of the popup, and deletes both when the
    // row is removed.
    table->setCellWidget(index, 3, cell);
}

// ---------------------------------------------------------------- window

TRVAssistantWindowController::TRVAssistantWindowController(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(tr("Assistant"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mainView = new PaneHost(this);
    layout->addWidget(mainView);
    resize(720, 520);
}

// Runs the assistant in a window of its own. No hold is placed on the model here, unlike in
// openAssistantSheet(), so its changes are announced as they happen.
void TRVAssistantWindowController::windowDidLoad()
{
    m_pane = makeRegistered<TRVAssistantViewController>();
    // The pane is placed in the window before it is loaded, so an alert raised while loading finds
    // it already in its host.
    mainView->fitSubview(m_pane.get());
    m_pane->viewDidLoad();
    // Called explicitly because `info` is left unset here, and viewDidLoad() alone would stay on
    // the presets page.
    m_pane->startStepByStep();
}
