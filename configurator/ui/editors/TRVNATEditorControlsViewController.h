#pragma once
#include "configurator/engine/editors/TRVNATControls.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QStringListModel;
class QToolButton;

// The controls of the NAT configuration (page 0) and of a NAT clients
// container (page 1).
class TRVNATEditorControlsViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVNATEditorControlsViewController(std::shared_ptr<TRVContainer> container, QWidget *parent = nullptr);

    std::shared_ptr<TRVContainer> container;
    QStackedWidget *tabview = nullptr;
    QToolButton *popup_wan = nullptr;
    QToolButton *btn_DelWan = nullptr;
    QListView *tableview_wan = nullptr;
    QStringListModel *wansArrayController = nullptr;
    QListView *tableview_lan = nullptr;
    QStringListModel *interfacesArrayController = nullptr;
    QToolButton *popup_AddLan = nullptr;
    QToolButton *btn_DelLan = nullptr;
    QCheckBox *btn_blockLanWan = nullptr;
    QCheckBox *btn_clampMSS = nullptr;
    QCheckBox *btn_LazyInterfaces = nullptr;
    QCheckBox *btn_ForceIPv4 = nullptr;
    QComboBox *popup_policy = nullptr;
    QListView *groupsTableView = nullptr;
    QStandardItemModel *groupsArrayController = nullptr;
    QToolButton *popup_AddGroup = nullptr;
    QToolButton *btn_DeleteGroup = nullptr;
    QLabel *label_services = nullptr;
    QListView *servicesTableView = nullptr;
    QStandardItemModel *servicesArrayController = nullptr;
    // A pop-up rather than a menu: it draws the ports after each name in a
    // lighter colour. Its first item is the "+" title.
    QToolButton *popup_AddService = nullptr;
    QToolButton *btn_DeleteService = nullptr;
    QPushButton *btn_AddRule = nullptr;
    QPushButton *btn_DelRule = nullptr;
    // The system's interface names for the WAN and LAN menus.
    std::function<QString()> systemInterfaceNames;

    TRVNATControls &logic() { return m_logic; }
    void refreshControls();
    void fillServicesMenu();

private:
    TRVNATControls m_logic;
};
