/*
 * Decides which address texts can go into a PF table and what form they take there. The part
 * before the first "/" is tried as IPv4 and then as IPv6, and the part after it must pass the
 * plain prefix test. One function just answers whether a text qualifies, another also returns the
 * first and last address it covers, and the third keeps a qualifying text and rewrites other
 * blocks as "address/prefix".
 */
#include "PFTableEntry.h"

#include "InetConversions.h"
#include "KPBIPTools.h"

namespace {

// A prefix written plainly: digits only, no leading zero, at most `max`.
bool isPlainPrefix(QStringView text, int max)
{
    // The limit of three characters keeps the sum below at 999 or less, so it cannot overflow. "0"
    // passes, while "024" and an empty text do not.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0'))
        return false;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= max;
}

QString dottedIPv4(quint32 value)
{
    return QStringLiteral("%1.%2.%3.%4").arg(value >> 24).arg((value >> 16) & 0xff).arg((value >> 8) & 0xff).arg(value & 0xff);
}

} // namespace

bool isPFEntryText(QStringView text)
{
    const qsizetype slash = text.indexOf(u'/');
    const QStringView address = slash < 0 ? text : text.left(slash);
    quint32 v4 = 0;
    IPv6Groups v6{};
    int max = 0;
    if (inet::pton4(address, &v4))
        max = 32;
    else if (inet::pton6(address, &v6))
        max = 128;
    else
        return false;
    return slash < 0 || isPlainPrefix(text.mid(slash + 1), max);
}

std::optional<AddressBounds> pfEntryBounds(QStringView text)
{
    std::optional<AddressBounds> entry;
    const qsizetype slash = text.indexOf(u'/');
    const QStringView address = slash < 0 ? text : text.first(slash);
    AddressBounds b;
    if (inet::pton4(address, &b.min4)) {
        b.version = 4;
        b.max4 = b.min4;
    } else if (inet::pton6(address, &b.min6)) {
        b.version = 6;
        b.max6 = b.min6;
    } else {
        return entry;
    }
    if (slash < 0)
        return entry.emplace(b);
    const QStringView written = text.sliced(slash + 1);
    const bool four = b.version == 4;
    if (!isPlainPrefix(written, four ? 32 : 128))
        return entry;
    // isPlainPrefix has vouched for the digits and the range, so this loop needs no checks of its
    // own.
    int prefix = 0;
    for (const QChar c : written)
        prefix = prefix * 10 + (c.unicode() - u'0');
    // As the entry parser reads a block: /32 of a text with a dot would be
    // an address, /0 is the whole space, which only "0.0.0.0/0" and
    // "::/0" name; an IPv6 prefix stops at 127.
    b.isRange = true;
    if (prefix == 0) {
        if (text != (four ? QStringView(u"0.0.0.0/0") : QStringView(u"::/0")))
            return entry;
        if (four) {
            b.min4 = 0;
            b.max4 = 0xffffffffu;
            return entry.emplace(b);
        }
        const IPv6Bounds all = KPBIPTools::ipv6Bounds(IPv6Groups{}, 0);
        b.min6 = all.first;
        b.max6 = all.last;
        return entry.emplace(b);
    }
    if (four) {
        if (prefix == 32)
            return entry;
        const IPv4Bounds block = KPBIPTools::ipv4Bounds(b.min4, prefix);
        b.min4 = block.first;
        b.max4 = block.last;
        return entry.emplace(b);
    }
    if (prefix == 128 || (prefix == 32 && address.contains(u'.')))
        return entry;
    const IPv6Bounds block = KPBIPTools::ipv6Bounds(b.min6, prefix);
    b.min6 = block.first;
    b.max6 = block.last;
    return entry.emplace(b);
}

std::optional<QString> pfTableEntryText(const TVAddress &entry)
{
    if (isPFEntryText(entry.address))
        return entry.address;
    if (!entry.isRange)
        return std::nullopt;
    const QStringView text(entry.address);
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    if (entry.version == 4) {
        quint32 network = 0;
        int bits = -1;
        if (!inet::netPton4(text, &network, &bits) || bits < 0 || bits > 32)
            return std::nullopt;
        return dottedIPv4(entry.min4) + QLatin1Char('/') + QString::number(bits);
    }
    if (entry.version == 6) {
        // The block the entry stands for: its address and the prefix before
        // any second "/".
        QStringView prefix = text.mid(slash + 1);
        if (const qsizetype second = prefix.indexOf(u'/'); second >= 0)
            prefix = prefix.left(second);
        bool ok = false;
        const int bits = prefix.toInt(&ok);
        // Writing the parsed number again drops a sign or leading zeros, so "/032" becomes "/32".
        // "2001:db8::/32/64" becomes "2001:db8::/32". The address part is still unchecked here and
        // is judged by isPFEntryText below.
        const QString candidate = text.left(slash).toString() + QLatin1Char('/') + QString::number(bits);
        if (ok && bits >= 0 && bits <= 128 && isPFEntryText(candidate))
            return candidate;
    }
    return std::nullopt;
}
