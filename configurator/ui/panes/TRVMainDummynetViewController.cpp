/*
 * Edits the bandwidth pipes and their queues: a two-level outline on the left and, for a single
 * selected object, its controls on the right. buildOutline() creates the rows from allPipes() and
 * records in m_objects which object each name item stands for; the other methods get from a row to
 * its object, or back, through that map. A selection change loads the controls through
 * showSelection(), and a control's change writes straight into the object and then updates its
 * row. m_loading tells the two directions apart, so loading a value does not write it back. Adding
 * or removing objects rebuilds the whole outline.
 */
#include "TRVMainDummynetViewController.h"

#include "configurator/engine/panes/TRVDummynetEditor.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/state/FirewallModel.h"
#include "ui/common/ImageCatalog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QToolButton *helpButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(QStringLiteral("?"));
    button->setAutoRaise(true);
    return button;
}

// setRange() also lifts the starting value 0 to the lower bound, so a slider from 1 begins at 1.
// That happens before the constructor connects any slider and so reaches no pipe.
QSlider *slider(QWidget *parent, int low, int high)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setRange(low, high);
    return s;
}

// The minimum width keeps the slider beside it from changing its length as the text grows, say
// from one digit to three, as long as the text fits.
QLabel *counter(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setMinimumWidth(56);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Adding the widgets to the layout makes the row their parent. The slider takes the spare width;
// without a help button the row ends at the counter.
QWidget *sliderRow(QWidget *parent, QSlider *s, QLabel *c, QToolButton *help = nullptr)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(s, 1);
    layout->addWidget(c);
    if (help)
        layout->addWidget(help);
    return row;
}

} // namespace

// There is no intermediate state: a keystroke that would make the text invalid is refused at once.
// So whatever stands in the field is acceptable, and the line edit emits editingFinished for it,
// on which speedEditingFinished() relies.
QValidator::State TRVBandWidthFormatter::validate(QString &input, int &) const
{
    return TRVDummynetEditor::isSpeedFieldText(input) ? Acceptable : Invalid;
}

