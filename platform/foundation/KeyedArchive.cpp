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

const QString kClassKey = QStringLiteral("$class");
const QString kClassNameKey = QStringLiteral("$classname");
const QString kClassesKey = QStringLiteral("$classes");
const QString kKeysKey = QStringLiteral("NS.keys");
const QString kObjectsKey = QStringLiteral("NS.objects");
const QString kStringKey = QStringLiteral("NS.string");
const QString kDataKey = QStringLiteral("NS.data");
const QString kTimeKey = QStringLiteral("NS.time");
const QString kBaseKey = QStringLiteral("NS.base");
const QString kRelativeKey = QStringLiteral("NS.relative");

enum class Kind { Unknown, Dictionary, Array, Set, String, Data, Date, Url, Null };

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
    if (map.size() != 1)
        return false;
    const QVariant value = map.value(QStringLiteral("CF$UID"));
    const int valueType = value.metaType().id();
    if (valueType != QMetaType::LongLong && valueType != QMetaType::ULongLong && valueType != QMetaType::Int)
        return false;
    if (valueType != QMetaType::ULongLong && value.toLongLong() < 0)
        return false;
    *index = value.toULongLong();
    return true;
}

// ---------------------------------------------------------------------------
// Writing

class Encoder {
public:
    QVariantList objects{QStringLiteral("$null")};
    QString error;

    // Appends the object graph of v and answers its index in "$objects".
    bool encode(const QVariant &v, int depth, quint64 *index)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("the value is nested deeper than %1 levels").arg(kMaxDepth));
        const int type = v.metaType().id();
        switch (type) {
        case QMetaType::UnknownType:
            return fail(QStringLiteral("an array or dictionary holds an empty value, "
                                       "which an archive cannot hold"));
        case QMetaType::QString:
            *index = stringIndex(v.toString());
            return true;
        case QMetaType::Bool:
            *index = append(v.toBool());
            return true;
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
            if (u > qulonglong(std::numeric_limits<qlonglong>::max()))
                return fail(QStringLiteral("the integer %1 is too large for an archive").arg(u));
            *index = append(qlonglong(u));
            return true;
        }
        case QMetaType::Double:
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
        case QMetaType::QStringList: {
            QVariantList list;
            const QStringList strings = v.toStringList();
            list.reserve(strings.size());
            for (const QString &s : strings)
                list.append(s);
            return encodeList(list, depth, index);
        }
        default:
            if (type == qMetaTypeId<PlistNull>()) {
                const quint64 self = reserve();
                objects[qsizetype(self)] = QVariantMap{{kClassKey, classRef(QStringLiteral("NSNull"))}};
                *index = self;
                return true;
            }
            return fail(QStringLiteral("a value of type %1 cannot be archived")
                            .arg(QString::fromLatin1(v.metaType().name())));
        }
    }

