/*
 * Converts a QVariant tree to a keyed archive, a property list whose objects sit in one flat
 * "$objects" list and point to each other by index, and back. archive() lets an Encoder number the
 * tree into that list, adds the top entries and writes a binary property list. unarchive() reads
 * binary data in place and parses other data first; both routes meet in rootReference(), which
 * checks the top entries, and decodeRoot(). There a Decoder follows references from the root
 * through one of two interchangeable views, ParsedObjects or BinaryArchiveObjects, keeping values
 * by index so that a shared object is decoded once.
 */
#include "KeyedArchive.h"

#include "PropertyList.h"

#include <QDateTime>
#include <QHash>
#include <QUrl>

#include <cmath>
#include <limits>
#include <vector>

namespace KeyedArchive {
namespace {

// NSDate counts seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateMSecs = 978307200LL * 1000;
// About 317,000 years either way: far past any real date, and far inside what
// QDateTime's 64-bit milliseconds hold.
constexpr double kMaxAbsSeconds = 1e13;

// The class and container keys serve the Encoder and the Decoder alike, so a changed spelling
// would make archives already written unreadable.
const QString kClassKey = QStringLiteral("$class");
const QString kClassNameKey = QStringLiteral("$classname");
const QString kClassesKey = QStringLiteral("$classes");
const QString kKeysKey = QStringLiteral("NS.keys");
const QString kObjectsKey = QStringLiteral("NS.objects");
// Only the reader looks up this key and the next: the Encoder stores strings and data bare, with
// no object wrapped around them.
const QString kStringKey = QStringLiteral("NS.string");
const QString kDataKey = QStringLiteral("NS.data");
const QString kTimeKey = QStringLiteral("NS.time");
const QString kBaseKey = QStringLiteral("NS.base");
const QString kRelativeKey = QStringLiteral("NS.relative");

// Mutable and immutable classes share a kind, as the decoded QVariant is the same for both.
// Unknown has a second use: in Decoder::kinds_ it marks a class entry that has not been looked up
// yet.
enum class Kind { Unknown, Dictionary, Array, Set, String, Data, Date, Url, Null };

// The match is exact, and a name not in the table gives Unknown rather than an error, so that
// classOf() can go on to the next name in "$classes". A kind added here needs a case in
// Decoder::decodeObject() too.
Kind kindOfClassName(const QString &name)
{
    static const QHash<QString, Kind> known = {
        {QStringLiteral("NSDictionary"), Kind::Dictionary},
        {QStringLiteral("NSMutableDictionary"), Kind::Dictionary},
        {QStringLiteral("NSArray"), Kind::Array},
        {QStringLiteral("NSMutableArray"), Kind::Array},
        {QStringLiteral("NSSet"), Kind::Set},
        {QStringLiteral("NSMutableSet"), Kind::Set},
        {QStringLiteral("NSString"), Kind::String},
        {QStringLiteral("NSMutableString"), Kind::String},
        {QStringLiteral("NSData"), Kind::Data},
        {QStringLiteral("NSMutableData"), Kind::Data},
        {QStringLiteral("NSDate"), Kind::Date},
        {QStringLiteral("NSURL"), Kind::Url},
        {QStringLiteral("NSNull"), Kind::Null},
    };
    return known.value(name, Kind::Unknown);
}

QVariant uidValue(quint64 index) { return QVariant::fromValue(PlistUID{index}); }

// Strings, numbers, Booleans and data are stored in "$objects" as they are.
bool isBareValue(int type)
{
    // A property list's own date or UID is not in this list, so as an entry of "$objects" it
    // becomes Shape::Other and decodeObject() refuses it; dates are expected as NSDate objects.
    switch (type) {
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::Double:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
        return true;
    default:
        return false;
    }
}

// A reference is a UID; in XML it is written as a dictionary whose only key
// is "CF$UID", which the XML reader hands over as such a dictionary.
bool referenceOf(const QVariant &v, quint64 *index)
{
    const int type = v.metaType().id();
    if (type == qMetaTypeId<PlistUID>()) {
        *index = v.value<PlistUID>().value;
        return true;
    }
    if (type != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = v.toMap();
    // A dictionary with a second key beside "CF$UID" is ordinary content, not a reference. With
    // one key of another name, the lookup below gives an invalid value, which fails the type test.
    if (map.size() != 1)
        return false;
    const QVariant value = map.value(QStringLiteral("CF$UID"));
    const int valueType = value.metaType().id();
    if (valueType != QMetaType::LongLong && valueType != QMetaType::ULongLong && valueType != QMetaType::Int)
        return false;
    // A negative number would turn into a huge index: -1 would become 18446744073709551615.
    // Unsigned values have no sign to test. Whether the index lies within "$objects" is left to
    // the Decoder, which knows the count.
    if (valueType != QMetaType::ULongLong && value.toLongLong() < 0)
        return false;
    *index = value.toULongLong();
    return true;
}

// ---------------------------------------------------------------------------
// Writing

class Encoder {
public:
    // Index 0 must stay "$null", because reference 0 means nil to the reader. A user's own string
    // "$null" does not collide with it: strings_ starts empty, so that string gets a later slot
    // and reads back as text.
    QVariantList objects{QStringLiteral("$null")};
    QString error;

    // Appends the object graph of v and answers its index in "$objects".
    bool encode(const QVariant &v, int depth, quint64 *index)
    {
        // The root is level 1. This test counts plain strings and numbers too, while the Decoder
        // exempts them, so writing is the stricter side.
        if (depth > kMaxDepth)
            return fail(QStringLiteral("the value is nested deeper than %1 levels").arg(kMaxDepth));
        const int type = v.metaType().id();
        switch (type) {
        // Nil is legal only as the root, where archive() never calls encode(). Inside a container
        // a PlistNull has to stand for "nothing".
        case QMetaType::UnknownType:
            return fail(QStringLiteral("an array or dictionary holds an empty value, "
                                       "which an archive cannot hold"));
        case QMetaType::QString:
            *index = stringIndex(v.toString());
            return true;
        case QMetaType::Bool:
            *index = append(v.toBool());
            return true;
        // Signed integers of every width listed here are widened to one 64-bit type, so the
        // original width is not recorded.
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Char:
        case QMetaType::SChar:
            *index = append(v.toLongLong());
            return true;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar: {
            const qulonglong u = v.toULongLong();
            // Archive integers are signed 64-bit: 9223372036854775807 is still accepted, while
            // 9223372036854775808 would wrap to a negative number in the cast below and is refused
            // instead.
            if (u > qulonglong(std::numeric_limits<qlonglong>::max()))
                return fail(QStringLiteral("the integer %1 is too large for an archive").arg(u));
            *index = append(qlonglong(u));
            return true;
        }
        case QMetaType::Double:
        // A float is stored as the double it equals, so 0.1f goes in as about 0.10000000149, not
        // as 0.1.
        case QMetaType::Float:
            *index = append(v.toDouble());
            return true;
        case QMetaType::QByteArray:
            *index = append(v.toByteArray());
            return true;
        case QMetaType::QDateTime:
            return encodeDate(v.toDateTime(), index);
        case QMetaType::QUrl:
            return encodeUrl(v.toUrl(), index);
        case QMetaType::QVariantMap:
            return encodeMap(v.toMap(), depth, index);
        case QMetaType::QVariantList:
            return encodeList(v.toList(), depth, index);
        // Repacked as a QVariantList to share encodeList(); the reader gives back a QVariantList
        // of strings, not a QStringList.
        case QMetaType::QStringList: {
            QVariantList list;
            const QStringList strings = v.toStringList();
            list.reserve(strings.size());
            for (const QString &s : strings)
                list.append(s);
            return encodeList(list, depth, index);
        }
        default:
            // The id of a type registered by the program is known only at run time, so it cannot
            // be a case label.
            if (type == qMetaTypeId<PlistNull>()) {
                const quint64 self = reserve();
                // The right side of an assignment is evaluated first (since C++17), so classRef()
                // may append to objects, and move its storage, before the slot is looked up. A
                // reference to the slot taken earlier would dangle. The other encode functions
                // rely on the same order.
                objects[qsizetype(self)] = QVariantMap{{kClassKey, classRef(QStringLiteral("NSNull"))}};
                *index = self;
                return true;
            }
            return fail(QStringLiteral("a value of type %1 cannot be archived")
                            .arg(QString::fromLatin1(v.metaType().name())));
        }
    }

private:
    // Indexes of the strings and class entries already written. They point into objects, whose
    // entries must therefore never be removed or reordered.
    QHash<QString, quint64> strings_;
    QHash<QString, quint64> classes_;

    // A failure can leave reserved slots still empty in objects, so an Encoder that failed must be
    // thrown away, as archive() does.
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    // Nothing is shared at this level: the list [5, 5] gets two number entries, while ["a", "a"]
    // gets one string entry, through stringIndex().
    quint64 append(const QVariant &v)
    {
        objects.append(v);
        return quint64(objects.size() - 1);
    }

    // A container takes its slot before its children, as the home archiver
    // numbers objects in the order it first meets them.
    quint64 reserve() { return append(QVariant()); }

    // Equal strings are written once, as the home archiver does.
    quint64 stringIndex(const QString &s)
    {
        // Dictionary keys, string values and URL texts all come through here, so a key "name" and
        // a value "name" end up as the same entry.
        auto it = strings_.constFind(s);
        if (it != strings_.constEnd())
            return it.value();
        const quint64 index = append(s);
        strings_.insert(s, index);
        return index;
    }

    QVariant classRef(const QString &name)
    {
        auto it = classes_.constFind(name);
        if (it != classes_.constEnd())
            return uidValue(it.value());
        // The list runs from the class itself up to NSObject, for example NSArray, NSObject.
        // classOf() takes the first name it knows, so the most specific class has to come first.
        QVariantList hierarchy{name};
        if (name == QLatin1String("NSMutableDictionary"))
            hierarchy.append(QStringLiteral("NSDictionary"));
        hierarchy.append(QStringLiteral("NSObject"));
        const quint64 index = append(QVariantMap{{kClassNameKey, name}, {kClassesKey, hierarchy}});
        classes_.insert(name, index);
        return uidValue(index);
    }

    bool encodeDate(const QDateTime &date, quint64 *index)
    {
        if (!date.isValid())
            return fail(QStringLiteral("an invalid date cannot be archived"));
        // Dates before 2001 come out negative, and milliseconds become the fraction: one and a
        // half seconds past the reference date is stored as 1.5. decodeDate() rounds back to whole
        // milliseconds.
        const double seconds = double(date.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
        const quint64 self = reserve();
        objects[qsizetype(self)] = QVariantMap{{kTimeKey, seconds},
                                               {kClassKey, classRef(QStringLiteral("NSDate"))}};
        *index = self;
        return true;
    }

    bool encodeUrl(const QUrl &url, quint64 *index)
    {
        if (!url.isValid() || url.isEmpty())
            return fail(QStringLiteral("an empty or invalid URL cannot be archived"));
        const quint64 self = reserve();
        // The whole URL goes into NS.relative, and NS.base is reference 0, so decodeUrl() has no
        // base to resolve against. The percent-encoded form keeps reserved characters from
        // changing meaning when the text is parsed again.
        const quint64 relative = stringIndex(url.toString(QUrl::FullyEncoded));
        objects[qsizetype(self)] = QVariantMap{{kBaseKey, uidValue(0)},
                                               {kRelativeKey, uidValue(relative)},
                                               {kClassKey, classRef(QStringLiteral("NSURL"))}};
        *index = self;
        return true;
    }

    bool encodeList(const QVariantList &list, int depth, quint64 *index)
    {
        // As the root, the list ["a", "a"] takes slot 1, the string slot 2 and the class entry
        // slot 3, and its NS.objects holds the references 2 and 2. The slot stays empty until the
        // children are done, because their indexes are not known before.
        const quint64 self = reserve();
        QVariantList refs;
        refs.reserve(list.size());
        for (const QVariant &element : list) {
            quint64 child = 0;
            if (!encode(element, depth + 1, &child))
                return false;
            refs.append(uidValue(child));
        }
        objects[qsizetype(self)] = QVariantMap{{kObjectsKey, refs},
                                               {kClassKey, classRef(QStringLiteral("NSArray"))}};
        *index = self;
        return true;
    }

    bool encodeMap(const QVariantMap &map, int depth, quint64 *index)
    {
        // As the root, a map of "k" to 5 takes slot 1, the key slot 2, the number slot 3 and the
        // class entry slot 4.
        const quint64 self = reserve();
        QVariantList keys;
        QVariantList values;
        keys.reserve(map.size());
        values.reserve(map.size());
        // Keys first, then values: the order the home archiver writes them in.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            keys.append(uidValue(stringIndex(it.key())));
        // Both loops walk the same unchanged map in its sorted order, so the key and the value at
        // one position belong together. The reader pairs them by position alone.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            quint64 child = 0;
            if (!encode(it.value(), depth + 1, &child))
                return false;
            values.append(uidValue(child));
        }
        objects[qsizetype(self)] = QVariantMap{{kKeysKey, keys},
                                               {kObjectsKey, values},
                                               {kClassKey, classRef(QStringLiteral("NSDictionary"))}};
        *index = self;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Reading

// What the decoder asks of "$objects", in two forms: the tree a property
// list parses into (an XML archive), and the binary object table read where
// it lies (a binary archive, whose objects are never built as a tree).
// Objects go by their index in "$objects"; a field is the value under one
// key of an object that is a dictionary. Every call answers false only for
// data the reader cannot read, with the reason in error().
enum class Shape { Bare, Dictionary, Other };

// "$objects" as parsed.
class ParsedObjects {
public:
    using Field = const QVariant *;
    class List {
    public:
        qsizetype size() const { return m_list->size(); }
        bool reference(qsizetype i, quint64 *uid, bool *isReference) const
        {
            *isReference = referenceOf(m_list->at(i), uid);
            return true;
        }
        // Lists of the parsed tree are not compared.
        QByteArrayView stored() const { return {}; }

    private:
        friend class ParsedObjects;
        const QVariantList *m_list = nullptr;
    };

    explicit ParsedObjects(const QVariantList &objects) : m_objects(objects) {}

    quint64 size() const { return quint64(m_objects.size()); }
    // None of this view's calls answers false, so there is never a reason to report.
    QString error() const { return {}; }

    bool shape(quint64 uid, Shape *out) const
    {
        // The index is not checked here or in the calls below; the Decoder compares it with size()
        // before it asks.
        const int type = m_objects[qsizetype(uid)].metaType().id();
        *out = isBareValue(type) ? Shape::Bare : type == QMetaType::QVariantMap ? Shape::Dictionary : Shape::Other;
        return true;
    }
    bool value(quint64 uid, QVariant *out) const
    {
        *out = m_objects[qsizetype(uid)];
        return true;
    }
    // The object is a dictionary; *found false when it lacks the key.
    bool field(quint64 uid, const QString &key, Field *out, bool *found) const
    {
        // The cast is valid only for an object whose shape() is Shape::Dictionary, which
        // decodeObject() makes sure of first. The map is looked at in place, so the Field handed
        // out points into the parsed tree and lives as long as that does.
        const QVariantMap &map = *static_cast<const QVariantMap *>(m_objects[qsizetype(uid)].constData());
        const auto it = map.constFind(key);
        *found = it != map.constEnd();
        if (*found)
            *out = &*it;
        return true;
    }
    bool fieldValue(Field field, QVariant *out) const
    {
        *out = *field;
        return true;
    }
    bool fieldReference(Field field, quint64 *uid, bool *isReference) const
    {
        *isReference = referenceOf(*field, uid);
        return true;
    }
    // The list is read where it lies, through const access only: a
    // non-const look at a shared list would copy it whole.
    bool fieldList(Field field, List *out, bool *isList) const
    {
        *isList = field->metaType().id() == QMetaType::QVariantList;
        // For anything but a list, m_list stays null, so size() and reference() may be called only
        // after *isList was seen to be true. Decoder::referenceList() keeps to that.
        if (*isList)
            out->m_list = static_cast<const QVariantList *>(field->constData());
        return true;
    }

private:
    const QVariantList &m_objects;
};

// The value under `key` of the dictionary `object` of a binary property
// list, as a parsed dictionary holds it: of equal keys, the last. *found
// false when it has none.
bool findEntry(const PropertyList::BinaryObjects &reader, quint64 object, const QString &key, quint64 *out,
               bool *found)
{
    *found = false;
    PropertyList::BinaryObjects::Refs entries;
    bool isDictionary = false;
    if (!reader.dictionary(object, &entries, &isDictionary))
        return false;
    if (!isDictionary)
        return true;
    // The references lie in two runs, n keys and then n values, and size() counts the pairs. With
    // three pairs, the key at 1 has its value at 4.
    const quint64 n = entries.size();
    QString text;
    // Going backwards makes the last of equal keys win. The test comes before the decrement, so
    // the unsigned counter takes the values n-1 down to 0, and an empty dictionary runs no step.
    for (quint64 i = n; i-- > 0;) {
        bool isText = false;
        if (!reader.text(entries[i], &text, &isText))
            return false;
        if (isText && text == key) {
            *out = entries[n + i];
            *found = true;
            return true;
        }
    }
    return true;
}

// "$objects" of a binary archive, each object read from the data when it is
// asked for. The data is checked whole before (BinaryObjects::check()), as
// a parse would, so a call fails only on a fault that check missed.
class BinaryArchiveObjects {
public:
    using Field = quint64; // the value's object in the data
    using Kind = PropertyList::BinaryObjects::Kind;
    class List {
    public:
        qsizetype size() const { return qsizetype(m_refs.size()); }
        bool reference(qsizetype i, quint64 *uid, bool *isReference) const
        {
            // An element goes through the same test as a field, so the dictionary form of a
            // reference is accepted inside lists too.
            return m_objects->fieldReference(m_refs[quint64(i)], uid, isReference);
        }
        QByteArrayView stored() const { return m_refs.stored(); }

    private:
        friend class BinaryArchiveObjects;
        const BinaryArchiveObjects *m_objects = nullptr;
        PropertyList::BinaryObjects::Refs m_refs;
    };

    // `list` is "$objects", an array or set of the reader's data.
    BinaryArchiveObjects(const PropertyList::BinaryObjects &reader, const PropertyList::BinaryObjects::Refs &list)
        : m_reader(reader), m_list(list)
    {
    }

    quint64 size() const { return m_list.size(); }
    QString error() const { return m_reader.errorString(); }

    bool shape(quint64 uid, Shape *out) const
    {
        Kind kind = Kind::Unknown;
        if (!m_reader.kind(m_list[uid], &kind))
            return false;
        switch (kind) {
        case Kind::Boolean:
        case Kind::Integer:
        case Kind::Real:
        case Kind::Data:
        case Kind::Text:
            *out = Shape::Bare;
            break;
        case Kind::Dictionary:
            *out = Shape::Dictionary;
            break;
        // Whatever is neither bare nor a dictionary, such as a list or a UID standing directly in
        // "$objects", lands here and is refused by decodeObject().
        default:
            *out = Shape::Other;
            break;
        }
        return true;
    }
    bool value(quint64 uid, QVariant *out) const { return m_reader.value(m_list[uid], out); }
    bool field(quint64 uid, const QString &key, Field *out, bool *found) const
    {
        return findEntry(m_reader, m_list[uid], key, out, found);
    }
    bool fieldValue(Field field, QVariant *out) const { return m_reader.value(field, out); }
    bool fieldReference(Field field, quint64 *uid, bool *isReference) const
    {
        if (!m_reader.reference(field, uid, isReference))
            return false;
        if (*isReference)
            return true;
        // The form XML gives a reference, a dictionary of one "CF$UID",
        // is taken in a binary archive too.
        Kind kind = Kind::Unknown;
        if (!m_reader.kind(field, &kind))
            return false;
        // *isReference is still false from the call above, which tells the caller that the read
        // worked but found no reference. Checking the kind first avoids building a value that
        // cannot be one.
        if (kind != Kind::Dictionary)
            return true;
        QVariant value;
        if (!m_reader.value(field, &value))
            return false;
        *isReference = referenceOf(value, uid);
        return true;
    }
    bool fieldList(Field field, List *out, bool *isList) const
    {
        // The List keeps a pointer to this view for its later reference() calls, so the view must
        // neither move nor end while a List is in use.
        out->m_objects = this;
        return m_reader.array(field, &out->m_refs, isList);
    }

private:
    // Held by reference: the reader has to outlive this view. The list of references is a member
    // of its own.
    const PropertyList::BinaryObjects &m_reader;
    PropertyList::BinaryObjects::Refs m_list;
};

// A depth-first walk that fills values_ by object index. resolveObject() is the one gate for
// values: it checks the index, detects cycles, limits the depth and remembers results, and the
// decode functions call back into it for their children. After an error the states are left as
// they were, so a Decoder serves one archive and is not used again once it has failed.
template <class Objects>
class Decoder {
public:
    // Members are initialised in the order they are declared, so count_ must stay declared ahead
    // of the vectors sized from it. The vectors never change size afterwards; decodeObject() and
    // classOf() keep references into them while other objects are being decoded.
    explicit Decoder(const Objects &objects)
        : objects_(objects), count_(objects.size()), state_(size_t(count_), State::Unvisited),
          values_(size_t(count_)), weights_(size_t(count_), 1), kinds_(size_t(count_), Kind::Unknown)
    {
    }

    QString error;

    // Resolves the reference `ref`. The null reference (index 0) gives an
    // invalid QVariant; callers that cannot hold nil refuse it. where()
    // names the place, for error texts only.
    template <typename Where>
    bool resolve(const QVariant &ref, int depth, QVariant *out, const Where &where)
    {
        quint64 uid = 0;
        if (!referenceOf(ref, &uid))
            return fail(QStringLiteral("%1 is not an object reference").arg(where()));
        return resolveObject(uid, depth, out, where);
    }

private:
    using Field = typename Objects::Field;
    using List = typename Objects::List;
    // InProgress marks the objects on the path from the root to the current one. Meeting one of
    // them again is a cycle, while meeting a Done object is ordinary sharing.
    enum class State : quint8 { Unvisited, InProgress, Done };

    const Objects &objects_;
    const quint64 count_;
    std::vector<State> state_;
    // Each object's value once decoded, shared by every reference to it.
    std::vector<QVariant> values_;
    // How many values each object stands for once shared objects are counted
    // at every place they appear; lastWeight_ is that of the last resolve.
    std::vector<quint64> weights_;
    // Every later resolve overwrites this, so a caller has to use it before it resolves anything
    // else.
    quint64 lastWeight_ = 0;
    // Classes already looked up, by the index of their class entry.
    std::vector<Kind> kinds_;
    // Long arrays decoded, by their stored references: an array whose
    // references are those of one decoded before is the same value (each of
    // its elements was decoded then), as when a dictionary is archived twice.
    QHash<QByteArrayView, quint64> arrays_;
    // Shorter arrays are walked element by element each time. Their elements still come from
    // values_ when they were decoded before.
    static constexpr qsizetype kComparedElements = 64;

    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    // Always answers false, so that it can end an "or" chain: the chain is then true exactly when
    // the read worked.
    bool failReading() { return fail(objects_.error()); }

    static QString objectName(quint64 uid) { return QStringLiteral("object %1").arg(uid); }

    // Resolves the reference read(&uid, &isReference) reads from the archive.
    template <typename Read, typename Where>
    bool resolveRead(const Read &read, int depth, QVariant *out, const Where &where)
    {
        quint64 uid = 0;
        bool isReference = false;
        if (!read(&uid, &isReference))
            return failReading();
        if (!isReference)
            return fail(QStringLiteral("%1 is not an object reference").arg(where()));
        return resolveObject(uid, depth, out, where);
    }

    template <typename Where>
    bool resolveElement(const List &list, qsizetype i, int depth, QVariant *out, const Where &where)
    {
        return resolveRead([&](quint64 *uid, bool *isReference) { return list.reference(i, uid, isReference); },
                           depth, out, where);
    }

    template <typename Where>
    bool resolveObject(quint64 uid, int depth, QVariant *out, const Where &where)
    {
        // Also covers references such as 4294967296 in a small archive, and has to come before the
        // index is used on any of the vectors.
        if (uid >= count_)
            return fail(QStringLiteral("%1 refers to object %2, but the archive holds only %3 objects")
                            .arg(where()).arg(uid).arg(count_));
        // Index 0 is nil whatever the entry there holds; it is never read. Nil counts as no value,
        // hence the weight 0.
        if (uid == 0) {
            *out = QVariant();
            lastWeight_ = 0;
            return true;
        }
        const size_t i = size_t(uid);
        switch (state_[i]) {
        case State::Done:
            *out = values_[i];
            lastWeight_ = weights_[i];
            return true;
        // For example, object 1 is an array whose only element is reference 1: its state is still
        // InProgress when the element is resolved. Without this case the recursion would run until
        // the depth limit and report the wrong reason.
        case State::InProgress:
            return fail(QStringLiteral("object %1 contains itself (a reference cycle)").arg(uid));
        case State::Unvisited:
            break;
        }
        Shape shape = Shape::Other;
        if (!objects_.shape(uid, &shape))
            return failReading();
        // Bare values need no decoding, nor count toward the depth.
        if (shape != Shape::Bare && depth > kMaxDepth)
            return fail(QStringLiteral("objects are nested deeper than %1 levels").arg(kMaxDepth));
        // Must be set before decodeObject(), which may come back to this same object through its
        // children.
        state_[i] = State::InProgress;
        if (!(shape == Shape::Bare ? objects_.value(uid, &values_[i]) || failReading()
                                   : decodeObject(uid, shape, depth)))
            return false;
        state_[i] = State::Done;
        *out = values_[i];
        // Set last, because decoding the children has left the weight of one of them here.
        lastWeight_ = weights_[i];
        return true;
    }

    bool decodeObject(quint64 uid, Shape shape, int depth)
    {
        // This reference survives the recursion below only because values_ is never resized.
        QVariant &out = values_[size_t(uid)];
        if (shape != Shape::Dictionary) {
            // The value is built only to name its type in the error text.
            QVariant object;
            if (!objects_.value(uid, &object))
                return failReading();
            return fail(QStringLiteral("%1 is a %2, which an archive does not store bare")
                            .arg(objectName(uid), QString::fromLatin1(object.metaType().name())));
        }
        Kind kind = Kind::Unknown;
        if (!classOf(uid, &kind))
            return false;
        switch (kind) {
        case Kind::Dictionary:
            return decodeDictionary(uid, depth, &out);
        // A set becomes a list in the order its elements are stored, and duplicates are not looked
        // for.
        case Kind::Array:
        case Kind::Set:
            return decodeArray(uid, depth, &out);
        case Kind::String:
            return decodeInline(uid, kStringKey, QMetaType::QString, depth, &out);
        case Kind::Data:
            return decodeInline(uid, kDataKey, QMetaType::QByteArray, depth, &out);
        case Kind::Date:
            return decodeDate(uid, &out);
        case Kind::Url:
            return decodeUrl(uid, depth, &out);
        case Kind::Null:
            out = QVariant::fromValue(PlistNull{});
            return true;
        case Kind::Unknown:
            break;
        }
        return fail(QStringLiteral("%1 has no class the archive reader knows").arg(objectName(uid)));
    }

    bool field(quint64 uid, const QString &key, Field *out, bool *found)
    {
        return objects_.field(uid, key, out, found) || failReading();
    }

    // The first class of "$classes" that is known here decides, as a reader
    // of the home platform falls back to a superclass it has.
    bool classOf(quint64 uid, Kind *kind)
    {
        Field classField{};
        bool found = false;
        if (!field(uid, kClassKey, &classField, &found))
            return false;
        if (!found)
            return fail(QStringLiteral("%1 is a dictionary without a class").arg(objectName(uid)));
        quint64 classUid = 0;
        bool isReference = false;
        if (!objects_.fieldReference(classField, &classUid, &isReference))
            return failReading();
        if (!isReference)
            return fail(QStringLiteral("the class of %1 is not an object reference").arg(objectName(uid)));
        // Index 0 is "$null" and can never be a class. The bound is checked here because the class
        // entry is read directly, without resolveObject().
        if (classUid == 0 || classUid >= count_)
            return fail(QStringLiteral("the class of %1 refers to object %2, which is not a class entry")
                            .arg(objectName(uid))
                            .arg(classUid));
        // Objects of one class usually share its entry, so the entry is read and checked only for
        // the first of them. A failure need not be remembered, as it ends the whole decoding.
        Kind &cached = kinds_[size_t(classUid)];
        if (cached != Kind::Unknown) {
            *kind = cached;
            return true;
        }
        QVariant entry;
        if (!objects_.value(classUid, &entry))
            return failReading();
        if (entry.metaType().id() != QMetaType::QVariantMap)
            return fail(QStringLiteral("the class of %1 (object %2) is not a class entry")
                            .arg(objectName(uid))
                            .arg(classUid));
        const QVariantMap classMap = entry.toMap();
        const QVariant name = classMap.value(kClassNameKey);
        if (name.metaType().id() != QMetaType::QString)
            return fail(QStringLiteral("class entry %1 has no $classname").arg(classUid));
        // When "$classes" is present it alone decides, and "$classname" then serves only for the
        // error text. With the names "Custom", "NSDictionary", "NSObject" the first is unknown and
        // the second makes the object a dictionary.
        const auto classesIt = classMap.constFind(kClassesKey);
        if (classesIt == classMap.constEnd()) {
            *kind = kindOfClassName(name.toString());
        } else {
            if (classesIt->metaType().id() != QMetaType::QVariantList)
                return fail(QStringLiteral("$classes of class entry %1 is not an array").arg(classUid));
            const QVariantList classes = classesIt->toList();
            // An empty list leaves *kind as the caller set it. That has to be Kind::Unknown, so
            // that the object is refused below.
            for (const QVariant &c : classes) {
                if (c.metaType().id() != QMetaType::QString)
                    return fail(QStringLiteral("$classes of class entry %1 holds a value that is not a name")
                                    .arg(classUid));
                *kind = kindOfClassName(c.toString());
                if (*kind != Kind::Unknown)
                    break;
            }
        }
        if (*kind == Kind::Unknown)
            return fail(QStringLiteral("%1 is of class '%2', which cannot be unarchived")
                            .arg(objectName(uid), name.toString()));
        cached = *kind;
        return true;
    }

    bool referenceList(quint64 uid, const QString &key, List *out)
    {
        Field listField{};
        bool found = false;
        if (!field(uid, key, &listField, &found))
            return false;
        if (!found)
            return fail(QStringLiteral("%1 has no %2").arg(objectName(uid), key));
        bool isList = false;
        if (!objects_.fieldList(listField, out, &isList))
            return failReading();
        if (!isList)
            return fail(QStringLiteral("%2 of %1 is not an array").arg(objectName(uid), key));
        return true;
    }

    // A few shared objects can stand for an enormous tree (each array holding
    // the previous one twice); whoever walks the result later would never
    // finish, so such an archive is refused here.
    bool addWeight(quint64 uid, quint64 weight)
    {
        // An object starts at 1 for itself. An array of two strings weighs 1 + 1 + 1 = 3, and an
        // array holding that one twice weighs 1 + 3 + 3 = 7, though only a few objects are stored.
        // The limit is tested after each addition, so the sum stops just past it instead of
        // growing until it overflows.
        quint64 &total = weights_[size_t(uid)];
        total += weight;
        if (total > quint64(kMaxValues))
            return fail(QStringLiteral("%1 expands to more than %2 values").arg(objectName(uid)).arg(kMaxValues));
        return true;
    }

    bool decodeArray(quint64 uid, int depth, QVariant *out)
    {
        List refs;
        if (!referenceList(uid, kObjectsKey, &refs))
            return false;
        const qsizetype n = refs.size();
        // The parsed view gives an empty stored(), which switches the comparison off for it. The
        // binary view's bytes serve as the key by their content but are not copied into arrays_,
        // so the archive data must stay in place while decoding runs.
        const QByteArrayView stored = n >= kComparedElements ? refs.stored() : QByteArrayView();
        if (!stored.isEmpty()) {
            const auto same = arrays_.constFind(stored);
            if (same != arrays_.constEnd()) {
                *out = values_[size_t(*same)];
                // The weight is taken over with the value. Left at 1, repeated arrays would slip
                // past the limit on the expanded size.
                weights_[size_t(uid)] = weights_[size_t(*same)];
                return true;
            }
        }
        // Each element is resolved where it stays.
        QVariantList result(n);
        // The pointer stays good because result is neither resized nor copied before the loop
        // ends.
        QVariant *elements = result.data();
        for (qsizetype i = 0; i < n; ++i) {
            const auto where = [&] { return QStringLiteral("element %1 of %2").arg(i).arg(objectName(uid)); };
            if (!resolveElement(refs, i, depth + 1, &elements[i], where))
                return false;
            // The null reference resolves without an error, so nil has to be refused here. A list
            // with an empty value could not be archived again either.
            if (!elements[i].isValid())
                return fail(QStringLiteral("%1 is nil").arg(where()));
            if (!addWeight(uid, lastWeight_))
                return false;
        }
        *out = std::move(result);
        // Entered only once the array is complete, so a match above always finds a finished value
        // and its final weight.
        if (!stored.isEmpty())
            arrays_.insert(stored, uid);
        return true;
    }

    bool decodeDictionary(quint64 uid, int depth, QVariant *out)
    {
        List keys;
        List values;
        if (!referenceList(uid, kKeysKey, &keys) || !referenceList(uid, kObjectsKey, &values))
            return false;
        // Keys and values are paired by position, so lists of different lengths have no sound
        // pairing, and the loop below would read past the end of the shorter values.
        if (keys.size() != values.size())
            return fail(QStringLiteral("%1 has %2 keys but %3 values")
                            .arg(objectName(uid))
                            .arg(keys.size())
                            .arg(values.size()));
        QVariantMap result;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            QVariant key;
            const auto keyWhere = [&] { return QStringLiteral("key %1 of %2").arg(i).arg(objectName(uid)); };
            if (!resolveElement(keys, i, depth + 1, &key, keyWhere))
                return false;
            // An NSString object serves as a key just like a bare string, since both resolve to a
            // QString. Nil and numbers fail here.
            if (key.metaType().id() != QMetaType::QString)
                return fail(QStringLiteral("%1 is not a string").arg(keyWhere()));
            QVariant value;
            const auto valueWhere = [&] {
                return QStringLiteral("the value of key '%1' of %2").arg(key.toString(), objectName(uid));
            };
            if (!resolveElement(values, i, depth + 1, &value, valueWhere))
                return false;
            if (!value.isValid())
                return fail(QStringLiteral("%1 is nil").arg(valueWhere()));
            // The 1 is for the key, and lastWeight_ is the value's, which was resolved after the
            // key. A dictionary of "k" to 5 weighs 1 + 1 + 1 = 3.
            if (!addWeight(uid, 1 + lastWeight_))
                return false;
            // A repeated key replaces the earlier value, so the last one wins, though both have
            // been counted in the weight.
            result.insert(key.toString(), value);
        }
        *out = result;
        return true;
    }

    // NS.string and NS.data hold their value in place; a reference to it is
    // taken as well.
    bool decodeInline(quint64 uid, const QString &key, int type, int depth, QVariant *out)
    {
        Field valueField{};
        bool found = false;
        if (!field(uid, key, &valueField, &found))
            return false;
        if (!found)
            return fail(QStringLiteral("%1 has no %2").arg(objectName(uid), key));
        QVariant value;
        if (!objects_.fieldValue(valueField, &value))
            return failReading();
        const auto where = [&] { return QStringLiteral("%2 of %1").arg(objectName(uid), key); };
        quint64 ref = 0;
        // The same variable is passed as reference and as result. That works because resolve()
        // takes the index out of it before anything is written.
        if (referenceOf(value, &ref) && !resolve(value, depth + 1, &value, where))
            return false;
        // Also catches a reference to nil, which leaves value invalid.
        if (value.metaType().id() != type)
            return fail(QStringLiteral("%1 is not %2")
                            .arg(where(), type == QMetaType::QString ? QStringLiteral("a string")
                                                                   : QStringLiteral("data")));
        *out = value;
        return true;
    }

    bool decodeDate(quint64 uid, QVariant *out)
    {
        Field timeField{};
        bool found = false;
        if (!field(uid, kTimeKey, &timeField, &found))
            return false;
        QVariant time;
        // A missing NS.time leaves time invalid, which falls to the default case below and shares
        // its error text.
        if (found && !objects_.fieldValue(timeField, &time))
            return failReading();
        double seconds = 0;
        switch (time.metaType().id()) {
        case QMetaType::Double:
        case QMetaType::LongLong:
        case QMetaType::Int:
            seconds = time.toDouble();
            break;
        default:
            return fail(QStringLiteral("NS.time of %1 is missing or not a number").arg(objectName(uid)));
        }
        // Must come before the rounding, as llround() has no defined result for NaN or for numbers
        // too large for its type. At the limit, 1e13 seconds are 1e16 milliseconds, well inside 64
        // bits.
        if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxAbsSeconds)
            return fail(QStringLiteral("NS.time of %1 is out of range").arg(objectName(uid)));
        // Rounded, not cut off, because a decimal fraction is rarely exact in a double. The stored
        // 1.5 gives 978307200000 + 1500 = 978307201500.
        const qint64 msecs = kReferenceDateMSecs + qint64(std::llround(seconds * 1000.0));
        *out = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        return true;
    }

    bool decodeUrl(quint64 uid, int depth, QVariant *out)
    {
        QVariant relative;
        if (!decodeInline(uid, kRelativeKey, QMetaType::QString, depth, &relative))
            return false;
        QUrl url(relative.toString());
        Field baseField{};
        bool found = false;
        if (!field(uid, kBaseKey, &baseField, &found))
            return false;
        // NS.base may be absent or nil, and then the relative text is the whole URL. Otherwise it
        // refers to another NSURL object, which may have a base of its own; the usual resolving
        // handles such a chain, with its cycle and depth checks.
        if (found) {
            QVariant base;
            const auto where = [&] { return QStringLiteral("NS.base of %1").arg(objectName(uid)); };
            const auto read = [&](quint64 *uid, bool *isReference) {
                return objects_.fieldReference(baseField, uid, isReference);
            };
            if (!resolveRead(read, depth + 1, &base, where))
                return false;
            if (base.isValid()) {
                if (base.metaType().id() != QMetaType::QUrl)
                    return fail(QStringLiteral("%1 is not a URL").arg(where()));
                url = base.toUrl().resolved(url);
            }
        }
        *out = url;
        return true;
    }
};

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// The reference "$top" gives the root, once the entries of the top
// dictionary are what a keyed archive holds; `listed`: "$objects" is a list
// that is not empty.
std::optional<QVariant> rootReference(const QVariant &archiver, const QVariant &version, bool listed,
                                      const QVariant &topRefs, QString *error)
{
    // Checked first, so that an ordinary property list is reported as not being an archive rather
    // than as a damaged one.
    if (archiver.metaType().id() != QMetaType::QString || archiver.toString() != QLatin1String("NSKeyedArchiver")) {
        fail(error, QStringLiteral("not a keyed archive: $archiver is not NSKeyedArchiver"));
        return std::nullopt;
    }
    const int versionType = version.metaType().id();
    // The type is tested as well as the value, because QVariant would also convert the text
    // "100000" to this number.
    if ((versionType != QMetaType::LongLong && versionType != QMetaType::ULongLong && versionType != QMetaType::Int)
        || version.toLongLong() != 100000) {
        fail(error, QStringLiteral("unsupported keyed archive: $version is not 100000"));
        return std::nullopt;
    }
    if (!listed) {
        fail(error, QStringLiteral("damaged keyed archive: $objects is missing, empty or not an array"));
        return std::nullopt;
    }
    if (topRefs.metaType().id() != QMetaType::QVariantMap) {
        fail(error, QStringLiteral("damaged keyed archive: $top is missing or not a dictionary"));
        return std::nullopt;
    }
    const QVariant rootRef = topRefs.toMap().value(QStringLiteral("root"));
    // Only the presence of the root is settled here. Whether it is a reference, and to an existing
    // object, is for Decoder::resolve() to find out.
    if (!rootRef.isValid()) {
        fail(error, QStringLiteral("damaged keyed archive: $top has no root"));
        return std::nullopt;
    }
    return rootRef;
}

template <class Objects>
std::optional<QVariant> decodeRoot(const Objects &objects, const QVariant &rootRef, QString *error)
{
    Decoder<Objects> decoder(objects);
    QVariant root;
    // The root starts at level 1, as in archive(). A nil root is a success: the answer then holds
    // an invalid QVariant, which is not the same as no answer.
    if (!decoder.resolve(rootRef, 1, &root, [] { return QStringLiteral("the root"); })) {
        fail(error, QStringLiteral("damaged keyed archive: %1").arg(decoder.error));
        return std::nullopt;
    }
    return root;
}

std::optional<QVariant> unarchiveBinary(const QByteArray &data, QString *error)
{
    PropertyList::BinaryObjects reader;
    QString why;
    // What a parse would refuse is refused, for the same reason.
    if (!reader.open(data, &why) || !reader.check()) {
        // An empty `why` is taken to mean that open() worked and check() refused the data, so the
        // reason is then asked of the reader.
        fail(error, QStringLiteral("not a property list: %1").arg(why.isEmpty() ? reader.errorString() : why));
        return std::nullopt;
    }
    const auto unreadable = [&] {
        fail(error, QStringLiteral("not a property list: %1").arg(reader.errorString()));
        return std::nullopt;
    };
    using Kind = PropertyList::BinaryObjects::Kind;
    const quint64 top = reader.top();
    Kind kind = Kind::Unknown;
    if (!reader.kind(top, &kind))
        return unreadable();
    if (kind != Kind::Dictionary) {
        fail(error, QStringLiteral("not a keyed archive: the property list is not a dictionary"));
        return std::nullopt;
    }
    // The value of a top entry as parsed, invalid where there is none.
    const auto entry = [&](const QString &key, QVariant *out) {
        quint64 object = 0;
        bool found = false;
        // A key that is not there is no read error: *out stays invalid, and rootReference() then
        // names the entry that is missing.
        return findEntry(reader, top, key, &object, &found) && (!found || reader.value(object, out));
    };
    QVariant archiver;
    QVariant version;
    QVariant topRefs;
    quint64 listObject = 0;
    bool hasList = false;
    bool isList = false;
    PropertyList::BinaryObjects::Refs list;
    // The chain stops at the first failed read, and array() is asked only when "$objects" was
    // found, since listObject holds no object otherwise.
    if (!entry(QStringLiteral("$archiver"), &archiver) || !entry(QStringLiteral("$version"), &version)
        || !entry(QStringLiteral("$top"), &topRefs)
        || !findEntry(reader, top, QStringLiteral("$objects"), &listObject, &hasList)
        || (hasList && !reader.array(listObject, &list, &isList)))
        return unreadable();
    const std::optional<QVariant> rootRef =
        rootReference(archiver, version, hasList && isList && list.size() > 0, topRefs, error);
    if (!rootRef)
        return std::nullopt;
    const BinaryArchiveObjects objects(reader, list);
    return decodeRoot(objects, *rootRef, error);
}

} // namespace

// Answers an empty array on failure. The tree is encoded completely before the top dictionary is
// built, because rootIndex and the object list are final only then.
QByteArray archive(const QVariant &root, QString *error)
{
    Encoder encoder;
    quint64 rootIndex = 0;
    // A nil root is legal and archives as the null reference.
    if (root.isValid() && !encoder.encode(root, 1, &rootIndex)) {
        fail(error, encoder.error);
        return {};
    }
    // The reader accepts only this archiver name and an integer version of 100000, so these
    // entries have to match the tests in rootReference().
    const QVariantMap top{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), qlonglong(100000)},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uidValue(rootIndex)}}},
        {QStringLiteral("$objects"), encoder.objects},
    };
    return PropertyList::toBinary(top, error);
}

