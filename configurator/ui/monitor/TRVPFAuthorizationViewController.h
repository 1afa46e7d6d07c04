/*
 * Declares a view that keeps three client lists up to date with a timer and offers two reset
 * switches. The data and the deletes belong to authorizations, while the view holds the controls
 * and passes clicks on. Its objects are children of the widget, so Qt deletes them with it.
 */
#pragma once
#include "configurator/engine/panes/TRVPFAuthorizations.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QListView;
class QPushButton;
class QTimer;

// "PF Authorizations": the knocking clients let in, those blocked and the
// brute-force clients, read every two seconds while the pane is shown, with
// deletes, and the two periodic reset jobs.
class TRVPFAuthorizationViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMilliseconds = 2000;

    explicit TRVPFAuthorizationViewController(QWidget *parent = nullptr);

    TRVPFAuthorizations *authorizations = nullptr;
    QTimer *timer = nullptr;
    QListView *tableview_authorized = nullptr;
    QListView *tableview_blocked = nullptr;
    QListView *tableview_bruteforce = nullptr;
    QPushButton *btn_deleteAuthorized = nullptr;
    QPushButton *btn_deleteBlocked = nullptr;
    QPushButton *btn_deleteBruteforce = nullptr;
    QCheckBox *btn_resetpk = nullptr;
    QComboBox *popup_resetpk = nullptr;
    QCheckBox *btn_resetas = nullptr;
    QComboBox *popup_resetas = nullptr;
    QPushButton *btn_help = nullptr;

    // The delete handlers take no rows: the tables know their own selection, which was given to
    // the list views when they were built.
    void clickDeleteAuthorized() { authorizations->tables->deleteSelectedAuthorized(); }
    void clickDeleteBlocked() { authorizations->tables->deleteSelectedBlocked(); }
    void clickDeleteBruteforce() { authorizations->tables->deleteSelectedBruteforce(); }
    void set_reset_pk();
    void set_reset_as();
    void showHelp();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void viewDidLoad();
    // view and remove are outputs and must not be null; the returned box is for the caller to lay
    // out.
    QWidget *clientTable(const QString &title, TRVAddressTable *table, QListView **view, QPushButton **remove);
    QWidget *resetRow(const QString &title, const TRVResetJob &job, QCheckBox **button, QComboBox **popup);
    // Shared by both set_reset methods, which differ only in the job and its controls.
    void switchReset(const TRVResetJob &job, QCheckBox *button, QComboBox *popup);
};
