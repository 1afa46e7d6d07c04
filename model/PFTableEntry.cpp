#include "PFTableEntry.h"

#include "InetConversions.h"

namespace {

// A prefix written plainly: digits only, no leading zero, at most `max`.
bool isPlainPrefix(QStringView text, int max)
{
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
        const QString candidate = text.left(slash).toString() + QLatin1Char('/') + QString::number(bits);
        if (ok && bits >= 0 && bits <= 128 && isPFEntryText(candidate))
            return candidate;
    }
    return std::nullopt;
}
