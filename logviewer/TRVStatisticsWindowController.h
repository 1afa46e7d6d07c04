#pragma once
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QChartView;
class QLabel;
class QTableView;
class ViewerContext;
class VisualizerModel;
class VisualizerObj;

// The chart's slices in degrees, counter-clockwise from three o'clock: at
// most ten, coloured 1 to 10, then the dark grey rest (colour 0) of what is
// left. Counts adding up to nothing give the whole grey disc.
struct PieSlice {
    double start = 0;
    double span = 0;
    int colour = 0;
    bool operator==(const PieSlice &) const = default;
};
struct PieSlices {
    std::vector<PieSlice> slices;
    std::optional<PieSlice> rest;
};
PieSlices pieSlices(const std::vector<qlonglong> &values);

// A drill-down: the ports of one address or the addresses of one port, as a
// table and a pie chart in a fixed 150 x 150 area. A snapshot; closing it
// takes its key out of the registry.
class TRVStatisticsWindowController : public QWidget {
    Q_OBJECT
public:
    TRVStatisticsWindowController(ViewerContext &context, const QVariantMap &info, const QString &key,
                                  const QString &title);
    ~TRVStatisticsWindowController() override;

    QString name() const { return m_name; }
    QString obj() const { return m_obj; }
    QLabel *heading() const { return m_heading; }
    QTableView *table() const { return m_table; }
    QChartView *chart() const { return m_chart; }
    VisualizerModel *model() const { return m_model; }
    void lookUpVisibleRows();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void unregister();
    ViewerContext &m_context;
    QString m_name;
    QString m_obj;
    QLabel *m_heading;
    QTableView *m_table;
    VisualizerModel *m_model;
    QChartView *m_chart;
    bool m_unregistered = false;
};
