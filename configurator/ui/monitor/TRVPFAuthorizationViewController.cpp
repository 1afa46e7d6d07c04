/*
 * Shows three lists of client addresses with a delete button each, and two check boxes that switch
 * periodic resets on and off. The lists belong to the tables inside authorizations; a timer has
 * them read again, and this view only lays them out and forwards clicks. The check boxes and
 * popups are set from the stored state once, in viewDidLoad(), and afterwards from what setReset()
 * returns. The constructor must build everything before it calls viewDidLoad(), which uses the
 * controls and starts the timer.
 */
#include "TRVPFAuthorizationViewController.h"

#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/AddressListBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QHideEvent>
#include <QTimer>
#include <QVBoxLayout>

TRVPFAuthorizationViewController::TRVPFAuthorizationViewController(QWidget *parent) : QWidget(parent)
{
    authorizations = new TRVPFAuthorizations(this);
    TRVClientTables *tables = authorizations->tables;

    auto *lists = new QHBoxLayout;
    // clientTable() also fills in the view and button pointers, so the connections below must come
    // after these three calls.
    lists->addWidget(clientTable(tr("Authorized Clients"), tables->authorized, &tableview_authorized, &btn_deleteAuthorized));
    lists->addWidget(clientTable(tr("Blocked Clients"), tables->blocked, &tableview_blocked, &btn_deleteBlocked));
    lists->addWidget(clientTable(tr("Brute-force Clients"), tables->bruteforce, &tableview_bruteforce, &btn_deleteBruteforce));
    connect(btn_deleteAuthorized, &QPushButton::clicked, this, [this] { clickDeleteAuthorized(); });
    connect(btn_deleteBlocked, &QPushButton::clicked, this, [this] { clickDeleteBlocked(); });
    connect(btn_deleteBruteforce, &QPushButton::clicked, this, [this] { clickDeleteBruteforce(); });

    btn_help = new QPushButton(QStringLiteral("?"), this);
    btn_help->setFixedWidth(28);
    connect(btn_help, &QPushButton::clicked, this, [this] { showHelp(); });
    auto *title = new QHBoxLayout;
    title->addWidget(boldLabel(tr("PF Authorizations"), this));
    title->addStretch();
    title->addWidget(btn_help);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(title);
    layout->addLayout(lists, 1);
    layout->addWidget(resetRow(tr("Reset port knocking tables every"), TRVResetJob::portKnocking(), &btn_resetpk,
                               &popup_resetpk));
    layout->addWidget(resetRow(tr("Reset brute-force table every"), TRVResetJob::adaptiveServices(), &btn_resetas,
                               &popup_resetas));
    // clicked, unlike toggled, is not emitted by setChecked(), so showing a state in viewDidLoad()
    // or switchReset() does not switch the job again.
    connect(btn_resetpk, &QCheckBox::clicked, this, [this] { set_reset_pk(); });
    connect(btn_resetas, &QCheckBox::clicked, this, [this] { set_reset_as(); });

    timer = new QTimer(this);
    timer->setInterval(kRefreshMilliseconds);
    connect(timer, &QTimer::timeout, this, [this] { authorizations->refreshTables(); });

    viewDidLoad();
}

// Builds one titled list and hands its view and button back through the two pointers. buttons[0]
// is "Delete", the only title passed in; the connection is left to the caller.
QWidget *TRVPFAuthorizationViewController::clientTable(const QString &title, TRVAddressTable *table, QListView **view,
                                                       QPushButton **remove)
{
    const AddressListBox made = makeAddressListBox(title, table->controller, table->selection, {tr("Delete")}, this);
    *view = made.view;
    *remove = made.buttons[0];
    return made.box;
}

QWidget *TRVPFAuthorizationViewController::resetRow(const QString &title, const TRVResetJob &job, QCheckBox **button,
                                                    QComboBox **popup)
{
    auto *row = new QWidget(this);
    *button = new QCheckBox(title, row);
    *popup = new QComboBox(row);
    (*popup)->addItems(job.itemTitles);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(*button);
    layout->addWidget(*popup);
    layout->addStretch();
    return row;
}

void TRVPFAuthorizationViewController::viewDidLoad()
{
    const std::pair<const TRVResetJob *, std::pair<QCheckBox *, QComboBox *>> jobs[] = {
        {&TRVResetJob::portKnocking(), {btn_resetpk, popup_resetpk}},
        {&TRVResetJob::adaptiveServices(), {btn_resetas, popup_resetas}},
    };
    for (const auto &[job, controls] : jobs) {
        const TRVResetSwitchState state = TRVPFAuthorizations::storedState(*job);
        controls.first->setChecked(state.on);
        // The interval can be chosen only while the job is off, so it has to be switched off
        // before another one is picked.
        controls.second->setEnabled(!state.on);
        // Without a stored index the popup keeps its first item. An index past the end shows no
        // item: with three items, 2 selects the last and 3 becomes -1.
        if (state.index)
            controls.second->setCurrentIndex(*state.index < controls.second->count() ? *state.index : -1);
    }
    // Read once now, because the timer first fires only after a full interval.
    authorizations->refreshTables();
    timer->start();
}

// The click has already flipped the box, so isChecked() is the wanted state. setReset() answers
// with the state that holds afterwards; if the two differ, the box goes back and the popup follows
// it.
void TRVPFAuthorizationViewController::switchReset(const TRVResetJob &job, QCheckBox *button, QComboBox *popup)
{
    const bool on = authorizations->setReset(job, button->isChecked(), popup->currentIndex());
    button->setChecked(on);
    popup->setEnabled(!on);
}

void TRVPFAuthorizationViewController::set_reset_pk()
{
    switchReset(TRVResetJob::portKnocking(), btn_resetpk, popup_resetpk);
}

void TRVPFAuthorizationViewController::set_reset_as()
{
    switchReset(TRVResetJob::adaptiveServices(), btn_resetas, popup_resetas);
}

void TRVPFAuthorizationViewController::showHelp()
{
    showHelpSection(QStringLiteral("pfauthorizations"));
}

void TRVPFAuthorizationViewController::hideEvent(QHideEvent *event)
{
    // A pane that is left reads nothing more; a minimised window hides its
    // views spontaneously and shows them again without picking the pane.
    if (!event->spontaneous())
        timer->stop();
    QWidget::hideEvent(event);
}
