/*
 * Turns property lists, binary or XML, into QVariant trees and back. Reading starts from the
 * leading bytes: "bplist00" goes to a decoder that walks the object table by index, while other
 * input goes to detail::readXml. The decoder must read the trailer first, since its bounds,
 * reference size and per-object states come from there. XML output is built directly, falling back
 * to a libplist tree for shapes the direct writer declines; binary output goes to
 * detail::writeBinary. BinaryObjects keeps one decoder open so that a caller can look at single
 * objects without building the whole tree.
 */
#include "PropertyList.h"

#include "AtomicFile.h"
#include "PropertyListCodecs.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QtEndian>
#include <QVarLengthArray>

#include <plist/plist.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using PropertyList::detail::dateInRange;
using PropertyList::detail::kEpoch2001;

// Frees a whole libplist tree from its root; child nodes belong to their parent and must not be
// given to a PlistPtr of their own.
struct PlistDeleter {
    void operator()(void *p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The power-of-two sizes are loaded in one go; the loop serves 3, 5, 6 and 7 bytes, which a
// trailer may also name as its offset or reference size. The bytes 01 02 03 give 0x010203, or
// 66051. Callers keep size at 8 or less, since higher bytes would be shifted out of the result.
Q_NEVER_INLINE quint64 readWideBigEndian(const uchar *p, int size)
{
    switch (size) {
    case 1:
        return p[0];
    case 2:
        return qFromBigEndian<quint16>(p);
    case 4:
        return qFromBigEndian<quint32>(p);
    case 8:
        return qFromBigEndian<quint64>(p);
    default:
        break;
    }
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | p[i];
    return v;
}

// One byte, what references and offsets of small lists take, is read in
// place; the rest through a call.
inline quint64 readBigEndian(const uchar *p, int size)
{
    return size == 1 ? p[0] : readWideBigEndian(p, size);
}

// Binary property lists are decoded here rather than through libplist: the
// decoder checks every offset and length against the object table, refuses
// cycles and excessive nesting, keeps dates exact, and builds each shared
// object once.
class BinaryDecoder : PropertyList::detail::ReasonKeeper {
public:
    // Only a reference to the data is kept, so the byte array must outlive the decoder and stay
    // unchanged while it is in use.
    BinaryDecoder(const QByteArray &data, QString *error) : ReasonKeeper(error), m_data(data) {}

    // The root is decoded at depth 0 and its children at depth 1 and on. On failure the reason has
    // gone to the error string given to the constructor.
    std::optional<QVariant> decode()
    {
        quint64 top = 0;
        QVariant root;
        if (!begin(&top) || !object(top, 0, &root))
            return std::nullopt;
        return root;
    }

    // The top object, which must be a dictionary, as the values of the
    // given keys; the other entries are decoded and checked, then dropped.
    // A key met twice keeps its last value, as a map would.
    bool decodeDictionary(const QString *keys, qsizetype keyCount, QVariant *values)
    {
        quint64 top = 0;
        if (!begin(&top))
            return false;
        // The top dictionary is opened by hand here instead of through object(), so that its
        // values can go straight to the caller's array and no map is built.
        const quint64 off = offsetOf(top);
        if (off == 0)
            return false;
        quint64 pos = off + 1;
        quint64 n = 0;
        if ((m_base[off] >> 4) != 0xD)
            return failed(QStringLiteral("the property list is not a dictionary"));
        // Comparing n with half the remaining bytes comes before n * 2 is computed, so the
        // doubling cannot overflow even when the file states a huge length.
        if (!length(m_base[off], &pos, &n) || n > (m_tableOffset - pos) / 2 || !fits(pos, n * 2, quint64(m_refSize)))
            return false;
        // object() did not see the top dictionary, so it is marked by hand; an entry that leads
        // back to it is then reported as a cycle.
        setState(top, Decoding);
        // Keys written in the order they are asked for are each found at
        // the first place looked, just after the one before.
        qsizetype next = 0;
        for (quint64 i = 0; i < n; ++i) {
            qsizetype which = -1;
            if (!keyIndex(ref(pos, i), keys, keyCount, next, &which))
                return false;
            // With three keys asked for, a match on the last one, index 2, sets next back to 0. An
            // unknown key leaves next alone, so extra entries in between do not spoil the guess.
            if (which >= 0)
                next = which + 1 < keyCount ? which + 1 : 0;
            // The value lies n references after its key. It is decoded even when nobody asked for
            // the key, so damage in an unwanted entry still fails the call.
            QVariant value;
            if (!object(ref(pos, n + i), 1, &value))
                return false;
            if (which >= 0)
                values[which] = std::move(value);
        }
        return true;
    }

    // For BinaryObjects: the trailer read without looking for shared
    // objects (the reader keeps what it shares itself).
    bool open(quint64 *top)
    {
        // Without findShared() no object gets the Shared flag and m_slot stays empty, so object()
        // decodes a value anew on each request and keeps nothing.
        if (!begin(top, false))
            return false;
        m_top = *top;
        return true;
    }
    quint64 count() const { return m_count; }

    // Where object `index` begins, and its kind (the marker's high half).
    bool locate(quint64 index, quint64 *off, int *kind)
    {
        // offsetOf() reads the offset table without checking the index, so the range test has to
        // come first.
        if (index >= m_count)
            return failed(QStringLiteral("binary property list: object reference out of range"));
        *off = offsetOf(index);
        if (*off == 0)
            return false;
        *kind = m_base[*off] >> 4;
        return true;
    }

    // The references of an array (or set) or a dictionary (keys, then
    // values); *isKind false for another kind of object.
    bool container(quint64 index, bool dictionary, quint64 *pos, quint64 *n, bool *isKind)
    {
        quint64 off = 0;
        int kind = 0;
        *isKind = false;
        if (!locate(index, &off, &kind))
            return false;
        // Another kind of object is an answer, not a fault: the result is true with *isKind false.
        // A false result is kept for damaged data, with *pos and *n then not to be used.
        if (dictionary ? kind != 0xD : (kind != 0xA && kind != 0xC))
            return true;
        *isKind = true;
        *pos = off + 1;
        if (!length(m_base[off], pos, n))
            return false;
        // For a dictionary *n counts pairs, so twice as many references follow. The halved limit
        // is tested before *n * 2 is formed, to keep the product from overflowing.
        if (dictionary && *n > (m_tableOffset - *pos) / 2)
            return failed(QStringLiteral("binary property list: object runs past the object table"));
        return fits(*pos, dictionary ? *n * 2 : *n, quint64(m_refSize));
    }

    // A text object as decodeAt() reads it; *isText false (and true
    // answered) for an object of another kind.
    bool text(quint64 index, QString *out, bool *isText)
    {
        quint64 off = 0;
        int kind = 0;
        *isText = false;
        if (!locate(index, &off, &kind))
            return false;
        if (kind != 0x5 && kind != 0x6)
            return true;
        *isText = true;
        // Strings hold no references, so decodeAt() can be called directly, with no state marks
        // against cycles. For the two text kinds it stores a QString in the variant, which is what
        // makes the cast below valid; the text is moved out without a copy.
        QVariant value;
        if (!decodeAt(off, 1, &value))
            return false;
        *out = std::move(*static_cast<QString *>(value.data()));
        return true;
    }

    // Depth 1 rather than 0, as for a value inside the top container. The nesting limit thus
    // counts from the object asked for, not from its place in the file.
    bool value(quint64 index, QVariant *out) { return object(index, 1, out); }

    // Everything decode() would read, read and checked in the same order
    // (so the same fault is found first) without building a value. After
    // open(); each object is read once, however many references lead to it.
    bool check()
    {
        // A null output makes object() mark each finished object Done. Those marks must be wiped
        // before returning: a later value() would take Done to mean a kept value and index m_slot,
        // which is empty after open(). The wipe also clears Decoding marks left by a failed check,
        // which would otherwise look like cycles.
        const bool good = object(m_top, 0, nullptr);
        std::fill(m_state.begin(), m_state.end(), uchar(Unseen));
        return good;
    }

    // No bounds are checked here: pos and the count must have passed fits() with m_refSize. With
    // 2-byte references at pos 100, reference 3 is read from bytes 106 and 107.
    quint64 ref(quint64 pos, quint64 i) const { return readBigEndian(m_base + pos + i * quint64(m_refSize), m_refSize); }
    // A view into the file's own bytes, big-endian and m_refSize bytes per reference. It is valid
    // only while the data lives.
    QByteArrayView refBytes(quint64 pos, quint64 n) const
    {
        return {m_base + pos, qsizetype(n * quint64(m_refSize))};
    }

    // Judged by the marker byte alone. The body is not looked at, so an answer here does not mean
    // that the object can be decoded.
    bool kind(quint64 index, PropertyList::BinaryObjects::Kind *out)
    {
        using Kind = PropertyList::BinaryObjects::Kind;
        quint64 off = 0;
        int kind = 0;
        if (!locate(index, &off, &kind))
            return false;
        switch (kind) {
        case 0x0:
            *out = m_base[off] == 0x08 || m_base[off] == 0x09 ? Kind::Boolean : Kind::Unknown;
            break;
        case 0x1: *out = Kind::Integer; break;
        case 0x2: *out = Kind::Real; break;
        case 0x3: *out = Kind::Date; break;
        case 0x4: *out = Kind::Data; break;
        case 0x5:
        case 0x6: *out = Kind::Text; break;
        case 0x8: *out = Kind::Reference; break;
        case 0xA: *out = Kind::Array; break;
        case 0xC: *out = Kind::Set; break;
        case 0xD: *out = Kind::Dictionary; break;
        default: *out = Kind::Unknown; break;
        }
        return true;
    }

    // For another kind of object *isKind is left untouched, so the caller has to set it to false
    // beforehand.
    bool reference(quint64 index, quint64 *out, bool *isKind)
    {
        quint64 off = 0;
        int kind = 0;
        if (!locate(index, &off, &kind))
            return false;
        if (kind != 0x8)
            return true;
        *isKind = true;
        // The low half of the marker holds the byte count less one: 0x80 means one byte, 0x83
        // four.
        const int bytes = (m_base[off] & 0x0F) + 1;
        if (bytes > 8 || !fits(off + 1, quint64(bytes), 1))
            return failed(QStringLiteral("binary property list: bad reference value"));
        *out = readBigEndian(m_base + off + 1, bytes);
        return true;
    }

private:
    // Per object: where its decoding stands, and whether more than one
    // reference leads to it (only those objects are kept once decoded, so
    // that a shared one is decoded once and its value shared).
    enum State : uchar { Unseen = 0, Decoding = 1, Done = 2, kStateBits = 3, ReferredTo = 4, Shared = 8 };

    // The low two bits hold the progress and the higher bits the reference flags. Masking lets
    // object() move an object through its states without losing what findShared() learned.
    State stateOf(quint64 index) const { return State(m_state[index] & kStateBits); }
    void setState(quint64 index, State state) { m_state[index] = uchar((m_state[index] & ~kStateBits) | state); }

    // Counts the references to each object (up to two) over every container
    // that can be read. Nothing is refused here: decoding refuses what it
    // meets, and any container it reads was counted.
    void findShared()
    {
        // Counts distinct objects with two or more references, not the references themselves, so
        // that it can size m_values exactly. Containers that the top object never reaches are
        // counted too, which can only make more objects be kept than needed.
        quint64 shared = 0;
        for (quint64 index = 0; index < m_count; ++index) {
            // The offset is read straight from the table because offsetOf() would record an error,
            // and an unused damaged object is no reason to fail at this stage.
            const quint64 off = readBigEndian(m_base + m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
            if (off < 8 || off >= m_tableOffset)
                continue;
            const uchar marker = m_base[off];
            const int kind = marker >> 4;
            if (kind != 0xA && kind != 0xC && kind != 0xD)
                continue;
            quint64 pos = off + 1;
            quint64 n = marker & 0x0F;
            // The same steps as length(), but a bad length skips the container instead of
            // recording a reason.
            if (n == 0x0F) {
                if (pos >= m_tableOffset || (m_base[pos] >> 4) != 0x1)
                    continue;
                const int bytes = 1 << (m_base[pos] & 0x0F);
                if (bytes > 8 || pos + 1 + quint64(bytes) > m_tableOffset)
                    continue;
                n = readBigEndian(m_base + pos + 1, bytes);
                pos += 1 + quint64(bytes);
            }
            // Room is measured in whole references. A dictionary needs two per entry, and testing
            // n against room / 2 first keeps 2 * n from overflowing.
            const quint64 room = (m_tableOffset - pos) / quint64(m_refSize);
            if (n > room || (kind == 0xD && n > room / 2))
                continue;
            const quint64 refs = kind == 0xD ? 2 * n : n;
            for (quint64 k = 0; k < refs; ++k) {
                const quint64 target = ref(pos, k);
                if (target >= m_count)
                    continue;
                // The first reference sets ReferredTo, the second adds Shared and raises the count
                // by one, and a third changes nothing.
                uchar &state = m_state[target];
                if (state & ReferredTo) {
                    shared += !(state & Shared);
                    state |= Shared;
                } else {
                    state |= ReferredTo;
                }
            }
        }
        // Lists without shared objects pay for neither array. When there are some, m_slot has one
        // entry per object so that it can be indexed directly, while m_values holds only the
        // shared ones.
        if (shared) {
            m_slot.resize(m_count);
            m_values.reserve(shared);
        }
    }

    // Reads the trailer; *top is the top object.
    bool begin(quint64 *top, bool sharing = true)
    {
        const quint64 size = quint64(m_data.size());
        m_base = reinterpret_cast<const uchar *>(m_data.constData());
        // Eight bytes of header and 32 of trailer are the least a file can have. The trailer is
        // found by counting back from the end, so this test must come before the pointer is
        // formed.
        if (size < 8 + 32)
            return failed(QStringLiteral("binary property list is truncated"));
        const uchar *t = m_base + size - 32;
        m_offsetSize = t[6];
        m_refSize = t[7];
        m_count = readBigEndian(t + 8, 8);
        *top = readBigEndian(t + 16, 8);
        m_tableOffset = readBigEndian(t + 24, 8);
        // These tests are what the unchecked table reads elsewhere rest on. Their order matters:
        // the sizes are known to be nonzero before the division, and the table to start before the
        // trailer before the subtraction. In a 100-byte file with its table at 60 and 1-byte
        // offsets, 100 - 32 - 60 leaves room for 8 objects; a count of 9 is refused.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_count == 0
            || *top >= m_count || m_tableOffset < 8 || m_tableOffset >= size - 32
            || m_count > (size - 32 - m_tableOffset) / quint64(m_offsetSize))
            return failed(QStringLiteral("binary property list has a damaged trailer"));
        // One state byte per object, all Unseen at first; findShared() adds its flags on top, so
        // it has to run after the fill.
        m_state.resize(qsizetype(m_count));
        std::fill(m_state.begin(), m_state.end(), uchar(Unseen));
        if (sharing)
            findShared();
        return true;
    }

    // Where object `index` begins; 0 (with the reason) when that is outside
    // the objects.
    quint64 offsetOf(quint64 index)
    {
        // The index must already be below m_count. Objects lie between the 8-byte header and the
        // offset table, so 0 is never a valid offset and can stand for failure.
        const quint64 off = readBigEndian(m_base + m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
        if (off < 8 || off >= m_tableOffset) {
            failed(QStringLiteral("binary property list: object offset out of range"));
            return 0;
        }
        return off;
    }

    // Which of `keys` (all distinct) the dictionary key `index` is (-1 for
    // none), looked for from `from` on, round to the start. A plain ASCII key
    // is compared where it lies, without decoding it.
    bool keyIndex(quint64 index, const QString *keys, qsizetype keyCount, qsizetype from, qsizetype *which)
    {
        if (index >= m_count)
            return failed(QStringLiteral("binary property list: object reference out of range"));
        // The shortcut is only for objects not yet met. A key being decoded must go through
        // object() to be reported as a cycle, and a finished shared one has its value ready there.
        if (stateOf(index) == Unseen) {
            const quint64 off = offsetOf(index);
            if (off == 0)
                return false;
            if ((m_base[off] >> 4) == 0x5) {
                quint64 pos = off + 1;
                quint64 n = 0;
                if (!length(m_base[off], &pos, &n) || !fits(pos, n, 1))
                    return false;
                const uchar *text = m_base + pos;
                // j counts the keys tried while k walks from the guess and wraps, so each key is
                // tried at most once. Lengths are compared first, and then one byte against one
                // UTF-16 unit, which agrees with the Latin-1 reading decodeAt() gives such
                // strings.
                for (qsizetype j = 0, k = from; j < keyCount; ++j, k = k + 1 < keyCount ? k + 1 : 0) {
                    const QString &key = keys[k];
                    if (quint64(key.size()) != n)
                        continue;
                    const char16_t *u = reinterpret_cast<const char16_t *>(key.constData());
                    quint64 i = 0;
                    while (i < n && u[i] == text[i])
                        ++i;
                    if (i == n) {
                        *which = k;
                        break;
                    }
                }
                // When nothing matched, *which keeps the caller's -1: an unknown key is not an
                // error.
                return true;
            }
        }
        // UTF-16 keys and keys already met are decoded in full and then compared. This is also
        // where a key that is no string at all is refused.
        QVariant key;
        if (!object(index, 1, &key))
            return false;
        if (key.typeId() != QMetaType::QString)
            return failed(QStringLiteral("binary property list: a dictionary key is not a string"));
        const QString text = key.toString();
        for (qsizetype k = 0; k < keyCount; ++k) {
            if (keys[k] == text) {
                *which = k;
                break;
            }
        }
        return true;
    }

    // The length of an object whose marker's low nibble may say "see the
    // integer that follows"; *pos moves past it.
    bool length(uchar marker, quint64 *pos, quint64 *n)
    {
        *n = marker & 0x0F;
        // Lengths up to 14 fit in the marker itself; 15 means that an integer object holding the
        // length follows.
        if (*n != 0x0F)
            return true;
        if (*pos >= m_tableOffset || (m_base[*pos] >> 4) != 0x1)
            return failed(QStringLiteral("binary property list: bad length"));
        // The integer's marker gives its size as a power of two. For 5F 10 20 the byte 10 means 1
        // << 0 = 1 byte, so the length is 0x20 = 32 and *pos moves on by two, to the first
        // character.
        const int bytes = 1 << (m_base[*pos] & 0x0F);
        if (bytes > 8 || *pos + 1 + quint64(bytes) > m_tableOffset)
            return failed(QStringLiteral("binary property list: bad length"));
        *n = readBigEndian(m_base + *pos + 1, bytes);
        *pos += 1 + quint64(bytes);
        return true;
    }

    // Tells whether count items of unit bytes fit between pos and the offset table. Dividing the
    // room instead of multiplying the count avoids overflow: with the table at 100, pos 90 and
    // unit 4, two items fit and three do not. Testing pos first keeps the subtraction from
    // wrapping, and unit must not be 0.
    bool fits(quint64 pos, quint64 count, quint64 unit)
    {
        if (pos > m_tableOffset || count > (m_tableOffset - pos) / unit)
            return failed(QStringLiteral("binary property list: object runs past the object table"));
        return true;
    }

    // The one way into nested objects, and so the place where cycles and depth are stopped. Each
    // step sets a state before going down and settles it on the way back; after a failure the
    // marks stay as they are, and the whole decoding is given up.
    bool object(quint64 index, int depth, QVariant *out)
    {
        if (index >= m_count)
            return failed(QStringLiteral("binary property list: object reference out of range"));
        const State state = stateOf(index);
        // While values are being built, only shared objects reach Done, so m_slot has an entry for
        // them. While only checking, other objects reach it too, but then no value is asked for.
        if (state == Done) {
            if (out)
                *out = m_values[m_slot[index]];
            return true;
        }
        // Still being decoded means that this reference comes from inside the object itself.
        if (state == Decoding)
            return failed(QStringLiteral("binary property list refers to itself in a cycle"));
        // Decoding recurses once per level, so this limit also bounds the stack a file can make it
        // use.
        if (depth > PropertyList::kMaxDepth)
            return failed(QStringLiteral("property list nested deeper than %1 levels").arg(PropertyList::kMaxDepth));
        const quint64 off = offsetOf(index);
        if (off == 0)
            return false;
        setState(index, Decoding);
        if (!decodeAt(off, depth, out))
            return false;
        // Checked once is checked for every reference to it.
        if (!out) {
            setState(index, Done);
            return true;
        }
        // An object only one reference leads to is met once: nothing to keep.
        if (m_state[index] & Shared) {
            // The slot is taken before the push, so it names the place the value is about to fill.
            // Later references copy that variant instead of decoding again.
            m_slot[index] = quint32(m_values.size());
            m_values.push_back(*out);
            setState(index, Done);
        } else {
            // Going back to Unseen leaves the object readable again, which BinaryObjects relies on
            // when the same object is asked for twice.
            setState(index, Unseen);
        }
        return true;
    }

    // Without `out` the object is only checked.
    bool decodeAt(quint64 off, int depth, QVariant *out)
    {
        // The offset must come from offsetOf(), which puts the marker before the offset table. The
        // marker's high half picks the kind, the low half the size or length; each body is tested
        // with fits() before it is read.
        const uchar marker = m_base[off];
        quint64 pos = off + 1;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                if (out)
                    *out = QVariant(marker == 0x09);
                return true;
            }
            return failed(QStringLiteral("binary property list holds a value of an unknown kind"));
        case 0x1: {
            // The size is a power of two: 0x10 is one byte, 0x13 eight and 0x14 sixteen. A low
            // half above 4 is refused.
            const int bytes = 1 << (marker & 0x0F);
            if (bytes > 16 || !fits(pos, quint64(bytes), 1))
                return failed(QStringLiteral("binary property list: bad integer"));
            // 16-byte integers hold values past 64 bits signed; keep the low 64 bits.
            const int used = bytes > 8 ? 8 : bytes;
            // Sizes below eight bytes are read as unsigned and only eight bytes can carry a sign:
            // 10 FF is 255, while 13 followed by eight FF bytes is -1. For sixteen bytes, bytes -
            // used skips the high half.
            if (out)
                *out = QVariant(qlonglong(readBigEndian(m_base + pos + (bytes - used), used)));
            return true;
        }
        case 0x2: {
            const int bytes = 1 << (marker & 0x0F);
            if ((bytes != 4 && bytes != 8) || !fits(pos, quint64(bytes), 1))
                return failed(QStringLiteral("binary property list: bad real"));
            if (out)
                *out = QVariant(readReal(pos, bytes));
            return true;
        }
        case 0x3: {
            if (marker != 0x33 || !fits(pos, 8, 1))
                return failed(QStringLiteral("binary property list: bad date"));
            const double seconds = readReal(pos, 8);
            // Tested before the conversion below, because turning NaN or a value beyond the
            // integer's range into qint64 is undefined in C++.
            if (!std::isfinite(seconds) || seconds < double(INT32_MIN) || seconds > double(INT32_MAX))
                return failed(QStringLiteral("property list holds a date outside 1933-2068"));
            // Rounds to the nearest millisecond on both sides of 2001. For -0.25 s, -250 + 0.5 =
            // -249.5 and floor gives -250; a plain cast would cut it to -249.
            const qint64 since2001 = qint64(std::floor(seconds * 1000.0 + 0.5));
            if (!dateInRange(since2001))
                return failed(QStringLiteral("property list holds a date outside 1933-2068"));
            if (out)
                *out = QVariant(QDateTime::fromMSecsSinceEpoch(kEpoch2001 * 1000 + since2001, Qt::UTC));
            return true;
        }
        case 0x4: {
            quint64 n = 0;
            if (!length(marker, &pos, &n) || !fits(pos, n, 1))
                return false;
            // This constructor copies the bytes, so the value does not depend on the input staying
            // in memory.
            if (out)
                *out = QVariant(QByteArray(reinterpret_cast<const char *>(m_base + pos), qsizetype(n)));
            return true;
        }
        case 0x5: {
            quint64 n = 0;
            if (!length(marker, &pos, &n) || !fits(pos, n, 1))
                return false;
            if (out)
                *out = QVariant(QString::fromLatin1(reinterpret_cast<const char *>(m_base + pos), qsizetype(n)));
            return true;
        }
        case 0x6: {
            quint64 n = 0;
            // The length counts UTF-16 units, not bytes or characters, hence the unit of 2.
            if (!length(marker, &pos, &n) || !fits(pos, n, 2))
                return false;
            // Put together byte by byte, since the text may start at an odd address and is
            // big-endian whatever the machine.
            const auto unit = [&](quint64 i) { return char16_t((m_base[pos + 2 * i] << 8) | m_base[pos + 2 * i + 1]); };
            // A lone surrogate is not text; it would turn into garbage on the way to UTF-8.
            for (quint64 i = 0; i < n; ++i) {
                // A high surrogate followed by a low one is skipped as a pair: D83D DE00 passes,
                // D83D alone does not. The test of i + 1 keeps a high surrogate at the very end
                // from reading past the text.
                if (QChar::isHighSurrogate(unit(i)) && i + 1 < n && QChar::isLowSurrogate(unit(i + 1)))
                    ++i;
                else if (QChar::isSurrogate(unit(i)))
                    return failed(QStringLiteral("binary property list: a string is not valid UTF-16"));
            }
            if (!out)
                return true;
            QString text(qsizetype(n), Qt::Uninitialized);
            char16_t *dst = reinterpret_cast<char16_t *>(text.data());
            for (quint64 i = 0; i < n; ++i)
                dst[i] = unit(i);
            *out = QVariant(text);
            return true;
        }
        case 0x8: {
            const int bytes = (marker & 0x0F) + 1;
            if (bytes > 8 || !fits(pos, quint64(bytes), 1))
                return failed(QStringLiteral("binary property list: bad reference value"));
            if (out)
                *out = QVariant::fromValue(PlistUID{readBigEndian(m_base + pos, bytes)});
            return true;
        }
        case 0xA:
        case 0xC: {
            quint64 n = 0;
            // Sets are read as lists, so the difference is lost in the value. The count is checked
            // against the bytes really there before the list is allocated, so a damaged length
            // cannot ask for more items than the file could refer to.
            if (!length(marker, &pos, &n) || !fits(pos, n, quint64(m_refSize)))
                return false;
            if (!out) {
                for (quint64 i = 0; i < n; ++i)
                    if (!object(ref(pos, i), depth + 1, nullptr))
                        return false;
                return true;
            }
            // Each item is decoded where it stays.
            QVariantList list(static_cast<qsizetype>(n));
            // The pointer is taken once, after the list has its final size; growing the list
            // inside the loop would leave it dangling.
            QVariant *items = list.data();
            for (quint64 i = 0; i < n; ++i) {
                if (!object(ref(pos, i), depth + 1, &items[i]))
                    return false;
            }
            *out = QVariant(std::move(list));
            return true;
        }
        case 0xD: {
            quint64 n = 0;
            if (!length(marker, &pos, &n) || n > (m_tableOffset - pos) / 2 || !fits(pos, n * 2, quint64(m_refSize)))
                return false;
            if (!out) {
                for (quint64 i = 0; i < n; ++i) {
                    const quint64 key = ref(pos, i);
                    if (!object(key, depth + 1, nullptr))
                        return false;
                    // The key's offset is looked up again because checking yields no value to ask
                    // for its type. It cannot be 0 here, as object() has just accepted the same
                    // key.
                    const int kind = m_base[offsetOf(key)] >> 4;
                    if (kind != 0x5 && kind != 0x6)
                        return failed(QStringLiteral("binary property list: a dictionary key is not a string"));
                    if (!object(ref(pos, n + i), depth + 1, nullptr))
                        return false;
                }
                return true;
            }
            // The map sorts by key, so the file's order of entries is not kept, and a repeated key
            // ends up with its last value.
            QVariantMap map;
            for (quint64 i = 0; i < n; ++i) {
                QVariant key, value;
                if (!object(ref(pos, i), depth + 1, &key))
                    return false;
                if (key.typeId() != QMetaType::QString)
                    return failed(QStringLiteral("binary property list: a dictionary key is not a string"));
                if (!object(ref(pos, n + i), depth + 1, &value))
                    return false;
                map.insert(key.toString(), std::move(value));
            }
            *out = QVariant(map);
            return true;
        }
        default:
            return failed(QStringLiteral("binary property list holds a value of an unknown kind"));
        }
    }

    // The bytes are first turned into the machine's order as an integer and then copied bit for
    // bit with memcpy, which avoids reading through a pointer of the wrong type. The caller has
    // checked the size, 4 or 8, and the bounds.
    double readReal(quint64 pos, int bytes) const
    {
        const quint64 bits = readBigEndian(m_base + pos, bytes);
        if (bytes == 4) {
            float f;
            const quint32 b32 = quint32(bits);
            memcpy(&f, &b32, 4);
            return double(f);
        }
        double d;
        memcpy(&d, &bits, 8);
        return d;
    }

    const QByteArray &m_data;
    const uchar *m_base = nullptr;
    // Set by open() alone, for check(); decode() passes its top object along directly.
    quint64 m_top = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    quint64 m_count = 0;
    // The end of the area that objects may occupy, and so the limit for reading their bodies.
    quint64 m_tableOffset = 0;
    QVarLengthArray<uchar, 64> m_state;
    // The values of shared objects, and where each one's value is kept;
    // both empty when no object is shared.
    std::vector<QVariant> m_values;
    // Indexed by object number and meaningful only for shared objects in state Done. 32 bits are
    // enough because the input is held below 4 GiB, and with it the number of objects.
    std::vector<quint32> m_slot;
};

// XML is written straight from the values in the layout libplist (and the
// home platform) uses. The few shapes whose layout is not pinned down here
// (references, data nested very deep) go through libplist instead.
class XmlWriter {
public:
    // A false result means that this writer does not handle the value, and *out is then untouched.
    // Text that XML cannot carry only sets a flag and may still end in true, so the caller must
    // ask refused() as well. The buffer is moved out, so one writer serves one value.
    bool write(const QVariant &root, QByteArray *out)
    {
        m_out.reserve(4096);
        m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                 "<plist version=\"1.0\">\n";
        if (!value(root, 0))
            return false;
        m_out += "</plist>\n";
        *out = std::move(m_out);
        return true;
    }

private:
    void indent(int depth) { m_out.append(depth, '\t'); }

