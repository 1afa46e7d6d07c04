#include "PropertyList.h"
#include "PropertyListCodecs.h"

#include <QDateTime>
#include <QHashSeed>

#include <cstring>
#include <deque>
#include <iterator>
#include <vector>

namespace PropertyList::detail {
namespace {

// Bytes an unsigned value needs, in the widths the format uses.
int widthOf(quint64 v)
{
    if (v <= 0xFF)
        return 1;
    if (v <= 0xFFFF)
        return 2;
    if (v <= 0xFFFFFFFFu)
        return 4;
    return 8;
}

// Bytes a reference or an offset needs: any count from one to eight.
int bytesFor(quint64 v)
{
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0)
        ++n;
    return n;
}

int log2Width(int width)
{
    return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
}

// Marker plus, for 15 or more, the integer that carries the count.
quint64 headerSize(quint64 count)
{
    return count < 15 ? 1 : 2 + quint64(widthOf(count));
}

quint64 mix(quint64 h)
{
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

// A quick hash of a value's bytes, eight at a time, seeded per process so
// that no input can be prepared to collide.
quint32 hashBytes(const void *data, size_t n, quint64 seed)
{
    const uchar *p = static_cast<const uchar *>(data);
    quint64 h = seed ^ (n * 0x9E3779B97F4A7C15ull);
    for (; n >= 8; n -= 8, p += 8) {
        quint64 v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
    }
    if (n) {
        quint64 v = 0;
        std::memcpy(&v, p, n);
        h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    }
    return quint32(mix(h));
}

// Open addressing over (hash, object) pairs: a lookup reads one slot and,
// only when the hashes agree, the object it names.
class IdTable {
public:
    static constexpr quint32 kEmpty = 0xFFFFFFFFu;
    struct Slot {
        quint32 hash;
        quint32 id;
    };

    // The slot holding an equal value, or the empty slot where it belongs
    // (its id is then kEmpty and the caller fills it in).
    template <typename Equal>
    Slot &lookup(quint32 hash, Equal &&equal)
    {
        if (2 * (m_used + 1) > m_slots.size())
            grow();
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Slot &s = m_slots[i];
            if (s.id == kEmpty) {
                s.hash = hash;
                ++m_used;
                return s;
            }
            if (s.hash == hash && equal(s.id))
                return s;
        }
    }

private:
    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 256 : old.size() * 2, Slot{0, kEmpty});
        m_mask = m_slots.size() - 1;
        for (const Slot &s : old) {
            if (s.id == kEmpty)
                continue;
            size_t i = s.hash & m_mask;
            while (m_slots[i].id != kEmpty)
                i = (i + 1) & m_mask;
            m_slots[i] = s;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_used = 0;
};

// The file is laid out in two steps over a flat table: the value is walked
// once to number its objects (equal texts, numbers, data and dates become one
// object), which fixes every size; then the bytes are written in order into a
// buffer of exactly that size. Costs grow with the value, never faster.
//
// Texts and data are not copied: the table points into the value being
// written, which outlives the writer (containers converted on the way are
// kept alive here).
class BinaryWriter {
public:
    explicit BinaryWriter(QString *error) : m_error(error) {}

    QByteArray write(const QVariant &root)
    {
        if (add(root, 0) == kFailed)
            return {};
        const quint64 count = m_objects.size();
        m_refSize = bytesFor(count);
        const quint64 tableOffset = 8 + m_payloadBytes + quint64(m_refs.size()) * quint64(m_refSize);
        m_offsetSize = bytesFor(tableOffset);
        const quint64 total = tableOffset + count * quint64(m_offsetSize) + 32;
        QByteArray out(qsizetype(total), Qt::Uninitialized);
        uchar *const base = reinterpret_cast<uchar *>(out.data());
        m_pos = base;
        std::memcpy(m_pos, "bplist00", 8);
        m_pos += 8;
        uchar *table = base + tableOffset;
        for (const Object &o : m_objects) {
            putBigEndian(table, quint64(m_pos - base), m_offsetSize);
            table += m_offsetSize;
            put(o);
        }
        Q_ASSERT(m_pos == base + tableOffset);
        m_pos = table;
        std::memset(m_pos, 0, 6);
        m_pos += 6;
        *m_pos++ = uchar(m_offsetSize);
        *m_pos++ = uchar(m_refSize);
        putBigEndian(m_pos, count, 8);
        putBigEndian(m_pos + 8, 0, 8); // the top object is always the first
        putBigEndian(m_pos + 16, tableOffset, 8);
        Q_ASSERT(m_pos + 24 == base + total);
        return out;
    }

private:
    static constexpr quint32 kFailed = 0xFFFFFFFFu;

