#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>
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

// A binary property list read object by object, for a reader that builds
// its own structures rather than QVariants (a large message, say): objects
// by their reference, each checked as parse() checks it. The reader keeps
// the data. Not for use from two threads at once.
class BinaryObjects {
public:
    // The references of a container, read from the data on each call.
    class Refs {
    public:
        quint64 size() const { return m_count; }
        quint64 operator[](quint64 i) const;
        // The references as the data stores them: in one reader, equal bytes
        // are equal references.
        QByteArrayView stored() const;

    private:
        friend class BinaryObjects;
        const BinaryObjects *m_objects = nullptr;
        quint64 m_pos = 0;
        quint64 m_count = 0;
    };

    BinaryObjects();
    ~BinaryObjects();
    BinaryObjects(const BinaryObjects &) = delete;
    BinaryObjects &operator=(const BinaryObjects &) = delete;

    enum class Kind { Boolean, Integer, Real, Date, Data, Text, Reference, Array, Set, Dictionary, Unknown };

    // False, with the reason, for anything but a binary property list whose
    // trailer reads.
    bool open(const QByteArray &data, QString *error = nullptr);
    // Reads every object the top one leads to as parse() does, building
    // nothing: false, with parse()'s reason, for what parse() refuses. A
    // reader that passed it meets no damaged object on that path.
    bool check() const;
    quint64 top() const { return m_top; }
    quint64 count() const;
    // The kind of an object, by its marker (Unknown for one no kind has);
    // false for an object outside the data.
    bool kind(quint64 object, Kind *out) const;
    // The number a reference object holds; *isKind false (and true answered)
    // for an object of another kind.
    bool reference(quint64 object, quint64 *out, bool *isKind) const;
    // False for a damaged object; *isKind false (and true answered) for an
    // object of another kind. A dictionary's size() entries have their keys
    // at [0, size()) and their values at [size(), 2 size()).
    bool dictionary(quint64 object, Refs *keysThenValues, bool *isKind) const;
    bool array(quint64 object, Refs *items, bool *isKind) const;
    // *isText false (and true answered) for an object that is not a text.
    bool text(quint64 object, QString *out, bool *isText) const;
    bool value(quint64 object, QVariant *out) const;
    // Why the last call that failed did, where it said.
    QString errorString() const;

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
    quint64 m_top = 0;
};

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
