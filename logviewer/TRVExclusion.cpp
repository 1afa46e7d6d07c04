/*
 * Builds exclusions from typed text, stored dictionaries or a single address, and decides which
 * traffic they hide. compileFilters() turns a list of them into text sets for addresses and ports
 * and numeric bounds for subnets, and the three kinds of row test run against that result. Single
 * addresses and ports are matched as exact text, so both sides must be written the same way;
 * ranges are matched by value.
 */
#include "logviewer/TRVExclusion.h"

#include "logviewer/LiveRecord.h"
#include "model/KPBIPTools.h"
#include "model/TVAddress.h"
#include "platform/foundation/PropertyList.h"

#include <arpa/inet.h>

namespace {

// Missing entries and values of another type both become an empty string, so a stored number is
// not taken as text.
QString textValue(const QVariantMap &map, const char *key)
{
    const QVariant value = map.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Accepts an optional sign and decimal digits up to 65535. "+80" and "080" both give 80 and "-0"
// gives 0, while "-80", a lone sign and empty text give nullopt.
std::optional<int> typedPort(const QString &text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        negative = text[i++] == QLatin1Char('-');
    if (i == text.size())
        return std::nullopt;
    qlonglong value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Checked after every digit, so the value cannot overflow however long the text is: it is
        // at most 65535 before the next step and 655359 after it.
        if (value > 65535)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return int(value);
}

} // namespace

QString ipv6TextFromGroups(const IPv6Groups &groups)
{
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        // inet_ntop() expects the high byte first, so group 0x2001 is stored as 0x20, 0x01 on any
        // machine.
        bytes[2 * i] = quint8(groups[size_t(i)] >> 8);
        bytes[2 * i + 1] = quint8(groups[size_t(i)] & 0xff);
    }
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, bytes, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

namespace {

bool getGroups(const QString &text, IPv6Groups *groups)
{
    return inet::pton6(text, groups);
}

} // namespace

QVariantMap TRVExclusion::dictionary() const
{
    return {{QStringLiteral("type"), type},
            {QStringLiteral("exclusion"), exclusion},
            {QStringLiteral("lrange"), lrange},
            {QStringLiteral("hrange"), hrange},
            {QStringLiteral("version"), qlonglong(versionIP)}};
}

TRVExclusion TRVExclusion::fromDictionary(const QVariantMap &dictionary)
{
    TRVExclusion e;
    e.type = textValue(dictionary, "type");
    e.exclusion = textValue(dictionary, "exclusion");
    e.lrange = textValue(dictionary, "lrange");
    e.hrange = textValue(dictionary, "hrange");
    const QVariant version = dictionary.value(QStringLiteral("version"));
    // A version that is missing or not stored as an integer counts as 4. compileFilters() then
    // reads the entry's bounds as IPv4.
    e.versionIP = PropertyList::isIntegerType(version.typeId()) ? version.toInt() : 4;
    return e;
}

// False means just that the text does not parse as IPv6; it does not show that it is IPv4.
bool isIPv6Text(const QString &text)
{
    IPv6Groups groups;
    return getGroups(text, &groups);
}

std::optional<TRVExclusion> parseTypedExclusion(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Without a dot or a colon the text can only pass as a port: "443" does, while "10/8" and
    // plain words are refused.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char(':'))) {
        const std::optional<int> port = typedPort(text);
        if (!port)
            return std::nullopt;
        // Written back from the number, so "+080" is stored as "80" and equals the text that live
        // records produce.
        return TRVExclusion{QStringLiteral("port"), QString::number(*port), {}, {}, 4};
    }
    const std::optional<TVAddress> address = TVAddress::parse(text);
    if (!address)
        return std::nullopt;
    if (!address->isRange)
        return TRVExclusion{QStringLiteral("ip"), address->address, {}, {}, address->version};
    if (address->version == 4)
        return TRVExclusion{QStringLiteral("cidr"), address->address, ipv4Text(address->min4), ipv4Text(address->max4),
                            4};
    // A missing bound becomes all zeros, so the entry still carries text that parses.
    return TRVExclusion{QStringLiteral("cidr"), address->address, ipv6TextFromGroups(address->min6.value_or(IPv6Groups{})),
                        ipv6TextFromGroups(address->max6.value_or(IPv6Groups{})), address->version};
}

// Offers the address itself and the block around it, /64 for IPv6 and /24 for IPv4. The caller
// states the family, which must fit the text. An IPv4 address ending in .77 gives a block named by
// its first address, .0/24, with the bounds .0 and .255.
AddressExclusions exclusionsForAddress(const QString &address, bool ipv6)
{
    AddressExclusions result;
    const int version = ipv6 ? 6 : 4;
    result.address = TRVExclusion{QStringLiteral("ip"), address, {}, {}, version};
    QString first, last, suffix;
    if (ipv6) {
        suffix = QStringLiteral("/64");
        const IPv6Bounds bounds = ipTools().ipv6CIDRRange(address + suffix);
        first = ipv6TextFromGroups(bounds.first);
        last = ipv6TextFromGroups(bounds.last);
    } else {
        suffix = QStringLiteral("/24");
        const IPv4Bounds bounds = KPBIPTools::ipv4CIDRRange(address + suffix);
        first = ipv4Text(bounds.first);
        last = ipv4Text(bounds.last);
    }
    result.subnet = TRVExclusion{QStringLiteral("cidr"), first + suffix, first, last, version};
    return result;
}

