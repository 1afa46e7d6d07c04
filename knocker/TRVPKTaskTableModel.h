#pragma once
#include "model/TRVPKTask.h"

#include <QAbstractTableModel>
#include <QList>

// The sequence table's rows: one step per row, its text ("?" for an empty
// step) and what it does.
class TRVPKTaskTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setTasks(const QList<TRVPKTask> &tasks);
    const QList<TRVPKTask> &tasks() const { return m_tasks; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<TRVPKTask> m_tasks;
};