    enum Kind : quint8 { False, True, Integer, BigUnsigned, Real, Date, Uid, Ascii, Utf16, Data, Array, Dict };

    // Numbers keep their value in `bits`; texts and data point at their
    // characters or bytes, `count` long; containers hold the index of their
    // first reference in m_refs and their entry count.
    struct Object {
        union {
            quint64 bits;
            const void *data;
        };
        quint32 count;
        Kind kind;
    };

    quint32 push(Object o, quint64 payload)
    {
        m_objects.push_back(o);
        m_payloadBytes += payload;
        return quint32(m_objects.size() - 1);
    }

    quint32 push(Kind kind, quint64 bits, quint32 count, quint64 payload)
    {
        Object o;
        o.bits = bits;
        o.count = count;
        o.kind = kind;
        return push(o, payload);
    }

    quint32 fail(const QString &why)
    {
        setError(m_error, why);
        return kFailed;
    }

    // Numbers, dates and references, one object per distinct value.
    quint32 scalar(Kind kind, quint64 bits, quint64 payload)
    {
        IdTable::Slot &slot = m_scalarIds.lookup(quint32(mix(bits ^ m_seed) + kind), [&](quint32 id) {
            return m_objects[id].kind == kind && m_objects[id].bits == bits;
        });
        if (slot.id == IdTable::kEmpty)
            slot.id = push(kind, bits, 0, payload);
        return slot.id;
    }

    quint32 integer(qint64 v)
    {
        return scalar(Integer, quint64(v), v < 0 ? 9 : 1 + widthOf(quint64(v)));
    }

    quint32 unsignedInteger(quint64 v)
    {
        // Past the signed range the format needs its sixteen-byte form.
        if (v > quint64(std::numeric_limits<qint64>::max()))
            return scalar(BigUnsigned, v, 17);
        return integer(qint64(v));
    }

    quint32 text(const QString &s)
    {
        const char16_t *u = reinterpret_cast<const char16_t *>(s.constData());
        const qsizetype n = s.size();
        if (quint64(n) > 0xFFFFFFFFu)
            return fail(QStringLiteral("a text is too long for a property list"));
        // Dictionary keys are mostly one shared text each: known by address,
        // they are found without reading them again.
        Recent &recent = m_recent[(quintptr(u) >> 4) % std::size(m_recent)];
        if (recent.data == u && recent.count == quint32(n))
            return recent.id;
        const quint32 id = newText(s);
        if (id != kFailed)
            recent = Recent{u, quint32(n), id};
        return id;
    }

    quint32 newText(const QString &s)
    {
        const char16_t *u = reinterpret_cast<const char16_t *>(s.constData());
        const qsizetype n = s.size();
        IdTable::Slot &slot = m_textIds.lookup(hashBytes(u, size_t(n) * 2, m_seed), [&](quint32 id) {
            const Object &o = m_objects[id];
            return o.count == quint32(n)
                && (o.data == u || std::memcmp(o.data, u, size_t(n) * 2) == 0);
        });
        if (slot.id != IdTable::kEmpty)
            return slot.id;
        char16_t high = 0;
        bool nul = false;
        for (qsizetype i = 0; i < n; ++i) {
            high |= u[i];
            nul |= u[i] == 0;
        }
        // The writer has always taken texts as C strings: one holding a NUL
        // would come back cut, so it is refused rather than written.
        if (nul)
            return fail(QStringLiteral("a text holds a NUL character, which cannot be written"));
        Object o;
        o.data = u;
        o.count = quint32(n);
        o.kind = high >= 0x80 ? Utf16 : Ascii;
        if (o.kind == Utf16) {
            // A lone surrogate becomes U+FFFD, as it always has on its way
            // through UTF-8; readers refuse it raw.
            for (qsizetype i = 0; i < n; ++i) {
                if (QChar::isHighSurrogate(u[i]) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
                    ++i;
                } else if (QChar::isSurrogate(u[i])) {
                    const QString &fixed = m_fixed.emplace_back(QString::fromUtf8(s.toUtf8()));
                    o.data = fixed.constData();
                    o.count = quint32(fixed.size());
                    break;
                }
            }
        }
        slot.id = push(o, headerSize(o.count) + quint64(o.count) * (o.kind == Ascii ? 1 : 2));
        return slot.id;
    }

