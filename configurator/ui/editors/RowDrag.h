#pragma once
#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <optional>

class QMimeData;
class QObject;

// A row dragged inside one table: the data names the table it came from
// (this process and that very object) and the row, under a private type,
// so a drop can tell its own rows from anything else dropped on it.
inline const QString kContainerRowMimeType = QStringLiteral("application/x-tarvo-container-row");
inline const QString kRuleRowMimeType = QStringLiteral("application/x-tarvo-rule-row");

QMimeData *makeRowDragData(const QString &mimeType, const QObject *source, int row);
// The row, when the data is of the type and was dragged from this source.
std::optional<int> draggedRow(const QMimeData *data, const QString &mimeType, const QObject *source);

// A table model whose rows are reordered by dragging them inside its own
// table; the owner decides through the functions below.
class RowDragTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    RowDragTableModel(QString mimeType, QObject *parent = nullptr);

    // Whether a row can be picked up (rows without lack Qt::ItemIsDragEnabled).
    std::function<bool(int row)> canDragRow;
    // The row a drag of these rows (ascending) carries; none refuses it.
    std::function<std::optional<int>(const QList<int> &rows)> startDrag;
    // The rows a drag takes, the table's selection (else the dragged indexes).
    std::function<QList<int>()> selectedRows;
    // Whether drops are taken at all.
    std::function<bool()> takesDrops;
    // Moves the dragged row to the drop row; false refuses the drop.
    std::function<bool(int fromRow, int dropRow)> acceptDrop;

    // Tells the views that every row may have changed.
    void reset();

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

private:
    QString m_mimeType;
};
