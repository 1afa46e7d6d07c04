/*
 * Builds and drives the NAT editor, a stack of two pages: interfaces with translation options, and
 * client groups with services under a policy. Edits go to m_logic; those that change a list or the
 * policy are followed by refreshControls, which reads the state back and redraws the page it
 * names. Checkbox handlers skip the redraw, as the box already shows the new value. The slots
 * listen to clicked and activated, which Qt doesn't emit for setChecked or setCurrentIndex, so a
 * refresh doesn't loop back into the logic.
 */
#include "TRVNATEditorControlsViewController.h"

#include "ControlsWidgets.h"
#include "RuleEditorWidgets.h"

#include "model/TVCInterface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QVBoxLayout>

namespace {

// Several rows can be selected at once for deletion, but none edited in place, because the rows
// are display copies and changes go through the logic object. setModel doesn't pass ownership, so
// the callers give the models a parent themselves.
QListView *makeList(QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new QListView(parent);
    view->setModel(model);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return view;
}

// Replaces the whole model with one row per name. The two lists run in parallel, so images needs
// an entry for each name, empty where a row has no icon: names {a, b} with images {"", "x"} give a
// plain row and a row with an icon. Clearing the model also drops the selection in a view on it.
void fillNamed(QStandardItemModel *model, const QStringList &names, const QStringList &images)
{
    model->clear();
    for (int i = 0; i < names.size(); ++i) {
        auto *row = new QStandardItem(names[i]);
        if (!images[i].isEmpty())
            row->setIcon(menuEntryIcon(images[i]));
        model->appendRow(row);
    }
}

} // namespace

