#pragma once
#include "configurator/engine/panes/TRVOpenPortsPane.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStandardItemModel;
class TRVTableView;

// The unmanaged open ports: the listening ports no managed service covers,
// above the library services that include the selected one, with "Manage
// Service", "Create New Service" (a sheet) and the companion's new-port
// notifications switch. It only shows; the logic is TRVOpenPortsPane. The
// container editor shows it for the unmanaged-open-ports row; it listens to
// the monitor from construction until it is hidden.
class TRVOpenPortsMonitorViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVOpenPortsMonitorViewController(QWidget *parent = nullptr);
    ~TRVOpenPortsMonitorViewController() override;

    TRVOpenPortsPane &pane() { return m_pane; }

    void clickManageService();
    void clickCreateNewService();
    void confirmAddNewService();
    void cancelAddNewService();
    void set_notifications();

    // The lower pane's height when a port is selected.
    static constexpr int kLowerPaneHeight = 250;

    QSplitter *splitview = nullptr;
    QWidget *upper = nullptr;
    QWidget *lower = nullptr;
    TRVTableView *openportsTableView = nullptr;
    QStandardItemModel *openportsModel = nullptr;
    QProgressBar *progr = nullptr;
    QCheckBox *btn_notifications = nullptr;
    QLabel *portTitle = nullptr;
    TRVTableView *servicesTableView = nullptr;
    QStandardItemModel *servicesModel = nullptr;
    QPushButton *btn_manageService = nullptr;
    QPushButton *btn_createNewService = nullptr;

    // The sheet of a new custom service.
    QDialog *addWindow = nullptr;
    QLabel *wintitle = nullptr;
    QLineEdit *field_newservicename = nullptr;
    QComboBox *popup_protocol = nullptr;
    QPushButton *btn_confirmAddService = nullptr;
    QPushButton *btn_cancelAddService = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildPorts();
    void refresh();
    void placeDivider();
    QIcon programIcon(const QString &path);

    TRVOpenPortsPane m_pane;
    QList<TRVService::Ptr> m_shownServices;
    QHash<QString, QIcon> m_programIcons;
    bool m_refreshing = false;
    bool m_lowerShown = false;
};
