#include "InetConversions.h"

#include <array>

namespace inet {

namespace {

inline int decimalDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') ? int(c - u'0') : -1;
}

// Values of the ASCII hexadecimal digits, -1 for every other code unit.
inline int hexDigit(char16_t c)
{
    static constexpr auto table = [] {
        std::array<qint8, 128> t{};
        for (int i = 0; i < 128; ++i)
            t[i] = qint8(i >= '0' && i <= '9' ? i - '0'
                         : i >= 'a' && i <= 'f' ? i - 'a' + 10
                         : i >= 'A' && i <= 'F' ? i - 'A' + 10
                                                : -1);
        return t;
    }();
    return c < 128 ? table[c] : -1;
}

// Strict dotted quad over [p, end). Unrolled per part: one to three
// digits, no leading zero, at most 255.
bool dottedQuad(const char16_t *p, const char16_t *end, quint32 *value)
{
    const auto digitAt = [end](const char16_t *q) -> unsigned {
        return q != end ? unsigned(*q) - u'0' : 10u;
    };
    quint32 result = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned v = digitAt(p);
        if (v > 9)
            return false;
        ++p;
        unsigned d = digitAt(p);
        if (d <= 9) {
            if (v == 0)
                return false;
            v = v * 10 + d;
            ++p;
            d = digitAt(p);
            if (d <= 9) {
                v = v * 10 + d;
                ++p;
                if (v > 255)
                    return false;
            }
        }
        result = (result << 8) | v;
        if (part < 3) {
            if (p == end || *p != u'.')
                return false;
            ++p;
        }
    }
    if (p != end)
        return false;
    *value = result;
    return true;
}

} // namespace

bool pton4(QStringView text, quint32 *value)
{
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    return dottedQuad(p, p + text.size(), value);
}

bool pton6(QStringView text, IPv6Groups *groups)
{
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = p + text.size();
    IPv6Groups out{};
    int count = 0; // groups written so far
    int gap = -1;  // where "::" stands, in groups
    if (p == end)
        return false;
    // A leading colon must be half of a "::".
    if (*p == u':') {
        if (end - p < 2 || p[1] != u':')
            return false;
        p += 2;
        gap = 0;
    }
    while (p != end) {
        const char16_t *const token = p;
        unsigned value = 0;
        int digits = 0;
        for (int d; p != end && (d = hexDigit(*p)) >= 0; ++p) {
            if (++digits > 4)
                return false;
            value = (value << 4) | unsigned(d);
        }
        if (digits == 0)
            return false;
        // A dotted IPv4 tail fills the last two groups of what is left.
        if (p != end && *p == u'.') {
            quint32 v4 = 0;
            if (count > 6 || !dottedQuad(token, end, &v4))
                return false;
            out[count++] = quint16(v4 >> 16);
            out[count++] = quint16(v4 & 0xffff);
            break;
        }
        if (count == 8)
            return false;
        out[count++] = quint16(value);
        if (p == end)
            break;
        if (*p != u':' || ++p == end)
            return false;
        if (*p == u':') {
            if (gap >= 0)
                return false;
            gap = count;
            ++p;
        }
    }
    if (gap >= 0) {
        // "::" must stand for at least one group.
        if (count == 8)
            return false;
        const int moved = count - gap;
        for (int i = 0; i < moved; ++i)
            out[7 - i] = out[count - 1 - i];
        for (int i = gap; i < 8 - moved; ++i)
            out[i] = 0;
        count = 8;
    }
    if (count != 8)
        return false;
    *groups = out;
    return true;
}

bool netPton4(QStringView text, quint32 *network, int *bits)
{
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = p + text.size();
    quint8 bytes[4] = {0, 0, 0, 0};
    int used = 0;
    if (p == end)
        return false;
    if (*p == u'0' && end - p >= 3 && (p[1] == u'x' || p[1] == u'X') && hexDigit(p[2]) >= 0) {
        // Hexadecimal: two digits per byte, an odd last digit is the high
        // half of one more byte.
        p += 2;
        unsigned pending = 0;
        bool half = false;
        while (p != end && hexDigit(*p) >= 0) {
            const unsigned d = unsigned(hexDigit(*p++));
            if (!half) {
                pending = d;
                half = true;
            } else {
                if (used == 4)
                    return false;
                bytes[used++] = quint8((pending << 4) | d);
                half = false;
            }
        }
        if (half) {
            if (used == 4)
                return false;
            bytes[used++] = quint8(pending << 4);
        }
    } else if (decimalDigit(*p) >= 0) {
        while (true) {
            unsigned part = 0;
            while (p != end && decimalDigit(*p) >= 0) {
                part = part * 10 + unsigned(decimalDigit(*p++));
                if (part > 255)
                    return false;
            }
            if (used == 4)
                return false;
            bytes[used++] = quint8(part);
            if (p == end || *p == u'/')
                break;
            if (*p != u'.')
                return false;
            ++p;
            if (p == end || decimalDigit(*p) < 0)
                return false;
        }
    } else {
        return false;
    }

    int prefix = -1;
    if (p != end) {
        if (*p != u'/' || end - p < 2 || decimalDigit(p[1]) < 0)
            return false;
        ++p;
        prefix = 0;
        while (p != end && decimalDigit(*p) >= 0) {
            prefix = prefix * 10 + decimalDigit(*p++);
            // Leading zeros may be many; the value may not pass 32.
            if (prefix > 32)
                return false;
        }
        if (p != end)
            return false;
    }
    // A prefix reaching past the written bytes needs room for the zero
    // bytes that extend the network; a 4-byte buffer always has it for /32.
    *network = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
               | quint32(bytes[3]);
    *bits = prefix;
    return true;
}

} // namespace inet