TRVMainDummynetViewController::TRVMainDummynetViewController(QWidget *parent) : QWidget(parent)
{
    auto *title = new QLabel(tr("Bandwidth"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    btn_Add = new QToolButton(this);
    btn_Add->setText(QStringLiteral("+"));
    btn_Add->setToolTip(tr("Add Pipe"));
    btn_AddQueue = new QToolButton(this);
    btn_AddQueue->setText(tr("+ Queue"));
    btn_AddQueue->setToolTip(tr("Add a queue to the selected pipe"));
    btn_Remove = new QToolButton(this);
    btn_Remove->setText(QStringLiteral("\u2212"));
    btn_Remove->setToolTip(tr("Remove the selected pipes and queues"));
    btn_help = helpButton(this);
    auto *bar = new QHBoxLayout;
    bar->addWidget(title);
    bar->addStretch();
    bar->addWidget(btn_help);

    pipesTreeController = new QStandardItemModel(this);
    pipesTreeController->setHorizontalHeaderLabels({tr("Name"), tr("Bandwidth / Weight")});
    outlineView = new QTreeView(this);
    outlineView->setModel(pipesTreeController);
    outlineView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outlineView->setSelectionBehavior(QAbstractItemView::SelectRows);
    outlineView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineView->header()->resizeSection(0, 200);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(btn_Add);
    listButtons->addWidget(btn_AddQueue);
    listButtons->addWidget(btn_Remove);
    listButtons->addStretch();

    controls = new QWidget(this);
    label_name = new QLabel(controls);
    label_name->setFont(bold);
    tabview = new QStackedWidget(controls);

    auto *pipePage = new QWidget(tabview);
    field_speed = new QLineEdit(pipePage);
    field_speed->setValidator(new TRVBandWidthFormatter(field_speed));
    field_speed->setMaximumWidth(80);
    popup_unit = new QComboBox(pipePage);
    popup_unit->addItems({QStringLiteral("Mbit/s"), QStringLiteral("Kbit/s")});
    btn_helpPipe = helpButton(pipePage);
    auto *speedRow = new QWidget(pipePage);
    auto *speedLayout = new QHBoxLayout(speedRow);
    speedLayout->setContentsMargins(0, 0, 0, 0);
    speedLayout->addWidget(field_speed);
    speedLayout->addWidget(popup_unit);
    speedLayout->addStretch();
    speedLayout->addWidget(btn_helpPipe);
    slider_slots = slider(pipePage, 1, TRVPipe::kMaxSlots);
    counter_slots = counter(pipePage);
    btn_helpSlots = helpButton(pipePage);
    slider_delay = slider(pipePage, 0, TRVPipe::kMaxDelay);
    counter_delay = counter(pipePage);
    btn_helpDelay = helpButton(pipePage);
    slider_loss = slider(pipePage, 0, TRVPipe::kMaxLossRate);
    counter_loss = counter(pipePage);
    btn_helpLoss = helpButton(pipePage);
    auto *pipeForm = new QFormLayout(pipePage);
    pipeForm->addRow(tr("Bandwidth:"), speedRow);
    pipeForm->addRow(tr("Queue slots:"), sliderRow(pipePage, slider_slots, counter_slots, btn_helpSlots));
    pipeForm->addRow(tr("Delay:"), sliderRow(pipePage, slider_delay, counter_delay, btn_helpDelay));
    pipeForm->addRow(tr("Packet loss:"), sliderRow(pipePage, slider_loss, counter_loss, btn_helpLoss));

    auto *queuePage = new QWidget(tabview);
    slider_queueWeight = slider(queuePage, 1, TRVPipe::kMaxWeight);
    counter_queueWeight = counter(queuePage);
    slider_queueSlots = slider(queuePage, 1, TRVPipe::kMaxSlots);
    counter_queueSlots = counter(queuePage);
    slider_queueLoss = slider(queuePage, 0, TRVPipe::kMaxLossRate);
    counter_queueLoss = counter(queuePage);
    auto *queueForm = new QFormLayout(queuePage);
    queueForm->addRow(tr("Weight:"), sliderRow(queuePage, slider_queueWeight, counter_queueWeight));
    queueForm->addRow(tr("Queue slots:"), sliderRow(queuePage, slider_queueSlots, counter_queueSlots));
    queueForm->addRow(tr("Packet loss:"), sliderRow(queuePage, slider_queueLoss, counter_queueLoss));
    // The order gives the pages their indexes, 0 for the pipe and 1 for the queue; pipeTab and
    // queueTab have to match it.
    tabview->addWidget(pipePage);
    tabview->addWidget(queuePage);

    auto *controlsLayout = new QVBoxLayout(controls);
    controlsLayout->addWidget(label_name);
    controlsLayout->addWidget(tabview);
    controlsLayout->addStretch();

    auto *body = new QHBoxLayout;
    auto *listSide = new QVBoxLayout;
    listSide->addWidget(outlineView, 1);
    listSide->addLayout(listButtons);
    body->addLayout(listSide, 3);
    body->addWidget(controls, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(body, 1);

    connect(btn_Add, &QToolButton::clicked, this, [this] { clickAddNewPipe(); });
    connect(btn_AddQueue, &QToolButton::clicked, this, [this] { addNewQueue(); });
    connect(btn_Remove, &QToolButton::clicked, this, [this] { clickRemovePipe(); });
    connect(btn_help, &QToolButton::clicked, this, [this] { showHelp(); });
    // Has to follow setModel(), which gives the view a new selection model; a connection made
    // earlier would stay with the old one.
    connect(outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    // textEdited comes only from typing, not from setText(), so filling the field in
    // showSelection() needs no m_loading check.
    connect(field_speed, &QLineEdit::textEdited, this, [this](const QString &text) { speedEdited(text); });
    connect(field_speed, &QLineEdit::editingFinished, this, [this] { speedEditingFinished(); });
    // This signal also comes when showSelection() sets the unit, hence the m_loading check. The
    // text is empty when no entry is chosen, as after findText() has returned -1 for an unknown
    // unit.
    connect(popup_unit, &QComboBox::currentTextChanged, this, [this](const QString &unit) {
        if (const TRVPipe::Ptr pipe = current(); pipe && !m_loading && !unit.isEmpty() && pipe->setUnit(unit))
            refreshRow(pipe);
    });
    // Each slider writes its field; its counter shows the value.
    const struct {
        // The functions are plain pointers, so the lambdas in the table must not capture anything.
        // Weight is the one value written through a setter; the others are assigned to the field.
        QSlider *slider;
        QLabel *counter;
        QString (*text)(int);
        void (*write)(TRVPipe &, int);
    } edits[] = {
        {slider_slots, counter_slots, [](int v) { return QString::number(v); }, [](TRVPipe &p, int v) { p.slotCount = v; }},
        {slider_delay, counter_delay, TRVDummynetEditor::delayText, [](TRVPipe &p, int v) { p.delay = v; }},
        {slider_loss, counter_loss, TRVDummynetEditor::percentText, [](TRVPipe &p, int v) { p.lossrate = v; }},
        {slider_queueWeight, counter_queueWeight, TRVDummynetEditor::percentText, [](TRVPipe &p, int v) { p.setWeight(v); }},
        {slider_queueSlots, counter_queueSlots, [](int v) { return QString::number(v); }, [](TRVPipe &p, int v) { p.slotCount = v; }},
        {slider_queueLoss, counter_queueLoss, TRVDummynetEditor::percentText, [](TRVPipe &p, int v) { p.lossrate = v; }},
    };
    // Each connection copies its entry, because the table ends with the constructor. The counter
    // follows the slider even while loading, but the object is written only when exactly one is
    // selected and nothing is loading. Dragging the delay slider to 20 shows delayText(20), sets
    // the pipe's delay to 20 and rewrites its row.
    for (const auto &edit : edits)
        connect(edit.slider, &QSlider::valueChanged, this, [this, edit](int value) {
            edit.counter->setText(edit.text(value));
            const TRVPipe::Ptr object = current();
            if (!object || m_loading)
                return;
            edit.write(*object, value);
            refreshRow(object);
        });
    const struct {
        QToolButton *button;
        QString (*text)();
    } popovers[] = {
        {btn_helpPipe, pipeHelpText},
        {btn_helpSlots, slotsHelpText},
        {btn_helpDelay, delayHelpText},
        {btn_helpLoss, lossHelpText},
    };
    // The text function is called at the click, not here, so the translation is the one in force
    // at that time. The entry is copied for the same reason as above.
    for (const auto &popover : popovers)
        connect(popover.button, &QToolButton::clicked, this,
                [popover] { TipService::showTipPopover(popover.text(), popover.button, TipEdge::maxX); });

    // Runs last, as it fills the outline and touches controls and btn_AddQueue, which must exist
    // by then.
    viewDidLoad();
}

void TRVMainDummynetViewController::viewDidLoad()
{
    buildOutline();
    const QString key = QStringLiteral("DoNotDisplayTipForDummynetConf");
    TipService::showTip(btn_Add, TipEdge::minY, TipService::tipText(key), key);
}

// Rebuilds all rows and leaves nothing selected. A caller that wants a selection afterwards must
// keep the object itself and call selectObject(), since the old items are deleted.
void TRVMainDummynetViewController::buildOutline()
{
    controls->hide();
    // Removing rows changes the selection. With the signal blocked,
    // outlineViewSelectionDidChange() does not run in the middle of the rebuild; what it would do
    // for an empty selection, hiding the controls and disabling the queue button, is done here by
    // hand.
    const QSignalBlocker blocker(outlineView->selectionModel());
    // The keys are pointers to the items that removeRows() deletes, so the map must not outlive
    // the rows.
    m_objects.clear();
    pipesTreeController->removeRows(0, pipesTreeController->rowCount());
    for (const TRVPipe::Ptr &pipe : allPipes())
        addRow(nullptr, pipe);
    outlineView->expandAll();
    btn_AddQueue->setEnabled(false);
}

// Adds the object's row, at the top level when parent is null, and calls itself for the queues of
// a pipe. A queue goes no further, so there are two levels: a pipe with two queues gives one top
// row, two child rows and three entries in m_objects. Only the name item is a key; the info item
// is found through its row.
void TRVMainDummynetViewController::addRow(QStandardItem *parent, const TRVPipe::Ptr &object)
{
    auto *name = new QStandardItem(ImageCatalog::icon(object->image), object->name());
    auto *info = new QStandardItem(object->info());
    m_objects.insert(name, object);
    if (parent)
        parent->appendRow({name, info});
    else
        pipesTreeController->appendRow({name, info});
    if (!object->isQueue)
        for (const TRVPipe::Ptr &queue : object->queues)
            addRow(name, queue);
}

QList<TRVPipe::Ptr> TRVMainDummynetViewController::selectedObjects() const
{
    QModelIndexList rows = outlineView->selectionModel()->selectedRows(0);
    // Row numbers count within one parent, so the first pipe and its first queue are both row 0.
    // The position on screen puts rows of different parents in one order.
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex &a, const QModelIndex &b) {
        return outlineView->visualRect(a).top() < outlineView->visualRect(b).top();
    });
    QList<TRVPipe::Ptr> objects;
    for (const QModelIndex &index : rows)
        if (const TRVPipe::Ptr object = m_objects.value(pipesTreeController->itemFromIndex(index)))
            objects.append(object);
    return objects;
}

// Searches the map by object and makes its row the only selected one. That emits the selection
// signal, which loads the controls. An object without a row leaves the selection as it is.
void TRVMainDummynetViewController::selectObject(const TRVPipe::Ptr &object)
{
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        if (it.value() == object) {
            outlineView->selectionModel()->select(it.key()->index(), QItemSelectionModel::ClearAndSelect
                                                                        | QItemSelectionModel::Rows);
            return;
        }
}

// Null for no selection and for several objects alike, so the controls and the queue button never
// act on more than one object.
TRVPipe::Ptr TRVMainDummynetViewController::current() const
{
    const QList<TRVPipe::Ptr> selected = selectedObjects();
    return selected.size() == 1 ? selected.first() : nullptr;
}

// The rebuild leaves the new pipe unselected and the controls hidden.
void TRVMainDummynetViewController::clickAddNewPipe()
{
    TRVDummynetEditor::addPipe();
    buildOutline();
}

// The pipe is taken before the rebuild, which drops the selection, and selected again after it.
// That brings its controls back and enables the button again, so several clicks add several queues
// to the same pipe. Does nothing unless exactly one pipe is selected.
void TRVMainDummynetViewController::addNewQueue()
{
    const TRVPipe::Ptr pipe = current();
    if (!pipe || pipe->isQueue)
        return;
    TRVDummynetEditor::addQueue(pipe);
    buildOutline();
    selectObject(pipe);
}

void TRVMainDummynetViewController::clickRemovePipe()
{
    // Collected before anything is removed, because the rows and the map are what lead to the
    // objects. A pipe and one of its own queues can both be in the list.
    const QList<TRVPipe::Ptr> selected = selectedObjects();
    if (selected.isEmpty())
        return;
    TRVDummynetEditor::remove(selected);
    buildOutline();
}

// Runs on each selection change except those blocked in buildOutline(). Only a single pipe enables
// the queue button; a single queue still shows its controls, while no row or several rows hide
// them.
void TRVMainDummynetViewController::outlineViewSelectionDidChange()
{
    const TRVPipe::Ptr object = current();
    btn_AddQueue->setEnabled(object && !object->isQueue);
    if (!object) {
        controls->hide();
        return;
    }
    controls->show();
    showSelection(object);
}

// Copies the object's values into the page for its kind. The counters are set here as well because
// a slider emits valueChanged only when its value really changes: with the delay slider at 0,
// loading a pipe with delay 0 emits nothing, and the counter would keep its old text.
void TRVMainDummynetViewController::showSelection(const TRVPipe::Ptr &object)
{
    // Without this flag, the signals from the calls below would write back into the object, and a
    // value outside a slider's range would be replaced by the nearest one inside it.
    m_loading = true;
    label_name->setText(object->name());
    if (object->isQueue) {
        tabview->setCurrentIndex(queueTab);
        slider_queueWeight->setValue(object->weight());
        counter_queueWeight->setText(TRVDummynetEditor::percentText(object->weight()));
        slider_queueSlots->setValue(object->slotCount);
        counter_queueSlots->setText(QString::number(object->slotCount));
        slider_queueLoss->setValue(object->lossrate);
        counter_queueLoss->setText(TRVDummynetEditor::percentText(object->lossrate));
    } else {
        tabview->setCurrentIndex(pipeTab);
        field_speed->setText(object->speed());
        popup_unit->setCurrentIndex(popup_unit->findText(object->unit()));
        slider_slots->setValue(object->slotCount);
        counter_slots->setText(QString::number(object->slotCount));
        slider_delay->setValue(object->delay);
        counter_delay->setText(TRVDummynetEditor::delayText(object->delay));
        slider_loss->setValue(object->lossrate);
        counter_loss->setText(TRVDummynetEditor::percentText(object->lossrate));
    }
    m_loading = false;
}

// Changes only the second column of the existing row. A rebuild would drop the selection and hide
// the very slider being dragged. The name column is not renewed here.
void TRVMainDummynetViewController::refreshRow(const TRVPipe::Ptr &object)
{
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        if (it.value() == object) {
            QStandardItem *name = it.key();
            QStandardItem *parent = name->parent();
            // A top-level item has no parent item, so its neighbour must be asked from the model
            // instead.
            QStandardItem *info = parent ? parent->child(name->row(), 1) : pipesTreeController->item(name->row(), 1);
            if (info)
                info->setText(object->info());
            return;
        }
}

void TRVMainDummynetViewController::speedEdited(const QString &text)
{
    // The field may be empty while typing; the pipe keeps its last speed.
    if (const TRVPipe::Ptr pipe = current(); pipe && !pipe->isQueue && pipe->setSpeed(text))
        refreshRow(pipe);
}

// Shows the speed the pipe really holds once typing ends. If the pipe has 10 and the field was
// emptied, 10 comes back. With no single pipe selected the field is left alone.
void TRVMainDummynetViewController::speedEditingFinished()
{
    if (const TRVPipe::Ptr pipe = current(); pipe && !pipe->isQueue)
        field_speed->setText(pipe->speed());
}

// The pane passes only a section key and does not need to know the help window.
void TRVMainDummynetViewController::showHelp()
{
    showHelpSection(QStringLiteral("dummynet"));
}

// This and the three texts below must stay static and take no arguments, because the table in the
// constructor holds them as plain function pointers.
QString TRVMainDummynetViewController::pipeHelpText()
{
    return tr("A pipe emulates a link with a given bandwidth, propagation delay, queue size and packet-loss rate; "
              "packets wait in a queue in front of it.\n\n"
              "A queue implements WF2Q+, a worst-case fair weighted fair queueing: each flow gets a weight and a "
              "reference pipe, and the backlogged flows of one pipe share its bandwidth in proportion to their "
              "weights. Weights are not priorities.\n\n"
              "Pipes set hard bandwidth limits; queues decide how flows share that bandwidth.");
}

// The example works out as 50 packets x 1500 bytes x 8 = 600,000 bits, and 600,000 / 30,000 bits
// per second = 20 s. Changing one of these numbers means changing the others.
QString TRVMainDummynetViewController::slotsHelpText()
{
    return tr("Queue size, in slots (packets). The default is 50 slots, the usual size for Ethernet devices.\n\n"
              "Keep the queue short on slow links to avoid long queueing delays: 50 full-size Ethernet packets of "
              "1500 bytes are 600 Kbit, which is 20 s of queue on a 30 Kbit/s pipe. It gets worse with packets "
              "from an interface with a larger MTU, such as the loopback interface with its 16 KB packets.");
}

// The unit named here has to agree with what delayText() shows next to the slider.
QString TRVMainDummynetViewController::delayHelpText()
{
    return tr("Propagation delay, measured in milliseconds.\n\n"
              "The value is rounded to the next multiple of the clock tick (typically 10 ms). "
              "0, the default, means no delay.");
}

// The bounds are spelled out in the text, while the sliders end at TRVPipe::kMaxLossRate; a change
// to that constant needs a look here too.
QString TRVMainDummynetViewController::lossHelpText()
{
    return tr("Packet loss rate.\n\n"
              "A number between 0 and 100: 0 means no loss, 100 means that every packet is lost (100% loss).");
}
