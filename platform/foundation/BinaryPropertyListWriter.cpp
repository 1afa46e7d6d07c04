#include "PropertyList.h"
#include "PropertyListCodecs.h"

#include <QDateTime>
#include <QHashSeed>
#include <QScopeGuard>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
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

void putBigEndian(uchar *p, quint64 v, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = uchar(v);
        v >>= 8;
    }
}

// The count in the header at *p (as header() writes it); moves *p to the
// contents.
quint64 countAt(const uchar **p)
{
    const uchar *q = *p;
    if ((q[0] & 0x0F) != 0x0F) {
        *p = q + 1;
        return q[0] & 0x0F;
    }
    const int width = 1 << (q[1] & 0x03);
    quint64 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | q[2 + i];
    *p = q + 2 + width;
    return v;
}

// Marker plus, for 15 or more, the integer that carries the count;
// returns where the contents begin.
uchar *header(uchar *p, uchar kind, quint64 count)
{
    if (count < 15) {
        *p++ = uchar(kind | count);
        return p;
    }
    *p++ = uchar(kind | 0x0F);
    const int width = widthOf(count);
    *p++ = uchar(0x10 | log2Width(width));
    putBigEndian(p, count, width);
    return p + width;
}

// A number as written: marker and big-endian value; returns its length.
int encodeInteger(uchar *bytes, qint64 v)
{
    const int width = v < 0 ? 8 : widthOf(quint64(v));
    bytes[0] = uchar(0x10 | log2Width(width));
    putBigEndian(bytes + 1, quint64(v), width);
    return 1 + width;
}

// A marker followed by a big-endian value of the given width.
int encodeScalar(uchar *bytes, uchar marker, quint64 bits, int width)
{
    bytes[0] = marker;
    putBigEndian(bytes + 1, bits, width);
    return 1 + width;
}

// Past the signed range the format needs its sixteen-byte form (17 bytes).
bool isHugeUnsigned(quint64 v)
{
    return v > quint64(std::numeric_limits<qint64>::max());
}

int encodeHugeUnsigned(uchar *bytes, quint64 v)
{
    std::memset(bytes, 0, 9);
    bytes[0] = 0x14;
    putBigEndian(bytes + 9, v, 8);
    return 17;
}

quint64 bitsOf(double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// A date's stored seconds as the bits of a double; refuses what cannot be
// stored (reason in *error).
std::optional<quint64> dateBits(const QDateTime &dt, QString *error)
{
    const auto date = storedDate(dt, error);
    if (!date)
        return std::nullopt;
    // Seconds and microseconds added as files have always held them.
    return bitsOf(double(date->seconds) + double(date->microseconds) / 1000000.0);
}

// The widest code unit of a text and whether it holds a NUL.
struct TextScan {
    char16_t high = 0;
    bool nul = false;
};
TextScan scanText(const char16_t *u, qsizetype n)
{
    // Four code units at a time: their bits or'ed together, and whether one
    // of them is zero (a zero lane is the only one that borrows into its top
    // bit without having had it set).
    constexpr quint64 kOnes = 0x0001000100010001ull;
    constexpr quint64 kTops = 0x8000800080008000ull;
    quint64 bits = 0;
    quint64 zero = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 v;
        std::memcpy(&v, u + i, 8);
        bits |= v;
        zero |= (v - kOnes) & ~v & kTops;
    }
    TextScan scan;
    scan.high = char16_t(bits | bits >> 16 | bits >> 32 | bits >> 48);
    scan.nul = zero != 0;
    for (; i < n; ++i) {
        scan.high |= u[i];
        scan.nul |= u[i] == 0;
    }
    return scan;
}

bool hasLoneSurrogate(const char16_t *u, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (QChar::isHighSurrogate(u[i]) && i + 1 < n && QChar::isLowSurrogate(u[i + 1]))
            ++i;
        else if (QChar::isSurrogate(u[i]))
            return true;
    }
    return false;
}

// Writes a text object (header and contents) at p: one byte per character
// when all are ASCII, big-endian UTF-16 otherwise.
void putText(uchar *p, const char16_t *u, quint64 n, bool ascii)
{
    if (ascii) {
        p = header(p, 0x50, n);
        for (quint64 i = 0; i < n; ++i)
            p[i] = uchar(u[i]);
        return;
    }
    p = header(p, 0x60, n);
    for (quint64 i = 0; i < n; ++i) {
        p[2 * i] = uchar(u[i] >> 8);
        p[2 * i + 1] = uchar(u[i]);
    }
}

quint64 textBytes(quint64 n, bool ascii)
{
    return headerSize(n) + (ascii ? n : 2 * n);
}

// Writes the offset table and trailer at `table` (room for count offsets of
// offsetSize bytes plus 32), the top object being the first.
void putTable(uchar *table, const quint64 *offsets, quint64 count, int offsetSize, int refSize, quint64 tableOffset)
{
    if (offsetSize == 1) {
        for (quint64 i = 0; i < count; ++i)
            table[i] = uchar(offsets[i]);
        table += count;
    } else {
        for (quint64 i = 0; i < count; ++i) {
            putBigEndian(table, offsets[i], offsetSize);
            table += offsetSize;
        }
    }
    std::memset(table, 0, 6);
    table[6] = uchar(offsetSize);
    table[7] = uchar(refSize);
    putBigEndian(table + 8, count, 8);
    putBigEndian(table + 16, 0, 8);
    putBigEndian(table + 24, tableOffset, 8);
}

// A large output's buffer is kept by the thread that wrote it, shared with
// the caller, and written into again by the thread's next large output once
// the caller has let it go: memory that large comes fresh from the system at
// every allocation, and would cost a page fault every 4 KB each time. At
// most one buffer a thread, as large as its largest output.
constexpr qsizetype kKeptOutputBytes = 256 * 1024;
thread_local QByteArray t_keptOutput;
// Likewise the list of where each object begins, which the next large value
// written on the thread takes over.
thread_local std::vector<quint64> t_keptObjects;

// The kept buffer, all of its room in use, when no one holds it any more.
QByteArray takeKeptOutput()
{
    if (!t_keptOutput.isDetached())
        return {};
    QByteArray out = std::move(t_keptOutput);
    out.resize(out.capacity());
    return out;
}

// The output cut to its `size` bytes. Room left over is given back when it
// counts; a small message keeps its few bytes rather than pay for a copy.
QByteArray takeOutput(QByteArray &out, quint64 size)
{
    out.resize(qsizetype(size));
    if (out.size() >= kKeptOutputBytes) {
        // Kept for the next large output, which is often as large: more
        // room than a quarter is given back only.
        if (out.capacity() - out.size() > out.size() / 4)
            out.squeeze();
        t_keptOutput = out;
        return std::move(out);
    }
    if (out.capacity() - out.size() > std::max<qsizetype>(out.size() / 8, 4096))
        out.squeeze();
    return std::move(out);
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
quint64 hashBytes64(const void *data, size_t n, quint64 seed)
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
        // The last bytes read as at most two loads, which may overlap: a
        // byte-wise copy into a word would stall on reading it back.
        quint64 v;
        if (n >= 4) {
            quint32 a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            v = (quint64(b) << 32) | a;
        } else {
            v = p[0] | (quint64(p[n / 2]) << 8) | (quint64(p[n - 1]) << 16);
        }
        h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    }
    return mix(h);
}

quint32 hashBytes(const void *data, size_t n, quint64 seed)
{
    return quint32(hashBytes64(data, n, seed));
}

