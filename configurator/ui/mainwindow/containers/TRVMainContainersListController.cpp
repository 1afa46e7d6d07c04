/*
 * Builds the pane that lists one kind of rule container beside the editor of the selected one.
 * Clicks go to the TRVContainersList held by the pane, which changes the data and calls back
 * through its reloaded and rowChanged hooks; the table model reads its rows straight from that
 * same list and keeps no copy. A reload resets the model, refreshes the controls and runs
 * selectionChanged, which closes the old editor, asks the list what is selected, then moves the
 * divider and opens a new editor. The hooks must be set before the first load, so the constructor
 * loads last.
 */
#include "TRVMainContainersListController.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/ui/editors/RowDrag.h"
#include "configurator/ui/editors/TRVContainerEditorViewController.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/TRVInboundContainer.h"
#include "model/state/Preferences.h"
#include "model/textformats/PFTextFormats.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/PFTextDrawing.h"
#include "ui/common/PaneHost.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/AddressListBox.h"
#include "ui/common/SplitSizes.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

// The add menu's service items: the image, the name in the label colour and
// the ports after it in a lighter one, at the menu's 14 points. Drawn by the
// menu's style, so that the menu stays one of plain actions: the keys move
// through it, and a library taller than the screen scrolls in one column
// with its arrows in sight (rows of widgets would lie over them and keep
// the pointer from scrolling it).
class ServiceMenuStyle : public QProxyStyle {
public:
    // The length of the service's name at the start of each item's text.
    QHash<QString, qsizetype> nameLengths;

    // The scrollable hint has to come from the style, since QMenu asks its style whether a menu
    // too tall for the screen scrolls or breaks into columns. Other hints go to the base style.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *answer) const override
    {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }

    // Must agree with the insets in drawControl: text starts 32 pixels in and ends 8 before the
    // right edge, which takes 40 of the 48 added here and leaves 8 spare. A text 100 wide in a
    // font 17 high gives an item of 148 by 23.
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        // Separators, submenus and checkable defaults are not Normal items, and other content
        // types carry no menu item option; they keep the base style's size. drawControl makes the
        // same test, so an item measured here is also painted here.
        if (type != CT_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Normal)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        const QFontMetrics metrics(item->font);
        return {metrics.horizontalAdvance(item->text) + 48, metrics.height() + 6};
    }

    // Paints a whole normal item itself: highlight, icon, then text. The base style is not called
    // for such an item, so whatever should appear in the row has to be drawn here.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Normal) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        painter->save();
        const bool enabled = item->state & State_Enabled;
        // A disabled item can still be the selected one when the keys move over it; it gets no
        // highlight, so it does not look as if it could be chosen.
        const bool lit = enabled && (item->state & State_Selected);
        if (lit)
            painter->fillRect(item->rect, item->palette.color(QPalette::Highlight));
        // The icon is centred in the row's height: in a row 23 high it starts 3 pixels down, as
        // (23 - 16) / 2 rounds down. It covers 8 to 24 from the left, which leaves 8 pixels before
        // the text at 32.
        const QRect iconRect(item->rect.left() + 8, item->rect.top() + (item->rect.height() - 16) / 2, 16, 16);
        if (!item->icon.isNull())
            painter->drawPixmap(iconRect, item->icon.pixmap(16, 16));
        PFAttributedText title = PFAttributedText::make(item->text, TextColour::label, false, false, item->font.pointSizeF());
        // The item's text is the key, so it has to equal the title given to the action in
        // rebuildAddServiceMenu. A text that is not found counts as all name and gets no grey
        // part.
        const qsizetype name = nameLengths.value(item->text, item->text.size());
        // Splits the text in two adjoining spans. With a text of 10 characters and a name of 4,
        // the label span is {0, 4} and the grey one {4, 6}. Highlighted and disabled items skip
        // this and stay in one colour, as grey would read badly on the highlight and would hide
        // the disabled look.
        if (!lit && enabled && item->text.size() > name)
            title.spans = {{0, name, TextColour::label}, {name, item->text.size() - name, TextColour::systemGray}};
        const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
        const QColor label = item->palette.color(group, lit ? QPalette::HighlightedText : QPalette::Text);
        drawAttributedText(painter, title, QRectF(item->rect.adjusted(32, 0, -8, 0)), label, item->font);
        painter->restore();
    }
};

