/*
 * Presents shared log records as a read-only table and keeps the rows current. Setting the records
 * hangs a callback on each one, through which a record reports a change and its row is repainted.
 * Those callbacks point back at the model, so they are removed before the records are replaced and
 * when the model is destroyed. Icons go through a cache that outlives a change of records.
 */
#include "TRVLogTableModel.h"

#include "model/logs/TRVLog.h"
#include "ui/common/ImageCatalog.h"

#include <QFileInfo>
#include <QPixmap>

TRVLogTableModel::TRVLogTableModel(QObject *parent) : QAbstractTableModel(parent) {}

TRVLogTableModel::~TRVLogTableModel()
{
    detach();
}

// The records are shared and may outlive this model, so a callback left in place would call into a
// dead object.
void TRVLogTableModel::detach()
{
    for (const auto &record : std::as_const(m_records))
        record->changed = nullptr;
}

void TRVLogTableModel::setRecords(QList<std::shared_ptr<TRVLog>> records)
{
    beginResetModel();
    // Must run before the move below, while the old records can still be reached.
    detach();
    m_records = std::move(records);
    for (const auto &record : std::as_const(m_records)) {
        // A plain pointer serves as the key: a shared one, held in the record's own callback,
        // would keep the record alive for good.
        const TRVLog *key = record.get();
        record->changed = [this, key](const TRVLog &) {
            // The row is looked up when the change comes, so the callback stores no row number.
            for (int row = 0; row < m_records.size(); ++row)
                if (m_records[row].get() == key) {
                    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
                    return;
                }
        };
    }
    endResetModel();
}

int TRVLogTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

int TRVLogTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QIcon TRVLogTableModel::image(const QString &nameOrPath) const
{
    if (nameOrPath.isEmpty())
        return {};
    // Fallback icons are cached too, so a picture that failed to load is not tried again.
    const auto found = m_images.constFind(nameOrPath);
    if (found != m_images.cend())
        return *found;
    QIcon icon;
    // A leading slash marks a picture file; other names come from the catalog.
    if (nameOrPath.startsWith(QLatin1Char('/'))) {
        const QPixmap picture(nameOrPath);
        icon = picture.isNull() ? ImageCatalog::icon(QStringLiteral("NSUser")) : QIcon(picture);
    } else {
        icon = ImageCatalog::icon(nameOrPath);
    }
    m_images.insert(nameOrPath, icon);
    return icon;
}

QVariant TRVLogTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const TRVLog &log = *m_records[index.row()];
    if (role == Qt::DecorationRole) {
        switch (index.column()) {
        case User:
            return image(log.usericon);
        case Arrow:
            return image(log.imageActionDirection);
        case Source:
            return image(log.imagesrcip);
        case Destination:
            return image(log.imagedstip);
        default:
            return {};
        }
    }
    if (role == Qt::ToolTipRole && index.column() == Arrow)
        return log.action + QLatin1Char(' ') + log.direction;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Date:
        return log.date;
    case User:
        return log.username;
    case Interface:
        return log.interface;
    case Source:
        return log.addresssrcip;
    case SourcePort:
        return log.srcport;
    case SourcePortName:
        return log.srcportname;
    case Destination:
        return log.addressdstip;
    case DestinationPort:
        return log.dstport;
    case DestinationPortName:
        return log.dstportname;
    case Protocol:
        return log.proto;
    case Rule:
        return log.rule;
    default:
        return {};
    }
}

QVariant TRVLogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order has to match the Column enum. The titles are translated once, at the first call,
    // and a section out of range gives an empty text.
    static const QStringList titles = {tr("Date"),     tr("User"),     tr("Action"),  tr("Interface"),
                                       tr("Source"),   tr("Port"),     tr("Service"), tr("Destination"),
                                       tr("Port"),     tr("Service"),  tr("Proto"), tr("Rule")};
    return titles.value(section);
}
