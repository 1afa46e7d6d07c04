#pragma once
#include "configurator/engine/panes/TRVClientTables.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVPKTask.h"

#include "ui/common/AlertDialog.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class MenuComboBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSpinBox;
class QStandardItemModel;
class QTableView;
class TRVTableView;

// The hidden-services pane: which library services hide behind port
// knocking, the knock ports and steps, the logging of the knocking rules,
// the knocker key and the connection script, and the PF tables of
// authorised and blocked clients. It edits the configuration in memory; the
// next apply turns it into rules. Shown in the container editor's rules
// area for a hidden container.
class TRVKnockingViewController : public QWidget {
    Q_OBJECT
public:
    explicit TRVKnockingViewController(QWidget *parent = nullptr);
    ~TRVKnockingViewController() override;

    // The hidden-services table's rows.
    QList<TRVInboundContainer::Ptr> services;
    QStandardItemModel *servicesArrayController = nullptr;
    QList<TRVPKTask> tasks;
    QStandardItemModel *tasksArrayController = nullptr;
    int knocktimes = 0;
    TRVClientTables *clientTables = nullptr;
    // The addresses the script sheet presets from (the interfaces' by default).
    std::function<QStringList()> interfaceAddresses;

    MenuComboBox *popup_add = nullptr;
    TRVTableView *tableview_services = nullptr;
    QPushButton *btn_deleteService = nullptr;
    QCheckBox *log_authorized = nullptr;
    QCheckBox *log_banned = nullptr;
    QCheckBox *log_unauthorized = nullptr;
    QPushButton *btn_accessCode = nullptr;
    QPushButton *btn_key = nullptr;
    QPushButton *btn_script = nullptr;
    QPushButton *btn_authorizations = nullptr;
    // The access-code sheet's accessory.
    QWidget *view_code = nullptr;
    QLineEdit *field_portA = nullptr;
    QLineEdit *field_portB = nullptr;
    QLineEdit *field_portC = nullptr;
    QTableView *tableview_seq = nullptr;
    QComboBox *popup_port = nullptr;
    QSpinBox *stepper = nullptr;
    QLabel *label_times = nullptr;
    QPushButton *btn_addTask = nullptr;
    QPushButton *btn_deleteTask = nullptr;
    // The script sheet's accessory.
    QWidget *view_address = nullptr;
    QLineEdit *field_address = nullptr;
    QListView *tableview_authorized = nullptr;
    QListView *tableview_blocked = nullptr;
    QPushButton *btn_updateAuthorized = nullptr;
    QPushButton *btn_deleteAuthorized = nullptr;
    QPushButton *btn_updateBlocked = nullptr;
    QPushButton *btn_deleteBlocked = nullptr;

    // The open sheets, while open.
    AlertDialog *accessCodeSheet() const { return m_codeSheet; }
    AlertDialog *keySheet() const { return m_keySheet; }
    AlertDialog *scriptSheet() const { return m_scriptSheet; }

    void viewDidLoad();
    void menuWillOpen();
    // The add menu's item at this index (0 is the title item).
    void clickAddHiddenService(int index);
    void clickDeleteHiddenService();
    void set_logauthorized();
    void set_logbanned();
    void set_logunauthorized();
    void clickSetAccessCode();
    void controlTextDidChange(QLineEdit *field);
    void clickStepper();
    void setKnocktimes(int count);
    void clickAddNewTask();
    void clickDeleteTask();
    void displayKnockCode();
    void clickGenerateConnectionScript();
    void clickUpdateAuthorized();
    void clickUpdateBlocked();
    void clickDeleteAuthorized();
    void clickDeleteBlocked();
    void clickPortKnocking();

    void reloadServices();
    void reloadTasks();

private:
    QWidget *buildCodeView();
    QWidget *buildAddressView();
    QWidget *clientTable(const QString &title, TRVAddressTable *table, QListView **view, QPushButton **update,
                         QPushButton **remove);
    bool inWindow() const;
    AlertDialog *makeSheet(QWidget *accessory);
    void accessCodeSheetEnded();
    void scriptSheetEnded(int button);

    QList<TRVService::Ptr> m_menuServices;
    QPointer<AlertDialog> m_codeSheet;
    QPointer<AlertDialog> m_keySheet;
    QPointer<AlertDialog> m_scriptSheet;
};
