/*
 * Reads and writes the outer shell of a configuration file. Reading narrows step by step, from
 * path to property list to root array to the keyed archive in its first dictionary, and a step
 * that fails ends in a fault, not a partial object list. Writing goes the other way and stops at a
 * root array in memory, which the caller has to save. A profile is that same array with more keys
 * in its dictionary.
 */
#include "model/store/ConfigurationFile.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>
#include <QFileInfo>
#include <QVariantMap>

namespace {
const QString kArchiveKey = QStringLiteral("TarvoConfiguration");

bool allDictionaries(const QVariantList &list)
{
    // An empty list passes, so a caller that needs an element checks for that itself.
    for (const QVariant &element : list)
        if (element.typeId() != QMetaType::QVariantMap)
            return false;
    return true;
}
} // namespace

QString configurationFaultMessage(ConfigurationFault fault, const QString &path)
{
    switch (fault) {
    case ConfigurationFault::none:
        return QString();
    case ConfigurationFault::notFound:
        return QStringLiteral("File not found at ") + path;
    case ConfigurationFault::unreadable:
        return QStringLiteral("Unreadable Tarvo configuration file at ") + path;
    case ConfigurationFault::notPropertyList:
        return QStringLiteral("Invalid Tarvo configuration file at ") + path;
    case ConfigurationFault::unsupportedVersion:
        return QStringLiteral(
            "Warning: can't open Tarvo configuration file, format is unsupported by this version of Tarvo.");
    // Both faults share the text below the switch, so the message alone does not tell them apart.
    case ConfigurationFault::damaged:
    case ConfigurationFault::noBaseRules:
        break;
    }
    return QStringLiteral("Corrupted Tarvo configuration file at ") + path;
}

std::optional<QVariantList> configurationObjects(const QVariantList &root)
{
    // The empty check is needed because first() requires an element. Further elements must be
    // dictionaries too, though only the first is read.
    if (root.isEmpty() || !allDictionaries(root))
        return std::nullopt;
    const QVariantMap file = root.first().toMap();
    const QVariant archive = file.value(kArchiveKey);
    if (archive.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const std::optional<QVariant> decoded = KeyedArchive::unarchive(archive.toByteArray());
    if (!decoded || decoded->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QVariantList objects = decoded->toList();
    // An archive of zero objects passes and gives an empty list, not none; decodeConfiguration
    // then rejects it for lacking a preferences entry.
    if (!allDictionaries(objects))
        return std::nullopt;
    return objects;
}

ConfigurationObjects readConfigurationFile(const QString &path)
{
    // A folder at the path counts as not found, too.
    if (!QFileInfo(path).isFile())
        return {{}, ConfigurationFault::notFound};
    const std::optional<QVariant> root = PropertyList::readFile(path);
    if (!root || root->typeId() != QMetaType::QVariantList)
        return {{}, ConfigurationFault::notPropertyList};
    std::optional<QVariantList> objects = configurationObjects(root->toList());
    if (!objects)
        return {{}, ConfigurationFault::damaged};
    return {std::move(*objects), ConfigurationFault::none};
}

QVariantList configurationFileRoot(const QVariantList &objects, const QString &version, QString *error)
{
    const QByteArray archive = KeyedArchive::archive(objects, error);
    // An empty archive signals failure and is passed on as an empty root; success gives exactly
    // one element.
    if (archive.isEmpty())
        return {};
    QVariantMap file;
    file.insert(kArchiveKey, archive);
    file.insert(QStringLiteral("TarvoVersion"), version);
    // Spelled with a capital T, unlike the tarvoClassName key that storedClassName reads from the
    // archived objects.
    file.insert(QStringLiteral("TarvoClassName"), QStringLiteral("Tarvo configuration"));
    file.insert(QStringLiteral("creationDate"), QDateTime::currentDateTimeUtc());
    file.insert(QStringLiteral("createdBy"), ProcessInfo::userName());
    return {file};
}

QVariantList profileFileRoot(const QVariantList &objects, const QString &version, const QString &name,
                             const std::optional<QString> &description, const std::optional<QString> &locationID,
                             QString *error)
{
    QVariantList root = configurationFileRoot(objects, version, error);
    if (root.isEmpty())
        return root;
    QVariantMap file = root.first().toMap();
    file.insert(QStringLiteral("profileName"), name);
    // An absent optional leaves its key out, while a present but empty text is still stored.
    if (description)
        file.insert(QStringLiteral("profileDescription"), *description);
    if (locationID)
        file.insert(QStringLiteral("locationID"), *locationID);
    // toMap() returned a copy, so the extended dictionary has to be put back into the array.
    root[0] = file;
    return root;
}