    // Stretches without special characters are appended whole; only a character needing an entity
    // ends the current run. For "a<b" that is "a", then "&lt;", then the rest after the loop.
    void escaped(const QByteArray &utf8)
    {
        const char *p = utf8.constData();
        const char *end = p + utf8.size();
        const char *run = p;
        for (; p < end; ++p) {
            // EF BF BE and EF BF BF are U+FFFE and U+FFFF in UTF-8. The mask 0xFE drops the last
            // bit, so one comparison catches both.
            const uchar c = uchar(*p);
            // XML 1.0 has no way to carry these; writing them would make the
            // whole file unreadable, so the text is refused instead.
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                || (c == 0xEF && end - p >= 3 && uchar(p[1]) == 0xBF && (uchar(p[2]) & 0xFE) == 0xBE)) {
                m_refused = true;
                return;
            }
            const char *entity = nullptr;
            switch (*p) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '\r': entity = "&#13;"; break; // readers turn a raw one into a line feed
            default: continue;
            }
            m_out.append(run, p - run);
            m_out.append(entity);
            run = p + 1;
        }
        m_out.append(run, end - run);
    }

    bool value(const QVariant &v, int depth)
    {
        // This and the other plain false returns hand the value to libplist, where fromVariant()
        // applies the same limit and words the error.
        if (depth > PropertyList::kMaxDepth)
            return false;
        // XML has no references; they are written as the dictionary the
        // home platform writes, so that the texts around them stay checked.
        if (v.metaType() == QMetaType::fromType<PlistUID>()) {
            const quint64 uid = v.value<PlistUID>().value;
            if (uid > 0xffffffffu)
                return false; // refused with its reason below
            // Written at the same depth, since the dictionary takes the place of the reference and
            // is not nested in it.
            return value(QVariantMap{{QStringLiteral("CF$UID"), qlonglong(uid)}}, depth);
        }
        if (v.typeId() == QMetaType::Bool) {
            indent(depth);
            m_out += v.toBool() ? "<true/>\n" : "<false/>\n";
            return true;
        }
        if (PropertyList::isIntegerType(v.typeId())) {
            indent(depth);
            m_out += "<integer>";
            m_out += QByteArray::number(v.toLongLong());
            m_out += "</integer>\n";
            return true;
        }
        switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            indent(depth);
            m_out += "<real>";
            // printf would spell these in its own way, and zero as plain "0"; they are written by
            // hand so that their form is fixed. Negative zero comes out as "0.0" too.
            if (std::isnan(d))
                m_out += "nan";
            else if (std::isinf(d))
                m_out += d > 0 ? "+infinity" : "-infinity";
            else if (d == 0)
                m_out += "0.0";
            else {
                // Seventeen significant digits are enough to get the same double back, at the
                // price of forms such as 0.10000000000000001 for 0.1.
                char buf[40];
                const int n = std::snprintf(buf, sizeof buf, "%.17g", d);
                m_out.append(buf, n);
            }
            m_out += "</real>\n";
            return true;
        }
        case QMetaType::QString:
            indent(depth);
            m_out += "<string>";
            escaped(v.toString().toUtf8());
            m_out += "</string>\n";
            return true;
        case QMetaType::QByteArray: {
            // Lines get 8 characters shorter per level: 76 at the top, 68 at depth 1, 28 at depth
            // 6. Depth 7 would give 20 and is left to libplist. The width stays a multiple of
            // four, so base64 groups are not split between lines.
            const int width = 76 - 8 * depth;
            if (width < 28)
                return false;
            const QByteArray b64 = v.toByteArray().toBase64();
            indent(depth);
            m_out += "<data>\n";
            for (qsizetype i = 0; i < b64.size(); i += width) {
                indent(depth);
                m_out.append(b64.constData() + i, std::min<qsizetype>(width, b64.size() - i));
                m_out += '\n';
            }
            indent(depth);
            m_out += "</data>\n";
            return true;
        }
        case QMetaType::QDateTime: {
            const QDateTime dt = v.toDateTime();
            if (!dt.isValid())
                return false;
            const qint64 ms = dt.toMSecsSinceEpoch() - kEpoch2001 * 1000;
            if (!dateInRange(ms))
                return false;
            // Whole seconds, cut toward 2001 as the library does.
            const qint64 sec = ms / 1000;
            indent(depth);
            m_out += "<date>";
            m_out += QDateTime::fromSecsSinceEpoch(kEpoch2001 + sec, Qt::UTC)
                         .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
                         .toLatin1();
            m_out += "</date>\n";
            return true;
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const QVariantList list = v.toList();
            indent(depth);
            if (list.isEmpty()) {
                m_out += "<array/>\n";
                return true;
            }
            m_out += "<array>\n";
            for (const QVariant &item : list)
                if (!value(item, depth + 1))
                    return false;
            indent(depth);
            m_out += "</array>\n";
            return true;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            // Going through a map sorts the keys, so a QVariantHash is also written in a stable
            // order.
            const QVariantMap map = v.toMap();
            indent(depth);
            if (map.isEmpty()) {
                m_out += "<dict/>\n";
                return true;
            }
            m_out += "<dict>\n";
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                indent(depth + 1);
                m_out += "<key>";
                escaped(it.key().toUtf8());
                m_out += "</key>\n";
                if (!value(it.value(), depth + 1))
                    return false;
            }
            indent(depth);
            m_out += "</dict>\n";
            return true;
        }
        default:
            return false; // references and anything else: libplist decides, or refuses
        }
    }