namespace {

// The position matters: the constructor passes position plus one to clickAddCustomContainer, so
// "Filtering Rules" is 1 and "Option Rules" is 4. Reordering the texts, or adding one, also means
// changing that loop and what the list makes of the number.
const char *const kCustomItems[] = {"Filtering Rules", "Dummynet Rules", "Redirection Rules", "Option Rules"};

} // namespace

// Keeps a reference to the list, not a copy, so the list has to be there whenever the model is
// asked for rows. The four hooks hand the drag and drop decisions to the list; the model itself
// moves no rows.
TRVContainersTableModel::TRVContainersTableModel(TRVContainersList &list, QObject *parent)
    : RowDragTableModel(kContainerRowMimeType, parent), m_list(list)
{
    canDragRow = [this](int row) { return m_list.canDragRow(row); };
    startDrag = [this](const QList<int> &rows) { return m_list.startContainerDrag(rows); };
    takesDrops = [this] { return m_list.takesDrops(); };
    acceptDrop = [this](int from, int dropRow) { return m_list.moveDraggedContainer(from, dropRow); };
}

void TRVContainersTableModel::rowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// Repaints the rows without a reset, so the selection and the open editor stay as they are. An
// empty table is left out because its last row would be -1, which gives no valid index.
void TRVContainersTableModel::allRowsChanged()
{
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// A flat table: rows have no children, so a valid parent has none to report.
int TRVContainersTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_list.containers.size());
}

int TRVContainersTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant TRVContainersTableModel::data(const QModelIndex &index, int role) const
{
    // QList::value gives a null container for a row out of range, including the -1 of an invalid
    // index, so a stale index from the view ends in an empty answer instead of a read past the
    // end.
    const auto container = m_list.containers.value(index.row());
    if (!index.isValid() || !container)
        return {};
    // The second column shows nothing but the action image; for other roles, or when the container
    // names no image, it answers with an empty value.
    if (index.column() == 1)
        return role == Qt::DecorationRole && !container->actionImage.isEmpty()
            ? QVariant(ImageCatalog::icon(container->actionImage))
            : QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return container->name;
    case Qt::DecorationRole:
        return container->image.isEmpty() ? QVariant() : QVariant(ImageCatalog::icon(container->image));
    // With neither flag set no font is returned and the view's own is used. Otherwise just bold
    // and italic are set on the font, and the item delegate fills in the rest from the view's
    // font.
    case Qt::FontRole: {
        if (!container->boldTitle && !container->italicTitle)
            return {};
        QFont font;
        font.setBold(container->boldTitle);
        font.setItalic(container->italicTitle);
        return font;
    }
    // The ordinary label colour is left to the view, so that its palette can still switch the text
    // colour on a selected row; a colour returned here would override the palette.
    case Qt::ForegroundRole:
        if (container->labelColor == TextColour::label)
            return {};
        return colourForRole(container->labelColor, QColor());
    default:
        return {};
    }
}

