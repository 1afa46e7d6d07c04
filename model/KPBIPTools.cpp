#include "KPBIPTools.h"

#include "platform/foundation/SystemLog.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

namespace {

inline char16_t unit(QChar c) { return c.unicode(); }
inline char16_t unit(char c) { return char16_t(uchar(c)); }

// Reads a decimal integer with an optional sign, whole text only, up to
// `limit` in size. Works on text and on ASCII bytes alike.
template <class View>
std::optional<qlonglong> signedDecimal(View text, qlonglong limit = 0xffffffffLL)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (unit(text[i]) == u'+' || unit(text[i]) == u'-')) {
        negative = unit(text[i]) == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qlonglong v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = unit(text[i]);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + (c - u'0');
        if (v > limit)
            return std::nullopt;
    }
    return negative ? -v : v;
}

// One dotted part of the unvetted IPv4 checks: 0-255.
template <class View>
std::optional<quint32> dottedPart(View part)
{
    const std::optional<qlonglong> v = signedDecimal(part);
    if (!v || *v < 0 || *v > 255)
        return std::nullopt;
    return quint32(*v);
}

// One to four dot-separated parts, first part on top; false past four parts
// or on a part that is not 0-255.
template <class View>
bool dottedParts(View text, quint32 *value, int *parts)
{
    *value = 0;
    *parts = 0;
    qsizetype from = 0;
    while (true) {
        qsizetype dot = from;
        while (dot < text.size() && unit(text[dot]) != u'.')
            ++dot;
        const std::optional<quint32> p = dottedPart(text.sliced(from, dot - from));
        if (++*parts > 4 || !p)
            return false;
        *value = (*value << 8) | *p;
        if (dot == text.size())
            return true;
        from = dot + 1;
    }
}

// Writes the dotted form of a value at `out`; answers the end.
template <class Char>
Char *writeDotted(Char *out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (value >> shift) & 255;
        if (part >= 100)
            *out++ = Char('0' + part / 100);
        if (part >= 10)
            *out++ = Char('0' + part / 10 % 10);
        *out++ = Char('0' + part % 10);
        if (shift)
            *out++ = Char('.');
    }
    return out;
}

// The decimal digits of each byte value, and how many there are: a block's
// parts are written without a branch on their width, which registries'
// blocks would mispredict at every part.
struct ByteDigits {
    char16_t digits[4];
    qsizetype count;
};
constexpr std::array<ByteDigits, 256> kByteDigits = [] {
    std::array<ByteDigits, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        ByteDigits &d = table[v];
        if (v >= 100)
            d.digits[d.count++] = char16_t(u'0' + v / 100);
        if (v >= 10)
            d.digits[d.count++] = char16_t(u'0' + v / 10 % 10);
        d.digits[d.count++] = char16_t(u'0' + v % 10);
    }
    return table;
}();

// Writes ipv4BlockText at `out`; answers the end.
template <class Char>
Char *writeBlock(Char *out, quint32 network, int prefix)
{
    if constexpr (std::is_same_v<Char, char16_t>) {
        // Four units written for each part, of which the text after it
        // (a dot, or "/", the prefix and the NUL) covers the unused ones.
        for (int shift = 24; shift >= 0; shift -= 8) {
            const ByteDigits &d = kByteDigits[(network >> shift) & 255];
            std::memcpy(out, d.digits, sizeof d.digits);
            out += d.count;
            if (shift)
                *out++ = u'.';
        }
    } else {
        out = writeDotted(out, network);
    }
    *out++ = Char('/');
    prefix = qBound(0, prefix, 32);
    if (prefix >= 10)
        *out++ = Char('0' + prefix / 10);
    *out++ = Char('0' + prefix % 10);
    return out;
}

// The length of that text.
qsizetype blockTextLength(quint32 network, int prefix)
{
    qsizetype length = 3 + 1 + 1 + (prefix >= 10);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned part = (network >> shift) & 255;
        length += 1 + (part >= 10) + (part >= 100);
    }
    return length;
}

QString groupsText(const QList<quint16> &groups)
{
    QStringList parts;
    for (quint16 g : groups)
        parts << QString::number(g);
    return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
}

} // namespace

