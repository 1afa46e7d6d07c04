#include "TVAddress.h"

#include "CVTools.h"
#include "KPBIPTools.h"

#include <algorithm>

namespace {

const QString kAnyIPv4 = QStringLiteral("0.0.0.0/0");
const QString kAnyIPv6 = QStringLiteral("::/0");

} // namespace

std::optional<AddressBounds> parseAddressBounds(QStringView text)
{
    std::optional<AddressBounds> entry;
    AddressBounds b;
    // A single address holds no "/" (neither syntax takes one), so the
    // prefix checks below cannot refuse it; it is tried first. Texts are
    // short: a plain loop finds the "/" sooner than a search call.
    if (std::find(text.begin(), text.end(), u'/') == text.end()) {
        if (inet::pton4(text, &b.min4)) {
            b.version = 4;
            b.max4 = b.min4;
            return entry.emplace(b);
        }
        if (inet::pton6(text, &b.min6)) {
            b.version = 6;
            b.max6 = b.min6;
            return entry.emplace(b);
        }
        return entry;
    }
    // Short texts: the characters are looked at directly.
    const qsizetype n = text.size();
    const bool endsWith32 = n >= 3 && text[n - 3] == u'/' && text[n - 2] == u'3' && text[n - 1] == u'2';
    if (endsWith32 && std::find(text.begin(), text.end(), u'.') != text.end())
        return entry;
    const bool endsWith0 = n >= 2 && text[n - 2] == u'/' && text[n - 1] == u'0';
    if (endsWith0 && text != kAnyIPv4 && text != kAnyIPv6)
        return entry;
    b.isRange = true;
    quint32 v4 = 0;
    int bits = -1;
    if (text == kAnyIPv4) {
        b.version = 4;
        b.max4 = 0xffffffffu;
    } else if (inet::netPton4(text, &v4, &bits)) {
        // However the prefix is written, 32 would be the address itself
        // and 0 the whole space under another name.
        if (bits < 1 || bits > 31)
            return entry;
        const IPv4Bounds v4Bounds = KPBIPTools::ipv4Bounds(v4, bits);
        b.version = 4;
        b.min4 = v4Bounds.first;
        b.max4 = v4Bounds.last;
    } else if (const std::optional<IPv6Bounds> v6Bounds = KPBIPTools::ipv6CIDRBounds(text)) {
        b.version = 6;
        b.min6 = v6Bounds->first;
        b.max6 = v6Bounds->last;
    } else {
        return entry;
    }
    return entry.emplace(b);
}

bool AddressBounds::holds(const AddressBounds &q) const
{
    if (q.version != version || (q.isRange && !isRange))
        return false;
    if (version == 4)
        return q.min4 >= min4 && q.max4 <= max4;
    return min6 <= q.min6 && q.max6 <= max6;
}

std::optional<TVAddress> TVAddress::parse(const QString &text)
{
    // Built in place and returned as is: parsing is on the path of every
    // typed, read and searched address.
    std::optional<TVAddress> entry;
    const std::optional<AddressBounds> b = parseAddressBounds(text);
    if (!b)
        return entry;
    entry.emplace(Parsed{}, text, b->version, b->isRange, b->min4, b->max4);
    if (b->version == 6) {
        entry->min6 = b->min6;
        entry->max6 = b->max6;
    }
    return entry;
}

TVAddress::Ptr TVAddress::make(const QString &text)
{
    // Built where it is kept: no entry on the way to move and destroy.
    const std::optional<AddressBounds> b = parseAddressBounds(text);
    return b ? make(text, *b) : nullptr;
}

TVAddress::Ptr TVAddress::make(const QString &text, const AddressBounds &b)
{
    auto entry = std::make_shared<TVAddress>(Parsed{}, text, b.version, b.isRange, b.min4, b.max4);
    if (b.version == 6) {
        entry->min6 = b.min6;
        entry->max6 = b.max6;
    }
    return entry;
}

void TVAddress::computeRange(const QString &text)
{
    min4 = max4 = 0;
    min6.reset();
    max6.reset();
    if (version == 4 && !isRange) {
        min4 = max4 = KPBIPTools::ipv4Value(text);
    } else if (version == 6 && !isRange) {
        min6 = max6 = CVTools::ipv6intconverter(text);
    } else if (version == 4) {
        const IPv4Bounds b = KPBIPTools::ipv4CIDRRange(text);
        min4 = b.first;
        max4 = b.last;
    } else if (version == 6) {
        const IPv6Bounds b = ipTools().ipv6CIDRRange(text);
        min6 = b.first;
        max6 = b.last;
    }
}

bool TVAddress::holds(const TVAddress &q) const
{
    if (q.version != version || (q.isRange && !isRange))
        return false;
    if (version == 4)
        return q.min4 >= min4 && q.max4 <= max4;
    if (!min6 || !max6 || !q.min6 || !q.max6)
        return false;
    return *min6 <= *q.min6 && *q.max6 <= *max6;
}