private:
    QHash<QString, quint64> strings_;
    QHash<QString, quint64> classes_;

    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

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
        const quint64 relative = stringIndex(url.toString(QUrl::FullyEncoded));
        objects[qsizetype(self)] = QVariantMap{{kBaseKey, uidValue(0)},
                                               {kRelativeKey, uidValue(relative)},
                                               {kClassKey, classRef(QStringLiteral("NSURL"))}};
        *index = self;
        return true;
    }

    bool encodeList(const QVariantList &list, int depth, quint64 *index)
    {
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
        const quint64 self = reserve();
        QVariantList keys;
        QVariantList values;
        keys.reserve(map.size());
        values.reserve(map.size());
        // Keys first, then values: the order the home archiver writes them in.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            keys.append(uidValue(stringIndex(it.key())));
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

class Decoder {
public:
    explicit Decoder(const QVariantList &objects)
        : objects_(objects), state_(size_t(objects.size()), State::Unvisited),
          values_(size_t(objects.size())), weights_(size_t(objects.size()), 1),
          kinds_(size_t(objects.size()), Kind::Unknown)
    {
    }

    QString error;

    // Resolves a reference found in a container or under a key. The null
    // reference (index 0) gives an invalid QVariant; callers that cannot hold
    // nil refuse it. where() names the place, for error texts only.
    template <typename Where>
    bool resolve(const QVariant &ref, int depth, QVariant *out, const Where &where)
    {
        quint64 uid = 0;
        if (!referenceOf(ref, &uid))
            return fail(QStringLiteral("%1 is not an object reference").arg(where()));
        if (uid >= quint64(objects_.size()))
            return fail(QStringLiteral("%1 refers to object %2, but the archive holds only %3 objects")
                            .arg(where()).arg(uid).arg(objects_.size()));
        if (uid == 0) {
            *out = QVariant();
            lastWeight_ = 0;
            return true;
        }
        // Bare values need no decoding: hand them over without a copy in values_.
        const QVariant &object = objects_[qsizetype(uid)];
        if (isBareValue(object.metaType().id())) {
            *out = object;
            lastWeight_ = 1;
            return true;
        }
        const size_t i = size_t(uid);
        switch (state_[i]) {
        case State::Done:
            *out = values_[i];
            lastWeight_ = weights_[i];
            return true;
        case State::InProgress:
            return fail(QStringLiteral("object %1 contains itself (a reference cycle)").arg(uid));
        case State::Unvisited:
            break;
        }
        if (depth > kMaxDepth)
            return fail(QStringLiteral("objects are nested deeper than %1 levels").arg(kMaxDepth));
        state_[i] = State::InProgress;
        if (!decodeObject(uid, depth))
            return false;
        state_[i] = State::Done;
        *out = values_[i];
        lastWeight_ = weights_[i];
        return true;
    }

private:
    enum class State : quint8 { Unvisited, InProgress, Done };

    const QVariantList &objects_;
    std::vector<State> state_;
    std::vector<QVariant> values_;
    // How many values each object stands for once shared objects are counted
    // at every place they appear; lastWeight_ is that of the last resolve().
    std::vector<quint64> weights_;
    quint64 lastWeight_ = 0;
    // Classes already looked up, by the index of their class entry.
    std::vector<Kind> kinds_;

    bool fail(const QString &why)
    {
        error = why;
        return false;
    }

    static QString objectName(quint64 uid) { return QStringLiteral("object %1").arg(uid); }

    bool decodeObject(quint64 uid, int depth)
    {
        // Bare values never get here (resolve() hands them over).
        const QVariant &object = objects_[qsizetype(uid)];
        QVariant &out = values_[size_t(uid)];
        if (object.metaType().id() != QMetaType::QVariantMap)
            return fail(QStringLiteral("%1 is a %2, which an archive does not store bare")
                            .arg(objectName(uid), QString::fromLatin1(object.metaType().name())));
        const QVariantMap map = object.toMap();
        Kind kind = Kind::Unknown;
        if (!classOf(uid, map, &kind))
            return false;
        switch (kind) {
        case Kind::Dictionary:
            return decodeDictionary(uid, map, depth, &out);
        case Kind::Array:
        case Kind::Set:
            return decodeArray(uid, map, depth, &out);
        case Kind::String:
            return decodeInline(uid, map, kStringKey, QMetaType::QString, depth, &out);
        case Kind::Data:
            return decodeInline(uid, map, kDataKey, QMetaType::QByteArray, depth, &out);
        case Kind::Date:
            return decodeDate(uid, map, &out);
        case Kind::Url:
            return decodeUrl(uid, map, depth, &out);
        case Kind::Null:
            out = QVariant::fromValue(PlistNull{});
            return true;
        case Kind::Unknown:
            break;
        }
        return fail(QStringLiteral("%1 has no class the archive reader knows").arg(objectName(uid)));
    }

    // The first class of "$classes" that is known here decides, as a reader
    // of the home platform falls back to a superclass it has.
    bool classOf(quint64 uid, const QVariantMap &map, Kind *kind)
    {
        const auto classIt = map.constFind(kClassKey);
        if (classIt == map.constEnd())
            return fail(QStringLiteral("%1 is a dictionary without a class").arg(objectName(uid)));
        quint64 classUid = 0;
        if (!referenceOf(*classIt, &classUid))
            return fail(QStringLiteral("the class of %1 is not an object reference").arg(objectName(uid)));
        if (classUid == 0 || classUid >= quint64(objects_.size()))
            return fail(QStringLiteral("the class of %1 refers to object %2, which is not a class entry")
                            .arg(objectName(uid))
                            .arg(classUid));
        Kind &cached = kinds_[size_t(classUid)];
        if (cached != Kind::Unknown) {
            *kind = cached;
            return true;
        }
        const QVariant &entry = objects_[qsizetype(classUid)];
        if (entry.metaType().id() != QMetaType::QVariantMap)
            return fail(QStringLiteral("the class of %1 (object %2) is not a class entry")
                            .arg(objectName(uid))
                            .arg(classUid));
        const QVariantMap classMap = entry.toMap();
        const QVariant name = classMap.value(kClassNameKey);
        if (name.metaType().id() != QMetaType::QString)
            return fail(QStringLiteral("class entry %1 has no $classname").arg(classUid));
        const auto classesIt = classMap.constFind(kClassesKey);
        if (classesIt == classMap.constEnd()) {
            *kind = kindOfClassName(name.toString());
        } else {
            if (classesIt->metaType().id() != QMetaType::QVariantList)
                return fail(QStringLiteral("$classes of class entry %1 is not an array").arg(classUid));
            const QVariantList classes = classesIt->toList();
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

    // The list is read where it lies, through const access only: a
    // non-const look at a shared list would copy it whole.
    bool referenceList(quint64 uid, const QVariantMap &map, const QString &key, const QVariantList **out)
    {
        const auto it = map.constFind(key);
        if (it == map.constEnd())
            return fail(QStringLiteral("%1 has no %2").arg(objectName(uid), key));
        if (it->metaType().id() != QMetaType::QVariantList)
            return fail(QStringLiteral("%2 of %1 is not an array").arg(objectName(uid), key));
        *out = static_cast<const QVariantList *>(it->constData());
        return true;
    }

    // A few shared objects can stand for an enormous tree (each array holding
    // the previous one twice); whoever walks the result later would never
    // finish, so such an archive is refused here.
    bool addWeight(quint64 uid, quint64 weight)
    {
        quint64 &total = weights_[size_t(uid)];
        total += weight;
        if (total > quint64(kMaxValues))
            return fail(QStringLiteral("%1 expands to more than %2 values").arg(objectName(uid)).arg(kMaxValues));
        return true;
    }

    bool decodeArray(quint64 uid, const QVariantMap &map, int depth, QVariant *out)
    {
        const QVariantList *refs = nullptr;
        if (!referenceList(uid, map, kObjectsKey, &refs))
            return false;
        // Each element is resolved where it stays.
        QVariantList result(refs->size());
        QVariant *elements = result.data();
        for (qsizetype i = 0; i < refs->size(); ++i) {
            const auto where = [&] { return QStringLiteral("element %1 of %2").arg(i).arg(objectName(uid)); };
            if (!resolve(refs->at(i), depth + 1, &elements[i], where))
                return false;
            if (!elements[i].isValid())
                return fail(QStringLiteral("%1 is nil").arg(where()));
            if (!addWeight(uid, lastWeight_))
                return false;
        }
        *out = std::move(result);
        return true;
    }

    bool decodeDictionary(quint64 uid, const QVariantMap &map, int depth, QVariant *out)
    {
        const QVariantList *keys = nullptr;
        const QVariantList *values = nullptr;
        if (!referenceList(uid, map, kKeysKey, &keys) || !referenceList(uid, map, kObjectsKey, &values))
            return false;
        if (keys->size() != values->size())
            return fail(QStringLiteral("%1 has %2 keys but %3 values")
                            .arg(objectName(uid))
                            .arg(keys->size())
                            .arg(values->size()));
        QVariantMap result;
        for (qsizetype i = 0; i < keys->size(); ++i) {
            QVariant key;
            const auto keyWhere = [&] { return QStringLiteral("key %1 of %2").arg(i).arg(objectName(uid)); };
            if (!resolve(keys->at(i), depth + 1, &key, keyWhere))
                return false;
            if (key.metaType().id() != QMetaType::QString)
                return fail(QStringLiteral("%1 is not a string").arg(keyWhere()));
            QVariant value;
            const auto valueWhere = [&] {
                return QStringLiteral("the value of key '%1' of %2").arg(key.toString(), objectName(uid));
            };
            if (!resolve(values->at(i), depth + 1, &value, valueWhere))
                return false;
            if (!value.isValid())
                return fail(QStringLiteral("%1 is nil").arg(valueWhere()));
            if (!addWeight(uid, 1 + lastWeight_))
                return false;
            result.insert(key.toString(), value);
        }
        *out = result;
        return true;
    }

    // NS.string and NS.data hold their value in place; a reference to it is
    // taken as well.
    bool decodeInline(quint64 uid, const QVariantMap &map, const QString &key, int type, int depth,
                      QVariant *out)
    {
        const auto it = map.constFind(key);
        if (it == map.constEnd())
            return fail(QStringLiteral("%1 has no %2").arg(objectName(uid), key));
        QVariant value = *it;
        const auto where = [&] { return QStringLiteral("%2 of %1").arg(objectName(uid), key); };
        quint64 ref = 0;
        if (referenceOf(value, &ref) && !resolve(value, depth + 1, &value, where))
            return false;
        if (value.metaType().id() != type)
            return fail(QStringLiteral("%1 is not %2")
                            .arg(where(), type == QMetaType::QString ? QStringLiteral("a string")
                                                                   : QStringLiteral("data")));
        *out = value;
        return true;
    }

    bool decodeDate(quint64 uid, const QVariantMap &map, QVariant *out)
    {
        const QVariant time = map.value(kTimeKey);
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
        if (!std::isfinite(seconds) || std::fabs(seconds) > kMaxAbsSeconds)
            return fail(QStringLiteral("NS.time of %1 is out of range").arg(objectName(uid)));
        const qint64 msecs = kReferenceDateMSecs + qint64(std::llround(seconds * 1000.0));
        *out = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        return true;
    }

    bool decodeUrl(quint64 uid, const QVariantMap &map, int depth, QVariant *out)
    {
        QVariant relative;
        if (!decodeInline(uid, map, kRelativeKey, QMetaType::QString, depth, &relative))
            return false;
        QUrl url(relative.toString());
        const auto baseIt = map.constFind(kBaseKey);
        if (baseIt != map.constEnd()) {
            QVariant base;
            const auto where = [&] { return QStringLiteral("NS.base of %1").arg(objectName(uid)); };
            if (!resolve(*baseIt, depth + 1, &base, where))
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

} // namespace

QByteArray archive(const QVariant &root, QString *error)
{
    Encoder encoder;
    quint64 rootIndex = 0;
    // A nil root is legal and archives as the null reference.
    if (root.isValid() && !encoder.encode(root, 1, &rootIndex)) {
        fail(error, encoder.error);
        return {};
    }
    const QVariantMap top{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), qlonglong(100000)},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), uidValue(rootIndex)}}},
        {QStringLiteral("$objects"), encoder.objects},
    };
    return PropertyList::toBinary(top, error);
}

