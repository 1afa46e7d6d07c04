/*
 * Builds the log database pane: record counts and dates on top, purge settings below them, and the
 * logged connections underneath. A LogDatabasePane does the database work and writes its results
 * through callbacks into the labels, while the controls here read and write the purge preferences
 * directly. The constructor only builds and connects; viewDidLoad() must be called afterwards to
 * load the settings and ask for the first data.
 */
#include "TRVLogViewController.h"

#include "TRVLogsViewController.h"
#include "TRVPurgeLogTimeFormatter.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/ui/mainwindow/TipService.h"
#include "model/state/Preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Used twice when showing the tip: to look up its text and as the key it is shown under.
const QString kPurgeTipKey = QStringLiteral("DoNotShowTipWhenEnablingPurgeLog");

// The values can be selected with the mouse for copying, and the minimum width keeps the form
// steady as texts change.
QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(220);
    return label;
}

} // namespace

TRVLogViewController::TRVLogViewController(QWidget *parent) : QWidget(parent)
{
    // The upper controls share one container so that a single size policy can fix the height of
    // them all.
    auto *top = new QWidget(this);
    auto *title = new QLabel(tr("PF Log Database"), top);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    btn_help = new QToolButton(top);
    btn_help->setText(QStringLiteral("?"));
    auto *titleBar = new QHBoxLayout;
    titleBar->addWidget(title);
    titleBar->addStretch();
    titleBar->addWidget(btn_help);

    field_rowcount = valueLabel(top);
    field_oldestlog = valueLabel(top);
    field_newestlog = valueLabel(top);
    btn_update = new QPushButton(tr("Update"), top);
    auto *info = new QFormLayout;
    // The field says "300 rows" itself.
    info->addRow(tr("Database holds:"), field_rowcount);
    info->addRow(tr("Oldest record:"), field_oldestlog);
    info->addRow(tr("Newest record:"), field_newestlog);
    field_alert = new QLabel(top);
    field_alert->setWordWrap(true);
    field_alert->setStyleSheet(QStringLiteral("color: #c0392b;"));

    btn_deleteRows = new QCheckBox(tr("At startup, purge records older than"), top);
    field_number = new QLineEdit(top);
    field_number->setFixedWidth(56);
    field_number->setAlignment(Qt::AlignRight);
    popup_time = new QComboBox(top);
    // The order is part of the stored setting: the row number is saved as the unit, 0 for days and
    // 1 for months.
    popup_time->addItems({tr("days"), tr("months")});
    btn_purgeNow = new QPushButton(tr("Purge Now..."), top);
    auto *purge = new QHBoxLayout;
    purge->addWidget(btn_deleteRows);
    purge->addWidget(field_number);
    purge->addWidget(popup_time);
    purge->addStretch();
    purge->addWidget(btn_purgeNow);

    btn_logViewer = new QPushButton(tr("Open PF Log Viewer"), top);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btn_update);
    buttons->addStretch();
    buttons->addWidget(btn_logViewer);

    auto *topLayout = new QVBoxLayout(top);
    topLayout->addLayout(titleBar);
    topLayout->addLayout(info);
    topLayout->addWidget(field_alert);
    topLayout->addLayout(buttons);
    topLayout->addLayout(purge);

    // The database above keeps its height; the logged connections below take
    // the rest.
    m_logsView = new TRVLogsViewController(this);
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(top);
    layout->addWidget(m_logsView, 1);

    // The pane knows no widgets, only these four setters. They are matched by position, and all of
    // them take a text, so the compiler would not notice two being swapped.
    m_pane = std::make_unique<LogDatabasePane>(
        this, LogDatabasePane::Fields{
                  [this](const QString &text) { field_alert->setText(text); },
                  [this](const QString &text) { field_oldestlog->setText(text); },
                  [this](const QString &text) { field_newestlog->setText(text); },
                  [this](const QString &text) { field_rowcount->setText(text); },
              });

    // An empty text is passed over, so a read without trouble does not wipe out an alert the pane
    // has put there.
    connect(m_logsView, &TRVLogsViewController::readProblem, this, [this](const QString &text) {
        if (!text.isEmpty())
            field_alert->setText(text);
    });
    connect(btn_update, &QPushButton::clicked, this, [this] { clickUpdate(); });
    connect(btn_purgeNow, &QPushButton::clicked, this, [this] { clickPurgeNow(); });
    // The clicked signal comes from the user, not from setChecked(), so loading the settings
    // neither stores them again nor brings up the tip.
    connect(btn_deleteRows, &QCheckBox::clicked, this, [this] { clickDeleteRowsOlderThan(); });
    // Likewise textEdited is not sent for setText(), so numbers filled in by the code are not
    // written back.
    connect(field_number, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    connect(field_number, &QLineEdit::editingFinished, this, [this] {
        // An erased field shows the setting it left unchanged.
        if (field_number->text().isEmpty())
            field_number->setText(QString::number(logPurgeTime()));
    });
    connect(popup_time, &QComboBox::activated, this, [this](int index) { selectTimePopup(index); });
    connect(btn_logViewer, &QPushButton::clicked, this, [this] { runLogViewerApp(); });
    connect(btn_help, &QToolButton::clicked, this, [this] { showHelp(); });
}

