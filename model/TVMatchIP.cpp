#include "TVMatchIP.h"

#include "InetConversions.h"
#include "KPBIPTools.h"

bool TVMatchIP::validateIPV4cidr(const QString &text)
{
    if (text == QLatin1String("0.0.0.0/0"))
        return true;
    quint32 network;
    int bits;
    return inet::netPton4(text, &network, &bits);
}

bool TVMatchIP::matchIP(const QString &address, const QString &block)
{
    // Decimal on both sides, like the checks callers make before: a leading
    // zero is not octal here, so "010.0.0.1" is 10.0.0.1 everywhere.
    const std::optional<quint32> value = ipv4AddressValue(address);
    const std::optional<IPv4Bounds> bounds = ipv4CIDRRange(block);
    if (!value || !bounds)
        return false;
    return *value >= bounds->first && *value <= bounds->last;
}

TVMatchIP &matchIP()
{
    static TVMatchIP tool;
    return tool;
}
