/*
 * Computes MD5 over data held whole in memory and converts the result to and from hexadecimal text
 * and raw bytes. Full 64-byte blocks go straight from the caller's buffer into a four-word state,
 * and the padded remainder follows through the same step. Two little-endian 64-bit fields hold the
 * result, so the text conversions swap bytes where data() writes them out little-endian. Equality
 * and hashing both go by the text, which keeps equal digests on equal hashes under one seed.
 */
#include "MD5Digest.h"

#include <QHash>
#include <QtEndian>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The sine table of RFC 1321: floor(2^32 * |sin(i + 1)|).
const std::array<quint32, 64> &sineTable()
{
    // Filled on first use; C++ runs this initialisation once even when several threads arrive
    // together.
    static const std::array<quint32, 64> table = [] {
        std::array<quint32, 64> t{};
        for (int i = 0; i < 64; ++i)
            t[i] = quint32(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
        return t;
    }();
    return table;
}

constexpr int kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline quint32 rotateLeft(quint32 x, int n)
{
    // n must be 1 to 31, since a shift by 32 is undefined; kShifts holds values from 4 to 23.
    return (x << n) | (x >> (32 - n));
}

void processBlock(quint32 state[4], const uchar *block)
{
    const std::array<quint32, 64> &k = sineTable();
    quint32 m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = qFromLittleEndian<quint32>(block + 4 * i);
    quint32 a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        quint32 f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round takes all 16 words in another order: here i = 16 gives 81 % 16 = 1 and i
            // = 17 gives 86 % 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Unsigned sums wrap modulo 2^32, as MD5 requires. The new word is computed before the
        // four registers move on, because it needs their old values.
        const quint32 next = b + rotateLeft(a + f + k[i] + m[g], kShifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

MD5Digest MD5Digest::digest(const QByteArray &data)
{
    return digest(data.constData(), data.size());
}

MD5Digest MD5Digest::digest(const void *bytes, qsizetype length)
{
    quint32 state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto *p = static_cast<const uchar *>(bytes);
    qsizetype left = length;
    while (left >= 64) {
        processBlock(state, p);
        p += 64;
        left -= 64;
    }
    // The last block: what is left, 0x80, zeros, and the length in bits as
    // a little-endian 64-bit number; one more block when it does not fit.
    uchar tail[128] = {};
    std::memcpy(tail, p, size_t(left));
    tail[left] = 0x80;
    // The 0x80 byte and the length take 9 bytes, so 55 left-over bytes still fit one block (55 + 1
    // + 8 = 64) while 56 need two. With nothing left over, a block of padding alone is still
    // processed.
    const qsizetype tailLength = left < 56 ? 64 : 128;
    qToLittleEndian<quint64>(quint64(length) * 8, tail + tailLength - 8);
    for (qsizetype offset = 0; offset < tailLength; offset += 64)
        processBlock(state, tail + offset);

    uchar out[16];
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<quint32>(state[i], out + 4 * i);
    MD5Digest result;
    result._digest_0 = qFromLittleEndian<quint64>(out);
    result._digest_1 = qFromLittleEndian<quint64>(out + 8);
    return result;
}

std::optional<MD5Digest> MD5Digest::fromHexString(const QString &text)
{
    if (text.size() != 32)
        return std::nullopt;
    quint64 halves[2] = {0, 0};
    for (int i = 0; i < 32; ++i) {
        const char16_t c = text[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        halves[i / 16] = (halves[i / 16] << 4) | quint64(d);
    }
    // The text is the bytes in order; the fields read them little-endian.
    MD5Digest result;
    // For a text beginning "01" the first half has 0x01 in its top byte; the swap moves it to the
    // lowest, where digest() puts byte 0.
    result._digest_0 = qbswap(halves[0]);
    result._digest_1 = qbswap(halves[1]);
    return result;
}

QString MD5Digest::description() const
{
    char text[33];
    static_assert(sizeof(unsigned long) == 8, "each half is one unsigned long");
    std::snprintf(text, sizeof text, "%016lx%016lx", static_cast<unsigned long>(qbswap(_digest_0)),
                  static_cast<unsigned long>(qbswap(_digest_1)));
    return QString::fromLatin1(text, 32);
}

QByteArray MD5Digest::data() const
{
    QByteArray out(16, '\0');
    qToLittleEndian<quint64>(_digest_0, out.data());
    qToLittleEndian<quint64>(_digest_1, out.data() + 8);
    return out;
}

size_t qHash(const MD5Digest &digest, size_t seed)
{
    return qHash(digest.description(), seed);
}
