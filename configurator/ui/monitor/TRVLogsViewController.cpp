/*
 * Asks the log query for the connections of a time range and shows the answer in a table. The
 * popup and the Query button both lead to queryRange(), which keeps the range as a function, calls
 * it for the bounds of this request, and lets the answer fill the model and emit the two signals.
 * Because a function is kept, reload() moves "today" up to the present moment while a custom range
 * stays as it was asked. The constructor sends no request; viewDidLoad() sets the pickers and
 * sends the first one.
 */
#include "TRVLogsViewController.h"

#include "TRVLogTableModel.h"
#include "model/logs/TRVLog.h"
#include "ui/common/TRVTableView.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TRVLogsViewController::TRVLogsViewController(QWidget *parent) : QWidget(parent)
{
    popup = new QComboBox(this);
    // selectPopup() compares the item's index with LogsViewQuery's Today, LastSevenDays and
    // Custom, so the items must stay in the order of those values.
    popup->addItems({tr("Today"), tr("Last 7 days"), tr("Custom range")});
    labelFrom = new QLabel(tr("From:"), this);
    datePickerFrom = new QDateTimeEdit(this);
    datePickerFrom->setCalendarPopup(true);
    datePickerFrom->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    labelTo = new QLabel(tr("To:"), this);
    datePickerTo = new QDateTimeEdit(this);
    datePickerTo->setCalendarPopup(true);
    datePickerTo->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    queryBtn = new QPushButton(tr("Query"), this);

    auto *bar = new QHBoxLayout;
    bar->addWidget(popup);
    bar->addSpacing(12);
    bar->addWidget(labelFrom);
    bar->addWidget(datePickerFrom);
    bar->addWidget(labelTo);
    bar->addWidget(datePickerTo);
    bar->addWidget(queryBtn);
    bar->addStretch();

    m_model = new TRVLogTableModel(this);
    tableView = new TRVTableView(this);
    tableView->setModel(m_model);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->verticalHeader()->hide();
    tableView->setWordWrap(false);
    tableView->setColumnsFitWidth(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(tableView);

    // activated comes only from the user's choice, also when the shown item is chosen again, so
    // picking "Today" twice asks twice.
    connect(popup, &QComboBox::activated, this, [this](int index) { selectPopup(index); });
    connect(queryBtn, &QPushButton::clicked, this, [this] { queryDBTextLogs(); });
    connect(tableView, &QAbstractItemView::doubleClicked, this, [this] { doubleClickTableView(); });
    setCustomRangeHidden(true);
}

TRVLogsViewController::~TRVLogsViewController() = default;

void TRVLogsViewController::setCustomRangeHidden(bool hidden)
{
    for (QWidget *w : {static_cast<QWidget *>(datePickerFrom), static_cast<QWidget *>(datePickerTo),
                       static_cast<QWidget *>(labelFrom), static_cast<QWidget *>(labelTo),
                       static_cast<QWidget *>(queryBtn)})
        w->setHidden(hidden);
}

void TRVLogsViewController::viewDidLoad()
{
    setCustomRangeHidden(true);
    const QDateTime now = LogsViewQuery::clock()();
    const LogsViewQuery::Bounds today = LogsViewQuery::today(now);
    datePickerTo->setDateTime(now);
    // The bounds count seconds since the epoch and Qt wants milliseconds: 86400.5 becomes
    // 86400500.
    datePickerFrom->setDateTime(QDateTime::fromMSecsSinceEpoch(qint64(today.from * 1000.0)));
    queryRange([] { return LogsViewQuery::today(LogsViewQuery::clock()()); });
}

void TRVLogsViewController::queryRange(std::function<LogsViewQuery::Bounds()> range)
{
    // Kept before the request goes out, so reload() repeats the newest range even if its answer
    // has not come yet.
    m_range = std::move(range);
    m_query.request(m_range(), this, [this](LogsViewQuery::Answer answer) {
        m_model->setRecords(std::move(answer.records));
        emit rowsReplaced();
        emit readProblem(answer.problem);
    });
}

void TRVLogsViewController::reload()
{
    // Empty until the first query; calling an empty std::function would throw.
    if (m_range)
        queryRange(m_range);
}

void TRVLogsViewController::selectPopup(int index)
{
    switch (index) {
    case LogsViewQuery::Today:
        setCustomRangeHidden(true);
        queryRange([] { return LogsViewQuery::today(LogsViewQuery::clock()()); });
        break;
    case LogsViewQuery::LastSevenDays:
        setCustomRangeHidden(true);
        queryRange([] { return LogsViewQuery::lastSevenDays(LogsViewQuery::clock()()); });
        break;
    case LogsViewQuery::Custom:
        // The rows shown stay until the button asks for the range.
        setCustomRangeHidden(false);
        break;
    default:
        break;
    }
}

void TRVLogsViewController::queryDBTextLogs()
{
    const LogsViewQuery::Bounds bounds = LogsViewQuery::between(datePickerFrom->dateTime(), datePickerTo->dateTime());
    // The bounds are copied into the function, so editing the pickers later does not change what
    // reload() asks for.
    queryRange([bounds] { return bounds; });
}

void TRVLogsViewController::doubleClickTableView()
{
    // Started here, on the main thread, whose event loop delivers the
    // answers and the time-outs.
    const QModelIndexList rows = tableView->selectionModel()->selectedRows();
    // value() gives a null record for a row the model no longer has, and a record already marked
    // as reversed is not looked up again.
    for (const QModelIndex &index : rows) {
        const auto &record = m_model->records().value(index.row());
        if (record && !record->hasBeenReversed)
            record->startReverseLookups();
    }
}
