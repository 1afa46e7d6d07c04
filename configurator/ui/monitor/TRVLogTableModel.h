#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <memory>

class TRVLog;

// The log records as table rows, newest first. Images are loaded once per
// name or picture path. A record whose shown address changes repaints its
// own row only.
class TRVLogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Date,
        User,
        Arrow,
        Interface,
        Source,
        SourcePort,
        SourcePortName,
        Destination,
        DestinationPort,
        DestinationPortName,
        Protocol,
        Rule,
        ColumnCount
    };

    explicit TRVLogTableModel(QObject *parent = nullptr);
    ~TRVLogTableModel() override;

    // Replaces every row in one step.
    void setRecords(QList<std::shared_ptr<TRVLog>> records);
    const QList<std::shared_ptr<TRVLog>> &records() const { return m_records; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QIcon image(const QString &nameOrPath) const;
    void detach();

    QList<std::shared_ptr<TRVLog>> m_records;
    mutable QHash<QString, QIcon> m_images;
};