std::optional<IPv6Bounds> KPBIPTools::ipv6CIDRBounds(QStringView text)
{
    if (text == QLatin1String("::/0"))
        return ipv6Bounds(IPv6Groups{}, 0);
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    const QStringView address = text.left(slash);
    IPv6Groups groups;
    if (!address.contains(u':') || !inet::pton6(address, &groups))
        return std::nullopt;
    QStringView rest = text.mid(slash + 1);
    const qsizetype second = rest.indexOf(u'/');
    if (second >= 0)
        rest = rest.left(second);
    const std::optional<qlonglong> prefix = signedDecimal(rest);
    if (!prefix || *prefix < 1 || *prefix > 127)
        return std::nullopt;
    return ipv6Bounds(groups, int(*prefix));
}

bool KPBIPTools::isValidIPv6CIDR(QStringView text)
{
    return ipv6CIDRBounds(text).has_value();
}

IPv6Bounds KPBIPTools::ipv6CIDRRange(QStringView text) const
{
    const QStringView view(text);
    const qsizetype slash = view.indexOf(u'/');
    IPv6Groups network{};
    inet::pton6(slash >= 0 ? view.left(slash) : view, &network);
    int prefix = 128;
    if (slash >= 0) {
        QStringView rest = view.mid(slash + 1);
        const qsizetype second = rest.indexOf(u'/');
        if (second >= 0)
            rest = rest.left(second);
        const std::optional<qlonglong> p = signedDecimal(rest);
        prefix = p ? int(std::clamp<qlonglong>(*p, 0, 128)) : 128;
    }
    return ipv6Bounds(network, prefix);
}

quint32 KPBIPTools::ipv4Value(const QString &text)
{
    quint32 v = 0;
    inet::pton4(text, &v);
    return v;
}

IPv4Bounds KPBIPTools::ipv4CIDRRange(const QString &text)
{
    if (text == QLatin1String("0.0.0.0/0"))
        return {0, 0xffffffffu};
    quint32 network = 0;
    int bits = -1;
    // Unvetted text holds nothing rather than everything.
    if (!inet::netPton4(text, &network, &bits))
        return {0, 0};
    return ipv4Bounds(network, bits < 0 ? 32 : bits);
}

bool KPBIPTools::lessThan(const QList<quint16> &a, const QList<quint16> &b)
{
    if (a.size() + b.size() != 16)
        systemLog(LOG_ERR, QStringLiteral("Internal Error! invalid ipv6 address comparing ") + groupsText(a)
                               + QStringLiteral(" with ") + groupsText(b));
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i];
    }
    return true;
}

QList<IPv4Block> KPBIPTools::cidrBlocksForRange(quint32 start, quint64 count, int shortestPrefix)
{
    QList<IPv4Block> blocks;
    appendCidrBlocksForRange(blocks, start, count, shortestPrefix);
    return blocks;
}

void KPBIPTools::appendCidrBlocksForRange(QList<IPv4Block> &blocks, quint32 start, quint64 count, int shortestPrefix)
{
    quint64 address = start;
    quint64 left = qMin<quint64>(count, (quint64(1) << 32) - address);
    const int widestBits = 32 - qBound(0, shortestPrefix, 32);
    while (left > 0) {
        // The largest power of two that fits in what is left and to which
        // the address is aligned (0 is aligned to every size).
        const int alignBits = address == 0 ? 32 : int(std::countr_zero(address));
        const int fitBits = int(std::bit_width(left)) - 1;
        const int bits = std::min({alignBits, fitBits, widestBits});
        blocks.append({quint32(address), 32 - bits});
        address += quint64(1) << bits;
        left -= quint64(1) << bits;
    }
}

QList<IPv4Block> KPBIPTools::cidrBlocksForBounds(quint32 first, quint32 last)
{
    if (last < first)
        return {};
    return cidrBlocksForRange(first, quint64(last) - first + 1);
}

IPv4Bounds KPBIPTools::ipv4Bounds(quint32 network, int prefix)
{
    prefix = qBound(0, prefix, 32);
    // Shifting a 32-bit value by 32 is undefined; a prefix of 0 has no mask.
    const quint32 mask = prefix == 0 ? 0u : ~quint32(0) << (32 - prefix);
    return {network & mask, network | ~mask};
}