// Open addressing over (hash, object) pairs: a lookup reads one slot and,
// only when the hashes agree, the object it names.
class IdTable {
public:
    // The memory of a large table, kept by a thread for the next table of
    // that size it needs (see takeKeptOutput()).
    struct Kept {
        Kept() = default;
        Kept(const Kept &) = delete;
        Kept &operator=(const Kept &) = delete;
        ~Kept() { std::free(memory); }
        void *memory = nullptr;
        size_t size = 0;
    };

    explicit IdTable(Kept *kept = nullptr) : m_kept(kept) {}
    IdTable(const IdTable &) = delete;
    IdTable &operator=(const IdTable &) = delete;
    ~IdTable() { release(m_slots, m_size); }

private:
    // id holds the object plus one: zeroed memory is an empty table, and
    // fresh zeroed pages cost nothing until a slot on them is used.
    struct Slot {
        quint32 hash;
        quint32 id;
    };

public:
    // Where a lookup found its value or left room for it.
    class Place {
    public:
        quint32 id() const { return m_slot->id - 1; }
        bool isNew() const { return m_slot->id == 0; }
        void set(quint32 id) { m_slot->id = id + 1; }

    private:
        friend class IdTable;
        explicit Place(Slot *slot) : m_slot(slot) {}
        Slot *m_slot;
    };

    // The slot holding an equal value, or the empty slot where it belongs
    // (isNew(); the caller then set()s the new object).
    template <typename Equal>
    Place lookup(quint32 hash, Equal &&equal)
    {
        // At most three quarters full: probes stay short (the neighbours
        // share a cache line) and the table stays small.
        if (4 * (m_used + 1) > 3 * m_size)
            resize(m_size ? 2 * m_size : 32);
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Slot &s = m_slots[i];
            if (s.id == 0) {
                s.hash = hash;
                ++m_used;
                return Place(&s);
            }
            if (s.hash == hash && equal(s.id - 1))
                return Place(&s);
        }
    }

    // Values held.
    size_t size() const { return m_used; }

    void clear()
    {
        release(m_slots, m_size);
        m_slots = nullptr;
        m_size = m_mask = m_used = 0;
    }

    // Asks for the slot where a lookup of `hash` starts.
    void prefetch(quint32 hash) const
    {
        if (m_slots)
            __builtin_prefetch(&m_slots[hash & m_mask]);
    }

    // Room for `count` values without growing on the way.
    void reserve(size_t count)
    {
        size_t size = m_size ? m_size : 32;
        while (4 * count > 3 * size)
            size *= 2;
        if (size > m_size)
            resize(size);
    }

private:
    // Empty memory for a table of `size`, or of up to four times that from
    // the kept ones (the table then takes them all).
    Slot *allocate(size_t *size)
    {
        if (m_kept && m_kept->memory && m_kept->size >= *size && m_kept->size <= 4 * *size) {
            *size = std::exchange(m_kept->size, 0);
            Slot *memory = static_cast<Slot *>(std::exchange(m_kept->memory, nullptr));
            std::memset(memory, 0, *size * sizeof(Slot));
            return memory;
        }
        Slot *memory = static_cast<Slot *>(std::calloc(*size, sizeof(Slot)));
        if (!memory)
            throw std::bad_alloc();
        return memory;
    }

    // Large memory go to the kept ones when they are larger; others are freed.
    void release(Slot *memory, size_t size)
    {
        if (m_kept && size * sizeof(Slot) >= size_t(kKeptOutputBytes) && size > m_kept->size) {
            std::free(m_kept->memory);
            m_kept->memory = memory;
            m_kept->size = size;
            return;
        }
        std::free(memory);
    }

    void resize(size_t size)
    {
        Slot *old = m_slots;
        const size_t oldSize = m_size;
        m_slots = allocate(&size);
        m_size = size;
        m_mask = size - 1;
        for (size_t k = 0; k < oldSize; ++k) {
            const Slot &s = old[k];
            if (s.id == 0)
                continue;
            size_t i = s.hash & m_mask;
            while (m_slots[i].id != 0)
                i = (i + 1) & m_mask;
            m_slots[i] = s;
        }
        release(old, oldSize);
    }

    Kept *m_kept;
    Slot *m_slots = nullptr;
    size_t m_size = 0;
    size_t m_mask = 0;
    size_t m_used = 0;
};

// The tables of the thread's last large value, one per kind of object.
thread_local IdTable::Kept t_keptTextIds;
thread_local IdTable::Kept t_keptDataIds;
thread_local IdTable::Kept t_keptScalarIds;

// Working memory a thread keeps for its next value, as it keeps its output:
// room for `n` elements, their values left as they were.
template <typename T>
class KeptArray {
public:
    T *room(size_t n)
    {
        if (n > m_size) {
            m_data.reset();
            m_data = std::make_unique_for_overwrite<T[]>(n);
            m_size = n;
        }
        return m_data.get();
    }

private:
    std::unique_ptr<T[]> m_data;
    size_t m_size = 0;
};

// A text of a table (see BinaryWriter::writeTextTable()): its number in the
// order the file meets it, and its hash.
struct TableText {
    quint32 item;
    quint32 hash;
};
thread_local KeptArray<TableText> t_keptTableTexts;

// The value is walked once: each distinct object (equal texts, numbers, data
// and dates become one) is encoded into the output buffer as it is met, then
// the offset table and trailer follow. Containers hold references as wide as
// the object count needs, which is known only at the end: they are written
// at a width guessed from what has been seen (one byte at first, then what a
// long array's first elements let expect). A guess that proves too narrow
// starts the file again wider, soon enough to cost little; one too wide is
// narrowed in a last sequential pass. Costs grow with the value, never faster.
class BinaryWriter {
public:
    explicit BinaryWriter(QString *error) : m_error(error), m_out(takeKeptOutput())
    {
        if (!m_out.isEmpty())
            m_base = reinterpret_cast<uchar *>(m_out.data());
        m_objects = std::move(t_keptObjects);
        m_objects.clear();
        m_objects.reserve(32);
    }
    ~BinaryWriter()
    {
        if (m_objects.capacity() * sizeof(quint64) >= size_t(kKeptOutputBytes))
            t_keptObjects = std::move(m_objects);
    }
    BinaryWriter(const BinaryWriter &) = delete;
    BinaryWriter &operator=(const BinaryWriter &) = delete;

    QByteArray write(const QVariant &root)
    {
        presize(root);
        return attempt([&] { return add(root, 0) != kFailed; });
    }

