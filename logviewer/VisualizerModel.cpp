/*
 * Feeds a statistics table from shared row objects that can go on changing after they are handed
 * over. setRows and append put a callback into each row; a row that later learns its location or
 * host name calls it, and rowChanged turns that into dataChanged for its line. The callback holds
 * a bare pointer to the model, so it is cleared when rows are replaced or the model goes.
 */
#include "logviewer/VisualizerModel.h"

#include "logviewer/TRVNationInfo.h"
#include "logviewer/VisualizerObj.h"

#include <QPixmap>
#include <QTableView>

// Both ends are inclusive. With 20 rows and rows 3 to 9 in view the result is 3 and 10; with 5
// rows, all in view, it is 0 and 4, since no row lies below.
std::optional<std::pair<int, int>> rowsInViewPlusOne(const QTableView *table, int count)
{
    if (count == 0)
        return std::nullopt;
    const int first = table->rowAt(0);
    if (first < 0)
        return std::nullopt;
    int lastVisible = table->rowAt(table->viewport()->height() - 1);
    // rowAt gives -1 when the rows end above the bottom of the viewport.
    if (lastVisible < 0)
        lastVisible = count - 1;
    return std::pair{first, std::min(lastVisible + 1, count - 1)};
}

VisualizerModel::VisualizerModel(bool addresses, bool colours, QObject *parent)
    : QAbstractTableModel(parent), m_addresses(addresses), m_colours(colours)
{
}

VisualizerModel::~VisualizerModel()
{
    // The rows are shared and may outlive the model.
    for (auto &r : m_rows)
        r->changed = nullptr;
}

int VisualizerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int VisualizerModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

std::shared_ptr<VisualizerObj> VisualizerModel::row(int index) const
{
    return index >= 0 && size_t(index) < m_rows.size() ? m_rows[size_t(index)] : nullptr;
}

QVariant VisualizerModel::data(const QModelIndex &index, int role) const
{
    const std::shared_ptr<VisualizerObj> r = row(index.row());
    if (!r)
        return {};
    // Answered before the column is looked at, so the count can be had from any column of the row.
    if (role == ValueRole)
        return r->value;
    switch (Column(index.column())) {
    case Colour:
        if (role == Qt::DisplayRole && m_colours && r->color.isValid())
            return QStringLiteral("\u25CF");
        if (role == Qt::ForegroundRole && r->color.isValid())
            return r->color;
        return {};
    case Label:
        if (role == Qt::DisplayRole)
            return r->label;
        if (role == Qt::DecorationRole && m_addresses && !r->image.isNull())
            return QPixmap::fromImage(r->image);
        if (role == Qt::ToolTipRole)
            return r->originallabel;
        return {};
    case Name:
        if (role != Qt::DisplayRole)
            return {};
        if (r->isPort)
            return r->portname;
        // Empty until the nation lookup has answered.
        return r->natinfoip ? r->natinfoip->name : QString();
    case Count:
        if (role == Qt::DisplayRole)
            return r->value;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Columns:
        break;
    }
    return {};
}

QVariant VisualizerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (Column(section)) {
    case Colour: return QString();
    case Label: return m_addresses ? QStringLiteral("Address") : QStringLiteral("Port");
    case Name: return m_addresses ? QStringLiteral("Location") : QStringLiteral("Service");
    case Count: return QStringLiteral("Count");
    case Columns: break;
    }
    return {};
}

void VisualizerModel::watch(const std::shared_ptr<VisualizerObj> &r)
{
    r->changed = [this](const VisualizerObj &changed) { rowChanged(&changed); };
}

void VisualizerModel::setRows(std::vector<std::shared_ptr<VisualizerObj>> rows)
{
    beginResetModel();
    // Clearing comes before watching: a row in both the old and the new list would otherwise lose
    // its new callback.
    for (auto &r : m_rows)
        r->changed = nullptr;
    m_rows = std::move(rows);
    for (auto &r : m_rows)
        watch(r);
    endResetModel();
}

void VisualizerModel::append(std::shared_ptr<VisualizerObj> r)
{
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
    // Must precede the move, which leaves r null.
    watch(r);
    m_rows.push_back(std::move(r));
    endInsertRows();
}

void VisualizerModel::rowChanged(const VisualizerObj *changed)
{
    // Rows don't know their index, so the row is found by its pointer; one the model does not hold
    // emits nothing.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].get() == changed) {
            emit dataChanged(index(int(i), 0), index(int(i), Columns - 1));
            return;
        }
}