TRVMainContainersListController::TRVMainContainersListController(std::optional<ContainersListType> kind,
                                                                 QWidget *parent)
    : QWidget(parent), m_list(kind)
{
    // Titled and inset as the library panes are.
    viewTitle = boldLabel(QString(), this);

    containersModel = new TRVContainersTableModel(m_list, this);
    // The model has no access to the view, so it learns through this hook which rows are selected.
    containersModel->selectedRows = [this] { return selectedRows(); };
    containersTableView = new TRVTableView(this);
    containersTableView->setObjectName(QStringLiteral("containersTableView"));
    containersTableView->setModel(containersModel);
    containersTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    containersTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    containersTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    containersTableView->horizontalHeader()->hide();
    containersTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    containersTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    containersTableView->horizontalHeader()->resizeSection(1, 26);
    containersTableView->verticalHeader()->hide();
    containersTableView->verticalHeader()->setDefaultSectionSize(26);
    containersTableView->setShowGrid(false);
    containersTableView->setIconSize(QSize(18, 18));
    containersTableView->setWordWrap(false);
    containersTableView->setDragEnabled(true);
    containersTableView->setAcceptDrops(true);
    containersTableView->setDropIndicatorShown(true);
    containersTableView->setDragDropMode(QAbstractItemView::DragDrop);
    containersTableView->setDefaultDropAction(Qt::MoveAction);

    popup_Add = new QToolButton(this);
    popup_Add->setText(QStringLiteral("+"));
    popup_Add->setToolTip(tr("Add a service"));
    popup_Add->setPopupMode(QToolButton::InstantPopup);
    popup_AddMenu = new QMenu(popup_Add);
    m_serviceMenuStyle = new ServiceMenuStyle;
    // QWidget::setStyle does not take ownership of a style, so the menu is made its parent and
    // deletes it. The pane keeps a plain pointer to fill in the name lengths.
    m_serviceMenuStyle->setParent(popup_AddMenu);
    popup_AddMenu->setStyle(m_serviceMenuStyle);
    QFont serviceFont = popup_AddMenu->font();
    serviceFont.setPointSizeF(14);
    popup_AddMenu->setFont(serviceFont);
    popup_Add->setMenu(popup_AddMenu);

    popup_custom = new QToolButton(this);
    popup_custom->setText(QStringLiteral("+"));
    popup_custom->setToolTip(tr("Add a custom rules container"));
    popup_custom->setPopupMode(QToolButton::InstantPopup);
    popup_customMenu = new QMenu(popup_custom);
    for (int item = 1; item <= 4; ++item) {
        QAction *action = popup_customMenu->addAction(tr(kCustomItems[item - 1]));
        connect(action, &QAction::triggered, this, [this, item] { clickAddCustomContainer(item); });
    }
    popup_custom->setMenu(popup_customMenu);

    btn_Add = new QPushButton(QStringLiteral("+"), this);
    btn_Add->setToolTip(tr("Add NAT clients"));
    btn_Delete = new QPushButton(QStringLiteral("\u2212"), this);
    btn_Delete->setToolTip(tr("Delete"));
    btn_Delete->setEnabled(false);
    for (QWidget *button : {static_cast<QWidget *>(popup_Add), static_cast<QWidget *>(popup_custom),
                            static_cast<QWidget *>(btn_Add), static_cast<QWidget *>(btn_Delete)})
        button->setFixedSize(28, 24);
    btn_nat = new QCheckBox(tr("Enable NAT"), this);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    bar->addWidget(popup_Add);
    bar->addWidget(popup_custom);
    bar->addWidget(btn_Add);
    bar->addWidget(btn_Delete);
    bar->addStretch(1);
    bar->addWidget(btn_nat);

    listView = new QWidget(this);
    auto *listLayout = new QVBoxLayout(listView);
    listLayout->addWidget(viewTitle);
    listLayout->addWidget(containersTableView, 1);
    listLayout->addLayout(bar);
    listView->setMinimumWidth(kListWidth);

    viewEditor = new PaneHost(this);

    splitview = new QSplitter(Qt::Horizontal, this);
    splitview->addWidget(listView);
    splitview->addWidget(viewEditor);
    // The editor takes a change of width; only the editor collapses.
    splitview->setStretchFactor(0, 0);
    splitview->setStretchFactor(1, 1);
    splitview->setCollapsible(0, false);
    splitview->setCollapsible(1, true);
    splitview->setHandleWidth(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitview);

    // Every reload, whatever asked for it (an add, a delete, a drop).
    m_list.reloaded = [this] { showReloadedRows(); };
    m_list.rowChanged = [this](int row) { containersModel->rowChanged(row); };
    // Every edit of the open container (a policy, a group, a rule) ends by
    // announcing that the configuration changed; its row then shows the new
    // action image at once.
    QPointer<TRVContainersTableModel> model(containersModel);
    // The observer holds a guarded pointer to the model, tested both when the change is announced
    // and when the update runs, as the two can lie apart: invokeMethod runs the update at once on
    // the model's own thread, but queues it when the announcement comes from another one.
    m_editsObserver = firewallModel().modified().observe([model] {
        if (model)
            QMetaObject::invokeMethod(model, [model] {
                if (model)
                    model->allRowsChanged();
            });
    });

    connect(containersTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    // The service menu is filled anew each time it opens, so its entries and their enabled state
    // match the list at that moment.
    connect(popup_AddMenu, &QMenu::aboutToShow, this, [this] { rebuildAddServiceMenu(); });
    connect(btn_Add, &QPushButton::clicked, this, [this] { clickAddNATClientContainer(); });
    connect(btn_Delete, &QPushButton::clicked, this, [this] { clickDeleteContainer(); });
    // Connected to clicked and not to toggled: showReloadedRows sets the box with setChecked,
    // which emits no clicked, so a reload does not come back here as if the user had switched NAT.
    connect(btn_nat, &QCheckBox::clicked, this, [this] { setNAT(); });

    viewDidLoad();
}

// The observer goes first, so that no change is reported to a pane being taken down. The editor is
// closed here in the body because the host is a child widget, which lives until the QWidget
// destructor runs.
TRVMainContainersListController::~TRVMainContainersListController()
{
    m_editsObserver = {};
    viewWillDisappear();
    closeEditor();
}

// Loads the rows first and starts watching ports for the inbound kind alone. The zero timer has
// the pane as its context, so it is dropped if the pane is deleted before the event loop gets to
// it.
void TRVMainContainersListController::viewDidLoad()
{
    reloadContainers();
    if (m_list.kind == ContainersListType::inbound)
        m_list.startObservingPorts();
    // The pane is not on screen while it loads; the tip follows once it is.
    QTimer::singleShot(0, this, [this] { showTip(); });
}

// Runs once per pane, from the timer set in viewDidLoad; a pane that is not visible by then shows
// no tip. Each tip is anchored at the control it speaks of, and its last argument is the key under
// which the user's "do not show again" is stored, so renaming a key brings a dismissed tip back.
// The NAT pane has none.
void TRVMainContainersListController::showTip()
{
    if (!isVisible() || !m_list.kind)
        return;
    switch (*m_list.kind) {
    case ContainersListType::baserules:
        TipService::showTip(viewTitle, TipEdge::minY,
                            QStringLiteral("Configure firewall options rules and common services and protocols like "
                                           "dhcp, mdns, icmp. Additionally it is possible to ignore traffic on specific "
                                           "interfaces and block malformed traffic."),
                            QStringLiteral("DoNotDisplayTipForBaseRules"));
        break;
    case ContainersListType::inbound:
        TipService::showTip(
            popup_Add, TipEdge::minY,
            QStringLiteral("Select 'Main Inbound Policy' to define the default inbound filtering policy. By default all "
                           "inbound connections will match this rule unless they match a managed service.\nClick the "
                           "'+' button to add a new service to the list. Select a service to define its inbound "
                           "filtering policy"),
            QStringLiteral("DoNotDisplayTipForInboundRules"));
        break;
    case ContainersListType::outbound:
        TipService::showTip(
            popup_Add, TipEdge::minY,
            QStringLiteral("Select 'Main Outbound Policy' to define the default outbound filtering policy. You can "
                           "allow all outbound connections or restrict access to the Internet and the local network. "
                           "By default all outbound connections will match this rule unless they match a managed "
                           "service.\nClick the '+' button to add services to the list. Select a service to define "
                           "its outbound filtering policy"),
            QStringLiteral("DoNotDisplayTipForOutboundRules"));
        break;
    case ContainersListType::custom:
        TipService::showTip(
            popup_custom, TipEdge::minY,
            QStringLiteral("Click the '+' button to add custom Rules Containers. There are four types of custom "
                           "container:\n\n\u2022 Filtering rules\n\n\u2022 Dummynet rules\n\n\u2022 Redirection "
                           "rules\n\n\u2022 Option rules\n\nFiltering rules will be loaded in tarvo.custom anchor, "
                           "Dummynet rules will be loaded in tarvo.bw anchor, redirection rules will be loaded in "
                           "tarvo.rdr anchor and option rules will be loaded at the beginning of the ruleset in root "
                           "anchor"),
            QStringLiteral("DoNotDisplayTipForCustomRules"));
        break;
    case ContainersListType::nat:
        break;
    }
}

// Nothing is drawn here: the list calls its reloaded hook, and showReloadedRows updates the pane.
void TRVMainContainersListController::reloadContainers()
{
    m_list.reloadContainers();
}

// The model is reset before anything else, so that the rows read afterwards belong to the new
// list. Without a kind, the title is empty and the controls take their default visibility. The
// closing call to selectionChanged is needed because a selection model that is cleared by a model
// reset emits no signal; without it the editor of the earlier selection would stay open.
void TRVMainContainersListController::showReloadedRows()
{
    containersModel->reset();
    const ContainersListControls shown =
        m_list.kind ? containersListControls(*m_list.kind) : ContainersListControls();
    viewTitle->setText(m_list.kind ? containersListTitle(*m_list.kind) : QString());
    popup_Add->setVisible(shown.popupAdd);
    btn_Add->setVisible(shown.btnAdd);
    btn_Delete->setVisible(shown.btnDelete);
    btn_nat->setVisible(shown.btnNAT);
    btn_nat->setChecked(prefNATEnable());
    popup_custom->setVisible(shown.popupCustom);
    // New rows leave no selection; the editor follows it.
    selectionChanged();
}

// Gives the row numbers as the selection model lists them, which need not be in ascending order.
// Nothing selected gives an empty list.
QList<int> TRVMainContainersListController::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : containersTableView->selectionModel()->selectedRows())
        rows.append(index.row());
    return rows;
}