    // A dictionary of lists of texts, every text ASCII without a NUL (a
    // table such as the nations database: each country's blocks under its
    // code), written as write() writes it. Its texts run to millions, mostly
    // distinct: rather than looking each up in a table far larger than the
    // cache, they are sorted by their hashes' top bits into buckets of about
    // a thousand, the equal ones are found bucket by bucket in a table that
    // stays in the cache, and the file is then written in one pass. Nullopt,
    // with nothing written, for a value of any other shape.
    std::optional<QByteArray> writeTextTable(const QVariant &root)
    {
        if (root.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap &map = *static_cast<const QVariantMap *>(root.constData());
        struct Column {
            const QString *key;
            const QStringList *texts;
            // The number of its key among the texts.
            quint64 first;
        };
        std::vector<Column> columns;
        columns.reserve(size_t(map.size()));
        quint64 items = 0;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.value().typeId() != QMetaType::QStringList)
                return std::nullopt;
            const auto *texts = static_cast<const QStringList *>(it.value().constData());
            columns.push_back({&it.key(), texts, items});
            items += 1 + quint64(texts->size());
        }
        if (items < kTableTexts || items + columns.size() >= 0xFFFFFFFFu)
            return std::nullopt;
        // Each text in the order the file meets it: a key, then its list.
        const auto forEachText = [&columns](auto &&visit) {
            quint32 item = 0;
            for (const Column &c : columns) {
                if (!visit(item++, *c.key))
                    return false;
                for (const QString &s : *c.texts) {
                    if (!visit(item++, s))
                        return false;
                }
            }
            return true;
        };
        const auto textAt = [&columns](quint32 item) -> const QString & {
            const auto c = std::prev(std::upper_bound(columns.begin(), columns.end(), quint64(item),
                                                      [](quint64 i, const Column &c) { return i < c.first; }));
            return item == c->first ? *c->key : c->texts->at(qsizetype(item - c->first - 1));
        };
        const auto hashOf = [this](const QString &s) { return hashBytes64(s.constData(), size_t(s.size()) * 2, m_seed); };

        // Few enough buckets for their ends to stay in the cache and the
        // address map while the texts are handed out to them.
        const int bucketBits = std::clamp(int(std::bit_width(items / 4096)), 1, 8);
        const int shift = 64 - bucketBits;
        std::vector<quint32> starts((size_t(1) << bucketBits) + 1, 0);
        quint64 allTextBytes = 0;
        const bool plain = forEachText([&](quint32, const QString &s) {
            const TextScan scan = scanText(reinterpret_cast<const char16_t *>(s.constData()), s.size());
            if (scan.nul || scan.high >= 0x80 || quint64(s.size()) > 0xFFFFFFFFu)
                return false;
            ++starts[(hashOf(s) >> shift) + 1];
            allTextBytes += textBytes(quint64(s.size()), true);
            return true;
        });
        if (!plain)
            return std::nullopt;
        for (size_t b = 1; b < starts.size(); ++b)
            starts[b] += starts[b - 1];
        TableText *const texts = t_keptTableTexts.room(size_t(items));
        {
            std::vector<quint32> next(starts.begin(), starts.end() - 1);
            forEachText([&](quint32 item, const QString &s) {
                const quint64 h = hashOf(s);
                texts[next[h >> shift]++] = {item, quint32(h)};
                return true;
            });
        }

        // Equal texts have equal hashes, so they meet in one bucket, where
        // they keep the file's order: the first met stays, the others name it.
        struct Same {
            quint32 item;
            quint32 first;
        };
        std::vector<Same> same;
        std::vector<TableText> bucket;
        quint64 sameBytes = 0;
        for (size_t b = 0; b + 1 < starts.size(); ++b) {
            const quint32 count = starts[b + 1] - starts[b];
            if (count < 2)
                continue;
            const size_t mask = std::bit_ceil(size_t(2) * count) - 1;
            // item holds the text's number plus one: zero is an empty slot.
            bucket.assign(mask + 1, TableText{0, 0});
            for (quint32 k = starts[b]; k < starts[b + 1]; ++k) {
                const TableText &t = texts[k];
                for (size_t i = t.hash & mask;; i = (i + 1) & mask) {
                    TableText &slot = bucket[i];
                    if (slot.item == 0) {
                        slot = {t.item + 1, t.hash};
                        break;
                    }
                    if (slot.hash == t.hash && textAt(slot.item - 1) == textAt(t.item)) {
                        same.push_back({t.item, slot.item - 1});
                        sameBytes += textBytes(quint64(textAt(t.item).size()), true);
                        break;
                    }
                }
            }
        }
        std::sort(same.begin(), same.end(), [](const Same &a, const Same &b) { return a.item < b.item; });
        // The texts met again, each once, in order, and the objects they
        // become.
        std::vector<quint32> firsts;
        firsts.reserve(same.size());
        for (const Same &s : same)
            firsts.push_back(s.first);
        std::sort(firsts.begin(), firsts.end());
        firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
        std::vector<quint32> firstIds(firsts.size());

        // The objects are known now: the references are written as wide as
        // they need, and the output and object list take their room once.
        const quint64 n = columns.size();
        const quint64 objects = 1 + n + items - same.size();
        setWidth(bytesFor(objects));
        quint64 bytes = 8 + headerSize(n) + 2 * refBytes(n) + allTextBytes - sameBytes;
        for (const Column &c : columns)
            bytes += headerSize(quint64(c.texts->size())) + refBytes(quint64(c.texts->size()));
        bytes += objects * quint64(bytesFor(bytes)) + 32;
        if (bytes > quint64(m_out.size())) {
            m_out.resize(qsizetype(bytes));
            m_base = reinterpret_cast<uchar *>(m_out.data());
        }
        m_objects.reserve(objects);
        return attempt([&] {
            uchar *p;
            push(headerSize(n) + 2 * refBytes(n), &p);
            const quint64 dictRefs = header(p, 0xD0, n) - m_base;
            const Same *next = same.data();
            const Same *const end = next + same.size();
            size_t nextFirst = 0;
            quint32 item = 0;
            const auto textId = [&](const QString &s) {
                quint32 id;
                if (next != end && next->item == item) {
                    id = firstIds[size_t(std::lower_bound(firsts.begin(), firsts.end(), next->first) - firsts.begin())];
                    ++next;
                } else {
                    const quint64 length = quint64(s.size());
                    uchar *q;
                    id = push(textBytes(length, true), &q);
                    putText(q, reinterpret_cast<const char16_t *>(s.constData()), length, true);
                    if (nextFirst < firsts.size() && firsts[nextFirst] == item)
                        firstIds[nextFirst++] = id;
                }
                ++item;
                return id;
            };
            for (quint64 k = 0; k < n; ++k) {
                const Column &c = columns[k];
                setReference(dictRefs, k, textId(*c.key));
                const quint64 m = quint64(c.texts->size());
                uchar *a;
                setReference(dictRefs, n + k, push(headerSize(m) + refBytes(m), &a));
                const quint64 refs = header(a, 0xA0, m) - m_base;
                const QString *t = c.texts->constData();
                for (quint64 j = 0; j < m; ++j)
                    setReference(refs, j, textId(t[j]));
            }
            return true;
        });
    }

    // A dictionary given as its entries (those with an invalid value left
    // out), written as the map of the same entries would be when the keys
    // come in its (sorted) order.
    QByteArray writeDictionary(const QString *keys, const QVariant *values, qsizetype count)
    {
        quint64 n = 0;
        for (qsizetype k = 0; k < count; ++k)
            n += values[k].isValid();
        return attempt([&] {
            uchar *p;
            if (push(headerSize(n) + 2 * refBytes(n), &p) == kFailed)
                return false;
            const quint64 refs = header(p, 0xD0, n) - m_base;
            quint64 i = 0;
            for (qsizetype k = 0; k < count; ++k) {
                if (!values[k].isValid())
                    continue;
                const quint32 key = text(keys[k]);
                if (key == kFailed)
                    return false;
                setReference(refs, i, key);
                const quint32 value = add(values[k], 1);
                if (value == kFailed)
                    return false;
                setReference(refs, n + i, value);
                ++i;
            }
            return true;
        });
    }

