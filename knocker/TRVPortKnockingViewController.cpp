/*
 * Builds the knocking view and carries its edits into KnockingModel, then starts runs and reports
 * their end. An edit passes through controlTextDidChange() to the model, and applyKnockRule() then
 * decides about the button from the current host, ports, steps and running flag. A press copies
 * the settings into a KnockPlan and leaves the work to a KnockRunner, whose callbacks come from
 * other threads and are passed to the main queue before they touch a widget. finishRun() clears
 * the running flag, which lets the next press through.
 */
#include "knocker/TRVPortKnockingViewController.h"

#include "knocker/TRVPKTaskTableModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "ui/common/DefaultButton.h"
#include "ui/common/ImageCatalog.h"
#include "ui/common/TRVTCPPortsNumberFormatter.h"
#include "ui/common/TableKeyboard.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

TRVPortKnockingViewController::TRVPortKnockingViewController(QWidget *parent)
    : QWidget(parent), m_runnerFactory(&KnockRunner::system)
{
    label_ip = new QLineEdit(this);
    label_ip->setPlaceholderText(QStringLiteral("IPv4 address, such as 192.0.2.10"));
    image_ip_error = new QLabel(this);
    image_ip_error->setPixmap(ImageCatalog::pixmap(QStringLiteral("NSCaution"), 16));
    image_ip_error->setToolTip(QStringLiteral("Type the remote server's numeric IPv4 address."));
    image_ip_error->hide();
    field_key = new QLineEdit(this);
    field_key->setPlaceholderText(QStringLiteral("Paste the access code the remote server's configurator shows"));

    field_portA = new QLineEdit(this);
    field_portB = new QLineEdit(this);
    field_portC = new QLineEdit(this);
    for (QLineEdit *field : {field_portA, field_portB, field_portC}) {
        // The field is the validator's parent and deletes it along with itself.
        field->setValidator(new TRVTCPPortsNumberFormatter(field));
        field->setMaximumWidth(80);
    }

    m_tasks = new TRVPKTaskTableModel(this);
    tableview_seq = new QTableView(this);
    setUpTableKeyboard(tableview_seq);
    tableview_seq->setModel(m_tasks);
    tableview_seq->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableview_seq->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableview_seq->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableview_seq->horizontalHeader()->setStretchLastSection(true);
    tableview_seq->verticalHeader()->setDefaultSectionSize(22);
    tableview_seq->setColumnWidth(0, 60);

    popup_port = new QComboBox(this);
    // These letters are written into the steps as they stand, and KnockPlan matches them: a letter
    // other than B or C would knock the first port.
    popup_port->addItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    stepper = new QSpinBox(this);
    // A step holds its count in one digit.
    stepper->setRange(1, 9);
    label_times = new QLabel(this);
    btn_add = new QPushButton(QStringLiteral("Add Step"), this);
    btn_delete = new QPushButton(QStringLiteral("Delete"), this);

    progr = new QProgressBar(this);
    progr->setTextVisible(false);
    progr->hide();
    btn_knock = new QPushButton(QStringLiteral("Knock"), this);
    setDefaultButton(btn_knock);
    // There is neither a host nor a sequence yet, so the rule could not hold.
    btn_knock->setEnabled(false);

    // Layout.
    auto *hostRow = new QHBoxLayout;
    hostRow->addWidget(label_ip, 1);
    hostRow->addWidget(image_ip_error);
    auto *top = new QFormLayout;
    top->addRow(QStringLiteral("Remote server:"), hostRow);
    top->addRow(QStringLiteral("Access code:"), field_key);

    auto *portsRow = new QHBoxLayout;
    // Both arrays follow the order of the model's port list, A first, so each label stands by the
    // port its letter knocks.
    const QString letters[] = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    QLineEdit *fields[] = {field_portA, field_portB, field_portC};
    for (int i = 0; i < 3; ++i) {
        portsRow->addWidget(new QLabel(QStringLiteral("Port %1:").arg(letters[i]), this));
        portsRow->addWidget(fields[i]);
        portsRow->addSpacing(8);
    }
    portsRow->addStretch(1);

    auto *addRow = new QHBoxLayout;
    addRow->addWidget(new QLabel(QStringLiteral("Knock port"), this));
    addRow->addWidget(popup_port);
    addRow->addWidget(stepper);
    addRow->addWidget(label_times);
    addRow->addStretch(1);
    addRow->addWidget(btn_add);
    addRow->addWidget(btn_delete);

    auto *sequence = new QGroupBox(QStringLiteral("Knock ports and sequence"), this);
    auto *sequenceLayout = new QVBoxLayout(sequence);
    sequenceLayout->addLayout(portsRow);
    sequenceLayout->addWidget(tableview_seq, 1);
    sequenceLayout->addLayout(addRow);

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(progr, 1);
    bottom->addStretch(0);
    bottom->addWidget(btn_knock);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(sequence, 1);
    layout->addLayout(bottom);

    // Behaviour.
    for (QLineEdit *field : {label_ip, field_key, field_portA, field_portB, field_portC})
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    // Return reads the key again, which brings its ports and steps back after changes made by
    // hand.
    connect(field_key, &QLineEdit::returnPressed, this, &TRVPortKnockingViewController::setkey);
    connect(btn_add, &QPushButton::clicked, this, &TRVPortKnockingViewController::clickAddNewTask);
    connect(btn_delete, &QPushButton::clicked, this, &TRVPortKnockingViewController::clickDeleteTask);
    connect(stepper, &QSpinBox::valueChanged, this, &TRVPortKnockingViewController::clickStepper);
    connect(btn_knock, &QPushButton::clicked, this, &TRVPortKnockingViewController::clickKnock);

    // Comes after the connections. Moving the stepper from 1 to 2 reports back through
    // clickStepper(), where the values already agree.
    setKnocktimes(2);
}