// Collects the rows into one selection and applies it in a single step, so that selectionChanged
// runs once and not per row, which would open and close editors in between. The ranges span both
// columns because the selection model counts a row as selected only when all its columns are. An
// empty list clears the selection.
void TRVMainContainersListController::selectRows(const QList<int> &rows)
{
    QItemSelection selection;
    for (int row : rows)
        selection.select(containersModel->index(row, 0), containersModel->index(row, containersModel->columnCount() - 1));
    containersTableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// The order matters: the old editor goes first, then the list is told of the selected rows, since
// showContainerEditor reads the selected container from it. When the list names no container to
// edit, the divider moves to the far right and the list fills the pane.
void TRVMainContainersListController::selectionChanged()
{
    closeEditor();
    const ContainersSelection selection = m_list.selectionChanged(selectedRows());
    btn_Delete->setEnabled(selection.deleteEnabled);
    if (!selection.container) {
        moveDivider(std::nullopt);
        return;
    }
    moveDivider(kListWidth);
    showContainerEditor();
}

void TRVMainContainersListController::showContainerEditor()
{
    const auto container = m_list.selectedContainer;
    if (!container)
        return;
    m_editor = makeRegistered<TRVContainerEditorViewController>(container);
    // Looks the container up at the time of the edit instead of remembering its row, because adds,
    // deletes and drops shift rows. If it has left the list the index is -1 and no row is
    // repainted.
    m_editor->containerEdited = [this, container] {
        const int row = int(m_list.containers.indexOf(container));
        if (row >= 0)
            containersModel->rowChanged(row);
    };
    // The editor is never narrower than its controls need, whatever they
    // show later: its host's layout passes their minimum on.
    viewEditor->fitSubview(m_editor.get());
    // selectionChanged has already set the divider, but before this editor existed. It is set
    // again now that the host's minimum width includes the editor's, which can lower the limit for
    // the list.
    if (m_listWidth)
        moveDivider(m_listWidth);
}

void TRVMainContainersListController::closeEditor()
{
    // The host is cleared while m_editor still holds its share, so the editor is alive for the
    // whole of that call and is let go afterwards.
    viewEditor->clear();
    m_editor.reset();
}

// Goes through the table's selection, so the editor opens just as after a click. A negative row
// means the list has no such entry, and the present selection stays.
void TRVMainContainersListController::selectUnmanagedOpenPorts()
{
    const int row = m_list.unmanagedRow();
    if (row >= 0)
        selectRows({row});
}

// Menu entries and name lengths are cleared together, since the lengths are looked up by title and
// old ones would otherwise pile up. Each action carries its service as data, which
// clickPopupAddContainer reads back, so the handler does not depend on the item's position or
// text.
void TRVMainContainersListController::rebuildAddServiceMenu()
{
    popup_AddMenu->clear();
    m_serviceMenuStyle->nameLengths.clear();
    for (const AddServiceEntry &entry : m_list.addServiceMenu()) {
        auto *action = new QAction(entry.title, popup_AddMenu);
        action->setIcon(QPixmap::fromImage(resizeImage(ImageCatalog::pixmap(entry.image, 32).toImage())));
        m_serviceMenuStyle->nameLengths.insert(entry.title, entry.nameLength);
        action->setEnabled(entry.enabled);
        action->setData(QVariant::fromValue(entry.service));
        connect(action, &QAction::triggered, this, [this, action] { clickPopupAddContainer(action); });
        popup_AddMenu->addAction(action);
    }
}

void TRVMainContainersListController::clickPopupAddContainer(QAction *item)
{
    if (!item)
        return;
    m_list.addServiceContainer(item->data().value<TRVService::Ptr>());
}

void TRVMainContainersListController::clickAddCustomContainer(int itemIndex)
{
    m_list.addCustomContainer(itemIndex);
}

void TRVMainContainersListController::clickAddNATClientContainer()
{
    m_list.addNATClientContainer();
}

// The click has already switched the box when this runs, so its state is the one the user asks
// for.
void TRVMainContainersListController::setNAT()
{
    m_list.setNAT(btn_nat->isChecked());
}

// Reads the rows first, then closes the editor before the list deletes, so that no editor is open
// on a container that is being removed. With nothing selected it returns early and leaves the pane
// untouched.
void TRVMainContainersListController::clickDeleteContainer()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    closeEditor();
    m_list.deleteSelectedContainers(rows);
}