private:
    // Runs `body`, which writes the top object, until the references it
    // writes are wide enough (at most once per width).
    template <typename Body>
    QByteArray attempt(Body &&body)
    {
        for (;;) {
            std::memcpy(grow(8), "bplist00", 8);
            if (body())
                return finish();
            if (m_wider == 0)
                return {};
            restart();
        }
    }

    // A dictionary or array of long arrays (a table such as the nations
    // database, a country's blocks under its code) is counted first: its
    // references start as wide as its elements need, and room for them in
    // the object list and the text table is taken at once instead of
    // growing array by array.
    void presize(const QVariant &root)
    {
        quint64 elements = 0;
        const auto count = [&elements](const QVariant &v) {
            if (v.typeId() == QMetaType::QVariantList)
                elements += quint64(static_cast<const QVariantList *>(v.constData())->size());
            else if (v.typeId() == QMetaType::QStringList)
                elements += quint64(static_cast<const QStringList *>(v.constData())->size());
        };
        if (root.typeId() == QMetaType::QVariantMap) {
            const QVariantMap &map = *static_cast<const QVariantMap *>(root.constData());
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                count(it.value());
            elements += 2 * quint64(map.size());
        } else if (root.typeId() == QMetaType::QVariantList) {
            for (const QVariant &v : *static_cast<const QVariantList *>(root.constData()))
                count(v);
        }
        if (elements < 4096)
            return;
        setWidth(std::min(bytesFor(elements), 4));
        m_objects.reserve(elements);
        m_textIds.reserve(elements);
    }

    void setWidth(int width)
    {
        m_refWidth = width;
        m_mostObjects = m_refWidth < 4 ? (quint64(1) << (8 * m_refWidth)) - 1 : 0xFFFFFFFFu;
    }

    // Forgets what was written, to write it again `m_wider` bytes wide.
    void restart()
    {
        setWidth(m_wider);
        m_wider = 0;
        m_size = 0;
        m_objects.clear();
        m_textIds.clear();
        m_dataIds.clear();
        m_scalarIds.clear();
        std::fill(std::begin(m_recent), std::end(m_recent), Recent{});
        std::fill(std::begin(m_keys), std::end(m_keys), KeyMemo{});
        m_kept.clear();
        m_trueId = -1;
        m_falseId = -1;
    }

    // Gives up on the current width for `width` bytes; returns kFailed for
    // the caller to pass up.
    quint32 widen(int width)
    {
        if (m_refWidth == 4)
            return fail(QStringLiteral("too many objects for a property list"));
        m_wider = std::min(std::max(width, m_refWidth + 1), 4);
        return kFailed;
    }

    // Bytes of `count` references at the current width.
    quint64 refBytes(quint64 count) const { return count * quint64(m_refWidth); }

    QByteArray finish()
    {
        const quint64 count = m_objects.size();
        const int refSize = bytesFor(count);
        if (refSize < m_refWidth)
            narrowReferences(refSize);
        const quint64 tableOffset = m_size;
        const int offsetSize = bytesFor(tableOffset);
        uchar *table = grow(count * quint64(offsetSize) + 32);
        putTable(table, m_objects.data(), count, offsetSize, refSize, tableOffset);
        return takeOutput(m_out, m_size);
    }

    static constexpr quint32 kFailed = 0xFFFFFFFFu;
    // Texts from which a table of them takes writeTextTable().
    static constexpr quint64 kTableTexts = 4096;


    // Room for n more bytes at the end of the output; the buffer grows
    // geometrically so appending stays linear.
    uchar *grow(quint64 n)
    {
        const quint64 need = m_size + n;
        if (need > quint64(m_out.size())) {
            m_out.resize(qsizetype(std::max<quint64>(need, std::max<quint64>(256, 2 * quint64(m_out.size())))));
            m_base = reinterpret_cast<uchar *>(m_out.data());
        }
        uchar *p = m_base + m_size;
        m_size = need;
        return p;
    }

    const uchar *at(quint64 offset) const { return m_base + offset; }

    // Room for a new object; kFailed when its number no longer fits the
    // references (the room is there all the same).
    quint32 push(quint64 bytes, uchar **where)
    {
        const quint64 offset = m_size;
        *where = grow(bytes);
        m_objects.push_back(offset);
        if (m_objects.size() > m_mostObjects)
            return widen(m_refWidth + 1);
        return quint32(m_objects.size() - 1);
    }

    quint32 fail(const QString &why)
    {
        setError(m_error, why);
        return kFailed;
    }

    // Numbers, dates and references, one object per distinct encoding (the
    // marker byte tells kinds and widths apart, so equal bytes mean equal
    // values).
    quint32 scalar(quint64 bits, quint32 hashKind, const uchar *bytes, int length)
    {
        return scalar(quint32(mix(bits ^ m_seed) + hashKind), bytes, length);
    }

    quint32 scalar(quint32 hash, const uchar *bytes, int length)
    {
        IdTable::Place place = m_scalarIds.lookup(hash, [&](quint32 id) {
            const uchar *stored = at(m_objects[id]);
            return stored[0] == bytes[0] && std::memcmp(stored, bytes, size_t(length)) == 0;
        });
        if (place.isNew()) {
            uchar *p;
            place.set(push(quint64(length), &p));
            std::memcpy(p, bytes, size_t(length));
        }
        return place.id();
    }

    // A marker followed by a big-endian value of the given width.
    quint32 scalar(quint64 bits, quint32 hashKind, uchar marker, int width)
    {
        uchar bytes[9];
        return scalar(bits, hashKind, bytes, encodeScalar(bytes, marker, bits, width));
    }

    quint32 integer(qint64 v) { return integer(v, integerHash(v)); }

    quint32 integer(qint64 v, quint32 hash)
    {
        uchar bytes[9];
        return scalar(hash, bytes, encodeInteger(bytes, v));
    }

    quint32 unsignedInteger(quint64 v)
    {
        if (isHugeUnsigned(v)) {
            uchar bytes[17];
            return scalar(v, 2, bytes, encodeHugeUnsigned(bytes, v));
        }
        return integer(qint64(v));
    }

    quint32 textHash(const QString &s) const
    {
        return hashBytes(s.constData(), size_t(s.size()) * 2, m_seed);
    }

    quint32 integerHash(qint64 v) const { return quint32(mix(quint64(v) ^ m_seed) + 1); }

    // A text's hash may be given when already known (see dict()).
    quint32 text(const QString &s, std::optional<quint32> hash = std::nullopt)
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
        const quint32 id = newText(s, hash ? *hash : textHash(s));
        if (id != kFailed)
            recent = Recent{u, quint32(n), id};
        return id;
    }

    // Whether the stored text object `id` holds exactly u[0..n).
    bool sameText(quint32 id, const char16_t *u, qsizetype n) const
    {
        const uchar *p = at(m_objects[id]);
        const uchar marker = p[0] & 0xF0;
        if ((marker != 0x50 && marker != 0x60) || countAt(&p) != quint64(n))
            return false;
        if (marker == 0x50) {
            for (qsizetype i = 0; i < n; ++i)
                if (u[i] != p[i])
                    return false;
            return true;
        }
        for (qsizetype i = 0; i < n; ++i)
            if (u[i] != char16_t((p[2 * i] << 8) | p[2 * i + 1]))
                return false;
        return true;
    }

    quint32 newText(const QString &s, quint32 hash)
    {
        const char16_t *u = reinterpret_cast<const char16_t *>(s.constData());
        const qsizetype n = s.size();
        IdTable::Place place = m_textIds.lookup(hash, [&](quint32 id) { return sameText(id, u, n); });
        if (!place.isNew())
            return place.id();
        const TextScan scan = scanText(u, n);
        // The writer has always taken texts as C strings: one holding a NUL
        // would come back cut, so it is refused rather than written.
        if (scan.nul)
            return fail(QStringLiteral("a text holds a NUL character, which cannot be written"));
        const bool ascii = scan.high < 0x80;
        // A lone surrogate becomes U+FFFD, as it always has on its way
        // through UTF-8; readers refuse it raw.
        QString fixed;
        if (!ascii && hasLoneSurrogate(u, n)) {
            fixed = QString::fromUtf8(s.toUtf8());
            u = reinterpret_cast<const char16_t *>(fixed.constData());
        }
        const quint64 m = quint64(fixed.isNull() ? n : fixed.size());
        uchar *p;
        place.set(push(textBytes(m, ascii), &p));
        putText(p, u, m, ascii);
        return place.id();
    }

    quint32 data(const QByteArray &b)
    {
        const quint64 n = quint64(b.size());
        if (n > 0xFFFFFFFFu)
            return fail(QStringLiteral("data too long for a property list"));
        IdTable::Place place = m_dataIds.lookup(hashBytes(b.constData(), n, m_seed), [&](quint32 id) {
            const uchar *p = at(m_objects[id]);
            return (p[0] & 0xF0) == 0x40 && countAt(&p) == n && std::memcmp(p, b.constData(), n) == 0;
        });
        if (place.isNew()) {
            uchar *p;
            place.set(push(headerSize(n) + n, &p));
            p = header(p, 0x40, n);
            if (n)
                std::memcpy(p, b.constData(), n);
        }
        return place.id();
    }

    quint32 date(const QDateTime &dt)
    {
        QString why;
        const auto bits = dateBits(dt, &why);
        if (!bits)
            return fail(why);
        return scalar(*bits, 4, 0x33, 8);
    }

    // Writes reference `index` of a container whose references begin at
    // `offset`: big-endian, at the current width.
    void setReference(quint64 offset, quint64 index, quint32 id)
    {
        putBigEndian(m_base + offset + refBytes(index), id, m_refWidth);
    }

    // The elements of an array go through four steps, a batch of kBatch
    // elements at a time, each batch a step behind the one after it: its
    // maps are asked for, then their entries are found (and their texts
    // asked for), then these are hashed (and their table slots asked for),
    // then the batch is written. Each step so finds in the cache what the
    // one before asked for, and the cache misses of a batch overlap with
    // the work on the others instead of following each other.
    quint32 array(const QVariantList &list, int depth)
    {
        const quint64 n = quint64(list.size());
        uchar *p;
        const quint32 id = push(headerSize(n) + refBytes(n), &p);
        if (id == kFailed)
            return kFailed;
        const quint64 refs = header(p, 0xA0, n) - m_base;
        const QVariant *items = list.constData();
        // A short array (most messages) is written element by element.
        if (n <= quint64(kBatch) || m_batchLevel >= kBatchLevels) {
            for (quint64 i = 0; i < n; ++i) {
                const quint32 child = add(items[i], depth + 1);
                if (child == kFailed)
                    return kFailed;
                setReference(refs, i, child);
            }
            return id;
        }
        // Arrays nested in the elements take the next level's batches.
        std::unique_ptr<Batch[]> &level = m_batches[m_batchLevel];
        if (!level)
            level = std::make_unique_for_overwrite<Batch[]>(kInFlight);
        ++m_batchLevel;
        const auto release = qScopeGuard([this] { --m_batchLevel; });
        const quint64 batches = (n + kBatch - 1) / kBatch;
        const auto batchAt = [&](quint64 j) -> Batch & {
            Batch &b = level[j % kInFlight];
            b.items = items + j * kBatch;
            b.count = int(std::min<quint64>(kBatch, n - j * kBatch));
            return b;
        };
        for (quint64 j = 0; j < std::min<quint64>(kInFlight, batches); ++j) {
            const Batch &b = batchAt(j);
            askFor(b.items, quint64(b.count));
        }
        for (quint64 j = 0; j < std::min<quint64>(kInFlight - 1, batches); ++j)
            findEntries(level[j % kInFlight], depth + 1);
        if (batches > 0)
            learnEntries(level[0]);
        for (quint64 j = 0; j < batches; ++j) {
            if (j + 2 < batches)
                findEntries(level[(j + 2) % kInFlight], depth + 1);
            if (j + 1 < batches)
                learnEntries(level[(j + 1) % kInFlight]);
            const Batch &b = level[j % kInFlight];
            const quint64 start = j * kBatch;
            const Sizes before = sizes();
            // The batch kInFlight ahead, which takes the place of this one
            // once it is written, is asked for an element at a time: asked
            // for all at once, its misses would hold up this one's writing.
            const quint64 ahead = start + kInFlight * kBatch;
            for (int r = 0; r < b.count; ++r) {
                if (ahead + quint64(r) < n)
                    askFor(items + ahead + quint64(r), 1);
                const quint32 child = b.sizes[r] >= 0 ? dict(b.entries[r], quint64(b.sizes[r]), depth + 1)
                                                      : add(b.items[r], depth + 1);
                if (child == kFailed)
                    return kFailed;
                setReference(refs, start + quint64(r), child);
            }
            // A long array is sized from its second batch (the first also
            // meets the keys its elements share): the references are made
            // as wide as the objects expected need, and room for the rest of
            // it is taken at once instead of growing the output, the object
            // list and the tables step by step.
            if (j == 1 && m_batchLevel == 1 && batches >= 8) {
                const quint64 objects = m_objects.size() + (m_objects.size() - before.objects) * (batches - 2);
                const int width = std::min(bytesFor(objects), 4);
                if (width > m_refWidth)
                    return widen(width);
                reserve(before, batches - 2);
            }
            if (j + kInFlight < batches)
                batchAt(j + kInFlight);
        }
        return id;
    }

    // An array of texts, written from the texts themselves rather than
    // through a list of values made of them.
    quint32 texts(const QStringList &list, int depth)
    {
        const quint64 n = quint64(list.size());
        if (n > 0 && depth + 1 > PropertyList::kMaxDepth)
            return fail(QStringLiteral("value nested deeper than %1 levels").arg(PropertyList::kMaxDepth));
        uchar *p;
        const quint32 id = push(headerSize(n) + refBytes(n), &p);
        if (id == kFailed)
            return kFailed;
        const quint64 refs = header(p, 0xA0, n) - m_base;
        // Each text is hashed kAhead texts before it is looked up, and its
        // table slot asked for then: in a long list of distinct texts (a
        // country's blocks) every lookup misses the cache, and the misses
        // so overlap instead of following each other.
        static constexpr quint64 kAhead = 8;
        quint32 hashes[kAhead];
        const QString *items = list.constData();
        const auto ask = [&](quint64 i) {
            hashes[i % kAhead] = textHash(items[i]);
            m_textIds.prefetch(hashes[i % kAhead]);
        };
        for (quint64 i = 0; i < std::min(n, kAhead); ++i)
            ask(i);
        for (quint64 i = 0; i < n; ++i) {
            const quint32 child = text(items[i], hashes[i % kAhead]);
            if (child == kFailed)
                return kFailed;
            setReference(refs, i, child);
            if (i + kAhead < n)
                ask(i + kAhead);
        }
        return id;
    }

    // How much has been written so far.
    struct Sizes {
        quint64 bytes;
        size_t objects;
        size_t texts;
        size_t scalars;
    };
    Sizes sizes() const { return {m_size, m_objects.size(), m_textIds.size(), m_scalarIds.size()}; }

    // Room for `times` as much again as was written since `before`, a
    // sixteenth more as elements vary, and for the offset table. Only a
    // guess from a few elements, so it is capped: memory taken and never
    // used is never touched either, and what is missing grows as usual.
    void reserve(const Sizes &before, quint64 times)
    {
        static constexpr quint64 kMostBytes = quint64(256) << 20;
        static constexpr quint64 kMostObjects = quint64(8) << 20;
        const Sizes now = sizes();
        const auto more = [times](quint64 now, quint64 before, quint64 most) {
            const quint64 added = std::min((now - before) * times, most);
            return now + added + added / 16;
        };
        const quint64 objects = more(now.objects, before.objects, kMostObjects);
        const quint64 data = more(now.bytes, before.bytes, kMostBytes);
        const quint64 bytes = data + objects * quint64(bytesFor(data)) + 32;
        if (bytes > quint64(m_out.size())) {
            m_out.resize(qsizetype(bytes));
            m_base = reinterpret_cast<uchar *>(m_out.data());
        }
        m_objects.reserve(objects);
        m_textIds.reserve(more(now.texts, before.texts, kMostObjects));
        m_scalarIds.reserve(more(now.scalars, before.scalars, kMostObjects));
    }

    // One entry of a small dictionary, as the first steps find it: where
    // its key and value are, the value's kind and, for texts and numbers,
    // its hash (and the number itself).
    struct Entry {
        const QString *key;
        const QVariant *value;
        int type;
        quint32 hash;
        qint64 number;
    };
    // Dictionaries of at most kSmall entries take the first steps; arrays
    // take their elements kBatch at a time, kInFlight batches at once,
    // kBatchLevels arrays deep.
    static constexpr int kSmall = 16;
    static constexpr int kBatch = 16;
    static constexpr int kInFlight = 3;
    static constexpr int kBatchLevels = 4;
    struct Batch {
        const QVariant *items;
        int count;
        // Entries of each element, or -1 when it is not a small dictionary.
        int sizes[kBatch];
        Entry entries[kBatch][kSmall];
        QVariantMap::const_iterator at[kBatch];
    };

    // Whether a dictionary at `depth` takes the first steps: its values
    // are then written without going through add() and its depth check.
    static bool small(const QVariantMap &map, int depth)
    {
        return map.size() <= kSmall && depth + 1 <= PropertyList::kMaxDepth;
    }

    // Asks for the maps among `count` elements. A map is one pointer to its
    // entries (read here only for a prefetch, which never faults); entries
    // built together usually lie right behind it, so the lines after it are
    // asked for as well.
    static void askFor(const QVariant *items, quint64 count)
    {
        static_assert(sizeof(QVariantMap) == sizeof(void *));
        static constexpr int kMapBytes = 640;
        for (quint64 r = 0; r < count; ++r) {
            if (items[r].typeId() != QMetaType::QVariantMap)
                continue;
            // An address only, never dereferenced: counted as a number.
            quintptr d;
            std::memcpy(&d, items[r].constData(), sizeof d);
            if (d) {
                for (int line = 0; line < kMapBytes; line += 64)
                    __builtin_prefetch(reinterpret_cast<const void *>(d + quintptr(line)));
            }
        }
    }

    // Finds the entries of the batch's small dictionaries, walking them side
    // by side, one entry of each in turn, so that the misses on their nodes
    // overlap; their keys and texts are asked for.
    static void findEntries(Batch &b, int depth)
    {
        int most = 0;
        for (int r = 0; r < b.count; ++r) {
            b.sizes[r] = -1;
            if (b.items[r].typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap &map = *static_cast<const QVariantMap *>(b.items[r].constData());
            if (!small(map, depth))
                continue;
            b.sizes[r] = int(map.size());
            b.at[r] = map.cbegin();
            most = std::max(most, b.sizes[r]);
        }
        for (int k = 0; k < most; ++k) {
            for (int r = 0; r < b.count; ++r) {
                if (k < b.sizes[r])
                    find(b.entries[r][k], b.at[r]++);
            }
        }
    }

    void learnEntries(Batch &b)
    {
        for (int r = 0; r < b.count; ++r) {
            for (int k = 0; k < b.sizes[r]; ++k)
                learn(b.entries[r][k]);
        }
    }

    // Where an entry's key and value are; their texts are asked for.
    static void find(Entry &e, QVariantMap::const_iterator it)
    {
        e.key = &it.key();
        e.value = &it.value();
        e.type = e.value->typeId();
        __builtin_prefetch(e.key->constData());
        if (e.type == QMetaType::QString)
            __builtin_prefetch(static_cast<const QString *>(e.value->constData())->constData());
    }

    // Hashes an entry's text or number and asks for its table slot.
    void learn(Entry &e)
    {
        if (e.type == QMetaType::QString) {
            e.hash = textHash(*static_cast<const QString *>(e.value->constData()));
            m_textIds.prefetch(e.hash);
        } else if (e.type == QMetaType::LongLong || e.type == QMetaType::Int) {
            e.number = e.type == QMetaType::Int ? *static_cast<const int *>(e.value->constData())
                                                : *static_cast<const qlonglong *>(e.value->constData());
            e.hash = integerHash(e.number);
            m_scalarIds.prefetch(e.hash);
        }
    }

    quint32 dict(const QVariantMap &map, int depth)
    {
        const quint64 n = quint64(map.size());
        if (small(map, depth)) {
            Entry entries[kSmall];
            Entry *e = entries;
            for (auto it = map.cbegin(); it != map.cend(); ++it, ++e) {
                find(*e, it);
                learn(*e);
            }
            return dict(entries, n, depth);
        }
        uchar *p;
        const quint32 id = push(headerSize(n) + 2 * refBytes(n), &p);
        if (id == kFailed)
            return kFailed;
        const quint64 refs = header(p, 0xD0, n) - m_base;
        quint64 i = 0;
        for (auto it = map.cbegin(); it != map.cend(); ++it, ++i) {
            const quint32 k = key(i, it.key());
            if (k == kFailed)
                return kFailed;
            setReference(refs, i, k);
            const quint32 value = add(it.value(), depth + 1);
            if (value == kFailed)
                return kFailed;
            setReference(refs, n + i, value);
        }
        return id;
    }

    // A small dictionary whose first round is done.
    quint32 dict(const Entry *entries, quint64 n, int depth)
    {
        uchar *p;
        const quint32 id = push(headerSize(n) + 2 * refBytes(n), &p);
        if (id == kFailed)
            return kFailed;
        const quint64 refs = header(p, 0xD0, n) - m_base;
        for (quint64 i = 0; i < n; ++i) {
            const Entry &e = entries[i];
            const quint32 k = key(i, *e.key);
            if (k == kFailed)
                return kFailed;
            setReference(refs, i, k);
            quint32 value;
            if (e.type == QMetaType::QString)
                value = text(*static_cast<const QString *>(e.value->constData()), e.hash);
            else if (e.type == QMetaType::LongLong || e.type == QMetaType::Int)
                value = integer(e.number, e.hash);
            else
                value = add(*e.value, depth + 1);
            if (value == kFailed)
                return kFailed;
            setReference(refs, n + i, value);
        }
        return id;
    }

    // The key at position i of a dictionary. Dictionaries in one file
    // mostly share their keys, in the same order: a key equal to the one at
    // the same position of the last dictionary is known without a lookup.
    quint32 key(quint64 i, const QString &s)
    {
        if (i >= std::size(m_keys))
            return text(s);
        const char16_t *u = reinterpret_cast<const char16_t *>(s.constData());
        const qsizetype n = s.size();
        KeyMemo &memo = m_keys[i];
        if (memo.data && memo.count == n
            && (memo.data == u || std::memcmp(memo.data, u, size_t(n) * sizeof(char16_t)) == 0))
            return memo.id;
        const quint32 id = text(s);
        if (id != kFailed)
            memo = KeyMemo{u, n, id};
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
            if (id < 0) {
                uchar *p;
                const quint32 pushed = push(1, &p);
                *p = b ? 0x09 : 0x08;
                if (pushed == kFailed)
                    return kFailed;
                id = pushed;
            }
            return quint32(id);
        }
        case QMetaType::Int:
            return integer(*static_cast<const int *>(v.constData()));
        case QMetaType::LongLong:
            return integer(*static_cast<const qlonglong *>(v.constData()));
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
            return scalar(bitsOf(v.toDouble()), 3, 0x23, 8);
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
            return texts(*static_cast<const QStringList *>(v.constData()), depth);
        case QMetaType::QVariantMap:
            return dict(*static_cast<const QVariantMap *>(v.constData()), depth);
        case QMetaType::QVariantHash:
            return dict(m_kept.emplace_front(v.toMap()).toMap(), depth);
        default:
            if (v.metaType() == QMetaType::fromType<PlistUID>()) {
                // Readers elsewhere keep 32 bits of a reference; a larger one
                // would be read as another.
                const quint64 value = v.value<PlistUID>().value;
                if (value > 0xFFFFFFFFu)
                    return fail(QStringLiteral("a reference number is too large to be written: %1").arg(value));
                const int width = widthOf(value);
                return scalar(value, 5, uchar(0x80 | (width - 1)), width);
            }
            return fail(QStringLiteral("a property list cannot hold a value of type ")
                        + QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "invalid"));
        }
    }

    // Moves every object toward the front over the room its references no
    // longer need, keeping the low `refSize` bytes of each; objects only
    // move forward, so this works in place.
    void narrowReferences(int refSize)
    {
        const int from = m_refWidth;
        uchar *const base = m_base;
        uchar *w = base + m_objects.front();
        const size_t count = m_objects.size();
        for (size_t i = 0; i < count; ++i) {
            const uchar *r = base + m_objects[i];
            const quint64 end = i + 1 < count ? m_objects[i + 1] : m_size;
            m_objects[i] = quint64(w - base);
            const uchar marker = *r & 0xF0;
            if (marker != 0xA0 && marker != 0xD0) {
                const size_t length = size_t(end - (r - base));
                std::memmove(w, r, length);
                w += length;
                continue;
            }
            const uchar *contents = r;
            const quint64 entries = countAt(&contents);
            const size_t headerBytes = size_t(contents - r);
            std::memmove(w, r, headerBytes);
            w += headerBytes;
            r = contents;
            const quint64 refs = marker == 0xD0 ? 2 * entries : entries;
            const int skip = from - refSize;
            for (quint64 k = 0; k < refs; ++k) {
                for (int b = 0; b < refSize; ++b)
                    w[k * quint64(refSize) + quint64(b)] = r[k * quint64(from) + quint64(skip + b)];
            }
            w += refs * quint64(refSize);
        }
        m_size = quint64(w - base);
    }

    QString *m_error;
    QByteArray m_out;
    // m_out's bytes, taken again whenever it grows.
    uchar *m_base = nullptr;
    quint64 m_size = 0;
    // Where each object's bytes begin in the output.
    std::vector<quint64> m_objects;
    // Containers converted on the way, kept alive while the write lasts so
    // that no address remembered below is reused by another text.
    std::forward_list<QVariant> m_kept;   // costs nothing while empty
    struct Recent {
        const void *data = nullptr;
        quint32 count = 0;
        quint32 id = 0;
    };
    Recent m_recent[64];
    // The keys last met at each position of a dictionary (see key()).
    struct KeyMemo {
        const char16_t *data = nullptr;
        qsizetype count = 0;
        quint32 id = 0;
    };
    KeyMemo m_keys[16];
    // One batch per level of arrays being written (see array()).
    std::unique_ptr<Batch[]> m_batches[kBatchLevels];
    int m_batchLevel = 0;
    IdTable m_textIds{&t_keptTextIds};
    IdTable m_dataIds{&t_keptDataIds};
    IdTable m_scalarIds{&t_keptScalarIds};
    const quint64 m_seed = quint64(size_t(QHashSeed::globalSeed())) * 0x9E3779B97F4A7C15ull + 1;
    qint64 m_trueId = -1;
    qint64 m_falseId = -1;
    // Bytes per reference, and the most objects that width can name.
    int m_refWidth = 1;
    quint64 m_mostObjects = 0xFF;
    // The width to start again with, once the current one proved too narrow.
    int m_wider = 0;
};

