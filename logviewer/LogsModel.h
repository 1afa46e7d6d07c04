/*
 * Declares a table model that shares ownership of its logs with its callers and changes only at
 * its two ends, apart from being cleared.
 */
#pragma once
#include <QAbstractTableModel>
#include <memory>
#include <vector>

class TRVLog;

// The rows of the logs table, newest first as they were added.
class LogsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The values are the column numbers; a new column goes before Count, which is the number of
    // columns, and needs a title at the same place in headerData().
    enum Column { Date, User, Action, Interface, Source, SourcePort, Destination, DestinationPort, Proto, Rule, Count };
    // Rows carried through the proxy for the actions.
    static constexpr int LogRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    ~LogsModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Refers to the model's own list, so adding or removing rows may invalidate iterators taken
    // from it.
    const std::vector<std::shared_ptr<TRVLog>> &logs() const { return m_logs; }
    std::shared_ptr<TRVLog> log(int row) const;
    void clear();
    void append(std::vector<std::shared_ptr<TRVLog>> logs);
    void prepend(std::shared_ptr<TRVLog> log);
    void removeLast();

private:
    void watch(const std::shared_ptr<TRVLog> &log);
    std::vector<std::shared_ptr<TRVLog>> m_logs;
};
