#include "PropertyList.h"

#include "AtomicFile.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>

#include <plist/plist.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr qint64 kEpoch2001 = 978307200;

struct PlistDeleter {
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

quint64 readBigEndian(const uchar *p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// libplist recurses while it reads, so a hostile file could nest deep enough
// to exhaust the stack before we see a single node. The checks below look at
// the nesting before libplist does.

bool checkXmlDepth(const QByteArray &data, QString *error)
{
    int depth = 0;
    const char *p = data.constData();
    const char *end = p + data.size();
    while ((p = static_cast<const char *>(memchr(p, '<', size_t(end - p))))) {
        ++p;
        const qsizetype left = end - p;
        auto startsWith = [&](const char *s, qsizetype n) { return left >= n && memcmp(p, s, size_t(n)) == 0; };
        if (startsWith("dict>", 5) || startsWith("array>", 6) || startsWith("dict ", 5) || startsWith("array ", 6)) {
            if (++depth > PropertyList::kMaxDepth) {
                setError(error, QStringLiteral("property list nested deeper than %1 levels").arg(PropertyList::kMaxDepth));
                return false;
            }
        } else if (startsWith("/dict>", 6) || startsWith("/array>", 7)) {
            if (depth > 0)
                --depth;
        }
    }
    return true;
}

struct BinaryLayout {
    const uchar *base = nullptr;
    quint64 size = 0;
    int offsetSize = 0;
    int refSize = 0;
    quint64 count = 0;
    quint64 top = 0;
    quint64 tableOffset = 0;

    bool objectOffset(quint64 index, quint64 *offset) const
    {
        if (index >= count)
            return false;
        *offset = readBigEndian(base + tableOffset + index * quint64(offsetSize), offsetSize);
        return *offset >= 8 && *offset < tableOffset;
    }
};

// Reads the references held by a container object, or none for a scalar.
bool containerRefs(const BinaryLayout &l, quint64 index, std::vector<quint64> *refs, QString *error)
{
    refs->clear();
    quint64 off = 0;
    if (!l.objectOffset(index, &off)) {
        setError(error, QStringLiteral("binary property list: object offset out of range"));
        return false;
    }
    const uchar marker = l.base[off];
    const int kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD)
        return true;
    quint64 n = marker & 0x0F;
    quint64 pos = off + 1;
    if (n == 0x0F) {
        if (pos >= l.tableOffset || (l.base[pos] >> 4) != 0x1) {
            setError(error, QStringLiteral("binary property list: bad container length"));
            return false;
        }
        const int bytes = 1 << (l.base[pos] & 0x0F);
        if (bytes > 8 || pos + 1 + quint64(bytes) > l.tableOffset) {
            setError(error, QStringLiteral("binary property list: bad container length"));
            return false;
        }
        n = readBigEndian(l.base + pos + 1, bytes);
        pos += 1 + quint64(bytes);
    }
    const quint64 refCount = kind == 0xD ? n * 2 : n;
    // Containers may refer to one object many times, so only the bytes bound the count.
    if (n > (l.tableOffset - pos) || refCount > (l.tableOffset - pos) / quint64(l.refSize)) {
        setError(error, QStringLiteral("binary property list: container runs past the object table"));
        return false;
    }
    refs->reserve(refCount);
    for (quint64 i = 0; i < refCount; ++i) {
        const quint64 r = readBigEndian(l.base + pos + i * quint64(l.refSize), l.refSize);
        if (r >= l.count) {
            setError(error, QStringLiteral("binary property list: object reference out of range"));
            return false;
        }
        refs->push_back(r);
    }
    // libplist asserts when a dictionary key is not a string.
    if (kind == 0xD) {
        for (quint64 i = 0; i < n; ++i) {
            quint64 keyOffset = 0;
            if (!l.objectOffset((*refs)[i], &keyOffset)) {
                setError(error, QStringLiteral("binary property list: object offset out of range"));
                return false;
            }
            const int keyKind = l.base[keyOffset] >> 4;
            if (keyKind != 0x5 && keyKind != 0x6) {
                setError(error, QStringLiteral("binary property list: a dictionary key is not a string"));
                return false;
            }
        }
    }
    return true;
}

// libplist cuts keys at a NUL and asserts on UTF-16 keys that hold one, so a
// string with a NUL character is refused before libplist sees it.
bool checkStrings(const BinaryLayout &l, QString *error)
{
    for (quint64 i = 0; i < l.count; ++i) {
        quint64 off = 0;
        if (!l.objectOffset(i, &off)) {
            setError(error, QStringLiteral("binary property list: object offset out of range"));
            return false;
        }
        const uchar marker = l.base[off];
        const int kind = marker >> 4;
        if (kind != 0x5 && kind != 0x6)
            continue;
        quint64 n = marker & 0x0F;
        quint64 pos = off + 1;
        if (n == 0x0F) {
            if (pos >= l.tableOffset || (l.base[pos] >> 4) != 0x1)
                return setError(error, QStringLiteral("binary property list: bad string length")), false;
            const int bytes = 1 << (l.base[pos] & 0x0F);
            if (bytes > 8 || pos + 1 + quint64(bytes) > l.tableOffset)
                return setError(error, QStringLiteral("binary property list: bad string length")), false;
            n = readBigEndian(l.base + pos + 1, bytes);
            pos += 1 + quint64(bytes);
        }
        const quint64 unit = kind == 0x6 ? 2 : 1;
        if (n > (l.tableOffset - pos) / unit)
            return setError(error, QStringLiteral("binary property list: string runs past the object table")), false;
        for (quint64 k = 0; k < n; ++k) {
            const uchar *u = l.base + pos + k * unit;
            if (u[0] == 0 && (unit == 1 || u[1] == 0))
                return setError(error, QStringLiteral("binary property list: a string holds a NUL character")), false;
        }
    }
    return true;
}

bool checkBinaryStructure(const QByteArray &data, QString *error)
{
    BinaryLayout l;
    l.base = reinterpret_cast<const uchar *>(data.constData());
    l.size = quint64(data.size());
    if (l.size < 8 + 32) {
        setError(error, QStringLiteral("binary property list is truncated"));
        return false;
    }
    const uchar *t = l.base + l.size - 32;
    l.offsetSize = t[6];
    l.refSize = t[7];
    l.count = readBigEndian(t + 8, 8);
    l.top = readBigEndian(t + 16, 8);
    l.tableOffset = readBigEndian(t + 24, 8);
    if (l.offsetSize < 1 || l.offsetSize > 8 || l.refSize < 1 || l.refSize > 8 || l.count == 0
        || l.top >= l.count || l.tableOffset < 8 || l.tableOffset >= l.size - 32
        || l.count > (l.size - 32 - l.tableOffset) / quint64(l.offsetSize)) {
        setError(error, QStringLiteral("binary property list has a damaged trailer"));
        return false;
    }
    if (!checkStrings(l, error))
        return false;
    // Depth-first walk without recursion: a node on the current path seen again
    // is a cycle; finished nodes remember the depth below them.
    enum : uchar { White, Grey, Black };
    std::vector<uchar> colour(l.count, White);
    std::vector<int> below(l.count, 0);
    struct Frame {
        quint64 index;
        std::vector<quint64> refs;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({l.top, {}, 0});
    if (!containerRefs(l, l.top, &stack.back().refs, error))
        return false;
    colour[l.top] = Grey;
    while (!stack.empty()) {
        Frame &f = stack.back();
        if (f.next == f.refs.size()) {
            int d = 0;
            for (quint64 r : f.refs)
                d = std::max(d, below[r] + 1);
            below[f.index] = d;
            colour[f.index] = Black;
            stack.pop_back();
            continue;
        }
        const quint64 child = f.refs[f.next++];
        if (colour[child] == Grey) {
            setError(error, QStringLiteral("binary property list refers to itself in a cycle"));
            return false;
        }
        if (colour[child] == Black)
            continue;
        if (int(stack.size()) >= PropertyList::kMaxDepth) {
            setError(error, QStringLiteral("property list nested deeper than %1 levels").arg(PropertyList::kMaxDepth));
            return false;
        }
        Frame next{child, {}, 0};
        if (!containerRefs(l, child, &next.refs, error))
            return false;
        colour[child] = Grey;
        stack.push_back(std::move(next));
    }
    return true;
}

// Milliseconds since 2001 that libplist's 32-bit seconds hold without clamping
// (the two end values are what clamping produces, so they are left out).
bool dateInRange(qint64 msSince2001)
{
    qint64 sec = msSince2001 / 1000;
    if (msSince2001 % 1000 < 0)
        --sec;
    return sec > INT32_MIN && sec < INT32_MAX;
}

QVariant toVariant(plist_t node, int depth, QString *error, bool *ok)
{
    if (depth > PropertyList::kMaxDepth) {
        *ok = false;
        setError(error, QStringLiteral("property list nested deeper than %1 levels").arg(PropertyList::kMaxDepth));
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(bool(b));
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant(qlonglong(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return QVariant(v);
    }
    case PLIST_STRING: {
        uint64_t len = 0;
        const char *s = plist_get_string_ptr(node, &len);
        return QVariant(QString::fromUtf8(s ? s : "", s ? qsizetype(len) : 0));
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char *s = plist_get_data_ptr(node, &len);
        return QVariant(QByteArray(s, s ? qsizetype(len) : 0));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 since2001 = qint64(sec) * 1000 + usec / 1000;
        // libplist clamps dates it cannot hold to the ends of its range; such a
        // date would be silently wrong, so it is refused like the writer does.
        if (!dateInRange(since2001)) {
            *ok = false;
            setError(error, QStringLiteral("property list holds a date outside 1933-2068"));
            return {};
        }
        const qint64 ms = kEpoch2001 * 1000 + since2001;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return QVariant::fromValue(PlistUID{v});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(n);
        for (uint32_t i = 0; i < n && *ok; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1, error, ok));
        return list;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            if (!val) {
                free(key);
                break;
            }
            map.insert(QString::fromUtf8(key ? key : ""), toVariant(val, depth + 1, error, ok));
            free(key);
            if (!*ok)
                break;
        }
        free(it);
        return map;
    }
    default:
        *ok = false;
        setError(error, QStringLiteral("property list holds a value of an unknown kind"));
        return {};
    }
}

plist_t fromVariant(const QVariant &v, int depth, QString *error)
{
    if (depth > PropertyList::kMaxDepth) {
        setError(error, QStringLiteral("value nested deeper than %1 levels").arg(PropertyList::kMaxDepth));
        return nullptr;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return plist_new_uint(uint64_t(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return plist_new_uint(uint64_t(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(v.toDouble());
    case QMetaType::QString:
        return plist_new_string(v.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid()) {
            setError(error, QStringLiteral("invalid date"));
            return nullptr;
        }
        const qint64 ms = dt.toMSecsSinceEpoch() - kEpoch2001 * 1000;
        qint64 sec = ms / 1000;
        qint64 rem = ms % 1000;
        if (rem < 0) {
            rem += 1000;
            --sec;
        }
        if (!dateInRange(ms)) {
            setError(error, QStringLiteral("date out of the range a property list can store: ") + dt.toString(Qt::ISODate));
            return nullptr;
        }
        return plist_new_date(int32_t(sec), int32_t(rem * 1000));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t arr = plist_new_array();
        const QVariantList list = v.toList();
        for (const QVariant &item : list) {
            plist_t child = fromVariant(item, depth + 1, error);
            if (!child) {
                plist_free(arr);
                return nullptr;
            }
            plist_array_append_item(arr, child);
        }
        return arr;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value(), depth + 1, error);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        if (v.metaType() == QMetaType::fromType<PlistUID>())
            return plist_new_uid(v.value<PlistUID>().value);
        setError(error, QStringLiteral("a property list cannot hold a value of type ")
                            + QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "invalid"));
        return nullptr;
    }
}

} // namespace

namespace PropertyList {

std::optional<QVariant> parse(const QByteArray &data, QString *error, Format *format)
{
    if (data.isEmpty()) {
        setError(error, QStringLiteral("the property list is empty"));
        return std::nullopt;
    }
    if (data.size() > kMaxFileSize || data.size() > qsizetype(UINT32_MAX)) {
        setError(error, QStringLiteral("the property list is larger than %1 bytes").arg(kMaxFileSize));
        return std::nullopt;
    }
    const bool binary = data.startsWith("bplist00");
    if (binary) {
        if (!checkBinaryStructure(data, error))
            return std::nullopt;
    } else {
        if (data.startsWith("bplist")) {
            setError(error, QStringLiteral("unsupported binary property list version"));
            return std::nullopt;
        }
        if (!checkXmlDepth(data, error))
            return std::nullopt;
    }
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    else
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    if (!root) {
        setError(error, binary ? QStringLiteral("damaged binary property list")
                               : QStringLiteral("not a valid XML property list"));
        return std::nullopt;
    }
    PlistPtr guard(root);
    bool ok = true;
    QVariant value = toVariant(root, 0, error, &ok);
    if (!ok)
        return std::nullopt;
    if (format)
        *format = binary ? Format::Binary : Format::XML;
    return value;
}

QByteArray serialize(const QVariant &value, Format format, QString *error)
{
    plist_t root = fromVariant(value, 0, error);
    if (!root)
        return {};
    PlistPtr guard(root);
    char *out = nullptr;
    uint32_t len = 0;
    if (format == Format::XML) {
        plist_to_xml(root, &out, &len);
    } else {
        plist_to_bin(root, &out, &len);
    }
    if (!out) {
        setError(error, QStringLiteral("the property list could not be written"));
        return {};
    }
    QByteArray result(out, qsizetype(len));
    if (format == Format::XML)
        plist_to_xml_free(out);
    else
        plist_to_bin_free(out);
    return result;
}

QByteArray toXml(const QVariant &value, QString *error)
{
    return serialize(value, Format::XML, error);
}

QByteArray toBinary(const QVariant &value, QString *error)
{
    return serialize(value, Format::Binary, error);
}

std::optional<QVariant> readFile(const QString &path, QString *error, Format *format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
        return std::nullopt;
    }
    if (file.size() > kMaxFileSize) {
        setError(error, path + QStringLiteral(" is larger than %1 bytes").arg(kMaxFileSize));
        return std::nullopt;
    }
    // read(max) would reserve max bytes up front; readAll sizes to the file.
    const QByteArray data = file.readAll();
    if (data.size() > kMaxFileSize) {
        setError(error, path + QStringLiteral(" is larger than %1 bytes").arg(kMaxFileSize));
        return std::nullopt;
    }
    QString why;
    auto value = parse(data, &why, format);
    if (!value)
        setError(error, path + QStringLiteral(": ") + why);
    return value;
}

bool writeFile(const QString &path, const QVariant &value, Format format, QString *error)
{
    const QByteArray data = serialize(value, format, error);
    if (data.isEmpty())
        return false;
    return writeFileAtomically(path, data, error);
}

bool isPropertyList(const QVariant &value)
{
    QString ignored;
    plist_t node = fromVariant(value, 0, &ignored);
    if (!node)
        return false;
    plist_free(node);
    return true;
}

} // namespace PropertyList