// A value of a few objects, as most messages are, is written without the
// writer above's tables and memos: each value is encoded at the end of the
// output and compared with the few shareable objects before it (equal bytes
// are equal values, the marker telling kinds apart), then kept or taken back.
// Its bytes are those BinaryWriter writes. What it does not take on (more
// objects, a text with a lone surrogate, anything to refuse) it gives up on,
// for BinaryWriter to write or refuse.
class SmallWriter {
public:
    // Few enough for one-byte references and short scans.
    static constexpr int kMostObjects = 64;

    // Provided so that SmallWriter() leaves the tables below unset rather
    // than clearing them (2 KB) for every message.
    SmallWriter() {}

    // Whether a value may be small: a cheap look at its top only.
    static bool mayTake(const QVariant &root)
    {
        switch (root.typeId()) {
        case QMetaType::QVariantList:
            return static_cast<const QVariantList *>(root.constData())->size() < kMostObjects;
        case QMetaType::QVariantMap:
            return 2 * static_cast<const QVariantMap *>(root.constData())->size() < kMostObjects;
        default:
            return true;
        }
    }

    std::optional<QByteArray> write(const QVariant &root)
    {
        start();
        if (add(root, 0) < 0)
            return std::nullopt;
        return finish();
    }

    std::optional<QByteArray> writeDictionary(const QString *keys, const QVariant *values, qsizetype count)
    {
        qsizetype n = 0;
        for (qsizetype k = 0; k < count; ++k)
            n += values[k].isValid();
        if (2 * n >= kMostObjects)
            return std::nullopt;
        start();
        const quint64 refs = open(0xD0, quint64(n), 2 * quint64(n));
        if (refs == 0)
            return std::nullopt;
        qsizetype i = 0;
        for (qsizetype k = 0; k < count; ++k) {
            if (!values[k].isValid())
                continue;
            const int key = text(keys[k]);
            if (key < 0)
                return std::nullopt;
            m_base[refs + quint64(i)] = uchar(key);
            const int value = add(values[k], 1);
            if (value < 0)
                return std::nullopt;
            m_base[refs + quint64(n + i)] = uchar(value);
            ++i;
        }
        return finish();
    }

private:
    void start()
    {
        m_out.resize(256);
        m_base = reinterpret_cast<uchar *>(m_out.data());
        std::memcpy(m_base, "bplist00", 8);
        m_size = 8;
    }