public:
    // A text held a character XML cannot carry.
    bool refused() const { return m_refused; }

private:
    QByteArray m_out;
    bool m_refused = false;
};

// The library takes texts as C strings and would cut them at a NUL.
QString textWithNul()
{
    return QStringLiteral("a text holds a NUL character, which cannot be written");
}

// Builds a libplist tree that the caller owns. Null means failure, with the reason in error and
// the part built so far already freed.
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
    case QMetaType::QString: {
        const QString text = v.toString();
        if (text.contains(QChar(0))) {
            setError(error, textWithNul());
            return nullptr;
        }
        return plist_new_string(text.toUtf8().constData());
    }
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
        // storedDate() gives the reason itself when it refuses a date, so null is simply passed
        // on.
        const auto date = PropertyList::detail::storedDate(v.toDateTime(), error);
        if (!date)
            return nullptr;
        return plist_new_date(int32_t(date->seconds), int32_t(date->microseconds));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t arr = plist_new_array();
        const QVariantList list = v.toList();
        for (const QVariant &item : list) {
            // Once appended, a child belongs to the array, so freeing the array on a later failure
            // frees the earlier children as well.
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
            // Keys are passed as C strings too, so they need the same NUL test as texts.
            if (it.key().contains(QChar(0))) {
                setError(error, textWithNul());
                plist_free(dict);
                return nullptr;
            }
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
        if (v.metaType() == QMetaType::fromType<PlistUID>()) {
            // The library keeps 32 bits of a reference; a larger one would
            // be written as another.
            const quint64 uid = v.value<PlistUID>().value;
            if (uid > 0xffffffffu) {
                setError(error, QStringLiteral("a reference number is too large to be written: %1").arg(uid));
                return nullptr;
            }
            return plist_new_uid(uid);
        }
        // An empty QVariant has no type name, hence the substitute word for the message.
        setError(error, QStringLiteral("a property list cannot hold a value of type ")
                            + QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "invalid"));
        return nullptr;
    }
}

} // namespace

