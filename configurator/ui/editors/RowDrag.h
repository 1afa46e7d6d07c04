#pragma once
#include <QString>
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