    uchar *grow(quint64 n)
    {
        const quint64 need = m_size + n;
        if (need > quint64(m_out.size())) {
            m_out.resize(qsizetype(std::max<quint64>(need, 2 * quint64(m_out.size()))));
            m_base = reinterpret_cast<uchar *>(m_out.data());
        }
        uchar *p = m_base + m_size;
        m_size = need;
        return p;
    }

    // Room for a new object; null when there would be too many.
    uchar *push(quint64 bytes)
    {
        if (m_count == kMostObjects)
            return nullptr;
        m_offsets[m_count++] = m_size;
        return grow(bytes);
    }

    // The object just written, or an equal one written before (the new one
    // is then taken back).
    int share()
    {
        const int id = m_count - 1;
        const quint64 offset = m_offsets[id];
        const quint64 length = m_size - offset;
        const uchar *p = m_base + offset;
        for (int k = 0; k < m_sharedCount; ++k) {
            const Shared &s = m_shared[k];
            if (s.length == length && m_base[s.offset] == p[0] && std::memcmp(m_base + s.offset, p, length) == 0) {
                m_size = offset;
                m_count = id;
                return s.id;
            }
        }
        m_shared[m_sharedCount++] = Shared{offset, length, id};
        return id;
    }

    int scalar(const uchar *bytes, int length)
    {
        uchar *p = push(quint64(length));
        if (!p)
            return -1;
        std::memcpy(p, bytes, size_t(length));
        return share();
    }

