#pragma once
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// Object archives in the keyed-archiver format of the home platform: a binary
// property list with "$archiver" = "NSKeyedArchiver", "$version" = 100000,
// "$top" = {"root": UID} and "$objects" (index 0 is "$null").
//
// Values map as: QVariantMap <-> NSDictionary, QVariantList <-> NSArray,
// QString <-> NSString, qlonglong/int/bool/double <-> NSNumber,
// QByteArray <-> NSData, QDateTime <-> NSDate, QUrl <-> NSURL,
// PlistNull <-> NSNull.
namespace KeyedArchive {

// Limits that keep a hostile archive from exhausting memory or the stack.
inline constexpr int kMaxDepth = 512;
// Values the unarchived tree may hold, counting a shared object at every place
// it appears.
inline constexpr qint64 kMaxValues = 16 * 1024 * 1024;

// An empty result means failure, with the reason in *error. An invalid
// QVariant root archives as the null reference.
QByteArray archive(const QVariant &root, QString *error = nullptr);
// Reads XML or binary archives. NSSet and NSMutableSet read as QVariantList;
// a null root reads as an invalid QVariant. nullopt on failure, with the
// reason in *error.
std::optional<QVariant> unarchive(const QByteArray &data, QString *error = nullptr);

} // namespace KeyedArchive
