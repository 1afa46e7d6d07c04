/*
 * Reads typed values out of property-list dictionaries and builds values to store in them. Readers
 * check the stored type before converting, so an absent key and a value of the wrong type both
 * give nullopt. Writers turn an absent optional into a PlistNull marker, which the readers here
 * also answer with nullopt.
 */
#include "DictionaryValues.h"

#include "platform/foundation/PropertyList.h"

#include <climits>

namespace DictionaryValues {

std::optional<QString> text(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    // The type is checked because toString() would turn the number 5 into "5".
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<qlonglong> integer(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    if (!PropertyList::isIntegerType(v.typeId()))
        return std::nullopt;
    // Past LLONG_MAX the conversion would wrap: 9223372036854775808 would come out negative.
    if (v.typeId() == QMetaType::ULongLong && v.toULongLong() > quint64(LLONG_MAX))
        return std::nullopt;
    return v.toLongLong();
}

std::optional<bool> boolean(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    return v.toBool();
}

std::optional<QStringList> textList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    // Read through const access: a non-const walk of the list copies it
    // whole first, since the value still shares it.
    const QVariantList &list = *static_cast<const QVariantList *>(value.constData());
    QStringList out;
    out.reserve(list.size());
    for (const QVariant &element : list) {
        // One element that is no text rejects the whole list: ["a", 1] gives nullopt, not ["a"].
        // An empty list gives an empty result.
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

std::optional<QStringList> textList(const QVariantMap &d, const QString &key)
{
    return textList(d.value(key));
}

std::optional<QVariantMap> dictionary(const QVariantMap &d, const QString &key)
{
    const QVariant v = d.value(key);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

QVariant nullValue()
{
    // A valid QVariant of its own type, so it stays distinct from the invalid one that value()
    // returns for a missing key.
    return QVariant::fromValue(PlistNull{});
}

QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : nullValue();
}

QVariant optionalInteger(const std::optional<qlonglong> &value)
{
    return value ? QVariant(*value) : nullValue();
}

QVariant textArray(const QStringList &list)
{
    // Built as a QVariantList, the general array form; textList() reads it back as well as a
    // QStringList.
    QVariantList out;
    out.reserve(list.size());
    for (const QString &s : list)
        out.append(s);
    return out;
}

QVariant optionalTextArray(const std::optional<QStringList> &list)
{
    return list ? textArray(*list) : nullValue();
}

} // namespace DictionaryValues