    int text(const QString &s)
    {
        const char16_t *u = reinterpret_cast<const char16_t *>(s.constData());
        const qsizetype n = s.size();
        const TextScan scan = scanText(u, n);
        const bool ascii = scan.high < 0x80;
        if (scan.nul || quint64(n) > 0xFFFFFFFFu || (!ascii && hasLoneSurrogate(u, n)))
            return -1;
        uchar *p = push(textBytes(quint64(n), ascii));
        if (!p)
            return -1;
        putText(p, u, quint64(n), ascii);
        return share();
    }

    int data(const QByteArray &b)
    {
        const quint64 n = quint64(b.size());
        if (n > 0xFFFFFFFFu)
            return -1;
        uchar *p = push(headerSize(n) + n);
        if (!p)
            return -1;
        p = header(p, 0x40, n);
        if (n)
            std::memcpy(p, b.constData(), n);
        return share();
    }

    // Pushes a container's header and room for its references; returns
    // where these begin, 0 when there would be too many objects.
    quint64 open(uchar kind, quint64 count, quint64 refs)
    {
        uchar *p = push(headerSize(count) + refs);
        return p ? quint64(header(p, kind, count) - m_base) : 0;
    }

    int array(const QVariantList &list, int depth)
    {
        const qsizetype n = list.size();
        if (n >= kMostObjects)
            return -1;
        const int id = m_count;
        const quint64 refs = open(0xA0, quint64(n), quint64(n));
        if (refs == 0)
            return -1;
        for (qsizetype i = 0; i < n; ++i) {
            const int child = add(list[i], depth + 1);
            if (child < 0)
                return -1;
            m_base[refs + quint64(i)] = uchar(child);
        }
        return id;
    }