TRVLogViewController::~TRVLogViewController() = default;

void TRVLogViewController::viewDidLoad()
{
    // Limits what can be typed; numbers set by the code do not pass through it. The field is its
    // parent and frees it.
    field_number->setValidator(new TRVPurgeLogTimeFormatter(field_number));
    loadPurgeSettings();
    updateDatabaseInfo();
    m_logsView->viewDidLoad();
}

// Number and unit are locked while the purge at startup is on, so the box has to be unticked
// before they can be changed.
void TRVLogViewController::enableUnitControls()
{
    const bool editable = !btn_deleteRows->isChecked();
    field_number->setEnabled(editable);
    popup_time->setEnabled(editable);
    // A field that was left empty shows the setting again once locked.
    if (!editable && field_number->text().isEmpty())
        field_number->setText(QString::number(logPurgeTime()));
}

// Copies the preferences into the controls. The lock is applied last because it depends on the
// checkbox and may refill an empty number field.
void TRVLogViewController::loadPurgeSettings()
{
    btn_deleteRows->setChecked(logPurgeRows());
    field_number->setText(QString::number(logPurgeTime()));
    popup_time->setCurrentIndex(int(logPurgeUnit()));
    enableUnitControls();
}

void TRVLogViewController::updateDatabaseInfo()
{
    m_pane->updateDatabaseInfo();
}

void TRVLogViewController::clickUpdate()
{
    // The count and the rows are asked together, so they tell of one log.
    updateDatabaseInfo();
    m_logsView->reload();
}

void TRVLogViewController::clickDeleteRowsOlderThan()
{
    // Stored on both ticking and unticking, whereas the tip appears only when the purge is
    // switched on.
    logPurgeRows() = btn_deleteRows->isChecked();
    if (btn_deleteRows->isChecked())
        TipService::showTip(btn_deleteRows, TipEdge::maxY, TipService::tipText(kPurgeTipKey), kPurgeTipKey);
    enableUnitControls();
}

void TRVLogViewController::controlTextDidChange()
{
    // Erasing the field is a step of typing a new number, not a purge time
    // of 0, which would switch the purge at start off behind the checkbox.
    const QString text = field_number->text();
    if (text.isEmpty())
        return;
    // A text that is no number, or is too large for an int, leaves the stored time as it was.
    // Typing "30" stores 3 and then 30, as this runs at each keystroke.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok)
        logPurgeTime() = value;
}

void TRVLogViewController::selectTimePopup(int index)
{
    // The popup's row number is itself the stored unit, so adding or moving entries changes what
    // saved settings mean.
    logPurgeUnit() = index;
}

// Purges by what the controls show at this moment, whether or not the purge at startup is ticked.
void TRVLogViewController::clickPurgeNow()
{
    // The clock's milliseconds become seconds with the fraction kept: 1500 gives 1.5. It is the
    // same clock that LogsViewQuery provides, not a separate reading of the system time.
    const double now = double(LogsViewQuery::clock()().toMSecsSinceEpoch()) / 1000.0;
    m_pane->purgeNow(field_number->text().toInt(), popup_time->currentIndex(), now);
}

void TRVLogViewController::runLogViewerApp()
{
    LogDatabasePane::runLogViewerApp();
}

void TRVLogViewController::showHelp()
{
    showHelpSection(QStringLiteral("logs"));
}
