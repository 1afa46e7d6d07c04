#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <optional>

// Property lists in memory are QVariants: QVariantMap, QVariantList, QString,
// qlonglong, double, bool, QByteArray and QDateTime (UTC). Two extra value
// types appear only where the formats need them: PlistUID (the references of
// keyed archives) and PlistNull (an archived null object, distinct from an
// absent value).
struct PlistUID {
    quint64 value = 0;
    bool operator==(const PlistUID &o) const { return value == o.value; }
};
Q_DECLARE_METATYPE(PlistUID)

struct PlistNull {
    bool operator==(const PlistNull &) const { return true; }
};
Q_DECLARE_METATYPE(PlistNull)

namespace PropertyList {

enum class Format { XML, Binary };

// Guards against hostile input: files past this size are refused unread, and
// containers nested deeper than kMaxDepth are refused.
inline constexpr qint64 kMaxFileSize = 512LL * 1024 * 1024;
inline constexpr int kMaxDepth = 512;

// Parses XML or binary (detected by content). On failure answers nullopt and
// puts a readable reason into *error.
std::optional<QVariant> parse(const QByteArray &data, QString *error = nullptr,
                              Format *format = nullptr);

// Serialises a value. Fails (empty result, reason in *error) for values that a
// property list cannot hold (for example a map inside a QVariant of an
// unsupported type).
QByteArray toXml(const QVariant &value, QString *error = nullptr);
QByteArray toBinary(const QVariant &value, QString *error = nullptr);
QByteArray serialize(const QVariant &value, Format format, QString *error = nullptr);

// The two ends of a small message: one dictionary, given as its keys and
// values (a key whose value is invalid is left out), with no map built on
// the way. The bytes are toBinary()'s for the map of the same entries when
// the keys come sorted; what toBinary() refuses is refused.
QByteArray toBinaryDictionary(const QString *keys, const QVariant *values, qsizetype count,
                              QString *error = nullptr);
// Parses a binary property list whose top object is a dictionary and keeps
// the values of `keys`, all distinct (invalid for a key it lacks). What parse() refuses is
// refused, and so is any other top object: false, with the reason.
bool parseBinaryDictionary(const QByteArray &data, const QString *keys, qsizetype keyCount, QVariant *values,
                           QString *error = nullptr);

std::optional<QVariant> readFile(const QString &path, QString *error = nullptr,
                                 Format *format = nullptr);
// Written to a temporary file beside the target, flushed to disk and renamed
// into place, so a reader never sees half a file.
bool writeFile(const QString &path, const QVariant &value, Format format = Format::XML,
               QString *error = nullptr);

// Is this QVariant type one of the integer types (stored as a property-list integer)?
bool isIntegerType(int typeId);

// Is the variant one of the types a property list can hold (recursively)?
bool isPropertyList(const QVariant &value);

namespace detail {
// The library's own writer, which toXml() matches byte for byte; kept for the
// shapes the direct writer leaves to it, and for tests that compare the two.
QByteArray serializeThroughLibplist(const QVariant &value, Format format, QString *error = nullptr);
// The binary writer for large values, used whatever the size: toBinary()
// writes a value of a few objects another way, which tests hold to the same
// bytes.
QByteArray toBinaryThroughTables(const QVariant &value, QString *error = nullptr);
} // namespace detail

} // namespace PropertyList
