#pragma once
#include "configurator/engine/panes/TRVHostsFile.h"

#include <QWidget>
#include <memory>

class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTabWidget;
class QToolButton;
class QTreeView;

// The hosts-file pane: the records of the hosts file and the switched-off
// ones, each with its check box, and the file's raw text in a second tab.
// Every change goes to TRVHostsFile, which sends the new text to the helper;
// the list follows when the watcher reports the written file, and a change
// that was not made is told in the line under the list.
class TRVHostsFileViewController : public QWidget {
    Q_OBJECT
public:
    // The check box and address, and the host name.
    enum Column { addressColumn = 0, hostnameColumn = 1 };

    explicit TRVHostsFileViewController(QWidget *parent = nullptr);
    ~TRVHostsFileViewController() override;

    TRVHostsFile &hostsFile() { return *m_logic; }

    QTabWidget *tabview = nullptr;
    QTreeView *outlineview = nullptr;
    QStandardItemModel *hostsTreeController = nullptr;
    QPlainTextEdit *textview = nullptr;
    QToolButton *btn_add = nullptr;
    QToolButton *btn_del = nullptr;
    QPushButton *btn_disable = nullptr;
    QPushButton *btn_enable = nullptr;
    // Why the last change was not made; hidden while there is nothing to tell.
    QLabel *label_problem = nullptr;
    // The add sheet.
    QDialog *addWindow = nullptr;
    QLineEdit *field_address = nullptr;
    QLineEdit *field_hostname = nullptr;
    QLabel *field_error = nullptr;
    QPushButton *btn_addrecord = nullptr;
    QPushButton *btn_cancel = nullptr;

    void viewDidLoad();
    void clickAddNewRecord();
    void clickCancel();
    void clickAdd();
    void clickDeleteSelectedRecords();
    void clickDisable();
    void clickEnable();
    void tabViewDidSelectTabViewItem(int index);

    // The selected records, in row order.
    QList<TRVHostsRecord::Ptr> selectedRecords() const;
    // The records the rows show, in row order.
    QList<TRVHostsRecord::Ptr> shownRecords() const;

private:
    void reloadRecords();
    void checkBoxChanged(QStandardItem *item);

    std::shared_ptr<TRVHostsFile> m_logic;
    bool m_reloading = false;
};
