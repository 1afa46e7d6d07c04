#pragma once
#include <QAbstractTableModel>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTableView;
class VisualizerObj;

// The rows whose nations are looked up: from the first one in view down to
// the one just below the last in view (at most the last row); none when
// nothing shows.
std::optional<std::pair<int, int>> rowsInViewPlusOne(const QTableView *table, int count);

// Rows of a statistics table: a colour swatch, the flag, the address or
// port with its service name, and the count.
class VisualizerModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Colour, Label, Name, Count, Columns };
    // The count, for sorting by number.
    static constexpr int ValueRole = Qt::UserRole + 1;

    VisualizerModel(bool addresses, bool colours, QObject *parent = nullptr);
    ~VisualizerModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::vector<std::shared_ptr<VisualizerObj>> &rows() const { return m_rows; }
    std::shared_ptr<VisualizerObj> row(int index) const;
    void setRows(std::vector<std::shared_ptr<VisualizerObj>> rows);
    void append(std::shared_ptr<VisualizerObj> row);
    // The row's value or label changed.
    void rowChanged(const VisualizerObj *row);

private:
    void watch(const std::shared_ptr<VisualizerObj> &row);
    bool m_addresses;
    bool m_colours;
    std::vector<std::shared_ptr<VisualizerObj>> m_rows;
};