    quint32 data(const QByteArray &b)
    {
        const quint64 n = quint64(b.size());
        if (n > 0xFFFFFFFFu)
            return fail(QStringLiteral("data too long for a property list"));
        IdTable::Slot &slot = m_dataIds.lookup(hashBytes(b.constData(), n, m_seed), [&](quint32 id) {
            const Object &o = m_objects[id];
            return o.count == n && (o.data == b.constData() || std::memcmp(o.data, b.constData(), n) == 0);
        });
        if (slot.id == IdTable::kEmpty) {
            Object o;
            o.data = b.constData();
            o.count = quint32(n);
            o.kind = Data;
            slot.id = push(o, headerSize(n) + n);
        }
        return slot.id;
    }

    quint32 date(const QDateTime &dt)
    {
        QString why;
        const auto date = storedDate(dt, &why);
        if (!date)
            return fail(why);
        // Seconds and microseconds added as files have always held them.
        const double seconds = double(date->seconds) + double(date->microseconds) / 1000000.0;
        quint64 bits;
        std::memcpy(&bits, &seconds, 8);
        return scalar(Date, bits, 9);
    }

    // Reserves the container's references, then fills them child by child
    // (the vector may grow under the children, so only indexes are kept).
    quint32 array(const QVariantList &list, int depth)
    {
        const quint64 n = quint64(list.size());
        const quint64 first = m_refs.size();
        const quint32 id = push(Array, first, quint32(n), headerSize(n));
        m_refs.resize(first + n);
        for (quint64 i = 0; i < n; ++i) {
            const quint32 child = add(list[qsizetype(i)], depth + 1);
            if (child == kFailed)
                return kFailed;
            m_refs[first + i] = child;
        }
        return id;
    }

    quint32 dict(const QVariantMap &map, int depth)
    {
        const quint64 n = quint64(map.size());
        const quint64 first = m_refs.size();
        const quint32 id = push(Dict, first, quint32(n), headerSize(n));
        m_refs.resize(first + 2 * n);
        quint64 i = 0;
        for (auto it = map.cbegin(); it != map.cend(); ++it, ++i) {
            const quint32 key = text(it.key());
            if (key == kFailed)
                return kFailed;
            m_refs[first + i] = key;
            const quint32 value = add(it.value(), depth + 1);
            if (value == kFailed)
                return kFailed;
            m_refs[first + n + i] = value;
        }
        return id;
    }

    quint32 add(const QVariant &v, int depth)
    {
        if (depth > PropertyList::kMaxDepth)
            return fail(QStringLiteral("value nested deeper than %1 levels").arg(PropertyList::kMaxDepth));
        switch (v.typeId()) {
        case QMetaType::Bool: {
            const bool b = *static_cast<const bool *>(v.constData());
            qint64 &id = b ? m_trueId : m_falseId;
            if (id < 0)
                id = push(b ? True : False, 0, 0, 1);
            return quint32(id);
        }
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
            return integer(v.toLongLong());
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::ULong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            return unsignedInteger(v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            quint64 bits;
            std::memcpy(&bits, &d, 8);
            return scalar(Real, bits, 9);
        }
        case QMetaType::QString:
            return text(*static_cast<const QString *>(v.constData()));
        case QMetaType::QByteArray:
            return data(*static_cast<const QByteArray *>(v.constData()));
        case QMetaType::QDateTime:
            return date(*static_cast<const QDateTime *>(v.constData()));
        case QMetaType::QVariantList:
            return array(*static_cast<const QVariantList *>(v.constData()), depth);
        case QMetaType::QStringList:
            return array(m_kept.emplace_back(v.toList()).toList(), depth);
        case QMetaType::QVariantMap:
            return dict(*static_cast<const QVariantMap *>(v.constData()), depth);
        case QMetaType::QVariantHash:
            return dict(m_kept.emplace_back(v.toMap()).toMap(), depth);
        default:
            if (v.metaType() == QMetaType::fromType<PlistUID>()) {
                // Readers elsewhere keep 32 bits of a reference; a larger one
                // would be read as another.
                const quint64 value = v.value<PlistUID>().value;
                if (value > 0xFFFFFFFFu)
                    return fail(QStringLiteral("a reference number is too large to be written: %1").arg(value));
                return scalar(Uid, value, 1 + widthOf(value));
            }
            return fail(QStringLiteral("a property list cannot hold a value of type ")
                        + QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "invalid"));
        }
    }

    static void putBigEndian(uchar *p, quint64 v, int width)
    {
        for (int i = width - 1; i >= 0; --i) {
            p[i] = uchar(v);
            v >>= 8;
        }
    }

