#pragma once
#include "statewatcher/StatesChain.h"

#include <QAbstractTableModel>
#include <QColor>
#include <vector>

namespace statewatcher {

// The colour of a status code on this palette's text colour.
QColor statusColour(StatusColour colour, const QColor &label);

// The displayed rows in the order the worker computed: the model never
// sorts itself, so a million rows never sort on the main thread.
class StatesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The colour a cell's text takes (the status colour, or the direction
    // arrow's), as a QColor.
    static constexpr int TextColourRole = Qt::UserRole + 1;
    // Whether the cell's text is right-aligned or centred (Qt::Alignment).
    static constexpr int CellAlignmentRole = Qt::UserRole + 2;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::vector<StatePtr> &rows() const { return m_rows; }
    TRVState *row(int index) const;
    // Replaces the rows by this ordered list; answers the rows it had, for
    // the caller to let go where it suits.
    std::vector<StatePtr> setRows(std::vector<StatePtr> rows);
    // Some row's texts changed in place (a host name came in).
    void rowTextsChanged();
    // The rows' values changed in place; the rows and their order stay.
    void rowValuesChanged();

private:
    std::vector<StatePtr> m_rows;
};

} // namespace statewatcher