namespace PropertyList {

// *format is written only on success, and may be null. The exact header is tested before the bare
// "bplist", so that another binary version gets its own message instead of being tried as XML.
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
    if (data.startsWith("bplist00")) {
        auto value = BinaryDecoder(data, error).decode();
        if (value && format)
            *format = Format::Binary;
        return value;
    }
    if (data.startsWith("bplist")) {
        setError(error, QStringLiteral("unsupported binary property list version"));
        return std::nullopt;
    }
    auto value = detail::readXml(data, error);
    if (value && format)
        *format = Format::XML;
    return value;
}

// An empty result stands for failure; callers such as writeFile() test for just that.
QByteArray serialize(const QVariant &value, Format format, QString *error)
{
    if (format == Format::XML) {
        QByteArray out;
        XmlWriter writer;
        if (writer.write(value, &out) && !writer.refused())
            return out;
        // Asked before the fallback, because libplist would write the character as it is.
        if (writer.refused()) {
            setError(error, QStringLiteral("a text holds a control character that an XML property list cannot carry"));
            return {};
        }
        // The library writes texts as they are: what it gives must read back,
        // or nobody could open the file.
        QByteArray written = detail::serializeThroughLibplist(value, format, error);
        QString why;
        // The result is parsed again in full, so this path costs more than the direct writer. If
        // libplist already gave nothing, its reason is kept.
        if (!written.isEmpty() && !parse(written, &why)) {
            setError(error, QStringLiteral("an XML property list cannot carry this value: ") + why);
            return {};
        }
        return written;
    }
    return detail::writeBinary(value, error);
}