    void putBigEndian(quint64 v, int width)
    {
        putBigEndian(m_pos, v, width);
        m_pos += width;
    }

    void header(uchar kind, quint64 count)
    {
        if (count < 15) {
            *m_pos++ = uchar(kind | count);
            return;
        }
        *m_pos++ = uchar(kind | 0x0F);
        const int width = widthOf(count);
        *m_pos++ = uchar(0x10 | log2Width(width));
        putBigEndian(count, width);
    }

    void refs(quint64 first, quint64 count)
    {
        const quint32 *r = m_refs.data() + first;
        switch (m_refSize) {
        case 1:
            for (quint64 i = 0; i < count; ++i)
                m_pos[i] = uchar(r[i]);
            m_pos += count;
            break;
        case 2:
            for (quint64 i = 0; i < count; ++i) {
                m_pos[2 * i] = uchar(r[i] >> 8);
                m_pos[2 * i + 1] = uchar(r[i]);
            }
            m_pos += 2 * count;
            break;
        case 3:
            for (quint64 i = 0; i < count; ++i) {
                m_pos[3 * i] = uchar(r[i] >> 16);
                m_pos[3 * i + 1] = uchar(r[i] >> 8);
                m_pos[3 * i + 2] = uchar(r[i]);
            }
            m_pos += 3 * count;
            break;
        default:
            for (quint64 i = 0; i < count; ++i)
                putBigEndian(r[i], m_refSize);
        }
    }

    void put(const Object &o)
    {
        switch (o.kind) {
        case False:
            *m_pos++ = 0x08;
            break;
        case True:
            *m_pos++ = 0x09;
            break;
        case Integer: {
            const int width = qint64(o.bits) < 0 ? 8 : widthOf(o.bits);
            *m_pos++ = uchar(0x10 | log2Width(width));
            putBigEndian(o.bits, width);
            break;
        }
        case BigUnsigned:
            *m_pos++ = 0x14;
            putBigEndian(0, 8);
            putBigEndian(o.bits, 8);
            break;
        case Real:
            *m_pos++ = 0x23;
            putBigEndian(o.bits, 8);
            break;
        case Date:
            *m_pos++ = 0x33;
            putBigEndian(o.bits, 8);
            break;
        case Uid: {
            const int width = widthOf(o.bits);
            *m_pos++ = uchar(0x80 | (width - 1));
            putBigEndian(o.bits, width);
            break;
        }
        case Ascii: {
            header(0x50, o.count);
            const char16_t *u = static_cast<const char16_t *>(o.data);
            for (quint32 i = 0; i < o.count; ++i)
                m_pos[i] = uchar(u[i]);
            m_pos += o.count;
            break;
        }
        case Utf16: {
            header(0x60, o.count);
            const char16_t *u = static_cast<const char16_t *>(o.data);
            for (quint32 i = 0; i < o.count; ++i) {
                m_pos[2 * i] = uchar(u[i] >> 8);
                m_pos[2 * i + 1] = uchar(u[i]);
            }
            m_pos += 2 * quint64(o.count);
            break;
        }
        case Data:
            header(0x40, o.count);
            if (o.count)
                std::memcpy(m_pos, o.data, o.count);
            m_pos += o.count;
            break;
        case Array:
            header(0xA0, o.count);
            refs(o.bits, o.count);
            break;
        case Dict:
            header(0xD0, o.count);
            refs(o.bits, 2 * quint64(o.count));
            break;
        }
    }

    QString *m_error;
    std::vector<Object> m_objects;
    std::vector<quint32> m_refs;
    // Values made on the way (converted containers, mended texts) that the
    // table points into; a deque never moves what it holds.
    std::deque<QVariant> m_kept;
    std::deque<QString> m_fixed;
    struct Recent {
        const void *data = nullptr;
        quint32 count = 0;
        quint32 id = 0;
    };
    Recent m_recent[64];
    IdTable m_textIds;
    IdTable m_dataIds;
    IdTable m_scalarIds;
    const quint64 m_seed = quint64(size_t(QHashSeed::globalSeed())) * 0x9E3779B97F4A7C15ull + 1;
    qint64 m_trueId = -1;
    qint64 m_falseId = -1;
    quint64 m_payloadBytes = 0;
    int m_refSize = 0;
    int m_offsetSize = 0;
    uchar *m_pos = nullptr;
};

} // namespace

QByteArray writeBinary(const QVariant &value, QString *error)
{
    return BinaryWriter(error).write(value);
}

} // namespace PropertyList::detail