    int dict(const QVariantMap &map, int depth)
    {
        const qsizetype n = map.size();
        if (2 * n >= kMostObjects)
            return -1;
        const int id = m_count;
        const quint64 refs = open(0xD0, quint64(n), 2 * quint64(n));
        if (refs == 0)
            return -1;
        quint64 i = 0;
        for (auto it = map.cbegin(); it != map.cend(); ++it, ++i) {
            const int key = text(it.key());
            if (key < 0)
                return -1;
            m_base[refs + i] = uchar(key);
            const int value = add(it.value(), depth + 1);
            if (value < 0)
                return -1;
            m_base[refs + quint64(n) + i] = uchar(value);
        }
        return id;
    }

    int add(const QVariant &v, int depth)
    {
        if (depth > PropertyList::kMaxDepth)
            return -1;
        uchar bytes[17];
        switch (v.typeId()) {
        case QMetaType::Bool:
            bytes[0] = *static_cast<const bool *>(v.constData()) ? 0x09 : 0x08;
            return scalar(bytes, 1);
        case QMetaType::Int:
            return scalar(bytes, encodeInteger(bytes, *static_cast<const int *>(v.constData())));
        case QMetaType::LongLong:
            return scalar(bytes, encodeInteger(bytes, *static_cast<const qlonglong *>(v.constData())));
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
            return scalar(bytes, encodeInteger(bytes, v.toLongLong()));
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::ULong:
        case QMetaType::UShort:
        case QMetaType::UChar: {
            const quint64 u = v.toULongLong();
            return scalar(bytes, isHugeUnsigned(u) ? encodeHugeUnsigned(bytes, u) : encodeInteger(bytes, qint64(u)));
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return scalar(bytes, encodeScalar(bytes, 0x23, bitsOf(v.toDouble()), 8));
        case QMetaType::QString:
            return text(*static_cast<const QString *>(v.constData()));
        case QMetaType::QByteArray:
            return data(*static_cast<const QByteArray *>(v.constData()));
        case QMetaType::QDateTime: {
            const auto bits = dateBits(*static_cast<const QDateTime *>(v.constData()), nullptr);
            return bits ? scalar(bytes, encodeScalar(bytes, 0x33, *bits, 8)) : -1;
        }
        case QMetaType::QVariantList:
            return array(*static_cast<const QVariantList *>(v.constData()), depth);
        case QMetaType::QStringList:
            return array(v.toList(), depth);
        case QMetaType::QVariantMap:
            return dict(*static_cast<const QVariantMap *>(v.constData()), depth);
        case QMetaType::QVariantHash:
            return dict(v.toMap(), depth);
        default:
            if (v.metaType() == QMetaType::fromType<PlistUID>()) {
                const quint64 value = v.value<PlistUID>().value;
                if (value > 0xFFFFFFFFu)
                    return -1;
                const int width = widthOf(value);
                return scalar(bytes, encodeScalar(bytes, uchar(0x80 | (width - 1)), value, width));
            }
            return -1;
        }
    }

    QByteArray finish()
    {
        const quint64 tableOffset = m_size;
        const int offsetSize = bytesFor(tableOffset);
        uchar *table = grow(quint64(m_count) * quint64(offsetSize) + 32);
        putTable(table, m_offsets, quint64(m_count), offsetSize, 1, tableOffset);
        return takeOutput(m_out, m_size);
    }

    QByteArray m_out;
    uchar *m_base = nullptr;
    quint64 m_size = 0;
    int m_count = 0;
    // Where each object's bytes begin in the output (the first m_count).
    quint64 m_offsets[kMostObjects];
    // The objects an equal value may share: texts, data and scalars.
    struct Shared {
        quint64 offset;
        quint64 length;
        int id;
    };
    Shared m_shared[kMostObjects];
    int m_sharedCount = 0;
};

} // namespace

QByteArray writeBinary(const QVariant &value, QString *error)
{
    if (SmallWriter::mayTake(value)) {
        if (auto bytes = SmallWriter().write(value))
            return *std::move(bytes);
    }
    BinaryWriter writer(error);
    if (auto bytes = writer.writeTextTable(value))
        return *std::move(bytes);
    return writer.write(value);
}

QByteArray writeBinaryDictionary(const QString *keys, const QVariant *values, qsizetype count, QString *error)
{
    if (auto bytes = SmallWriter().writeDictionary(keys, values, count))
        return *std::move(bytes);
    return BinaryWriter(error).writeDictionary(keys, values, count);
}

QByteArray toBinaryThroughTables(const QVariant &value, QString *error)
{
    return BinaryWriter(error).write(value);
}

} // namespace PropertyList::detail