void TRVPortKnockingViewController::setKnocktimes(int times)
{
    m_knocktimes = times;
    // Setting the value calls this method again through clickStepper(); the comparison ends that
    // round trip.
    if (stepper->value() != times)
        stepper->setValue(times);
    label_times->setText(QStringLiteral("for %1 times").arg(times));
}

void TRVPortKnockingViewController::clickStepper()
{
    setKnocktimes(stepper->value());
}

void TRVPortKnockingViewController::clickAddNewTask()
{
    // The same step may be added repeatedly; the sequence keeps duplicates and their order.
    m_model.addTask(popup_port->currentText(), stepper->value());
    reloadTasks();
}

void TRVPortKnockingViewController::clickDeleteTask()
{
    QList<int> rows;
    // Yields one index per selected row, not one per cell. The order does not matter, as the model
    // sorts the rows itself.
    for (const QModelIndex &index : tableview_seq->selectionModel()->selectedRows())
        rows << index.row();
    m_model.deleteTasks(rows);
    reloadTasks();
}

void TRVPortKnockingViewController::setkey()
{
    parseAccessCode(field_key->text());
}

void TRVPortKnockingViewController::parseAccessCode(const QString &text)
{
    // This runs at each edit of the key field, so half-typed keys are normal and leave the ports
    // and steps alone without a message.
    if (!m_model.parseAccessCode(text))
        return;
    showPorts();
    reloadTasks();
}

void TRVPortKnockingViewController::showPorts()
{
    // setText() does not emit textEdited, so filling the fields does not come back through
    // controlTextDidChange(). The model holds these ports already.
    const QStringList ports = m_model.ports();
    field_portA->setText(ports.value(0));
    field_portB->setText(ports.value(1));
    field_portC->setText(ports.value(2));
}

void TRVPortKnockingViewController::reloadTasks()
{
    // The model must have its new rows before this call. The rule follows because a change in the
    // sequence can allow or forbid knocking.
    m_tasks->setTasks(m_model.tasks());
    applyKnockRule();
}

void TRVPortKnockingViewController::controlTextDidChange(QLineEdit *field)
{
    if (field == field_portA)
        m_model.setPort(0, field->text());
    else if (field == field_portB)
        m_model.setPort(1, field->text());
    else if (field == field_portC)
        m_model.setPort(2, field->text());
    else if (field == label_ip)
        image_ip_error->setVisible(!KnockingModel::isIPv4Literal(field->text()));
    else if (field == field_key)
        parseAccessCode(field->text());
    // A port or host edit has not applied the rule yet; a key that was read has done so in
    // reloadTasks().
    applyKnockRule();
}

void TRVPortKnockingViewController::applyKnockRule()
{
    btn_knock->setEnabled(KnockingModel::knockEnabled(label_ip->text(), m_model.ports(), m_model.sequence(), m_running));
}

void TRVPortKnockingViewController::clickKnock()
{
    btn_knock->setEnabled(false);
    const QString host = label_ip->text();
    // The rule is asked again with the very host text the plan will get, so a press does not rely
    // on the button's state. If it fails, the button is set by the rule and no run starts.
    if (!KnockingModel::knockEnabled(host, m_model.ports(), m_model.sequence(), m_running)) {
        applyKnockRule();
        return;
    }
    KnockPlan plan(m_model.sequence(), m_model.ports(), host);
    // Set before the run starts: edits made meanwhile apply the rule again, and this flag is what
    // keeps the button disabled.
    m_running = true;
    // One unit per step, since the runner reports progress once for each, skipped or not. Four
    // steps give a range of 0 to 4.
    progr->setRange(0, static_cast<int>(plan.size()));
    progr->setValue(0);
    progr->show();

    // The view may be destroyed while a run is under way; the guarded pointer then turns null and
    // the late callbacks do nothing.
    const QPointer<TRVPortKnockingViewController> self(this);
    // Progress is called on the runner's thread. The pointer is tested inside the main queue's
    // block, on the thread where widgets live, so the view cannot vanish between test and use.
    const KnockRunner runner = m_runnerFactory([self] {
        DispatchQueue::main().async([self] {
            if (self)
                self->progr->setValue(self->progr->value() + 1);
        });
    });
    runner.start(std::move(plan), [self](const KnockOutcome &outcome) {
        // The outcome is captured by value, because the reference need not outlive the callback.
        DispatchQueue::main().async([self, outcome] {
            if (self)
                self->finishRun(outcome);
        });
    });
}

void TRVPortKnockingViewController::finishRun(const KnockOutcome &outcome)
{
    // Cleared before the rule is applied, which would otherwise still see a run and leave the
    // button disabled.
    m_running = false;
    applyKnockRule();
    TRVAlert alert = outcome.alert();
    showAlert(alert);
    // The full bar stays visible behind the alert and goes once showAlert() returns.
    progr->hide();
    emit knockFinished();
}