TRVNATEditorControlsViewController::TRVNATEditorControlsViewController(std::shared_ptr<TRVContainer> container,
                                                                       QWidget *parent)
    : QWidget(parent), container(container), m_logic(container)
{
    // Set before the menus are built, because calling an empty std::function throws. Whoever
    // assigns another source later changes what the next menu fill shows.
    systemInterfaceNames = [] { return TVCInterface().interfacce(); };
    auto *layout = new QVBoxLayout(this);
    tabview = new QStackedWidget(this);
    layout->addWidget(tabview);

    // The NAT configuration.
    auto *configuration = new QWidget(tabview);
    auto *grid = new QGridLayout(configuration);
    // Shared by the WAN and LAN pull-downs. It clears the menu first so that a second call doesn't
    // pile up duplicates, and asks for the names afresh, so interfaces that came or went are
    // picked up.
    auto interfacesMenu = [this](QMenu *menu) {
        menu->clear();
        for (const QString &name : TRVNATControls::interfacesMenu(systemInterfaceNames()))
            menu->addAction(name);
    };
    wansArrayController = new QStringListModel(this);
    interfacesArrayController = new QStringListModel(this);
    tableview_wan = makeList(wansArrayController, configuration);
    tableview_lan = makeList(interfacesArrayController, configuration);
    // The action's text goes to the logic as it stands, so the menu entries have to be the bare
    // interface names without decoration.
    popup_wan = makeAddPullDown(configuration, interfacesMenu, [this](QAction *action) {
        m_logic.addWan(action->text());
        refreshControls();
    });
    popup_AddLan = makeAddPullDown(configuration, interfacesMenu, [this](QAction *action) {
        m_logic.addLan(action->text());
        refreshControls();
    });
    btn_DelWan = makeRemoveButton(configuration);
    btn_DelLan = makeRemoveButton(configuration);
    // The grid has six columns: the WAN side takes 0 to 2 and the LAN side 3 to 5. Columns 2 and 5
    // get the stretch further down, which keeps the buttons in 0, 1, 3 and 4 packed at the left of
    // their list.
    grid->addWidget(makeCaption(QStringLiteral("WAN interfaces (Internet)"), configuration), 0, 0, 1, 3);
    grid->addWidget(makeCaption(QStringLiteral("LAN interfaces (clients)"), configuration), 0, 3, 1, 3);
    grid->addWidget(tableview_wan, 1, 0, 1, 3);
    grid->addWidget(tableview_lan, 1, 3, 1, 3);
    grid->addWidget(popup_wan, 2, 0);
    grid->addWidget(btn_DelWan, 2, 1);
    grid->addWidget(popup_AddLan, 2, 3);
    grid->addWidget(btn_DelLan, 2, 4);
    btn_blockLanWan = new QCheckBox(QStringLiteral("Block traffic from the LAN to the WAN addresses"), configuration);
    btn_clampMSS = new QCheckBox(QStringLiteral("Clamp the TCP segment size (MSS 1440)"), configuration);
    btn_LazyInterfaces = new QCheckBox(QStringLiteral("Follow interface address changes"), configuration);
    btn_ForceIPv4 = new QCheckBox(QStringLiteral("Translate IPv4 only"), configuration);
    // One option a row across both lists: side by side the longer texts no
    // longer fit beside the containers list in a window of the default size.
    int row = 3;
    // The four boxes land on rows 3 to 6, each six columns wide.
    for (QCheckBox *option : {btn_blockLanWan, btn_clampMSS, btn_LazyInterfaces, btn_ForceIPv4})
        grid->addWidget(option, row++, 0, 1, 6);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(5, 1);
    // Added first, so this is index 0 and the clients page below is 1. refreshControls uses the
    // state's page number directly as the index, so the order must stay.
    tabview->addWidget(configuration);

    // A clients container.
    auto *clients = new QWidget(tabview);
    auto *cgrid = new QGridLayout(clients);
    popup_policy = new QComboBox(clients);
    // The position of an item is the policy number passed to changePolicy and read back on
    // refresh, so new entries can't be slipped in between without changing the logic too.
    popup_policy->addItems({QStringLiteral("Pass all outbound connections"),
                            QStringLiteral("Pass only connections to the services"),
                            QStringLiteral("Pass all but connections to the services"),
                            QStringLiteral("Use my own rules")});
    cgrid->addWidget(new QLabel(QStringLiteral("Policy:"), clients), 0, 0);
    cgrid->addWidget(popup_policy, 0, 1, 1, 5);
    groupsArrayController = new QStandardItemModel(this);
    servicesArrayController = new QStandardItemModel(this);
    groupsTableView = makeList(groupsArrayController, clients);
    servicesTableView = makeList(servicesArrayController, clients);
    label_services = makeCaption(QStringLiteral("Services"), clients);
    cgrid->addWidget(makeCaption(QStringLiteral("Clients (groups)"), clients), 1, 0, 1, 3);
    cgrid->addWidget(label_services, 1, 3, 1, 3);
    cgrid->addWidget(groupsTableView, 2, 0, 1, 3);
    cgrid->addWidget(servicesTableView, 2, 3, 1, 3);
    // Each action carries a shared pointer to the group in its data. If the data holds another
    // type, value() yields a null pointer.
    popup_AddGroup = makeAddPullDown(
        clients, [this](QMenu *menu) { fillMenu(menu, m_logic.groupsMenu()); },
        [this](QAction *action) {
            m_logic.addGroup(action->data().value<TRVAddressesContainer::Ptr>());
            refreshControls();
        });
    btn_DeleteGroup = makeRemoveButton(clients);
    // The same "+" pull-down as the groups' beside it.
    popup_AddService = makeAddPullDown(
        clients, [this](QMenu *) { fillServicesMenu(); },
        [this](QAction *action) {
            m_logic.addService(action->data().value<TRVService::Ptr>());
            refreshControls();
        });
    // A long library scrolls in one column rather than spreading over the screen.
    popup_AddService->menu()->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    btn_DeleteService = makeRemoveButton(clients);
    cgrid->addWidget(popup_AddGroup, 3, 0);
    cgrid->addWidget(btn_DeleteGroup, 3, 1);
    cgrid->addWidget(popup_AddService, 3, 3);
    cgrid->addWidget(btn_DeleteService, 3, 4);
    btn_AddRule = new QPushButton(QStringLiteral("Add Rule"), clients);
    btn_DelRule = new QPushButton(QStringLiteral("Delete Rule"), clients);
    cgrid->addWidget(btn_AddRule, 4, 0, 1, 2);
    cgrid->addWidget(btn_DelRule, 4, 2, 1, 2);
    cgrid->setColumnStretch(2, 1);
    cgrid->setColumnStretch(5, 1);
    tabview->addWidget(clients);

    // The row numbers refer to the list as last drawn, so the refresh must follow the deletion at
    // once; otherwise the next selection would point at rows that have moved.
    connect(btn_DelWan, &QToolButton::clicked, this, [this] { m_logic.deleteWans(selectedRows(tableview_wan)); refreshControls(); });
    connect(btn_DelLan, &QToolButton::clicked, this, [this] { m_logic.deleteLans(selectedRows(tableview_lan)); refreshControls(); });
    connect(btn_blockLanWan, &QCheckBox::clicked, this, [this] { m_logic.setBlockLanWan(isOn(btn_blockLanWan)); });
    connect(btn_clampMSS, &QCheckBox::clicked, this, [this] { m_logic.setClampMSS(isOn(btn_clampMSS)); });
    connect(btn_LazyInterfaces, &QCheckBox::clicked, this,
            [this] { m_logic.setLazyInterfaces(isOn(btn_LazyInterfaces)); });
    connect(btn_ForceIPv4, &QCheckBox::clicked, this, [this] { m_logic.setForceIPv4(isOn(btn_ForceIPv4)); });
    // The state decides whether the services and the rule buttons are visible, so a new policy
    // needs a full redraw.
    connect(popup_policy, &QComboBox::activated, this, [this](int item) {
        m_logic.changePolicy(item);
        refreshControls();
    });
    connect(btn_DeleteGroup, &QToolButton::clicked, this, [this] { m_logic.deleteGroups(selectedRows(groupsTableView)); refreshControls(); });
    connect(btn_DeleteService, &QToolButton::clicked, this, [this] { m_logic.deleteServices(selectedRows(servicesTableView)); refreshControls(); });
    connect(btn_AddRule, &QPushButton::clicked, this, [this] { m_logic.clickAddNewRule(); });
    connect(btn_DelRule, &QPushButton::clicked, this, [this] { m_logic.clickDeleteRule(); });
    refreshControls();
}

