#include "model/store/ConfigurationPayload.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemLog.h"

#include <QVariantMap>

namespace {
const QString kPayloadKey = QStringLiteral("tarvoConfiguration");
}

QByteArray configurationPayload(const QVariantList &fileRootArray)
{
    QVariantMap wrapper;
    wrapper.insert(kPayloadKey, fileRootArray);
    return KeyedArchive::archive(QVariantList{wrapper});
}

bool saveConfigurationPayload(const QByteArray &payload, const QString &path, QString *error,
                              const std::function<bool(QString *error)> &beforeReplace)
{
    const auto refuse = [error](const QString &line) {
        systemLog(LOG_ERR, line);
        if (error)
            *error = QStringLiteral("what was sent to be saved is not a configuration");
        return false;
    };
    systemLog(LOG_NOTICE, QStringLiteral("Saving Tarvo configuration..."));
    const std::optional<QVariant> root = KeyedArchive::unarchive(payload);
    if (!root || root->typeId() != QMetaType::QVariantList)
        return refuse(QStringLiteral("TARVO: can't save file, error 87"));
    const QVariantList array = root->toList();
    // An empty array has no first element: refused like any other wrong shape.
    if (array.isEmpty() || array.first().typeId() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("TARVO: can't save file, error 84"));
    const QVariant inner = array.first().toMap().value(kPayloadKey);
    // An empty configuration would replace a good file with one that never loads.
    if (inner.typeId() != QMetaType::QVariantList || inner.toList().isEmpty())
        return refuse(QStringLiteral("TARVO: can't save file, error 81"));
    systemLog(LOG_NOTICE, QStringLiteral("Writing file to ") + path + QStringLiteral("..."));
    // Readable by everyone: the configurator, running as its user, loads what
    // the helper saved as root.
    const QByteArray file = PropertyList::toXml(inner);
    if (file.isEmpty())
        return refuse(QStringLiteral("TARVO: can't save file, it cannot be written as a property list"));
    QString why;
    if (replaceFileExclusively(path, file, &why, 0644, beforeReplace))
        return true;
    systemLog(LOG_ERR, QStringLiteral("TARVO: can't save file at %1: %2").arg(path, why));
    if (error)
        *error = why;
    return false;
}
