/*
 * Builds the pane for hidden services and port knocking, and passes what the user does there to
 * the TRVKnocking functions. The tables are copies: handlers that change services or knock steps
 * call TRVKnocking first and then reload the rows from it, so a row number is an index into the
 * list read last. The access code and address forms are built once, kept hidden under the pane,
 * and lent to a sheet while it is open. Their fields therefore outlive the sheet, provided the end
 * handler takes the form back before the sheet is deleted. Work on the two client lists goes to
 * clientTables.
 */
#include "TRVKnockingViewController.h"

#include "ui/common/AddressListBox.h"

#include "configurator/engine/process/AppUtilities.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/panes/TRVKnockingPane.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/editors/RuleEditorMenus.h"
#include "configurator/ui/editors/RuleEditorWidgets.h"
#include "configurator/ui/mainwindow/TRVMainWindowController.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/KnockSequence.h"
#include "model/state/Preferences.h"
#include "ui/common/AlertDialog.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/TRVTCPPortsNumberFormatter.h"
#include "ui/common/TRVTableView.h"
#include "ui/common/TableKeyboard.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QVBoxLayout>

namespace {

void copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// Returns the selected row numbers in ascending order, whatever order they were clicked in:
// picking row 4 and then row 1 gives 1, 4. The selection model reports a row here when it is
// selected across its columns, so the views passed in use SelectRows.
QList<int> selectedRows(const QAbstractItemView *view)
{
    QList<int> rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

TRVKnockingViewController::TRVKnockingViewController(QWidget *parent) : QWidget(parent)
{
    // Kept as a replaceable function; clickGenerateConnectionScript calls it each time its sheet
    // opens, and accepts an empty one.
    interfaceAddresses = localInterfaceAddresses;
    clientTables = new TRVClientTables(this);

    popup_add = new MenuComboBox(this);
    popup_add->setItemDelegate(new ServiceItemDelegate(popup_add));
    // The single entry is the title shown while the menu is closed. It stays at index 0 when
    // menuWillOpen fills in the services, which is why service indexes are shifted by one.
    popup_add->setEntries({MenuEntry{MenuEntry::Kind::item, tr("Add Hidden Service"), {}, {}, {}, {}}});
    connect(popup_add, &MenuComboBox::aboutToShowPopup, this, [this] { menuWillOpen(); });
    connect(popup_add, &QComboBox::activated, this, [this](int index) { clickAddHiddenService(index); });
    btn_deleteService = new QPushButton(tr("Remove"), this);
    connect(btn_deleteService, &QPushButton::clicked, this, [this] { clickDeleteHiddenService(); });

    servicesArrayController = new QStandardItemModel(0, 2, this);
    servicesArrayController->setHorizontalHeaderLabels({tr("Hidden Service"), tr("Description")});
    tableview_services = new TRVTableView(this);
    tableview_services->setModel(servicesArrayController);
    tableview_services->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableview_services->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableview_services->verticalHeader()->hide();
    tableview_services->horizontalHeader()->setStretchLastSection(true);
    tableview_services->setColumnWidth(0, 140);

    log_authorized = new QCheckBox(tr("Log authorized clients"), this);
    log_banned = new QCheckBox(tr("Log banned clients"), this);
    log_unauthorized = new QCheckBox(tr("Log unauthorized connections to hidden services"), this);
    // clicked, unlike toggled, is not emitted by setChecked(), so loading the saved states in
    // viewDidLoad does not write them back.
    connect(log_authorized, &QCheckBox::clicked, this, [this] { set_logauthorized(); });
    connect(log_banned, &QCheckBox::clicked, this, [this] { set_logbanned(); });
    connect(log_unauthorized, &QCheckBox::clicked, this, [this] { set_logunauthorized(); });

    btn_accessCode = new QPushButton(tr("Set Access Code..."), this);
    btn_key = new QPushButton(tr("Show Knocker Key..."), this);
    btn_script = new QPushButton(tr("Connection Script..."), this);
    btn_authorizations = new QPushButton(tr("PF Authorizations..."), this);
    connect(btn_accessCode, &QPushButton::clicked, this, [this] { clickSetAccessCode(); });
    connect(btn_key, &QPushButton::clicked, this, [this] { displayKnockCode(); });
    connect(btn_script, &QPushButton::clicked, this, [this] { clickGenerateConnectionScript(); });
    connect(btn_authorizations, &QPushButton::clicked, this, [this] { clickPortKnocking(); });

    // Both forms must exist before a sheet can be opened, since the sheet handlers write into
    // their fields.
    view_code = buildCodeView();
    view_address = buildAddressView();

    // Laid out to fit the rules area of the container editor in a window of
    // its start size: the services and the client lists side by side, the
    // switches and the buttons in rows under them.
    auto *servicesBar = new QHBoxLayout;
    servicesBar->addWidget(boldLabel(tr("Hidden Services"), this));
    servicesBar->addStretch();
    servicesBar->addWidget(popup_add);
    servicesBar->addWidget(btn_deleteService);

    auto *clients = new QVBoxLayout;
    clients->addWidget(clientTable(tr("Authorized Clients"), clientTables->authorized, &tableview_authorized,
                                   &btn_updateAuthorized, &btn_deleteAuthorized),
                       1);
    clients->addWidget(clientTable(tr("Banned Clients"), clientTables->blocked, &tableview_blocked, &btn_updateBlocked,
                                   &btn_deleteBlocked),
                       1);
    // These connections have to follow the two clientTable calls, which set the button pointers.
    connect(btn_updateAuthorized, &QPushButton::clicked, this, [this] { clickUpdateAuthorized(); });
    connect(btn_deleteAuthorized, &QPushButton::clicked, this, [this] { clickDeleteAuthorized(); });
    connect(btn_updateBlocked, &QPushButton::clicked, this, [this] { clickUpdateBlocked(); });
    connect(btn_deleteBlocked, &QPushButton::clicked, this, [this] { clickDeleteBlocked(); });
    tableview_services->setMinimumWidth(200);
    auto *lists = new QHBoxLayout;
    lists->addWidget(tableview_services, 3);
    lists->addLayout(clients, 2);

    auto *switches = new QGridLayout;
    switches->addWidget(log_authorized, 0, 0);
    switches->addWidget(log_banned, 0, 1);
    switches->addWidget(log_unauthorized, 1, 0, 1, 2);
    // The empty third column takes the spare width, which keeps the checkboxes together on the
    // left.
    switches->setColumnStretch(2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btn_accessCode);
    buttons->addWidget(btn_key);
    buttons->addWidget(btn_script);
    buttons->addStretch();
    buttons->addWidget(btn_authorizations);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(servicesBar);
    layout->addLayout(lists, 1);
    layout->addLayout(switches);
    layout->addLayout(buttons);
    // Runs last because it reads into the checkboxes and the services model created above.
    viewDidLoad();
}

// makeSheet hands the sheets window() as their parent, not this pane, so deleting the pane alone
// would leave an open sheet behind. Deleting a null pointer does nothing, so sheets that are not
// open need no check.
TRVKnockingViewController::~TRVKnockingViewController()
{
    // Open sheets (and the accessories in them) go with the pane.
    for (AlertDialog *sheet : {m_codeSheet.data(), m_keySheet.data(), m_scriptSheet.data()})
        delete sheet;
}

// Creates the access code form: three port fields, the table of steps, and the controls that add
// or remove a step. It stays hidden under the pane until clickSetAccessCode lends it to a sheet.
QWidget *TRVKnockingViewController::buildCodeView()
{
    auto *view = new QWidget(this);
    view->hide();
    auto *ports = new QGridLayout;
    // Addresses of the members, so that the loop can both create the fields and store them under
    // their own names.
    QLineEdit **fields[] = {&field_portA, &field_portB, &field_portC};
    const char *names[] = {"Port A:", "Port B:", "Port C:"};
    for (int i = 0; i < 3; ++i) {
        auto *field = new QLineEdit(view);
        field->setValidator(new TRVTCPPortsNumberFormatter(field));
        field->setMaximumWidth(90);
        connect(field, &QLineEdit::textChanged, this, [this, field] { controlTextDidChange(field); });
        *fields[i] = field;
        // Label and field take neighbouring columns of one row: for port C, i is 2, so the label
        // goes to column 4 and the field to column 5.
        ports->addWidget(new QLabel(tr(names[i]), view), 0, 2 * i);
        ports->addWidget(field, 0, 2 * i + 1);
    }
    tasksArrayController = new QStandardItemModel(0, 1, this);
    tasksArrayController->setHorizontalHeaderLabels({tr("Knock Sequence")});
    tableview_seq = new QTableView(view);
    setUpTableKeyboard(tableview_seq);
    tableview_seq->setModel(tasksArrayController);
    tableview_seq->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableview_seq->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableview_seq->verticalHeader()->hide();
    tableview_seq->horizontalHeader()->setStretchLastSection(true);
    tableview_seq->setMinimumHeight(140);
    popup_port = new QComboBox(view);
    popup_port->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    stepper = new QSpinBox(view);
    // One digit per step: the key and the script read the count from it.
    stepper->setRange(1, 9);
    // Connected after setRange on purpose: raising the minimum to 1 moves a new spin box from 0 to
    // 1 and emits valueChanged. An earlier connection would run setKnocktimes before label_times
    // has been created.
    connect(stepper, &QSpinBox::valueChanged, this, [this] { clickStepper(); });
    label_times = new QLabel(view);
    btn_addTask = new QPushButton(tr("Add"), view);
    btn_deleteTask = new QPushButton(tr("Remove"), view);
    connect(btn_addTask, &QPushButton::clicked, this, [this] { clickAddNewTask(); });
    connect(btn_deleteTask, &QPushButton::clicked, this, [this] { clickDeleteTask(); });
    auto *step = new QHBoxLayout;
    step->addWidget(new QLabel(tr("Knock port"), view));
    step->addWidget(popup_port);
    step->addWidget(stepper);
    step->addWidget(label_times);
    step->addStretch();
    step->addWidget(btn_addTask);
    step->addWidget(btn_deleteTask);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addLayout(ports);
    layout->addWidget(tableview_seq, 1);
    layout->addLayout(step);
    return view;
}

QWidget *TRVKnockingViewController::buildAddressView()
{
    auto *view = new QWidget(this);
    view->hide();
    field_address = new QLineEdit(view);
    field_address->setPlaceholderText(tr("IP address or host name"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(field_address);
    return view;
}

// Makes one titled client list with its buttons and returns the box for the layout. The list view
// and the buttons come back through the pointer arguments, which must not be null. The button
// indexes follow the order of the titles passed: 0 is Update, 1 is Delete.
QWidget *TRVKnockingViewController::clientTable(const QString &title, TRVAddressTable *table, QListView **view,
                                                QPushButton **update, QPushButton **remove)
{
    const AddressListBox made =
        makeAddressListBox(title, table->controller, table->selection, {tr("Update"), tr("Delete")}, this);
    *view = made.view;
    *update = made.buttons[0];
    *remove = made.buttons[1];
    return made.box;
}

void TRVKnockingViewController::viewDidLoad()
{
    log_authorized->setChecked(portKnockingLogAuthorized());
    log_banned->setChecked(portKnockingLogBlocked());
    log_unauthorized->setChecked(portKnockingLogHidden());
    // The rows are the configuration's hidden services from the start, so a
    // removal takes exactly the selected ones.
    reloadServices();
    // The tip points at the editor's policy pop-up when that exists, and at the pane itself
    // otherwise.
    QWidget *anchor = this;
    if (auto controls = editorControlsPane().get())
        if (QWidget *popup = controls->policyPopup())
            anchor = popup;
    // The same key selects the tip's text and is passed along to showTip.
    const QString key = QStringLiteral("DoNotDisplayTipForNewHiddenService");
    TipService::showTip(anchor, TipEdge::minY, TipService::tipText(key), key);
}

// Rebuilds the menu each time it is about to open, so that names, images and enabled states are
// current. m_menuServices is filled in step with the entries and is what clickAddHiddenService
// uses to turn a menu index back into a service.
void TRVKnockingViewController::menuWillOpen()
{
    const QList<TRVKnocking::ServiceChoice> choices = TRVKnocking::addMenuChoices();
    QList<MenuEntry> entries{MenuEntry{MenuEntry::Kind::item, tr("Add Hidden Service"), {}, {}, {}, {}}};
    m_menuServices.clear();
    for (const auto &choice : choices) {
        entries.append(MenuEntry{MenuEntry::Kind::item, choice.name, choice.ports, {}, {}, choice.image});
        m_menuServices.append(choice.service);
    }
    popup_add->setEntries(entries);
    // The title remains the current item of the closed box but is not offered as a choice in the
    // list.
    popup_add->setItemHidden(0, true);
    auto *items = qobject_cast<QStandardItemModel *>(popup_add->model());
    QFont font = popup_add->font();
    font.setPointSize(14);
    for (int i = 0; i < choices.size(); ++i) {
        // Row 0 is the title, so choice i sits in row i + 1.
        QStandardItem *item = items->item(i + 1);
        item->setEnabled(choices[i].enabled);
        item->setFont(font);
    }
}

void TRVKnockingViewController::clickAddHiddenService(int index)
{
    // Index 2 in the menu is service 1 in m_menuServices. The title would give -1, for which
    // value() returns a null pointer, and the check below then adds nothing.
    const TRVService::Ptr service = m_menuServices.value(index - 1);
    // Puts the title back on the closed box, whether or not the service gets added. This does not
    // call the handler again, because activated is emitted for user choices and not for
    // setCurrentIndex().
    popup_add->setCurrentIndex(0);
    if (service && TRVKnocking::addHiddenService(service))
        reloadServices();
}

void TRVKnockingViewController::clickDeleteHiddenService()
{
    // The containers are collected before anything is removed, because reloadServices replaces the
    // list that the row numbers refer to.
    QList<TRVInboundContainer::Ptr> selected;
    for (int row : selectedRows(tableview_services))
        selected.append(services.value(row));
    if (selected.isEmpty())
        return;
    TRVKnocking::removeHiddenServices(selected);
    reloadServices();
}

// Reads the hidden containers again and rebuilds the rows in the same order, so row n shows
// services[n]; clickDeleteHiddenService depends on this. Any path that changes the hidden services
// has to call it, or the rows and the list go stale.
void TRVKnockingViewController::reloadServices()
{
    services = allHiddenContainers().list();
    // Removing the rows keeps the column headers, which clear() would drop as well.
    servicesArrayController->removeRows(0, servicesArrayController->rowCount());
    for (const auto &container : std::as_const(services)) {
        auto *name = new QStandardItem(ImageCatalog::icon(container->image), container->name);
        auto *descr = new QStandardItem(container->descr);
        servicesArrayController->appendRow({name, descr});
    }
}

// clicked arrives after the box has changed state, so isChecked() is already the new value. The
// same holds for the two handlers that follow.
void TRVKnockingViewController::set_logauthorized()
{
    TRVKnocking::setLogAuthorized(log_authorized->isChecked());
}

void TRVKnockingViewController::set_logbanned()
{
    TRVKnocking::setLogBlocked(log_banned->isChecked());
}

void TRVKnockingViewController::set_logunauthorized()
{
    TRVKnocking::setLogHidden(log_unauthorized->isChecked());
}

// isVisible() also requires the parents to be shown, so a pane inside a hidden page counts as not
// in a window. The sheet handlers use this to do nothing in that state.
bool TRVKnockingViewController::inWindow() const
{
    return isVisible();
}

// Prepares a sheet that blocks its own window but not the rest of the application. The caller sets
// the texts, connects finished, stores the pointer and opens it; the caller's end handler must
// also take the accessory back.
AlertDialog *TRVKnockingViewController::makeSheet(QWidget *accessory)
{
    auto *sheet = new AlertDialog(window());
    sheet->setWindowModality(Qt::WindowModal);
    if (accessory) {
        sheet->setAccessoryView(accessory);
        // The forms were hidden explicitly when built, and Qt does not show such a child along
        // with its parent.
        accessory->show();
    }
    return sheet;
}

// Fills the form from the current settings and opens it as a sheet. The stored pointer prevents a
// second sheet, which would take the one shared form away from the first.
void TRVKnockingViewController::clickSetAccessCode()
{
    if (!inWindow() || m_codeSheet)
        return;
    QLineEdit *fields[] = {field_portA, field_portB, field_portC};
    for (int i = 0; i < 3; ++i) {
        // Without the blocker, setText would emit textChanged and controlTextDidChange would store
        // the port that was just read.
        const QSignalBlocker quiet(fields[i]);
        fields[i]->setText(TRVKnocking::knockPort(i));
    }
    reloadTasks();
    // The repeat count for a new step starts at 2 on each opening, whatever was chosen the last
    // time.
    setKnocktimes(2);
    AlertDialog *sheet = makeSheet(view_code);
    sheet->setIconName(QStringLiteral("ghostTemplate"));
    sheet->setMessageText(QStringLiteral("Set port knocking access code"));
    sheet->setInformativeText(QStringLiteral("Define the port knocking sequence needed to access hidden services."));
    sheet->setMinimumWidth(520);
    sheet->setMaximumWidth(640);
    connect(sheet, &QDialog::finished, this, [this] { accessCodeSheetEnded(); });
    m_codeSheet = sheet;
    sheet->open();
}

void TRVKnockingViewController::accessCodeSheetEnded()
{
    AlertDialog *sheet = m_codeSheet;
    m_codeSheet = nullptr;
    // The form goes back to the pane before the sheet is deleted; as a child of the sheet it would
    // be destroyed with it, and the next opening would use dangling pointers.
    view_code->hide();
    view_code->setParent(this);
    if (sheet)
        sheet->deleteLater();
    // Edits were already passed on while the sheet was open. This call reports the end of editing,
    // and a non-empty result is the warning to show.
    const QString warning = TRVKnocking::accessCodeSheetClosed();
    if (!warning.isEmpty()) {
        TRVAlert alert;
        alert.message = warning;
        alert.critical = true;
        alert.sheet = true;
        showAlert(alert);
    }
}

// Passes each edit on immediately, without waiting for the sheet to close. Fields A, B and C
// become 0, 1 and 2, the same numbers clickSetAccessCode uses to read the ports; any other field
// becomes -1.
void TRVKnockingViewController::controlTextDidChange(QLineEdit *field)
{
    const int index = field == field_portA ? 0 : field == field_portB ? 1 : field == field_portC ? 2 : -1;
    TRVKnocking::setKnockPort(index, field->text());
}

void TRVKnockingViewController::clickStepper()
{
    setKnocktimes(stepper->value());
}

// Keeps knocktimes, the spin box and the label on one count. Callers must stay within 1 to 9:
// given 12, the spin box would stop at 9 while the label and knocktimes took 12. When the call
// comes from the spin box itself the values already match, and the blocker keeps the other case
// from calling back through clickStepper.
void TRVKnockingViewController::setKnocktimes(int count)
{
    knocktimes = count;
    if (stepper->value() != count) {
        const QSignalBlocker quiet(stepper);
        stepper->setValue(count);
    }
    label_times->setText(TRVKnocking::timesLabel(count));
}

void TRVKnockingViewController::clickAddNewTask()
{
    TRVKnocking::addStep(popup_port->currentText(), stepper->value());
    reloadTasks();
}

// Row numbers are step positions, since reloadTasks adds one row per task in order. They go over
// in a single call, ascending, and all refer to the sequence as it was before the removal.
void TRVKnockingViewController::clickDeleteTask()
{
    const QList<int> rows = selectedRows(tableview_seq);
    if (rows.isEmpty())
        return;
    TRVKnocking::removeSteps(rows);
    reloadTasks();
}

void TRVKnockingViewController::reloadTasks()
{
    tasks = TRVKnocking::tasks();
    tasksArrayController->removeRows(0, tasksArrayController->rowCount());
    for (const TRVPKTask &task : std::as_const(tasks))
        tasksArrayController->appendRow(new QStandardItem(task.label));
}

// Shows the knocker key with a button to copy it. knockerKeyText returns the text to display and
// puts the bare key into its argument, so the explanation is never what gets copied.
void TRVKnockingViewController::displayKnockCode()
{
    if (!inWindow() || m_keySheet)
        return;
    QString key;
    const QString text = TRVKnocking::knockerKeyText(&key);
    AlertDialog *sheet = makeSheet(nullptr);
    sheet->setIconName(QStringLiteral("tarvo"));
    sheet->setMessageText(QStringLiteral("Tarvo Knocker Key"));
    sheet->setInformativeText(text);
    sheet->informativeLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sheet->setButtons({QStringLiteral("OK"), QStringLiteral("Copy Key To Clipboard")});
    // Without a key there is nothing to copy.
    sheet->buttons().at(1)->setEnabled(!key.isEmpty());
    // The key is captured by value because this function has returned long before the sheet ends.
    // Button 1 is the copy button, by the order given to setButtons.
    connect(sheet, &QDialog::finished, this, [this, sheet, key] {
        if (sheet->clickedButton() == 1 && !key.isEmpty())
            copyToClipboard(key);
        m_keySheet = nullptr;
        sheet->deleteLater();
    });
    m_keySheet = sheet;
    sheet->open();
}

void TRVKnockingViewController::clickGenerateConnectionScript()
{
    if (!inWindow() || m_scriptSheet)
        return;
    // The address typed last time is passed in along with the machine's own addresses, and
    // presetAddress decides what the field starts with.
    field_address->setText(TRVKnocking::presetAddress(interfaceAddresses ? interfaceAddresses() : QStringList(),
                                                      field_address->text()));
    AlertDialog *sheet = makeSheet(view_address);
    sheet->setMessageText(QStringLiteral("Generate unlocking shell script "));
    sheet->setInformativeText(QStringLiteral("Run this shell script on a remote computer's shell terminal to unlock "
                                             "access to hidden network services on this Mac.\n\n\nPlease type the IP "
                                             "address used by remote hosts to connect to this Mac:"));
    sheet->setButtons({QStringLiteral("Save Script..."), QStringLiteral("Show Script"),
                       QStringLiteral("Copy Script To Clipboard"), QStringLiteral("Cancel")});
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // The button is read and the form taken back before scriptSheetEnded runs, because that
        // may open an alert or a file panel and still reads field_address.
        const int button = sheet->clickedButton();
        m_scriptSheet = nullptr;
        view_address->hide();
        view_address->setParent(this);
        sheet->deleteLater();
        scriptSheetEnded(button);
    });
    m_scriptSheet = sheet;
    sheet->open();
}

// Acts on the button's position in the sheet: 0 saves the script, 1 shows it, 2 copies it. Cancel
// is 3 and ends here, as does a negative value. The address is checked before the script is made,
// so a rejected one produces an alert and no output.
void TRVKnockingViewController::scriptSheetEnded(int button)
{
    if (button < 0 || button > 2)
        return;
    const QString address = field_address->text();
    if (const QString problem = TRVKnocking::scriptAddressProblem(address); !problem.isEmpty()) {
        TRVAlert alert;
        alert.message = problem;
        alert.critical = true;
        alert.sheet = true;
        showAlert(alert);
        return;
    }
    const QString script = makeConnectionScript(portKnockingAccessCode(), address);
    if (button == 0) {
        TRVFilePanel panel;
        panel.title = QStringLiteral("Save Connection Script");
        panel.save = true;
        // No path means the panel gave no file, and nothing is written. With a path, existing
        // contents of that file are replaced.
        if (const auto path = runFilePanel(panel)) {
            QFile file(*path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(script.toUtf8());
        }
    } else if (button == 1) {
        TRVAlert alert;
        alert.message = QStringLiteral("Run this shell script on remote hosts to connect to hidden ports on this Mac");
        alert.informativeText = script;
        showAlert(alert);
    } else {
        copyToClipboard(script);
    }
}

// This handler and the next three only forward to clientTables, which was given to the list views
// when they were built and also knows their selection.
void TRVKnockingViewController::clickUpdateAuthorized()
{
    clientTables->refreshAuthorizedTable();
}

void TRVKnockingViewController::clickUpdateBlocked()
{
    clientTables->refreshBlockedTable();
}

void TRVKnockingViewController::clickDeleteAuthorized()
{
    clientTables->deleteSelectedAuthorized();
}

void TRVKnockingViewController::clickDeleteBlocked()
{
    clientTables->deleteSelectedBlocked();
}

// Moves the main window to the authorizations entry of the sidebar. It does nothing if there is no
// main window of the expected type or the entry is not found.
void TRVKnockingViewController::clickPortKnocking()
{
    const auto main = mainWindow().as<TRVMainWindowController>();
    if (!main)
        return;
    const QModelIndex node = main->sidebarIndex(QStringLiteral("RUNTIME"), SectionType::authorizations);
    // The parent is needed too, because the selection is made by group row and row within the
    // group: entry 2 of group 1 becomes selectSidebarNode(1, 2).
    if (!node.isValid() || !node.parent().isValid())
        return;
    main->selectSidebarNode(node.parent().row(), node.row());
}
