#include "RowDrag.h"

#include <QCoreApplication>
#include <QMimeData>

namespace {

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
    const QByteArray identity = sourceIdentity(source) + ':';
    if (!bytes.startsWith(identity))
        return std::nullopt;
    bool ok = false;
    const int row = bytes.mid(identity.size()).toInt(&ok);
    if (!ok || row < 0)
        return std::nullopt;
    return row;
}
