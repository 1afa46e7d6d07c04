/*
 * Shows one drill-down as a table beside a pie chart. The constructor does nearly all the work: it
 * unpacks the rows and the chart's counts from the info map, builds the widgets and turns the
 * counts into slices. Neither is refreshed later; only the nations of address rows are filled in,
 * as scrolling brings them into view. The window is known to the context by its key and gives that
 * key up once, on closing or on destruction, whichever comes first.
 */
#include "logviewer/TRVStatisticsWindowController.h"

#include "logviewer/ViewerContext.h"
#include "logviewer/VisualizerModel.h"
#include "logviewer/VisualizerObj.h"
#include "ui/common/TableKeyboard.h"
#include "ui/common/WindowKeys.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPieSeries>
#include <QPieSlice>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

// The total covers all the values, but only the first ten get a slice, so the others show up as
// the rest. Twelve counts of 1 give ten slices of 30 degrees, ending at 300, and a rest of 60.
PieSlices pieSlices(const std::vector<qlonglong> &values)
{
    PieSlices result;
    double total = 0;
    for (qlonglong v : values)
        total += double(v);
    double start = 0;
    if (total > 0) {
        for (size_t i = 0; i < values.size() && i < 10; ++i) {
            const double span = double(values[i]) * 360.0 / total;
            result.slices.push_back(PieSlice{start, span, int(i) + 1});
            start += span;
        }
    }
    // Counts adding up to nothing draw the whole disc grey, not a division by zero.
    if (360.0 - start > 1e-9)
        result.rest = PieSlice{start, 360.0 - start, 0};
    return result;
}

// The info map brings "obj", the kind of the rows, "arrayforcontroller", the rows themselves, and
// "arrayforpiechart", a list of maps with a "value" each. m_obj has to stay declared before
// m_model, whose construction reads it.
TRVStatisticsWindowController::TRVStatisticsWindowController(ViewerContext &context, const QVariantMap &info,
                                                             const QString &key, const QString &title)
    : m_context(context),
      m_name(key),
      m_obj(info.value(QStringLiteral("obj")).toString()),
      m_heading(new QLabel(title, this)),
      m_table(new QTableView(this)),
      m_model(new VisualizerModel(m_obj == QLatin1String("port"), true, this)),
      m_chart(new QChartView(this))
{
    // Qt deletes the window some time after it closes, so the key is released in closeEvent
    // already and does not wait for the destructor.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setWindowTitle(QStringLiteral("Statistics"));
    closeWithEscape(this);

    std::vector<std::shared_ptr<VisualizerObj>> rows;
    for (const QVariant &v : info.value(QStringLiteral("arrayforcontroller")).toList())
        if (auto row = v.value<std::shared_ptr<VisualizerObj>>())
            rows.push_back(std::move(row));
    m_model->setRows(std::move(rows));
    std::vector<qlonglong> values;
    for (const QVariant &v : info.value(QStringLiteral("arrayforpiechart")).toList())
        values.push_back(v.toMap().value(QStringLiteral("value")).toLongLong());

    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    m_heading->setFont(headingFont);

    setUpTableKeyboard(m_table);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(20);
    m_table->horizontalHeader()->setSectionResizeMode(VisualizerModel::Label, QHeaderView::Stretch);
    m_table->setColumnWidth(VisualizerModel::Colour, 18);
    m_table->setColumnWidth(VisualizerModel::Name, 120);
    m_table->setColumnWidth(VisualizerModel::Count, 60);

    // Slices run from three o'clock, counter-clockwise (Qt counts its angles
    // from twelve o'clock, clockwise).
    auto *series = new QPieSeries;
    // Going from 90 down to -270 is one full turn of 360 degrees, run backwards.
    series->setPieStartAngle(90);
    series->setPieEndAngle(-270);
    // A share of the plot area: with the margins at zero and the view fixed at 150 pixels, the
    // disc is about 140 pixels across.
    series->setPieSize(140.0 / 150.0);
    const PieSlices slices = pieSlices(values);
    // Only the span is passed on. Qt places slices in the order they are added, so the computed
    // start angles hold only if the slices go in sorted and the rest goes in last.
    auto addSlice = [series](const PieSlice &s) {
        QPieSlice *slice = series->append(QString(), s.span);
        slice->setColor(colorForIndex(s.colour));
        slice->setBorderWidth(0);
        slice->setBorderColor(colorForIndex(s.colour));
    };
    for (const PieSlice &s : slices.slices)
        addSlice(s);
    if (slices.rest)
        addSlice(*slices.rest);
    auto *chart = new QChart;
    chart->addSeries(series);
    chart->legend()->hide();
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setBackgroundRoundness(0);
    chart->setBackgroundVisible(false);
    // The view starts with a chart of its own and hands it back on replacement.
    QChart *const placeholder = m_chart->chart();
    m_chart->setChart(chart);
    delete placeholder;
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setFixedSize(150, 150);
    m_chart->setFrameShape(QFrame::NoFrame);
    m_chart->setStyleSheet(QStringLiteral("background: transparent"));

    auto *chartColumn = new QVBoxLayout;
    chartColumn->addWidget(m_chart);
    chartColumn->addStretch(1);
    auto *body = new QHBoxLayout;
    body->addWidget(m_table, 1);
    body->addLayout(chartColumn);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addLayout(body, 1);
    resize(560, 360);

    context.print(m_obj);
    // Rows that are addresses look up their nations as they come into view.
    if (m_obj == QLatin1String("port")) {
        // The first call covers the rows in view at the start, and each scroll covers the new
        // ones. Rows that are ports have no nation, so nothing is connected for them.
        ViewerContext::runAsQueue(context.visualizerTableQueue(), [this] { lookUpVisibleRows(); });
        connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            ViewerContext::runAsQueue(m_context.visualizerTableQueue(), [this] { lookUpVisibleRows(); });
        });
    }
}

TRVStatisticsWindowController::~TRVStatisticsWindowController()
{
    unregister();
}

void TRVStatisticsWindowController::lookUpVisibleRows()
{
    // No range means there is nothing to look up; otherwise both ends are included.
    const auto range = rowsInViewPlusOne(m_table, m_model->rowCount());
    if (!range)
        return;
    for (int i = range->first; i <= range->second; ++i)
        m_model->row(i)->setNationInfo();
}

void TRVStatisticsWindowController::closeEvent(QCloseEvent *event)
{
    unregister();
    QWidget::closeEvent(event);
}

void TRVStatisticsWindowController::unregister()
{
    // Closing leads here twice, from closeEvent and later from the destructor. The registry
    // removes by key alone, so a second removal could take out a newer window registered under the
    // same key.
    if (m_unregistered)
        return;
    m_unregistered = true;
    m_context.removeWindow(m_name);
}