// Fills the menu of popup_AddService directly, so that button must exist before this runs. It
// serves both as the pull-down's fill callback and as the last step of a refresh of the clients
// page.
void TRVNATEditorControlsViewController::fillServicesMenu()
{
    fillMenu(popup_AddService->menu(), m_logic.servicesMenu());
}

// Draws from a single snapshot of the state. Without a state the widget is disabled and keeps its
// last contents; with one, just the page in use is filled.
void TRVNATEditorControlsViewController::refreshControls()
{
    const auto s = m_logic.state();
    setEnabled(s.has_value());
    if (!s)
        return;
    tabview->setCurrentIndex(s->page);
    if (s->page == 0) {
        wansArrayController->setStringList(s->wans);
        interfacesArrayController->setStringList(s->lans);
        btn_blockLanWan->setChecked(s->blockLanWan);
        btn_LazyInterfaces->setChecked(s->lazyInterfaces);
        btn_ForceIPv4->setChecked(s->forceIPv4);
        btn_clampMSS->setChecked(s->clampMSS);
        return;
    }
    popup_policy->setCurrentIndex(s->policy);
    // The casts give the braced list one element type; the compiler can't deduce one from
    // different pointer types.
    for (QWidget *w : {static_cast<QWidget *>(servicesTableView), static_cast<QWidget *>(label_services),
                       static_cast<QWidget *>(popup_AddService), static_cast<QWidget *>(btn_DeleteService)})
        w->setVisible(s->servicesShown);
    btn_AddRule->setVisible(s->ruleButtonsShown);
    btn_DelRule->setVisible(s->ruleButtonsShown);
    QStringList names, images;
    for (const auto &group : s->groups)
        if (group) {
            names << group->name;
            images << group->image;
        }
    fillNamed(groupsArrayController, names, images);
    // The lists are reused for the services; without clearing them the groups would show up there
    // too.
    names.clear();
    images.clear();
    for (const auto &service : s->services)
        if (service) {
            // A service called Web with ports 80 and 443 reads "Web (80 443)"; without ports the
            // brackets stay empty.
            names << service->name + QStringLiteral(" (") + service->ports.join(QLatin1Char(' ')) + QLatin1Char(')');
            images << service->image;
        }
    fillNamed(servicesArrayController, names, images);
    fillServicesMenu();
}