IPv6Bounds KPBIPTools::ipv6Bounds(const IPv6Groups &network, int prefix)
{
    prefix = qBound(0, prefix, 128);
    IPv6Bounds b;
    for (int i = 0; i < 8; ++i) {
        // Network bits of this group: all, none, or the leading part.
        const int bits = qBound(0, prefix - 16 * i, 16);
        const quint16 mask = bits == 0 ? quint16(0) : quint16(0xffffu << (16 - bits));
        b.first[i] = network[i] & mask;
        b.last[i] = network[i] | quint16(~mask);
    }
    return b;
}

KPBIPTools &ipTools()
{
    static KPBIPTools tool;
    return tool;
}

std::optional<quint32> ipv4AddressValue(const QString &text)
{
    quint32 value = 0;
    int parts = 0;
    if (!dottedParts(QStringView(text), &value, &parts) || parts != 4)
        return std::nullopt;
    return value;
}

std::optional<IPv4Bounds> ipv4CIDRRange(const QString &text)
{
    const QStringView view(text);
    const qsizetype slash = view.indexOf(u'/');
    if (slash < 0 || view.indexOf(u'/', slash + 1) >= 0)
        return std::nullopt;
    const std::optional<qlonglong> prefix = signedDecimal(view.mid(slash + 1));
    if (!prefix || *prefix < 0 || *prefix > 32 || view.at(slash + 1) == u'-')
        return std::nullopt;
    quint32 network = 0;
    int parts = 0;
    if (!dottedParts(view.left(slash), &network, &parts))
        return std::nullopt;
    // Missing parts are zeros: "10/8" is 10.0.0.0/8.
    network = parts == 4 ? network : network << (8 * (4 - parts));
    return KPBIPTools::ipv4Bounds(network, int(*prefix));
}

std::optional<quint32> ipv4AddressValue(QByteArrayView text)
{
    quint32 value = 0;
    int parts = 0;
    if (!dottedParts(text, &value, &parts) || parts != 4)
        return std::nullopt;
    return value;
}

std::optional<qlonglong> decimalInteger(QByteArrayView text)
{
    // Beyond 2^40 no count means anything more in a 32-bit space.
    return signedDecimal(text, qlonglong(1) << 40);
}

QString ipv4Text(quint32 value)
{
    char text[16];
    return QString::fromLatin1(text, writeDotted(text, value) - text);
}

QString ipv4BlockText(quint32 network, int prefix)
{
    char text[20];
    return QString::fromLatin1(text, writeBlock(text, network, prefix) - text);
}

QStringList ipv4BlockTexts(const QList<IPv4Block> &blocks)
{
    // The texts of a country run to a million: a heap block each would cost
    // an allocation, its header and, at that size, fresh pages for every
    // one. Each arena holds at most this many, so its count of holders
    // stays far from the counter's limit and a list let go of in part frees
    // its memory in part.
    static constexpr qsizetype kTextsPerArena = 65536;
    QStringList texts(blocks.size());
    QString *text = texts.data();
    for (qsizetype from = 0; from < blocks.size(); from += kTextsPerArena) {
        const qsizetype count = std::min(kTextsPerArena, blocks.size() - from);
        const IPv4Block *block = blocks.constData() + from;
        qsizetype units = 0;
        for (qsizetype i = 0; i < count; ++i)
            units += blockTextLength(block[i].network, qBound(0, block[i].prefix, 32)) + 1;
        auto [arena, out] = QTypedArrayData<char16_t>::allocate(units);
        Q_CHECK_PTR(arena);
        // Every text holds the arena, as a text holds its own block: the
        // last one let go frees it. Each ends in a NUL, as Qt's texts do.
        arena->ref_.storeRelaxed(int(count));
        for (qsizetype i = 0; i < count; ++i) {
            char16_t *end = writeBlock(out, block[i].network, block[i].prefix);
            *end = 0;
            *text++ = QString(QString::DataPointer(arena, out, end - out));
            out = end + 1;
        }
    }
    return texts;
}