QString ignoreItemTitle(const TRVExclusion &exclusion)
{
    if (exclusion.type == QLatin1String("cidr"))
        return QStringLiteral("Ignore Subnet ") + exclusion.exclusion;
    if (exclusion.type == QLatin1String("port"))
        return QStringLiteral("Ignore Port ") + exclusion.exclusion;
    return QStringLiteral("Ignore Address ") + exclusion.exclusion;
}

bool ExclusionFilters::inIPv4Range(const QString &address) const
{
    if (ipv4Ranges.empty())
        return false;
    quint32 value = 0;
    // Text that is not IPv4 lies in no range, so callers may pass an address of the other family.
    if (!inet::pton4(address, &value))
        return false;
    for (const auto &[low, high] : ipv4Ranges)
        if (low <= value && value <= high)
            return true;
    return false;
}

bool ExclusionFilters::inIPv6Range(const QString &address) const
{
    if (ipv6Ranges.empty())
        return false;
    IPv6Groups value;
    if (!getGroups(address, &value))
        return false;
    for (const auto &[low, high] : ipv6Ranges)
        if (low <= value && value <= high)
            return true;
    return false;
}

// Entries of an unknown type are left out. A range whose low bound is above its high one is kept
// but matches nothing.
ExclusionFilters compileFilters(const QList<TRVExclusion> &exclusions)
{
    ExclusionFilters filters;
    for (const TRVExclusion &e : exclusions) {
        if (e.type == QLatin1String("ip")) {
            filters.addresses.insert(e.exclusion);
        } else if (e.type == QLatin1String("port")) {
            filters.ports.insert(e.exclusion);
        } else if (e.type == QLatin1String("cidr")) {
            // Bounds that do not read as addresses of the entry's family
            // (a hand-edited stored list) filter nothing.
            if (e.versionIP == 4) {
                quint32 low = 0, high = 0;
                if (inet::pton4(e.lrange, &low) && inet::pton4(e.hrange, &high))
                    filters.ipv4Ranges.emplace_back(low, high);
            } else {
                IPv6Groups low, high;
                if (getGroups(e.lrange, &low) && getGroups(e.hrange, &high))
                    filters.ipv6Ranges.emplace_back(low, high);
            }
        }
    }
    return filters;
}

bool isLogRecordExcluded(const ExclusionFilters &f, const QVariantMap &row)
{
    // Missing fields become empty strings, and ports stored as numbers become their decimal text,
    // the form the port set holds.
    return isLogRecordExcluded(f, row.value(QStringLiteral("srcip")).toString(),
                               row.value(QStringLiteral("srcport")).toString(),
                               row.value(QStringLiteral("dstip")).toString(),
                               row.value(QStringLiteral("dstport")).toString());
}

// A match on either end hides the record. The set lookups come first because they need no parsing.
bool isLogRecordExcluded(const ExclusionFilters &f, const QString &srcip, const QString &srcport,
                         const QString &dstip, const QString &dstport)
{
    if (f.ports.contains(srcport) || f.ports.contains(dstport))
        return true;
    if (f.addresses.contains(srcip) || f.addresses.contains(dstip))
        return true;
    // The source decides the family for both ends. A source that is not IPv6, an empty one
    // included, leads to the IPv4 test, where whatever does not parse fails to match.
    if (isIPv6Text(srcip))
        return f.inIPv6Range(srcip) || f.inIPv6Range(dstip);
    return f.inIPv4Range(srcip) || f.inIPv4Range(dstip);
}

bool isStatisticsRowExcluded(const ExclusionFilters &f, const QVariantMap &row)
{
    if (row.isEmpty())
        return false;
    const QString label = textValue(row, "label");
    const QVariant isIP = row.value(QStringLiteral("isIP"));
    const QVariant isPort = row.value(QStringLiteral("isPort"));
    // The flag must be a real boolean: a stored 1 is not accepted, and a row with neither flag set
    // is kept.
    if (isIP.typeId() == QMetaType::Bool && isIP.toBool()) {
        if (f.addresses.contains(label))
            return true;
        return isIPv6Text(label) ? f.inIPv6Range(label) : f.inIPv4Range(label);
    }
    if (isPort.typeId() == QMetaType::Bool && isPort.toBool())
        return f.ports.contains(label);
    return false;
}

bool isLiveRecordExcluded(const ExclusionFilters &f, const LiveRecord &r)
{
    if (f.ports.contains(QString::number(r.srcport)) || f.ports.contains(QString::number(r.dstport)))
        return true;
    if (f.addresses.contains(r.srcip) || f.addresses.contains(r.dstip))
        return true;
    // The record states its own family, so the text need not be parsed to find it. With any other
    // version the ranges are skipped and the port and address tests above are the whole check.
    if (r.ipver == 4)
        return f.inIPv4Range(r.srcip) || f.inIPv4Range(r.dstip);
    if (r.ipver == 6)
        return f.inIPv6Range(r.srcip) || f.inIPv6Range(r.dstip);
    return false;
}