std::optional<QVariant> unarchive(const QByteArray &data, QString *error)
{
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
    const QVariant archiver = top.value(QStringLiteral("$archiver"));
    if (archiver.metaType().id() != QMetaType::QString || archiver.toString() != QLatin1String("NSKeyedArchiver")) {
        fail(error, QStringLiteral("not a keyed archive: $archiver is not NSKeyedArchiver"));
        return std::nullopt;
    }
    const QVariant version = top.value(QStringLiteral("$version"));
    const int versionType = version.metaType().id();
    if ((versionType != QMetaType::LongLong && versionType != QMetaType::ULongLong && versionType != QMetaType::Int)
        || version.toLongLong() != 100000) {
        fail(error, QStringLiteral("unsupported keyed archive: $version is not 100000"));
        return std::nullopt;
    }
    const QVariant objects = top.value(QStringLiteral("$objects"));
    if (objects.metaType().id() != QMetaType::QVariantList || objects.toList().isEmpty()) {
        fail(error, QStringLiteral("damaged keyed archive: $objects is missing, empty or not an array"));
        return std::nullopt;
    }
    const QVariant topRefs = top.value(QStringLiteral("$top"));
    if (topRefs.metaType().id() != QMetaType::QVariantMap) {
        fail(error, QStringLiteral("damaged keyed archive: $top is missing or not a dictionary"));
        return std::nullopt;
    }
    const QVariant rootRef = topRefs.toMap().value(QStringLiteral("root"));
    if (!rootRef.isValid()) {
        fail(error, QStringLiteral("damaged keyed archive: $top has no root"));
        return std::nullopt;
    }
    const QVariantList list = objects.toList();
    Decoder decoder(list);
    QVariant root;
    if (!decoder.resolve(rootRef, 1, &root, [] { return QStringLiteral("the root"); })) {
        fail(error, QStringLiteral("damaged keyed archive: %1").arg(decoder.error));
        return std::nullopt;
    }
    return root;
}

} // namespace KeyedArchive
