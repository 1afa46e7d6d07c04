/*
 * Lets a table reorder its rows by dragging while refusing rows from other tables or processes. A
 * drag starts in mimeData, which asks the owner which row to carry and packs it with the model's
 * identity; canDropMimeData and dropMimeData unpack it with draggedRow and pass the move to the
 * owner. The model moves nothing itself, and an owner's function that is not set counts as a
 * refusal, save selectedRows, which falls back to the dragged indexes.
 */
#include "RowDrag.h"

#include <QCoreApplication>
#include <QMimeData>
#include <algorithm>

namespace {

// Process 812 with a source at address 4096 gives "812:4096"; row 3 of it travels as "812:4096:3".
QByteArray sourceIdentity(const QObject *source)
{
    return QByteArray::number(QCoreApplication::applicationPid()) + ':'
        + QByteArray::number(reinterpret_cast<quintptr>(source));
}

} // namespace

QMimeData *makeRowDragData(const QString &mimeType, const QObject *source, int row)
{
    auto *data = new QMimeData;
    data->setData(mimeType, sourceIdentity(source) + ':' + QByteArray::number(row));
    return data;
}

std::optional<int> draggedRow(const QMimeData *data, const QString &mimeType, const QObject *source)
{
    if (!data || !source || !data->hasFormat(mimeType))
        return std::nullopt;
    const QByteArray bytes = data->data(mimeType);
    // The closing colon matters: without it, address 4096 would also match the start of 40961.
    const QByteArray identity = sourceIdentity(source) + ':';
    if (!bytes.startsWith(identity))
        return std::nullopt;
    bool ok = false;
    const int row = bytes.mid(identity.size()).toInt(&ok);
    if (!ok || row < 0)
        return std::nullopt;
    return row;
}

RowDragTableModel::RowDragTableModel(QString mimeType, QObject *parent)
    : QAbstractTableModel(parent), m_mimeType(std::move(mimeType))
{
}

void RowDragTableModel::reset()
{
    // The rows live with the owner, so nothing changes between the two calls; views still drop
    // their selection and re-read the rows.
    beginResetModel();
    endResetModel();
}

Qt::ItemFlags RowDragTableModel::flags(const QModelIndex &index) const
{
    // The invalid index is the space outside the rows; without this flag, drops between rows or
    // below the last would be refused.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    if (canDragRow && canDragRow(index.row()))
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList RowDragTableModel::mimeTypes() const
{
    return {m_mimeType};
}

QMimeData *RowDragTableModel::mimeData(const QModelIndexList &indexes) const
{
    QList<int> rows = selectedRows ? selectedRows() : QList<int>();
    // The view passes an index for each dragged cell, so a row with several columns would
    // otherwise be listed several times.
    if (rows.isEmpty())
        for (const QModelIndex &index : indexes)
            if (index.isValid() && !rows.contains(index.row()))
                rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    const std::optional<int> row = startDrag ? startDrag(rows) : std::nullopt;
    // Without data, the view does not start a drag.
    return row ? makeRowDragData(m_mimeType, this, *row) : nullptr;
}

Qt::DropActions RowDragTableModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

bool RowDragTableModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &) const
{
    return takesDrops && takesDrops() && draggedRow(data, m_mimeType, this).has_value();
}

bool RowDragTableModel::dropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent)
{
    const std::optional<int> from = draggedRow(data, m_mimeType, this);
    if (!from || !acceptDrop)
        return false;
    // Between rows, on a row, or below the last one.
    const int dropRow = row >= 0 ? row : (parent.isValid() ? parent.row() : rowCount());
    // Row 4 is passed on as 4; row -1 on the item in row 2 gives 2; row -1 on no item in a table
    // of 6 rows gives 6, one past the end.
    return acceptDrop(*from, dropRow);
}