// Reached from hideEvent and again from the destructor, so the flag lets the ports be released
// once. It is asked for whatever the kind, though viewDidLoad starts the watch for inbound alone.
void TRVMainContainersListController::viewWillDisappear()
{
    if (m_left)
        return;
    m_left = true;
    m_list.stopObservingPorts();
}

void TRVMainContainersListController::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising the window does not leave the pane.
    if (!event->spontaneous())
        viewWillDisappear();
}

int TRVMainContainersListController::dividerPosition() const
{
    const QList<int> sizes = splitview->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

// Remembers the wanted width, which also tells resizeEvent whether an editor is shown: no value
// means the list has the whole pane. The total is taken as at least 1, so the splitter is not
// handed two zero sizes before it has a width.
void TRVMainContainersListController::moveDivider(std::optional<int> listWidth)
{
    m_listWidth = listWidth;
    const int total = std::max(splitview->width(), 1);
    if (!listWidth) {
        setSplitSizes(splitview, {total, 0});
        return;
    }
    // The list may grow until the editor would fall below its minimum, but never shrinks below
    // kListWidth. With a total of 900 and an editor needing 350, the limits are 250 and 550, so a
    // wanted 250 gives 250 and 650. With a total of 500 the upper limit would be 150; the inner
    // max lifts it to 250, as std::clamp requires it not to be below the lower one.
    const int list = std::clamp(*listWidth, kListWidth, std::max(kListWidth, total - std::max(kEditorMinimumWidth, viewEditor->minimumSizeHint().width())));
    setSplitSizes(splitview, {list, std::max(0, total - list)});
}

// With no editor shown, the list is stretched to the new width on each resize. With one shown, the
// splitter's stretch factors give the change to the editor.
void TRVMainContainersListController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Until the pane has a size the divider waits; then the list keeps its place.
    if (!m_listWidth)
        setSplitSizes(splitview, {splitview->width(), 0});
}
