#include "TVAddress.h"

#include "CVTools.h"
#include "KPBIPTools.h"

namespace {

const QString kAnyIPv4 = QStringLiteral("0.0.0.0/0");
const QString kAnyIPv6 = QStringLiteral("::/0");

} // namespace

std::optional<TVAddress> TVAddress::parse(const QString &text)
{
    // Built in place and returned as is: parsing is on the path of every
    // typed, read and searched address.
    std::optional<TVAddress> entry;
    const QStringView view(text);
    quint32 v4 = 0;
    IPv6Groups v6{};
    // A single address holds no "/", so the prefix checks below cannot
    // refuse it; it is tried first.
    if (inet::pton4(view, &v4)) {
        entry.emplace(Parsed{}, text, 4, false, v4, v4);
    } else if (inet::pton6(view, &v6)) {
        entry.emplace(Parsed{}, text, 6, false);
        entry->min6 = entry->max6 = v6;
    } else {
        if (view.contains(u'.') && view.endsWith(u"/32"))
            return entry;
        if (view.endsWith(u"/0") && text != kAnyIPv4 && text != kAnyIPv6)
            return entry;
        if (!view.contains(u'/'))
            return entry;
        int bits = -1;
        if (text == kAnyIPv4) {
            entry.emplace(Parsed{}, text, 4, true, 0, 0xffffffffu);
        } else if (inet::netPton4(view, &v4, &bits)) {
            // However the prefix is written, 32 would be the address itself
            // and 0 the whole space under another name.
            if (bits < 1 || bits > 31)
                return entry;
            const IPv4Bounds b = KPBIPTools::ipv4Bounds(v4, bits);
            entry.emplace(Parsed{}, text, 4, true, b.first, b.last);
        } else if (KPBIPTools::isValidIPv6CIDR(text)) {
            entry.emplace(Parsed{}, text, 6, true);
            const IPv6Bounds b = ipTools().ipv6CIDRRange(text);
            entry->min6 = b.first;
            entry->max6 = b.last;
        }
    }
    return entry;
}

TVAddress::Ptr TVAddress::make(const QString &text)
{
    std::optional<TVAddress> entry = parse(text);
    if (!entry)
        return nullptr;
    return std::make_shared<const TVAddress>(std::move(*entry));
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
