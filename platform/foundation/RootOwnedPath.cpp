#include "RootOwnedPath.h"

#include "platform/foundation/core/OnlyRootChanges.h"

#include <QFile>

QString pathOnlyRootChanges(const QString &path, QString *why)
{
    std::string reason;
    const std::string real = realPathOnlyRootChanges(QFile::encodeName(path).toStdString(), &reason);
    if (real.empty()) {
        *why = QFile::decodeName(QByteArray::fromStdString(reason));
        return {};
    }
    return QFile::decodeName(QByteArray::fromStdString(real));
}