// No answer means failure, with the reason in *error when one was passed. An answer holding an
// invalid QVariant means that the archived root was nil.
std::optional<QVariant> unarchive(const QByteArray &data, QString *error)
{
    // A binary archive is read where it lies; anything else is parsed first.
    if (data.startsWith("bplist00"))
        return unarchiveBinary(data, error);
    QString parseError;
    const std::optional<QVariant> plist = PropertyList::parse(data, &parseError);
    if (!plist) {
        fail(error, QStringLiteral("not a property list: %1").arg(parseError));
        return std::nullopt;
    }
    if (plist->metaType().id() != QMetaType::QVariantMap) {
        fail(error, QStringLiteral("not a keyed archive: the property list is not a dictionary"));
        return std::nullopt;
    }
    const QVariantMap top = plist->toMap();
    const QVariant objects = top.value(QStringLiteral("$objects"));
    // An empty list is refused as well, since even an archive of nil holds the "$null" entry.
    const bool listed = objects.metaType().id() == QMetaType::QVariantList && !objects.toList().isEmpty();
    const std::optional<QVariant> rootRef =
        rootReference(top.value(QStringLiteral("$archiver")), top.value(QStringLiteral("$version")), listed,
                      top.value(QStringLiteral("$top")), error);
    if (!rootRef)
        return std::nullopt;
    // ParsedObjects keeps only a reference to the list, so the list needs a name and must live
    // until decodeRoot() is done.
    const QVariantList list = objects.toList();
    const ParsedObjects parsed(list);
    return decodeRoot(parsed, *rootRef, error);
}

} // namespace KeyedArchive
