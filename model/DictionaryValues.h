#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// Typed reads of stored object dictionaries. A value counts only when it has
// the expected kind: the archive's null, a missing key and a value of another
// kind all read as absent. Booleans are not integers and integers are not
// Booleans here, as in the files the suite writes.
namespace DictionaryValues {

std::optional<QString> text(const QVariantMap &d, const QString &key);
std::optional<qlonglong> integer(const QVariantMap &d, const QString &key);
std::optional<bool> boolean(const QVariantMap &d, const QString &key);
// An array whose every element is a text.
std::optional<QStringList> textList(const QVariantMap &d, const QString &key);
std::optional<QStringList> textList(const QVariant &value);
std::optional<QVariantMap> dictionary(const QVariantMap &d, const QString &key);

// The stored form of an optional value: the value, or the archive's null.
QVariant nullValue();
QVariant optionalText(const std::optional<QString> &value);
QVariant optionalInteger(const std::optional<qlonglong> &value);
QVariant textArray(const QStringList &list);
QVariant optionalTextArray(const std::optional<QStringList> &list);

} // namespace DictionaryValues
