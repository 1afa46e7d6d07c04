/*
 * Shows a copy of the model's steps as a flat two-column table that is replaced as a whole.
 */
#include "knocker/TRVPKTaskTableModel.h"

void TRVPKTaskTableModel::setTasks(const QList<TRVPKTask> &tasks)
{
    // The reset makes attached views drop their selection and indexes, which could point at rows
    // that are gone.
    beginResetModel();
    m_tasks = tasks;
    endResetModel();
}

int TRVPKTaskTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_tasks.size());
}

int TRVPKTaskTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant TRVPKTaskTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_tasks.size())
        return {};
    const TRVPKTask &task = m_tasks[index.row()];
    if (index.column() == 0)
        return task.value.isEmpty() ? QStringLiteral("?") : task.value;
    return task.label;
}

QVariant TRVPKTaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Counts from 1, like the step numbers in the alert.
    if (orientation == Qt::Vertical)
        return section + 1;
    return section == 0 ? QStringLiteral("Step") : QStringLiteral("Knock");
}