QByteArray detail::serializeThroughLibplist(const QVariant &value, Format format, QString *error)
{
    plist_t root = fromVariant(value, 0, error);
    if (!root)
        return {};
    // Takes over the tree at once, so the early return below frees it as well.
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
    // Copied before the library's buffer is released, and released by the function that matches
    // the one that made it.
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

namespace {

// What the readers of binary property lists in place take.
bool binaryInput(const QByteArray &data, QString *error)
{
    if (data.size() > kMaxFileSize || data.size() > qsizetype(UINT32_MAX)) {
        setError(error, QStringLiteral("the property list is larger than %1 bytes").arg(kMaxFileSize));
        return false;
    }
    if (!data.startsWith("bplist00")) {
        setError(error, QStringLiteral("not a binary property list"));
        return false;
    }
    return true;
}

} // namespace

// The values are cleared first, so a key the file lacks comes back as an invalid QVariant and not
// as what the caller had there. After a failure they are cleared again, since decoding may have
// filled some before it met the fault.
bool parseBinaryDictionary(const QByteArray &data, const QString *keys, qsizetype keyCount, QVariant *values,
                           QString *error)
{
    for (qsizetype k = 0; k < keyCount; ++k)
        if (values[k].isValid())
            values[k] = QVariant();
    if (!binaryInput(data, error))
        return false;
    if (BinaryDecoder(data, error).decodeDictionary(keys, keyCount, values))
        return true;
    for (qsizetype k = 0; k < keyCount; ++k)
        values[k] = QVariant();
    return false;
}

QByteArray toBinaryDictionary(const QString *keys, const QVariant *values, qsizetype count, QString *error)
{
    return detail::writeBinaryDictionary(keys, values, count, error);
}

QByteArray toBinary(const QVariant &value, QString *error)
{
    return serialize(value, Format::Binary, error);
}

// The order of the members matters: the decoder refers to data and error, so they must be built
// before it and destroyed after it. It also ties the decoder to their addresses, so a Reader must
// stay where it was made.
struct BinaryObjects::Reader {
    QByteArray data;
    QString error;
    BinaryDecoder decoder;
    explicit Reader(const QByteArray &bytes) : data(bytes), decoder(data, &error) {}
};

// Defined after Reader, so that the code destroying m_reader sees the complete type.
BinaryObjects::BinaryObjects() = default;
BinaryObjects::~BinaryObjects() = default;

bool BinaryObjects::open(const QByteArray &data, QString *error)
{
    // The old reader goes first, so a failed open() leaves the object closed rather than on the
    // earlier data. Refs obtained before hold positions in that data and must not be used
    // afterwards.
    m_reader.reset();
    if (!binaryInput(data, error))
        return false;
    auto reader = std::make_unique<Reader>(data);
    if (!reader->decoder.open(&m_top)) {
        setError(error, reader->error);
        return false;
    }
    m_reader = std::move(reader);
    return true;
}

quint64 BinaryObjects::count() const
{
    return m_reader ? m_reader->decoder.count() : 0;
}

// The Refs point back to this object and hold only a position and a count, so they are usable as
// long as it lives and stays open. The count is that of the pairs: key i is reference i, and its
// value is reference count + i.
bool BinaryObjects::dictionary(quint64 object, Refs *refs, bool *isKind) const
{
    *isKind = false;
    refs->m_objects = this;
    return m_reader && m_reader->decoder.container(object, true, &refs->m_pos, &refs->m_count, isKind);
}

bool BinaryObjects::array(quint64 object, Refs *refs, bool *isKind) const
{
    *isKind = false;
    refs->m_objects = this;
    return m_reader && m_reader->decoder.container(object, false, &refs->m_pos, &refs->m_count, isKind);
}

// Neither the index nor an open reader is checked here, unlike in stored(); use it only after a
// call that returned true with *isKind true.
quint64 BinaryObjects::Refs::operator[](quint64 i) const
{
    return m_objects->m_reader->decoder.ref(m_pos, i);
}

// Covers m_count references from the start, which for a dictionary means those of the keys. The
// view points into the reader's data and ends with it.
QByteArrayView BinaryObjects::Refs::stored() const
{
    if (!m_objects || !m_objects->m_reader)
        return {};
    return m_objects->m_reader->decoder.refBytes(m_pos, m_count);
}

bool BinaryObjects::check() const
{
    return m_reader && m_reader->decoder.check();
}

bool BinaryObjects::kind(quint64 object, Kind *out) const
{
    return m_reader && m_reader->decoder.kind(object, out);
}

bool BinaryObjects::reference(quint64 object, quint64 *out, bool *isKind) const
{
    *isKind = false;
    return m_reader && m_reader->decoder.reference(object, out, isKind);
}

bool BinaryObjects::text(quint64 object, QString *out, bool *isText) const
{
    *isText = false;
    return m_reader && m_reader->decoder.text(object, out, isText);
}

// Decoded afresh on each call, nested objects included, so a caller that needs a value repeatedly
// should keep it.
bool BinaryObjects::value(quint64 object, QVariant *out) const
{
    return m_reader && m_reader->decoder.value(object, out);
}

// Empty when nothing is open; the reason for a failed open() is given only through that function's
// own error argument.
QString BinaryObjects::errorString() const
{
    return m_reader ? m_reader->error : QString();
}

namespace {

// A large file is read into memory of its own taken in huge pages where the
// system offers them: in small pages its first touch would cost a fault
// every 4 KiB, more than the reading itself (a million-address configuration
// is 48 MB). The parsed value copies what it keeps, so the memory goes when
// the parse is done.
class LargeFileBytes {
public:
    static constexpr qint64 kFrom = 8 * 1024 * 1024;

    // mmap reports failure as MAP_FAILED and not as null, so that value also marks "nothing
    // mapped". The bytes handed out by data() lie in this mapping and must not be used after it.
    ~LargeFileBytes()
    {
        if (m_base != MAP_FAILED)
            munmap(m_base, m_length);
    }

    // The whole file from its start; false (nothing read) when it could not
    // be, or it grew past the size it had, for the caller to read it plainly.
    bool read(QFile &file, qint64 size)
    {
        constexpr size_t kHugePage = 2 * 1024 * 1024;
        // One extra byte, then rounded up to a whole 2 MiB page: a file of exactly 8 MiB takes 10
        // MiB.
        m_length = (size_t(size) + 1 + kHugePage - 1) & ~(kHugePage - 1);
        m_base = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_base == MAP_FAILED)
            return false;
#ifdef MADV_HUGEPAGE
        // Only a hint: its result is ignored because the mapping works the same in small pages.
        madvise(m_base, m_length, MADV_HUGEPAGE);
#endif
        char *at = static_cast<char *>(m_base);
        // One byte more than the size, to see a file that grew.
        const qint64 room = size + 1;
        qint64 got = 0;
        // A read may return less than asked for, so it is repeated until the end of the file or
        // until the extra byte is filled.
        while (got < room) {
            const qint64 n = file.read(at + got, room - got);
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += n;
        }
        if (got == room)
            return false;
        // No copy is made. The mapping starts zeroed and got is at most size, so a zero byte
        // follows the data.
        m_data = QByteArray::fromRawData(at, qsizetype(got));
        return true;
    }
    const QByteArray &data() const { return m_data; }

private:
    void *m_base = MAP_FAILED;
    size_t m_length = 0;
    QByteArray m_data;
};

} // namespace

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
    // Declared before data, so it is destroyed after it: data may point into this mapping.
    LargeFileBytes large;
    QByteArray data;
    if (file.size() >= LargeFileBytes::kFrom && large.read(file, file.size())) {
        data = large.data();
    } else {
        // A failed large read may have consumed part of the file, so reading starts again from the
        // beginning.
        if (file.size() >= LargeFileBytes::kFrom)
            file.seek(0);
        // read(max) would reserve max bytes up front; readAll sizes to the file.
        data = file.readAll();
        // Tested again because the file may have grown since its size was asked for.
        if (data.size() > kMaxFileSize) {
            setError(error, path + QStringLiteral(" is larger than %1 bytes").arg(kMaxFileSize));
            return std::nullopt;
        }
    }
    // Kept apart from the caller's error so that the path can be put in front of it.
    QString why;
    auto value = parse(data, &why, format);
    if (!value)
        setError(error, path + QStringLiteral(": ") + why);
    return value;
}

bool writeFile(const QString &path, const QVariant &value, Format format, QString *error)
{
    // The bytes are made in full before the file is touched, so a value that cannot be written
    // leaves an existing file as it was.
    const QByteArray data = serialize(value, format, error);
    if (data.isEmpty())
        return false;
    return writeFileAtomically(path, data, error);
}

// Bool is not among them, although QVariant converts it to a number; it has a form of its own in a
// property list.
bool isIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Builds the whole libplist tree and throws it away, so it costs as much as a conversion. It
// applies the rules of fromVariant() on types, depth, dates, NULs and reference size, but does not
// look for the control characters that XML output refuses.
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
